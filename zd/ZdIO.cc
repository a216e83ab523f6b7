/*
 * Reads and writes files through one buffer, a window that begins at buffer_offset_ in the file,
 * and keeps a sorted list of range locks. Read and Write work inside the window; SyncBuffer sends
 * the changed run out and loads a new window from wherever the handle's pointer stands, so that
 * pointer must be placed first. ReadFrom, WriteTo and PositionedRead take an explicit offset and
 * leave the position alone. Open installs the base lock that locking needs, and Close drops the
 * locks before the handle. Whole-file copying, renaming and deleting are built on top.
 */
#include "zd/ZdIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "zd/ZdException.h"
#include "zd/ZdReplaceFile.h"
#include "zd/ZdString.h"
#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsFile.h"

namespace {

constexpr const char* kModule = "ZdIO";
constexpr const char* kInterface = "ZdIOInterface";
constexpr int32_t kCopyStep = 8192;
constexpr uint64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

const char* LockName(int32_t type) { return type == ZdIOLock::kWriteLock ? "WRITE" : "READ"; }

// The cast has to come before the shift, because a 32-bit value cannot be shifted by 32. Low 5 and
// high 1 give 4294967301.
uint64_t Join(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

// The limit itself is still allowed: 4294967295 passes and 4294967296 raises.
void Check32Bit(uint64_t offset) {
  if (offset > kMaxOffset) RaiseZdException("ZdIO only supports 32-bit offsets", kModule);
}

// The reason text of a failed reposition, by the system's error code.
std::string SeekFailureReason(int error_code, int handle) {
  char text[64];
  switch (error_code) {
    case EBADF:
      std::snprintf(text, sizeof text, "Bad file handle (%d)", handle);
      return text;
    case EINVAL:
      return "Invalid argument";
    case ESPIPE:
      return "Illegal seek on device";
    default:
      return "Unknown error";
  }
}

// A scratch block from ZdAlloc, freed on every exit.
struct Scratch {
  // The destructor's delete[] pairs with ZdAlloc. Copying is ruled out because two copies would
  // free the same block.
  explicit Scratch(int32_t size) : block(ZdAlloc(size)) {}
  ~Scratch() { delete[] block; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  char* const block;
};

}  // namespace

// --- ZdIOInterface: construction and locks ---------------------------------------

ZdIOInterface::ZdIOInterface() = default;

ZdIOInterface::~ZdIOInterface() = default;

void ZdIOInterface::GetName(ZdString& name) const { name = GetFileName(); }

void ZdIOInterface::SetBaseLock(std::unique_ptr<ZdIOLock> base_lock) {
  std::lock_guard<std::mutex> guard(mutex_);
  base_lock_ = std::move(base_lock);
}

// Besides the registered locks this drops the base lock, so Find raises on any further lock call
// until Open sets a new one.
void ZdIOInterface::ReleaseAllLocks() {
  std::lock_guard<std::mutex> guard(mutex_);
  base_lock_.reset();
  registry_.clear();
}

// Expects mutex_ to be held by the caller. The registry is ordered by offset and then length, and
// the result is the first entry not below the request, which is both the candidate for a match and
// the place to insert. With (0,10), (0,20) and (50,5), a request for (0,15) returns (0,20). The
// base lock is left describing the request, and Entry relies on that when it clones it.
ZdIOInterface::Registry::iterator ZdIOInterface::Find(int32_t type, uint32_t offset_low,
                                                      uint32_t offset_high, uint32_t length_low,
                                                      uint32_t length_high) {
  if (!base_lock_) RaiseZdException("Base lock not setup", kInterface);
  base_lock_->Reset(type, offset_low, offset_high, length_low, length_high);
  const uint64_t offset = base_lock_->GetOffset();
  const uint64_t length = base_lock_->GetLength();
  return std::find_if(registry_.begin(), registry_.end(), [&](const auto& entry) {
    return entry->GetOffset() > offset ||
           (entry->GetOffset() == offset && entry->GetLength() >= length);
  });
}

// Returns the registered lock for exactly this range, or adds one. Repeated requests of one type
// share the entry, while a held entry of the other type raises. Ranges that overlap without being
// equal get separate entries and are not compared here.
ZdIOLock& ZdIOInterface::Entry(int32_t type, uint32_t offset_low, uint32_t offset_high,
                               uint32_t length_low, uint32_t length_high) {
  auto it = Find(type, offset_low, offset_high, length_low, length_high);
  const uint64_t offset = Join(offset_low, offset_high);
  const uint64_t length = Join(length_low, length_high);
  if (it != registry_.end() && (*it)->GetOffset() == offset && (*it)->GetLength() == length) {
    // An entry left untaken by a refused try holds nothing, so it must not
    // stand in the way of the other type.
    if ((*it)->GetType() != type && (*it)->GetCount() == 0) {
      (*it)->Reset(type, offset_low, offset_high, length_low, length_high);
    }
    if ((*it)->GetType() != type) {
      RaiseZdException(
          "Could not establish a %s lock of length %d at offset %d; %s lock already "
          "held!",
          kInterface, LockName(type), static_cast<int>(length_low), static_cast<int>(offset_low),
          LockName((*it)->GetType()));
    }
    return **it;
  }
  // Inserting at the position Find returned keeps the order that the next search depends on.
  it = registry_.insert(it, base_lock_->Clone());
  return **it;
}

namespace {

// Names the file in a lock error's message and adds the entry.
void AddLockContext(ZdException& e, const char* file_name, const char* entry) {
  // The text is copied first because it is also an argument of the message that replaces it.
  std::string message = e.GetErrorMessage();
  e.SetErrorMessage("%s (%s)", message.c_str(), file_name);
  e.AddCallPath(entry, kInterface);
}

}  // namespace

// The mutex stays held during the inner Lock(), so while that waits, other lock calls on this
// object wait too, UnLock included.
void ZdIOInterface::Lock(int32_t type, uint32_t offset_low, uint32_t offset_high,
                         uint32_t length_low, uint32_t length_high) {
  std::lock_guard<std::mutex> guard(mutex_);
  try {
    Entry(type, offset_low, offset_high, length_low, length_high).Lock();
  } catch (ZdException& e) {
    AddLockContext(e, GetFileName(), "Lock()");
    throw;
  }
}

bool ZdIOInterface::TryLock(int32_t type, uint32_t offset_low, uint32_t offset_high,
                            uint32_t length_low, uint32_t length_high) {
  std::lock_guard<std::mutex> guard(mutex_);
  try {
    return Entry(type, offset_low, offset_high, length_low, length_high).TryLock();
  } catch (ZdException& e) {
    AddLockContext(e, GetFileName(), "TryLock()");
    throw;
  }
}

// Matches by offset and length and does not compare the entry's type. A range that was not
// registered counts as unlocked and gives true.
bool ZdIOInterface::UnLock(int32_t type, uint32_t offset_low, uint32_t offset_high,
                           uint32_t length_low, uint32_t length_high) {
  std::lock_guard<std::mutex> guard(mutex_);
  try {
    auto it = Find(type, offset_low, offset_high, length_low, length_high);
    if (it == registry_.end() || (*it)->GetOffset() != Join(offset_low, offset_high) ||
        (*it)->GetLength() != Join(length_low, length_high)) {
      return true;
    }
    // On false the entry stays registered, so a later UnLock finds it again.
    if (!(*it)->Unlock()) return false;
    registry_.erase(it);
    return true;
  } catch (ZdException& e) {
    AddLockContext(e, GetFileName(), "UnLock()");
    throw;
  }
}

// --- ZdIOInterface: static file functions ----------------------------------------

void ZdIOInterface::Copy(const char* destination, const char* source, ZdProgress* progress) {
  try {
    // The source is opened before the destination is looked at, so a source that cannot be opened
    // raises with nothing else touched.
    ZdIO from(source, 769);
    // Both names reach one file: replacing the destination would replace the
    // source, and its WRITE lock would wait for the source's READ lock.
    if (ZdOsSameFile(source, destination)) return;
    from.Lock(kReadLock, 0, 0, 0, 0);
    // An existing destination must be one the caller may write, and its
    // other users are kept out while it is replaced.
    ZdIO to;
    if (ZdOsPathExists(destination)) {
      to.Open(destination, kRead | kReadWrite);
      to.Lock(kWriteLock, 0, 0, 0, 0);
    }
    // The copy is made beside the destination and takes its place whole, so
    // a failure on the way leaves the destination as it was.
    ZdReplaceFile fresh(destination);
    // The progress names the destination, not the file it is made in.
    CopyBlocks(from, fresh.GetFile(), destination, 0, 0, from.GetExactLength(), progress);
    // Windows refuses to replace a file that is open, also through this
    // handle: it lets go of the destination only just before the rename.
    if (!kZdOsCanReplaceOpenFiles) to.Close();
    fresh.Commit();
  } catch (ZdException& e) {
    e.AddCallPath("Copy()", kInterface);
    throw;
  }
}

// Moves a range within one stream, like memmove, and takes the destination offset before the
// source offset. Equal offsets or a zero count change nothing.
void ZdIOInterface::CopyBlock(ZdIOInterface& stream, uint32_t destination_offset,
                              uint32_t source_offset, uint32_t count) {
  try {
    if (destination_offset == source_offset || count == 0) return;
    stream.Sync();
    Scratch scratch(kCopyStep);
    // Moving from the end backwards when the source lies first keeps an
    // overlapping range intact.
    const bool backwards = source_offset < destination_offset;
    uint32_t rest = count;
    // For 10000 bytes from 0 to 100 there are two steps: first 8192 bytes from 1808 to 1908, then
    // 1808 bytes from 0 to 100. Going forwards, the first write would cover 100 to 8291 and
    // destroy bytes that the second step still has to read from 8192 on. An exact multiple of the
    // step size ends with an empty step.
    const uint32_t steps = count / kCopyStep + 1;
    for (uint32_t step = 0; step < steps; ++step) {
      const uint32_t chunk = std::min<uint32_t>(rest, kCopyStep);
      const uint32_t done = count - rest;
      const uint32_t at = backwards ? rest - chunk : done;
      stream.Seek(static_cast<int32_t>(source_offset + at), 0);
      // At the end of the stream got may be less than chunk; just those bytes are written, while
      // rest falls by the whole chunk so that the loop still ends.
      const int32_t got = stream.Read(scratch.block, static_cast<int32_t>(chunk), false);
      stream.Seek(static_cast<int32_t>(destination_offset + at), 0);
      stream.Write(scratch.block, got);
      rest -= chunk;
    }
  } catch (ZdException& e) {
    e.AddCallPath("CopyBlock()", kInterface);
    throw;
  }
}

void ZdIOInterface::CopyBlockToFile(ZdIOInterface& source, ZdIOInterface& destination,
                                    uint32_t destination_offset, uint32_t source_offset,
                                    uint32_t count, ZdProgress* progress) {
  CopyBlocks(source, destination, destination.GetFileName(), destination_offset, source_offset,
             count, progress);
}

// Both streams are positioned once and then run on sequentially, so they must be two separate
// objects: with a single one, the second Seek would move the reading position as well. CopyBlock
// does the job within one stream.
void ZdIOInterface::CopyBlocks(ZdIOInterface& source, ZdIOInterface& destination,
                               const char* destination_name, uint32_t destination_offset,
                               uint32_t source_offset, uint32_t count, ZdProgress* progress) {
  try {
    source.Sync();
    Scratch scratch(kCopyStep);
    source.Seek(static_cast<int32_t>(source_offset), 0);
    destination.Seek(static_cast<int32_t>(destination_offset), 0);
    // 20000 bytes take three steps of 8192, 8192 and 3616. A count of zero still makes one empty
    // step, so the progress range is at least 1.
    const int32_t steps = static_cast<int32_t>(count / kCopyStep + 1);
    if (progress != nullptr) {
      char text[257];
      std::snprintf(text, sizeof text, "%s", "Copying files...");
      progress->SetMessage(text);
      // snprintf cuts the text at 256 characters, so long paths are shortened in the display and
      // do not overrun the array.
      std::snprintf(text, sizeof text, "\"%s\" --> \"%s\"", source.GetFileName(), destination_name);
      progress->SetDetail(text);
      progress->SetPosition(0);
      progress->SetRange(steps);
    }
    uint32_t rest = count;
    for (int32_t step = 1; step <= steps; ++step) {
      const uint32_t chunk = std::min<uint32_t>(rest, kCopyStep);
      const int32_t got = source.Read(scratch.block, static_cast<int32_t>(chunk), false);
      destination.Write(scratch.block, got);
      rest -= chunk;
      if (progress != nullptr) {
        progress->ReportStep(step);
        // Asked after the chunk is written and subtracted, so the message gives the true
        // remainder: canceling after the first step of 20000 bytes reports 11808. A cancel seen on
        // the last step raises too, with 0 remaining. In Copy this leaves before Commit.
        if (!progress->GetContinue()) {
          RaiseZdIOCanceledException("Block copy canceled; %d bytes remained to be copied",
                                     kInterface, static_cast<int>(rest));
        }
      }
    }
    if (progress != nullptr) progress->SetPosition(steps);
  } catch (ZdException& e) {
    e.AddCallPath("CopyBlockToFile()", kInterface);
    throw;
  }
}

void ZdIOInterface::Create(const char* file_name) {
  try {
    ZdIO file(file_name, 26);
    // Closed explicitly because the destructor swallows exceptions; a failure while closing is
    // reported from here.
    file.Close();
  } catch (ZdException& e) {
    e.AddCallPath("Create()", kInterface);
    throw;
  }
}

// A file that was already missing is no error: ENOENT is accepted as long as the path does not
// exist afterwards. A removal that reports success but leaves the path visible does raise.
void ZdIOInterface::Delete(const char* file_name) {
  try {
    // A refused removal is a failure even when the file can no longer be
    // seen afterwards.
    if ((ZdOsUnlink(file_name) != 0 && ZdLastSystemError() != ENOENT) ||
        ZdOsPathExists(file_name)) {
      RaiseZdFileOpenFailedException(file_name, "deleting");
    }
  } catch (ZdException& e) {
    e.AddCallPath("Delete()", kInterface);
    throw;
  }
}

// The new name comes first. Where the system cannot rename, for instance between two file systems,
// the file is copied and the old one removed. If that removal raises, the new file is already in
// place beside the old one.
void ZdIOInterface::Rename(const char* new_name, const char* old_name) {
  try {
    if (ZdOsRename(old_name, new_name) != 0) {
      Copy(new_name, old_name, nullptr);
      Delete(old_name);
    }
  } catch (ZdException& e) {
    e.AddCallPath("Rename()", kInterface);
    throw;
  }
}

// A null directory selects the system's temporary one. The returned pointer belongs to result, so
// it is usable as long as result lives and is not changed.
const char* ZdIOInterface::GetTempFileName(ZdString& result, const char* directory,
                                           const char* prefix) {
  try {
    std::string folder;
    if (directory != nullptr) {
      folder = directory;
    } else if (!ZdOsTempDirectory(&folder)) {
      // The error code is read straight after the failure, before another system call can replace
      // it.
      const std::string reason = ZdSystemErrorText(ZdLastSystemError());
      ZdException error("Could not get temporary path name -- WIN32 : %s", kModule, 0,
                        reason.c_str());
      error.SetReason(reason);
      throw error;
    }
    std::string name;
    if (!ZdOsCreateTempFile(folder, prefix, &name)) {
      const std::string reason = ZdSystemErrorText(ZdLastSystemError());
      ZdException error("Could not get temporary file name -- WIN32 : %s", kModule, 0,
                        reason.c_str());
      error.SetReason(reason);
      throw error;
    }
    result = name.c_str();
    return result.GetCString();
  } catch (ZdException& e) {
    e.AddCallPath("GetTempFileName", kInterface);
    throw;
  }
}

bool ZdIOInterface::GetFileExists(const char* file_name) { return ZdOsPathExists(file_name); }

// Zero can mean an empty file, a failed size query or a file beyond the 32-bit range, so
// 4294967296 bytes also give 0. GetExactLength raises in the last two cases.
uint32_t ZdIOInterface::GetFileLength(const char* file_name) {
  int64_t size = ZdOsPathSize(file_name);
  return size < 0 || static_cast<uint64_t>(size) > kMaxOffset ? 0 : static_cast<uint32_t>(size);
}

// --- ZdIO: construction ----------------------------------------------------------

ZdIO::ZdIO() { buffer_ = ZdAlloc(buffer_size_); }

// Since the delegated constructor has already finished, the object counts as constructed and its
// destructor runs when Open raises, which frees the buffer.
ZdIO::ZdIO(const char* file_name, uint32_t flags) : ZdIO() {
  try {
    Open(file_name, flags);
  } catch (ZdException& e) {
    e.AddCallPath("Constructor(char * sFile...)", kModule);
    throw;
  }
}

ZdIO::ZdIO(const ZdIO& other) : ZdIO() {
  try {
    CopyFrom(other);
  } catch (ZdException& e) {
    e.AddCallPath("Copy constructor()", kModule);
    throw;
  }
}

// An exception leaving a destructor would end the program, so errors from Close are dropped here,
// including a failed last write. Call Close first to learn of them. The handle is still open
// afterwards if Close raised before reaching it, and is then closed directly.
ZdIO::~ZdIO() {
  try {
    Close();
  } catch (...) {
  }
  if (GetIsOpen()) {
    ZdOsCloseFile(GetHandle());
    SetHandle(-1);
  }
  FreeBuffer();
  delete[] file_name_;
}

// Opens the same file again under a handle of its own, with the other's flags, buffer size and
// position. Locks held by the other are not carried over, and changes still waiting in its buffer
// are not in the file yet, so they are not seen here. If the other has no file name, this object
// ends up closed.
void ZdIO::CopyFrom(const ZdIO& other) {
  try {
    Close();
    // Done while closed, so this exchanges the memory without reading; Open then fills it.
    SetBufferSize(other.buffer_size_);
    if (other.file_name_ != nullptr && other.file_name_[0] != '\0') {
      Open(other.file_name_, other.flags_);
      Seek(static_cast<int32_t>(other.Tell()), 0);
    }
  } catch (ZdException& e) {
    e.AddCallPath("Copy()", kModule);
    throw;
  }
}

// The null tells Open and SetBufferSize that a buffer has to be allocated.
void ZdIO::FreeBuffer() {
  delete[] buffer_;
  buffer_ = nullptr;
}

// The lock is bound to the handle open at this moment, which is why Open creates a new base lock
// each time.
std::unique_ptr<ZdIOLock> ZdIO::CreateLock(int32_t type, uint32_t offset_low, uint32_t offset_high,
                                           uint32_t length_low, uint32_t length_high) {
  return std::make_unique<ZdOSLock>(GetHandle(), type, offset_low, offset_high, length_low,
                                    length_high);
}

std::unique_ptr<ZdIOInterface> ZdIO::Clone() const { return std::make_unique<ZdIO>(*this); }

std::unique_ptr<ZdIOInterface> ZdIO::CreateNew(const char* file_name, uint32_t flags) const {
  return std::make_unique<ZdIO>(file_name, flags);
}

// The pointer refers to this object's own name, which Open and Close replace. After Close the name
// is empty.
const char* ZdIO::GetFileName() const { return file_name_ != nullptr ? file_name_ : ""; }

// --- ZdIO: opening and closing ---------------------------------------------------

void ZdIO::Open(const char* file_name, uint32_t flags) {
  try {
    // Both checks come before anything is changed, so a bad argument leaves a file that is already
    // open as it was.
    if (file_name == nullptr) RaiseZdException("Null pointer to filename", kModule);
    if ((flags & (kRead | kReadWrite)) == 0) RaiseZdException("Invalid file flags", kModule);
    flags_ = flags;
    ZdOsOpenMode mode;
    mode.write = (flags & kReadWrite) != 0;
    mode.create = (flags & kCreate) != 0;
    mode.truncate = (flags & kTruncate) != 0;
    mode.append = (flags & kAppend) != 0;
    // A file opened for reading can still be locked for writing where the
    // user may write it.
    mode.lockable = !mode.write;

    // Writes out and closes the previous file, and empties the stored name before the new one is
    // copied. For that reason file_name must not be this object's own GetFileName().
    Close();
    ZdCopyString(&file_name_, file_name, 0);

    const int handle = ZdOsOpenFile(file_name, mode);
    if (handle == -1) RaiseZdFileOpenFailedException(file_name, "opening");
    SetHandle(handle);
    try {
      // SyncBuffer takes the window's start from the handle, so this is what puts the position at
      // the end: a file of 1000 bytes starts with Tell() at 1000 and an empty window.
      if (flags & kAppend) ZdOsSeekFile(handle, 0, 2);
      if (buffer_ == nullptr) buffer_ = ZdAlloc(buffer_size_);
      MarkClean();
      bytes_in_buffer_ = 0;
      position_in_buffer_ = 0;
      // Merely a template: the zeros are replaced by Find on each request, and nothing is locked
      // at this point.
      SetBaseLock(CreateLock(kReadLock, 0, 0, 0, 0));
      SyncBuffer(true);
    } catch (...) {
      // A failed open leaves the object closed (the new name stays).
      ReleaseAllLocks();
      ZdOsCloseFile(handle);
      SetHandle(-1);
      MarkClean();
      buffer_offset_ = 0;
      throw;
    }
  } catch (ZdException& e) {
    e.AddCallPath("Open", kModule);
    throw;
  }
}

// Calling it on a closed object is allowed and just resets the fields. If the last changes cannot
// be written, the file is closed nevertheless and the exception passed on.
void ZdIO::Close() {
  try {
    // Locks go first: a held one releases its system lock through the handle.
    ReleaseAllLocks();
    if (GetIsOpen()) {
      try {
        SyncBuffer(false);
      } catch (...) {
        // The file is closed all the same, so that the object can be reused.
        ZdOsCloseFile(GetHandle());
        SetHandle(-1);
        // Gives up the changes that could not be written, so that a later Sync on the closed
        // object has nothing to send.
        MarkClean();
        ZdCopyString(&file_name_, "", 0);
        throw;
      }
      ZdOsCloseFile(GetHandle());
      SetHandle(-1);
    }
    buffer_offset_ = 0;
    bytes_in_buffer_ = 0;
    position_in_buffer_ = 0;
    ZdCopyString(&file_name_, "", 0);
  } catch (ZdException& e) {
    e.AddCallPath("Close()", kModule);
    throw;
  }
}

// --- ZdIO: the buffer ----------------------------------------------------------------

void ZdIO::SyncBuffer(bool refill) {
  // The two halves can be used apart. Writing leaves the handle's pointer behind the written run,
  // so Seek and Refill call this with false, move the pointer, and call it again with true to load
  // the window there.
  const int handle = GetHandle();
  if (!clean_) {
    // Only the bytes changed go out: the rest of the window may be older than
    // the file (another writer, WriteTo) and must not be written back.
    const uint32_t count = dirty_end_ - dirty_begin_;
    // The dirty bounds count from the start of the buffer: a window at 4096 with the run 10 to 30
    // writes 20 bytes at 4106.
    const uint32_t at = buffer_offset_ + dirty_begin_;
    // Starting at -1 sends a failed seek into the same error as a failed write.
    int64_t written = -1;
    if (ZdOsSeekFile(handle, at, 0) >= 0) {
      written = ZdOsWriteFile(handle, buffer_ + dirty_begin_, count);
    }
    if (written < 0) {
      RaiseZdException("Unable to write %ld bytes at offset %ld of file \"%s\"", kModule,
                       static_cast<long>(count), static_cast<long>(at), GetFileName());
    }
    // Both errors leave before MarkClean, so the whole run stays marked and the next sync tries it
    // again from its beginning.
    if (written < static_cast<int64_t>(count)) {
      RaiseZdException("Only able to write %d bytes of %ld bytes at offset %ld of file \"%s\"",
                       kModule, static_cast<int>(written), static_cast<long>(count),
                       static_cast<long>(at), GetFileName());
    }
  }
  MarkClean();
  if (refill) {
    // Moving by zero from the current position asks where the pointer stands.
    const int64_t at = ZdOsSeekFile(handle, 0, 1);
    if (at >= 0) Check32Bit(static_cast<uint64_t>(at));
    buffer_offset_ = at >= 0 ? static_cast<uint32_t>(at) : buffer_offset_;
    const int64_t got =
        at < 0 ? -1 : ZdOsReadFile(handle, buffer_, static_cast<size_t>(buffer_size_));
    // The window is emptied before raising, so that bytes of the old window are not served as if
    // they stood at the new offset.
    if (got < 0) {
      bytes_in_buffer_ = 0;
      position_in_buffer_ = 0;
      RaiseZdException("Unable to read %ld bytes at offset %ld of file \"%s\"", kModule,
                       static_cast<long>(buffer_size_), static_cast<long>(buffer_offset_),
                       GetFileName());
    }
    bytes_in_buffer_ = static_cast<uint32_t>(got);
    position_in_buffer_ = 0;
  }
}

void ZdIO::MarkClean() {
  clean_ = true;
  dirty_begin_ = 0;
  dirty_end_ = 0;
}

// Keeps a single run, with the end exclusive: 10 to 20 joined with 15 to 30 becomes 10 to 30. Two
// runs with a gap between them would turn the unchanged gap into changed bytes, so Write sends the
// old run out beforehand.
void ZdIO::MarkChanged(uint32_t begin, uint32_t end) {
  if (clean_) {
    dirty_begin_ = begin;
    dirty_end_ = end;
  } else {
    dirty_begin_ = std::min(dirty_begin_, begin);
    dirty_end_ = std::max(dirty_end_, end);
  }
  clean_ = false;
}

void ZdIO::FillGap() {
  // A seek inside a changed window may pass the bytes read so far. What the
  // file holds there is read in (it may have grown since the window was
  // filled); past its end the bytes are zeros, as in a file written past its
  // end. Neither counts as changed.
  const uint32_t have = bytes_in_buffer_;
  const uint32_t want = static_cast<uint32_t>(position_in_buffer_);
  if (want <= have) return;
  // The zeros go in first and the file's bytes over them, so a short read leaves zeros behind it.
  // With 100 bytes held, position 160 and a file that now reaches 130 bytes past the window's
  // start, bytes 100 to 129 come from the file and 130 to 159 are zero.
  std::memset(buffer_ + have, 0, want - have);
  PositionedRead(static_cast<uint64_t>(buffer_offset_) + have, buffer_ + have,
                 static_cast<int32_t>(want - have), false);
  // Raised last, so if the read raises, the gap is not taken for valid data.
  bytes_in_buffer_ = want;
}

void ZdIO::Refill() {
  // Normally the handle already stands behind the buffered bytes; after a
  // seek past them inside a changed window it must be put at the position.
  const uint32_t at = Tell();
  SyncBuffer(false);
  if (ZdOsSeekFile(GetHandle(), at, 0) < 0) {
    const int code = ZdLastSystemError();
    RaiseZdException("Error: %s, in repositioning file \"%s\" to byte %ld ", kModule,
                     SeekFailureReason(code, GetHandle()).c_str(), GetFileName(),
                     static_cast<long>(at));
  }
  SyncBuffer(true);
}

// Sizes outside the allowed range are clamped, not refused. The position in an open file stays the
// same.
void ZdIO::SetBufferSize(int32_t size) {
  try {
    size = std::clamp(size, kMinBufferSize, kMaxBufferSize);
    if (size == buffer_size_ && buffer_ != nullptr) return;
    // Changes go to the file first, and an open file's new buffer is filled
    // at the position, so no data is lost or read stale.
    const bool open = GetIsOpen();
    const uint32_t at = open ? Tell() : 0;
    if (open) SyncBuffer(false);
    char* fresh = ZdAlloc(size);  // the old buffer stays when this fails
    FreeBuffer();
    buffer_ = fresh;
    buffer_size_ = size;
    bytes_in_buffer_ = 0;
    position_in_buffer_ = 0;
    if (open) {
      // With the position in the buffer at 0, this makes Tell() return the old position, which is
      // where Refill loads from.
      buffer_offset_ = at;
      Refill();
    }
  } catch (ZdException& e) {
    e.AddCallPath("SetBufferSize()", kModule);
    throw;
  }
}

// --- ZdIO: reading and writing -------------------------------------------------------

int32_t ZdIO::Read(void* buffer, int32_t count, bool required) {
  try {
    if ((flags_ & kRead) == 0) RaiseZdException("Attempt to read from a write-only file", kModule);
    char* out = static_cast<char*>(buffer);
    int32_t delivered = 0;
    // Takes what the window has, refills and goes on. With a 4096-byte buffer that has 96 bytes
    // left, a read of 5000 takes 96, then 4096, then 808.
    while (delivered < count) {
      // After a seek inside a changed window the position may lie past the bytes held. With 100
      // held and position 160 the difference is -60, which counts as nothing available. The signed
      // 64-bit type keeps it from wrapping.
      const int64_t available =
          std::max<int64_t>(0, static_cast<int64_t>(bytes_in_buffer_) - position_in_buffer_);
      if (available == 0) {
        // An empty window (after Invalidate, or at its end) is refilled at
        // the position; nothing there is the end of the file.
        Refill();
        if (bytes_in_buffer_ == 0) break;
        continue;
      }
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - delivered, available));
      std::memcpy(out + delivered, buffer_ + position_in_buffer_, chunk);
      position_in_buffer_ += chunk;
      delivered += chunk;
    }
    // By now the bytes found are in the caller's buffer and the position has moved past them;
    // neither is undone when this raises.
    if (required && delivered < count) {
      RaiseZdException("Unable to perform a required read at offset %ld of \"%s\"", kModule,
                       static_cast<long>(Tell()), GetFileName());
    }
    return delivered;
  } catch (ZdException& e) {
    e.AddCallPath("Read", kModule);
    throw;
  }
}

