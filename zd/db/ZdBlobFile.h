// ZdBlobFile: the ".zdb" file that keeps the contents of a record file's Blob
// fields, each stored once and found again by its number (from 1).
//
// Layout: entries one after the other from offset 0, each a 4-byte
// little-endian byte count followed by that many bytes. Blob n is the n-th
// entry. The offsets are read into memory on opening.
//
// Errors: ZdException (module "ZdBlobFile") "Blob %u not found in \"%s\"" for
// a number outside 1..count and "Blob file \"%s\" is damaged" for an entry
// that runs past the end; ZdIO's errors pass through. Owned by its record
// file; one thread at a time.
#ifndef ZD_DB_ZDBLOBFILE_H_
#define ZD_DB_ZDBLOBFILE_H_

#include <cstdint>
#include <vector>

#include "ZdIO.h"

class ZdBlob;

class ZdBlobFile {
 public:
  // Opens `file_name` with the ZdIO open flags `mode`; with write access the
  // file is created when missing, without it a missing file holds no blobs.
  ZdBlobFile(const char* file_name, uint32_t mode);
  ZdBlobFile(const ZdBlobFile&) = delete;
  ZdBlobFile& operator=(const ZdBlobFile&) = delete;
  ~ZdBlobFile();

  // Stores a copy of `blob` and returns its number.
  uint32_t Add(const ZdBlob& blob);
  // Fills `blob` with blob `number`.
  void Get(uint32_t number, ZdBlob& blob);
  // Removes every blob.
  void Empty();
  uint32_t GetCount() const { return static_cast<uint32_t>(offsets_.size()); }
  const char* GetFileName() const { return file_.GetFileName(); }

 private:
  void LoadOffsets();

  ZdIO file_;                      // open on the .zdb file
  std::vector<uint32_t> offsets_;  // offset of entry n at offsets_[n - 1]
  uint32_t end_ = 0;               // offset after the last entry
};

#endif  // ZD_DB_ZDBLOBFILE_H_
