#include "ZdBlobFile.h"

#include <cstring>

#include "ZdBlob.h"
#include "ZdException.h"

namespace {

uint32_t DecodeSize(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

ZdBlobFile::ZdBlobFile(const char* file_name, uint32_t mode) {
  try {
    if ((mode & ZdIOInterface::kReadWrite) != 0) {
      mode |= ZdIOInterface::kCreate;
    } else if (!ZdIOInterface::GetFileExists(file_name)) {
      // A record file whose blobs all sit in their fields has no blob file
      // yet; reading it must not fail for that.
      return;
    }
    mode &= ~(ZdIOInterface::kAppend | ZdIOInterface::kText);
    file_.Open(file_name, mode);
    LoadOffsets();
  } catch (ZdException& e) {
    e.AddCallPath("Constructor", "ZdBlobFile");
    throw;
  }
}

ZdBlobFile::~ZdBlobFile() = default;

void ZdBlobFile::LoadOffsets() {
  offsets_.clear();
  const uint32_t length = file_.GetLength();
  uint32_t offset = 0;
  while (offset < length) {
    unsigned char size_bytes[4];
    file_.Seek(static_cast<int32_t>(offset), 0);
    if (length - offset < 4 || file_.Read(size_bytes, 4, false) != 4) {
      RaiseZdException("Blob file \"%s\" is damaged", "ZdBlobFile", file_.GetFileName());
    }
    const uint32_t size = DecodeSize(size_bytes);
    if (size > length - offset - 4) {
      RaiseZdException("Blob file \"%s\" is damaged", "ZdBlobFile", file_.GetFileName());
    }
    offsets_.push_back(offset);
    offset += 4 + size;
  }
  end_ = offset;
}

uint32_t ZdBlobFile::Add(const ZdBlob& blob) {
  try {
    const uint32_t size = static_cast<uint32_t>(blob.GetSize());
    const unsigned char size_bytes[4] = {
        static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
        static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    file_.Seek(static_cast<int32_t>(end_), 0);
    file_.Write(size_bytes, 4);
    if (size > 0) file_.Write(blob.GetData(), static_cast<int32_t>(size));
    file_.Sync();
    offsets_.push_back(end_);
    end_ += 4 + size;
    return GetCount();
  } catch (ZdException& e) {
    e.AddCallPath("Add()", "ZdBlobFile");
    throw;
  }
}

void ZdBlobFile::Get(uint32_t number, ZdBlob& blob) {
  try {
    if (number == 0 || number > offsets_.size()) {
      RaiseZdException("Blob %u not found in \"%s\"", "ZdBlobFile", number, file_.GetFileName());
    }
    unsigned char size_bytes[4];
    file_.Seek(static_cast<int32_t>(offsets_[number - 1]), 0);
    file_.Read(size_bytes, 4, true);
    std::vector<unsigned char> data(DecodeSize(size_bytes));
    if (!data.empty()) file_.Read(data.data(), static_cast<int32_t>(data.size()), true);
    blob.SetData(data.data(), data.size());
  } catch (ZdException& e) {
    e.AddCallPath("Get()", "ZdBlobFile");
    throw;
  }
}

void ZdBlobFile::Empty() {
  try {
    file_.Truncate(0);
    offsets_.clear();
    end_ = 0;
  } catch (ZdException& e) {
    e.AddCallPath("Empty()", "ZdBlobFile");
    throw;
  }
}
