#include "zd/db/ZdBlobFile.h"

#include <cstring>

#include "zd/db/ZdBlob.h"
#include "zd/ZdException.h"
#include "zd/db/ZdPassword.h"
#include "zd/ZdReplaceFile.h"
#include "zd/os/ZdOsFile.h"

namespace {

uint32_t DecodeSize(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void EncodeSize(uint32_t size, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(size >> (8 * i));
}

}  // namespace

ZdBlobFile::ZdBlobFile(const char* file_name, uint32_t mode) {
  try {
    file_name_ = file_name != nullptr ? file_name : "";
    if ((mode & ZdIOInterface::kReadWrite) != 0) {
      mode |= ZdIOInterface::kCreate;
    } else if (!ZdIOInterface::GetFileExists(file_name)) {
      // A record file whose blobs all sit in their fields has no blob file
      // yet; reading it must not fail for that.
      return;
    }
    mode &= ~(ZdIOInterface::kAppend | ZdIOInterface::kText);
    mode_ = mode;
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
  const uint32_t length = file_.GetExactLength();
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

void ZdBlobFile::SetCipher(std::unique_ptr<ZdBlobCipher> cipher) { cipher_ = std::move(cipher); }

std::vector<unsigned char> ZdBlobFile::Stored(const ZdBlobCipher* cipher, uint32_t number,
                                              const unsigned char* data, size_t size) {
  if (cipher != nullptr) return cipher->Seal(number, data, size);
  return size > 0 ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
}

std::vector<unsigned char> ZdBlobFile::ReadBlob(uint32_t number) {
  if (number == 0 || number > offsets_.size()) {
    RaiseZdException("Blob %u not found in \"%s\"", "ZdBlobFile", number, file_.GetFileName());
  }
  unsigned char size_bytes[4];
  file_.Seek(static_cast<int32_t>(offsets_[number - 1]), 0);
  file_.Read(size_bytes, 4, true);
  std::vector<unsigned char> data(DecodeSize(size_bytes));
  if (!data.empty()) file_.Read(data.data(), static_cast<int32_t>(data.size()), true);
  if (cipher_ == nullptr) return data;
  std::vector<unsigned char> plain;
  if (!cipher_->Open(number, data.data(), data.size(), plain)) {
    RaiseZdException("Blob %u in \"%s\" can not be decrypted (wrong password or damaged file)",
                     "ZdBlobFile", number, file_.GetFileName());
  }
  return plain;
}

uint32_t ZdBlobFile::Add(const ZdBlob& blob) {
  try {
    const uint32_t number = GetCount() + 1;
    const std::vector<unsigned char> stored = Stored(
        cipher_.get(), number, static_cast<const unsigned char*>(blob.GetData()), blob.GetSize());
    const uint32_t size = static_cast<uint32_t>(stored.size());
    // The entry goes out in one write; should it fail part way, what was
    // written is cut off again, so the file never ends in half an entry.
    std::vector<unsigned char> entry(4 + static_cast<size_t>(size));
    EncodeSize(size, entry.data());
    if (size > 0) std::memcpy(entry.data() + 4, stored.data(), size);
    try {
      file_.WriteTo(end_, entry.data(), static_cast<int32_t>(entry.size()));
    } catch (...) {
      try {
        const uint32_t length = file_.GetExactLength();
        if (length > end_) file_.Truncate(static_cast<int32_t>(length - end_));
      } catch (...) {
      }
      throw;
    }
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
    const std::vector<unsigned char> data = ReadBlob(number);
    blob.SetData(data.data(), data.size());
  } catch (ZdException& e) {
    e.AddCallPath("Get()", "ZdBlobFile");
    throw;
  }
}

void ZdBlobFile::Reseal(std::unique_ptr<ZdBlobCipher> next) {
  try {
    if (!file_.GetIsOpen() || offsets_.empty()) {
      cipher_ = std::move(next);
      return;
    }
    // Writing the new file beside this one would work even where this one
    // is open read-only; refuse as a write in place would.
    if ((mode_ & ZdIOInterface::kReadWrite) == 0) {
      RaiseZdException("Attempt to write to a read-only file", "ZdBlobFile");
    }
    // Every blob is read (and verified) before anything is written.
    std::vector<unsigned char> image;
    for (uint32_t number = 1; number <= GetCount(); ++number) {
      std::vector<unsigned char> plain = ReadBlob(number);
      const std::vector<unsigned char> stored =
          Stored(next.get(), number, plain.data(), plain.size());
      unsigned char size_bytes[4];
      EncodeSize(static_cast<uint32_t>(stored.size()), size_bytes);
      image.insert(image.end(), size_bytes, size_bytes + 4);
      image.insert(image.end(), stored.begin(), stored.end());
    }
    // Written beside the old file and put in its place whole: the blobs are
    // under one key or the other, never half and half.
    {
      ZdReplaceFile fresh(file_name_.c_str());
      fresh.GetFile().Write(image.data(), static_cast<int32_t>(image.size()));
      // Windows refuses to replace a file that is open, also through this
      // object; after a failure the old file is opened again, unchanged.
      if (!kZdOsCanReplaceOpenFiles) file_.Close();
      try {
        fresh.Commit();
      } catch (...) {
        if (!file_.GetIsOpen()) file_.Open(file_name_.c_str(), mode_);
        throw;
      }
    }
    file_.Close();
    file_.Open(file_name_.c_str(), mode_);
    cipher_ = std::move(next);
    LoadOffsets();
  } catch (ZdException& e) {
    e.AddCallPath("Reseal()", "ZdBlobFile");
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
