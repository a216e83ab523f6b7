/*
 * Opens a file and maps windows of it into memory, keeping those windows valid while the file
 * changes size. The mapping holds the descriptor and the size it last recorded; each view checks
 * its range against that size before it asks the system for pages. Views add themselves to the
 * mapping's list, and a size change runs in a fixed order over that list: unmap the views, change
 * the file, record the new size, map again. Failures surface as ZdException, with errno supplying
 * the system text.
 */
#include "zd/ZdFileMapping.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>

#include "zd/ZdException.h"
#include "zd/ZdFileName.h"
#include "zd/ZdIO.h"
#include "zd/os/ZdOsFile.h"

namespace {

constexpr const char* kMapping = "ZdFileMapping";
constexpr const char* kView = "ZdFileView";

// Read at the first mapping and kept for the process.
uint32_t g_granularity = 0;

}  // namespace

// --- ZdFileMapping ----------------------------------------------------------------

uint32_t ZdFileMapping::GetAllocationGranularity() {
  // Zero stands for "not read yet", so the system is asked again only while the stored value is 0.
  if (g_granularity == 0) g_granularity = ZdOsAllocationGranularity();
  return g_granularity;
}

ZdFileMapping::ZdFileMapping(const char* file_name, uint32_t flags, int32_t extra_bytes) {
  try {
    CreateMangledName(file_name);
    GetAllocationGranularity();
    const bool write = (flags & ZdIOInterface::kReadWrite) != 0;
    const bool create = (flags & ZdIOInterface::kCreate) != 0;
    if (create && !write) {
      RaiseZdException("Constructor needs to be able to write the file for a create", kMapping);
    }
    // MoveEndOfFile counts from the current size, so the old file must go first for `extra_bytes`
    // to be the whole length of the new one.
    if (create && ZdIOInterface::GetFileExists(file_name)) ZdIOInterface::Delete(file_name);
    read_only_ = !write;

    ZdOsOpenMode mode;
    mode.write = write;
    mode.create = create;
    mode.truncate = write && (flags & ZdIOInterface::kTruncate) != 0;
    handle_ = ZdOsOpenFile(file_name, mode);
    if (handle_ == -1) {
      RaiseZdSystemException("Could not open file \"%s\" -- ", false, kMapping, file_name);
    }
    // Must precede CreateMapping, which records the size that views are checked against.
    if (create) MoveEndOfFile(extra_bytes);
    CreateMapping();
  } catch (ZdException& e) {
    // The destructor does not run for a constructor that throws, so the descriptor is closed here.
    // It is still -1 when the failure came before or at the open.
    if (handle_ != -1) {
      ZdOsCloseFile(handle_);
      handle_ = -1;
    }
    e.AddCallPath("ZdFileMapping()", kMapping);
    throw;
  }
}

ZdFileMapping::~ZdFileMapping() {
  // Views outliving their mapping would point at a closed file.
  for (ZdFileView* view : views_) {
    try {
      view->Unmap();
    } catch (ZdException&) {
    }
    // A null `mapping_` keeps the view's destructor from calling Unregister on a destroyed object
    // and makes a later Map fail with EINVAL.
    view->mapping_ = nullptr;
  }
  if (handle_ != -1) ZdOsCloseFile(handle_);
}

void ZdFileMapping::CreateMangledName(const char* file_name) {
  try {
    ZdFileName name(file_name);
    name.ConvertToAbsolutePath();
    mangled_name_ = "ZDMAP(";
    mangled_name_ << name.GetFullPath() << ")";
    mangled_name_.Replace("\\", "/", true);
  } catch (ZdException& e) {
    e.AddCallPath("CreateMangledName()", kMapping);
    throw;
  }
}

void ZdFileMapping::CreateMapping() {
  // A POSIX mapping needs no object of its own: views map the descriptor
  // directly. What the mapping fixes is the size it covers.
  const int64_t size = ZdOsFileSize(handle_);
  if (size < 0) {
    RaiseZdSystemException("Could not create mapping \"%s\" -- ", false, kMapping,
                           mangled_name_.GetCString());
  }
  mapped_length_ = static_cast<uint64_t>(size);
  mapped_ = true;
}

void ZdFileMapping::MoveEndOfFile(int32_t bytes) {
  const int64_t size = ZdOsFileSize(handle_);
  if (size < 0 || size + bytes < 0) {
    // No system call failed in this case, so errno is set for the message. With a size of 100 and
    // `bytes` of -150 the result would be -50, which is refused; a failed size query keeps its own
    // errno.
    if (size >= 0) errno = EINVAL;
    RaiseZdSystemException("Could not adjust file pointer to %d bytes past EOF -- ", false,
                           kMapping, static_cast<int>(bytes));
  }
  if (ZdOsTruncateFile(handle_, size + bytes) != 0) {
    RaiseZdSystemException("Could not set end of file pointer -- ", false, kMapping);
  }
}

void ZdFileMapping::UnmapViews() {
  for (ZdFileView* view : views_) view->Unmap();
  // Until CreateMapping sets this again, Map refuses every view, so a failed resize cannot leave
  // views mapped at an outdated size.
  mapped_ = false;
}