void ZdIO::Write(const void* bytes, int32_t count) {
  try {
    if ((flags_ & kReadWrite) == 0)
      RaiseZdException("Attempt to write to a read-only file", kModule);
    const char* in = static_cast<const char*>(bytes);
    while (count > 0) {
      const uint32_t begin = static_cast<uint32_t>(position_in_buffer_);
      // The changed bytes are kept as one run: a write that neither touches
      // nor overlaps it sends the run out first.
      if (!clean_ && (begin > dirty_end_ || begin + static_cast<uint32_t>(count) < dirty_begin_)) {
        // With the run 100 to 200, a write at 200 extends it, while one at 300 first sends it out.
        // The window's contents stay usable.
        SyncBuffer(false);
      }
      // Must come before the copy: afterwards bytes_in_buffer_ reaches past the gap, and whatever
      // the buffer had there would pass for file data.
      FillGap();
      // Zero after a read has used up the whole window. If nothing is pending, the path below then
      // marks an empty run at the buffer's end, which serves to put the handle there and load the
      // next window.
      const int32_t room = buffer_size_ - position_in_buffer_;
      // A write that fills the window exactly takes the path below. With a 4096-byte buffer at
      // position 4000, 200 bytes are split: 96 complete this window and 104 go to the start of the
      // next.
      if (count < room) {
        std::memcpy(buffer_ + position_in_buffer_, in, count);
        position_in_buffer_ += count;
        MarkChanged(begin, static_cast<uint32_t>(position_in_buffer_));
        if (static_cast<uint32_t>(position_in_buffer_) > bytes_in_buffer_) {
          bytes_in_buffer_ = static_cast<uint32_t>(position_in_buffer_);
        }
        return;
      }
      std::memcpy(buffer_ + position_in_buffer_, in, room);
      in += room;
      count -= room;
      position_in_buffer_ = buffer_size_;
      bytes_in_buffer_ = static_cast<uint32_t>(buffer_size_);
      // The run now ends at the buffer's end, so writing it leaves the handle exactly where the
      // next window starts, as the refill requires.
      MarkChanged(begin, static_cast<uint32_t>(buffer_size_));
      // The changes go out and the next window comes in, so the bytes after
      // the written range are kept.
      SyncBuffer(true);
    }
  } catch (ZdException& e) {
    e.AddCallPath("Write()", kModule);
    throw;
  }
}

