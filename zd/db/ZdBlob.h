// ZdBlob: the contents of one Blob field, a run of bytes with a size. The blob
// owns a copy of its bytes. A blob without data (size 0) stands for a blank
// Blob field. Plain value; no locks.
#ifndef ZD_DB_ZDBLOB_H_
#define ZD_DB_ZDBLOB_H_

#include <cstddef>
#include <vector>

class ZdBlob {
 public:
  ZdBlob() = default;
  // A copy of `size` bytes from `data` (null data: an empty blob).
  ZdBlob(const void* data, size_t size) { SetData(data, size); }
  ZdBlob(const ZdBlob&) = default;
  ZdBlob& operator=(const ZdBlob&) = default;
  virtual ~ZdBlob() = default;

  // Replaces the contents by a copy of `size` bytes from `data`; null data or
  // size 0 empties the blob.
  void SetData(const void* data, size_t size);
  // Replaces the contents by the text's bytes, without its NUL (null: empty).
  void SetText(const char* text);
  void Clear() { data_.clear(); }

  // The bytes, or null when the blob is empty; valid until the blob changes.
  const unsigned char* GetData() const { return data_.empty() ? nullptr : data_.data(); }
  size_t GetSize() const { return data_.size(); }
  bool GetHasData() const { return !data_.empty(); }

 private:
  std::vector<unsigned char> data_;
};

#endif  // ZD_DB_ZDBLOB_H_