void ZdFileMapping::RemapViews() {
  for (ZdFileView* view : views_) {
    try {
      view->Map();
    } catch (ZdException&) {
      // A view that no longer fits the file stays unmapped.
    }
  }
}

// A view left out by a cut stays registered. With 8192 bytes and a view of 4096 at offset 4096, a
// cut by 1 leaves it unmapped because its end, 8192, exceeds 8191; growing the file by 1 later
// maps it again.
void ZdFileMapping::AdjustFileLength(int32_t bytes) {
  try {
    if (bytes == 0) return;
    UnmapViews();
    MoveEndOfFile(bytes);
    CreateMapping();
    RemapViews();
  } catch (ZdException& e) {
    e.AddCallPath("AdjustFileLength()", kMapping);
    throw;
  }
}

uint32_t ZdFileMapping::GetFileLength() {
  try {
    // Asks the system rather than returning `mapped_length_`, which stays at the size last
    // recorded until Invalidate or AdjustFileLength runs.
    const int64_t size = ZdOsFileSize(handle_);
    if (size < 0) RaiseZdSystemException("Could not retrieve file length -- ", false, kMapping);
    return static_cast<uint32_t>(size);
  } catch (ZdException& e) {
    e.AddCallPath("GetFileLength()", kMapping);
    throw;
  }
}

void ZdFileMapping::Invalidate() {
  try {
    UnmapViews();
    CreateMapping();
    RemapViews();
  } catch (ZdException& e) {
    e.AddCallPath("Invalidate()", kMapping);
    throw;
  }
}

void ZdFileMapping::Register(ZdFileView* view) { views_.push_back(view); }

void ZdFileMapping::Unregister(ZdFileView* view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

// --- ZdFileView -------------------------------------------------------------------

ZdFileView::ZdFileView(ZdFileMapping& mapping, uint32_t offset, int32_t length, bool read_only)
    : offset_(offset), length_(length), read_only_(read_only), mapping_(&mapping) {
  try {
    Map();
    // Registers only after Map succeeded: a throwing constructor runs no destructor, so nothing
    // would take the pointer off the list again.
    mapping.Register(this);
  } catch (ZdException& e) {
    e.AddCallPath("ZdFileView()", kView);
    throw;
  }
}

ZdFileView::~ZdFileView() {
  try {
    Unmap();
  } catch (ZdException&) {
  }
  if (mapping_ != nullptr) mapping_->Unregister(this);
}

void ZdFileView::Map() {
  // With a granularity of 4096, offset 5000 gives a delta of 904: the system maps from 4096, and a
  // length of 100 becomes 1004 mapped bytes. GetData adds the 904 back.
  delta_ = offset_ % ZdFileMapping::GetAllocationGranularity();
  // Added in 64 bits, since a 32-bit sum could wrap and pass the range check below.
  const uint64_t end = static_cast<uint64_t>(offset_) + static_cast<uint64_t>(length_);
  void* address = nullptr;
  if (mapping_ == nullptr || !mapping_->mapped_ || length_ <= 0 || end > mapping_->mapped_length_ ||
      (!read_only_ && mapping_->read_only_)) {
    // The system would hand out pages past the end of the file, whose use
    // kills the process; refuse as the original system did.
    errno = mapping_ != nullptr && !read_only_ && mapping_->read_only_ ? EACCES : EINVAL;
  } else {
    address = ZdOsMapFile(mapping_->handle_, offset_ - delta_, MappedSize(), !read_only_);
  }
  if (address == nullptr) {
    RaiseZdSystemException("Unable to map %d bytes starting at %d -- ", false, kView,
                           static_cast<int>(length_), static_cast<int>(offset_));
  }
  address_ = static_cast<char*>(address);
}

void ZdFileView::Unmap() {
  if (address_ == nullptr) return;
  const int result = ZdOsUnmapFile(address_, MappedSize());
  // Cleared before the result is checked, so a failed unmap is not tried twice and callers that
  // swallow the error still see an unmapped view.
  address_ = nullptr;
  if (result != 0) RaiseZdSystemException("Could not unmap view -- ", false, kView);
}

void ZdFileView::SetOffset(uint32_t offset, bool read_only) {
  try {
    // Unmap comes first because Map overwrites `address_` and `delta_`, which are needed to
    // release the old range. If Map then fails, the view stays unmapped but keeps the new offset
    // and flag.
    Unmap();
    offset_ = offset;
    read_only_ = read_only;
    Map();
  } catch (ZdException& e) {
    e.AddCallPath("SetOffset()", kView);
    throw;
  }
}

void ZdFileView::Flush() {
  try {
    // An unmapped view makes no system call, so errno is set by hand; the message then shows
    // address 0.
    if (address_ == nullptr) errno = EINVAL;
    if (address_ == nullptr || ZdOsFlushMappedFile(address_, MappedSize()) != 0) {
      RaiseZdSystemException("Could not flush view at 0x%08" PRIxPTR " -- ", false, kView,
                             reinterpret_cast<uintptr_t>(GetData()));
    }
  } catch (ZdException& e) {
    e.AddCallPath("Flush()", kView);
    throw;
  }
}