// --- ZdIO: positioning -----------------------------------------------------------------

uint32_t ZdIO::Tell() const {
  // This is the caller's position. The handle's own pointer usually stands elsewhere, such as
  // behind the buffered bytes.
  return static_cast<uint32_t>(static_cast<int64_t>(buffer_offset_) + position_in_buffer_);
}

// Origins 0, 1 and 2 count from the start, the current position and the end. A target inside the
// window just moves the position. If the system refuses to move, the window and Tell() stay as
// they were, with pending changes already written.
uint32_t ZdIO::Seek(int32_t offset, int origin) {
  try {
    int64_t target = 0;
    switch (origin) {
      case 0:
        target = offset;
        break;
      case 1:
        target = static_cast<int64_t>(Tell()) + offset;
        break;
      case 2:
        break;
      default:
        RaiseZdException("Invalid seek operation", kModule);
    }
    if (origin != 2) {
      // A clean window ends with the bytes held, a changed one with the whole buffer. With 100
      // bytes of a 4096-byte buffer held at offset 0, seeking to 160 reloads a clean window but
      // merely moves the position in a changed one, and FillGap supplies the bytes between if a
      // write follows.
      const int64_t window_end =
          static_cast<int64_t>(buffer_offset_) + (clean_ ? bytes_in_buffer_ : buffer_size_);
      if (target >= buffer_offset_ && target < window_end) {
        position_in_buffer_ = static_cast<int32_t>(target - buffer_offset_);
        return Tell();
      }
      if (target > static_cast<int64_t>(kMaxOffset)) Check32Bit(static_cast<uint64_t>(target));
    }
    // Needed before a seek from the end as well, because pending bytes may make the file longer.
    SyncBuffer(false);
    const int64_t moved =
        origin == 2 ? ZdOsSeekFile(GetHandle(), offset, 2) : ZdOsSeekFile(GetHandle(), target, 0);
    if (moved < 0) {
      const int code = ZdLastSystemError();
      RaiseZdException("Error: %s, in repositioning file \"%s\" to byte %ld ", kModule,
                       SeekFailureReason(code, GetHandle()).c_str(), GetFileName(),
                       static_cast<long>(offset));
    }
    SyncBuffer(true);
    return Tell();
  } catch (ZdException& e) {
    e.AddCallPath("Seek()", kModule);
    throw;
  }
}

// Hands pending changes to the system without forcing them to the disk, which SyncToDisk does in
// addition.
uint32_t ZdIO::Sync() {
  // The window stays: once written back it matches the file.
  if (!clean_) SyncBuffer(false);
  return Tell();
}

void ZdIO::SyncToDisk() {
  try {
    if (!GetIsOpen()) return;
    if (!clean_) SyncBuffer(false);
    if (ZdOsSyncFile(GetHandle()) != 0) {
      RaiseZdSystemException("Could not force \"%s\" to the disk -- ", false, kModule,
                             GetFileName());
    }
  } catch (ZdException& e) {
    e.AddCallPath("SyncToDisk()", kModule);
    throw;
  }
}

// For use when the file may have been changed by other means: buffered bytes are forgotten and the
// position is kept. This object's own pending changes are written out, not dropped.
void ZdIO::Invalidate() {
  try {
    if (!GetIsOpen()) return;
    const uint32_t at = Tell();
    if (!clean_) SyncBuffer(false);
    // An empty window at the position: the next read goes to the file.
    buffer_offset_ = at;
    bytes_in_buffer_ = 0;
    position_in_buffer_ = 0;
  } catch (ZdException& e) {
    e.AddCallPath("Invalidate()", kModule);
    throw;
  }
}

// Cuts count bytes off the end, except that 0 empties the file: from 1000 bytes, 300 leaves 700,
// while 0 and 1000 both leave none. The position goes to the start.
uint32_t ZdIO::Truncate(int32_t count) {
  try {
    SyncBuffer(false);
    if ((flags_ & kReadWrite) == 0) {
      RaiseZdException("Attempt to truncate file \"%s\" without write permission.", kModule,
                       GetFileName());
    }
    const int64_t size = ZdOsFileSize(GetHandle());
    // This also catches a failed size query, since a negative size is below any count that passes
    // the first test.
    if (count < 0 || size < count) {
      RaiseZdException("Attempt to truncate %d bytes from a file which is %d bytes long", kModule,
                       static_cast<int>(count), static_cast<int>(size));
    }
    const int64_t length = count == 0 ? 0 : size - count;
    if (ZdOsSeekFile(GetHandle(), length, 0) < 0 || ZdOsTruncateFile(GetHandle(), length) != 0) {
      RaiseZdException("Win32 Error : %s", kModule,
                       ZdSystemErrorText(ZdLastSystemError()).substr(0, 1023).c_str());
    }
    // Buffered bytes past the new end are gone from the file.
    if (static_cast<int64_t>(buffer_offset_) + bytes_in_buffer_ > length) {
      // The Seek below may stay inside the window, so the window must not keep bytes that were cut
      // off. One at 512 holding 400 bytes keeps 188 when the new length is 700.
      bytes_in_buffer_ =
          length > buffer_offset_ ? static_cast<uint32_t>(length - buffer_offset_) : 0;
    }
    return Seek(0, 0);
  } catch (ZdException& e) {
    e.AddCallPath("Truncate()", kModule);
    throw;
  }
}

// Asks the system, so bytes still waiting in the buffer past the file's end are not counted until
// a sync. A closed file, a failed query and a size beyond 32 bits all give 0.
uint32_t ZdIO::GetLength() {
  if (!GetIsOpen()) return 0;
  const int64_t size = ZdOsFileSize(GetHandle());
  return size < 0 || static_cast<uint64_t>(size) > kMaxOffset ? 0 : static_cast<uint32_t>(size);
}

uint32_t ZdIO::GetExactLength() {
  try {
    const int64_t size = GetIsOpen() ? ZdOsFileSize(GetHandle()) : -1;
    if (size < 0) {
      RaiseZdSystemException("Could not learn the size of \"%s\" -- ", false, kModule,
                             GetFileName());
    }
    Check32Bit(static_cast<uint64_t>(size));
    return static_cast<uint32_t>(size);
  } catch (ZdException& e) {
    e.AddCallPath("GetExactLength()", kModule);
    throw;
  }
}

bool ZdIO::GetIsEOF() {
  if (!GetIsOpen()) RaiseZdException("Cannot check for EOF on unopened file.", kModule);
  return static_cast<int64_t>(Tell()) >= ZdOsFileSize(GetHandle());
}

// --- ZdIO: positioned access -----------------------------------------------------------

int32_t ZdIO::PositionedRead(uint64_t offset, void* buffer, int32_t count, bool required) {
  // Reads straight from the file and ignores the window, so pending changes are not seen; ReadFrom
  // adds them. The handle's pointer is put back because SyncBuffer loads from wherever it stands.
  try {
    Check32Bit(offset);
    const int handle = GetHandle();
    const int64_t saved = ZdOsSeekFile(handle, 0, 1);
    if (saved < 0) {
      RaiseZdSystemException("Unable to get current file pointer for \"%s\"", false, kModule,
                             GetFileName());
    }
    if (ZdOsSeekFile(handle, static_cast<int64_t>(offset), 0) < 0) {
      RaiseZdSystemException("Unable to position file pointer of \"%s\" to byte %d", false, kModule,
                             GetFileName(), static_cast<int>(offset));
    }
    // A negative count becomes 0, as it would otherwise turn into a huge unsigned size.
    const int64_t got = ZdOsReadFile(handle, buffer, static_cast<size_t>(std::max(count, 0)));
    if (got < 0) {
      const int code = ZdLastSystemError();
      ZdOsSeekFile(handle, saved, 0);
      // The seek back may have changed errno, so the code of the failed read is restored before
      // raising.
      errno = code;
      RaiseZdSystemException("Could not read %d bytes at %d in file \"%s\"", false, kModule,
                             static_cast<int>(count), static_cast<int>(offset), GetFileName());
    }
    if (ZdOsSeekFile(handle, saved, 0) < 0) {
      RaiseZdSystemException("Unable to position file pointer of \"%s\" to byte %d", false, kModule,
                             GetFileName(), static_cast<int>(saved));
    }
    if (required && got < count) {
      RaiseZdException("Unable to read %d bytes from position %d of file \"%s\"; file length is %d",
                       kModule, static_cast<int>(count), static_cast<int>(offset), GetFileName(),
                       static_cast<int>(GetLength()));
    }
    return static_cast<int32_t>(got);
  } catch (ZdException& e) {
    e.AddCallPath("PositionedRead()", kModule);
    throw;
  }
}

// Splits the range into parts before, inside and after the window, without moving the position.
// With 500 bytes held from offset 1000, reading 700 at 900 takes 100 from the file, 500 from the
// buffer and 100 from the file at 1500.
int32_t ZdIO::ReadFrom(uint64_t offset, void* buffer, int32_t count, bool required) {
  try {
    Check32Bit(offset);
    char* out = static_cast<char*>(buffer);
    const uint64_t start = offset;
    const uint64_t end = offset + static_cast<uint64_t>(std::max(count, 0));
    const uint64_t window_start = buffer_offset_;
    const uint64_t window_end = window_start + bytes_in_buffer_;
    int64_t total = 0;
    // Before the window.
    if (start < window_start) {
      const uint64_t stop = std::min(end, window_start);
      // The parts are read as not required because a shortage is judged on the total at the end.
      total += PositionedRead(start, out, static_cast<int32_t>(stop - start), false);
    }
    // Inside it: the buffer, with changes not yet in the file.
    const uint64_t in_start = std::max(start, window_start);
    const uint64_t in_end = std::min(end, window_end);
    if (in_start < in_end) {
      std::memcpy(out + (in_start - start), buffer_ + (in_start - window_start), in_end - in_start);
      total += static_cast<int64_t>(in_end - in_start);
    }
    // After it.
    if (end > window_end) {
      const uint64_t from = std::max(start, window_end);
      Check32Bit(from);
      total += PositionedRead(from, out + (from - start), static_cast<int32_t>(end - from), false);
    }
    if (required && total < count) {
      RaiseZdException("Unable to read %d bytes from position %d of file \"%s\"; file length is %d",
                       kModule, static_cast<int>(count), static_cast<int>(offset), GetFileName(),
                       static_cast<int>(GetLength()));
    }
    return static_cast<int32_t>(total);
  } catch (ZdException& e) {
    e.AddCallPath("ReadFrom()", kModule);
    throw;
  }
}

void ZdIO::WriteTo(uint64_t offset, const void* bytes, int32_t count) {
  try {
    Check32Bit(offset);
    if ((flags_ & kReadWrite) == 0)
      RaiseZdException("Attempt to write to a read-only file", kModule);
    // Leaving here keeps the subtraction below from wrapping when offset and count are both zero.
    if (count <= 0) return;
    // Tests the last byte, not the end: at offset 4294967290, 6 bytes still fit and 7 raise.
    Check32Bit(offset + static_cast<uint64_t>(count) - 1);
    const char* in = static_cast<const char*>(bytes);
    const int handle = GetHandle();
    // Pending changes go first, so that the bytes written here are the
    // newest whatever order the calls came in.
    if (!clean_) SyncBuffer(false);
    const int64_t saved = ZdOsSeekFile(handle, 0, 1);
    int64_t written = -1;
    if (ZdOsSeekFile(handle, static_cast<int64_t>(offset), 0) >= 0) {
      written = ZdOsWriteFile(handle, in, static_cast<size_t>(count));
    }
    // Saved now because putting the pointer back below may replace the code.
    const int code = ZdLastSystemError();
    // The window keeps showing what the file now holds.
    const uint64_t start = offset;
    // Covers just the bytes that reached the file, so after a partial or failed write the window
    // is not patched with data the file lacks.
    const uint64_t end = offset + (written > 0 ? static_cast<uint64_t>(written) : 0);
    const uint64_t window_start = buffer_offset_;
    const uint64_t window_end = window_start + bytes_in_buffer_;
    const uint64_t in_start = std::max(start, window_start);
    const uint64_t in_end = std::min(end, window_end);
    if (in_start < in_end) {
      std::memcpy(buffer_ + (in_start - window_start), in + (in_start - start), in_end - in_start);
    }
    if (saved >= 0) ZdOsSeekFile(handle, saved, 0);
    if (written < count) {
      errno = code;
      RaiseZdSystemException("Unable to write %d bytes at position %d of file \"%s\"", false,
                             kModule, static_cast<int>(count), static_cast<int>(offset),
                             GetFileName());
    }
  } catch (ZdException& e) {
    e.AddCallPath("WriteTo()", kModule);
    throw;
  }
}
