// ZdBlobFile: the ".zdb" file that keeps the contents of a record file's Blob
// fields, each stored once and found again by its number (from 1).
//
// Layout: entries one after the other from offset 0, each a 4-byte
// little-endian byte count followed by that many bytes. Blob n is the n-th
// entry. The offsets are read into memory on opening.
//
// The blobs of a password-protected record file must not lie in the clear:
// its owner hands over a ZdBlobCipher (SetCipher) and every entry's bytes are
// then the sealed blob (ZdPassword.h: random nonce, XChaCha20-Poly1305 cipher
// text and tag, the blob number bound in), its count the sealed length. The
// layout stays the same, so a file without a cipher is byte for byte what it
// always was. A password change moves every blob to the new key (Reseal).
//
// Errors: ZdException (module "ZdBlobFile") "Blob %u not found in \"%s\"" for
// a number outside 1..count, "Blob file \"%s\" is damaged" for an entry that
// runs past the end and "Blob %u in \"%s\" can not be decrypted (wrong
// password or damaged file)" for a sealed entry that does not verify; ZdIO's
// errors pass through. Owned by its record file; one thread at a time.
#ifndef ZD_DB_ZDBLOBFILE_H_
#define ZD_DB_ZDBLOBFILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zd/ZdIO.h"

class ZdBlob;
class ZdBlobCipher;

class ZdBlobFile {
 public:
  // Opens `file_name` with the ZdIO open flags `mode`; with write access the
  // file is created when missing, without it a missing file holds no blobs.
  ZdBlobFile(const char* file_name, uint32_t mode);
  ZdBlobFile(const ZdBlobFile&) = delete;
  ZdBlobFile& operator=(const ZdBlobFile&) = delete;
  ~ZdBlobFile();

  // Blobs are sealed with `cipher` from now on (null: kept plain). Stored
  // entries are not touched: they must already be under this cipher.
  void SetCipher(std::unique_ptr<ZdBlobCipher> cipher);
  bool GetIsSealed() const { return cipher_ != nullptr; }
  // Moves every blob to `next` (null: plain). All blobs are read and checked
  // under the present cipher before anything is written; the new file then
  // replaces the old one whole (written beside it, renamed over it), so a
  // failure leaves the blobs as they were. Numbers do not change.
  void Reseal(std::unique_ptr<ZdBlobCipher> next);

  // Stores a copy of `blob` and returns its number.
  uint32_t Add(const ZdBlob& blob);
  // Fills `blob` with blob `number`; a sealed blob is verified first.
  void Get(uint32_t number, ZdBlob& blob);
  // Removes every blob.
  void Empty();
  uint32_t GetCount() const { return static_cast<uint32_t>(offsets_.size()); }
  const char* GetFileName() const { return file_.GetFileName(); }

 private:
  void LoadOffsets();
  // The plain bytes of blob `number` (1..count).
  std::vector<unsigned char> ReadBlob(uint32_t number);
  // The bytes to store for blob `number` under `cipher`.
  static std::vector<unsigned char> Stored(const ZdBlobCipher* cipher, uint32_t number,
                                           const unsigned char* data, size_t size);

  ZdIO file_;                             // open on the .zdb file
  std::string file_name_;                 // also kept while the file is not open
  uint32_t mode_ = 0;                     // open flags of file_
  std::vector<uint32_t> offsets_;         // offset of entry n at offsets_[n - 1]
  uint32_t end_ = 0;                      // offset after the last entry
  std::unique_ptr<ZdBlobCipher> cipher_;  // seals the entries; null when plain
};

#endif  // ZD_DB_ZDBLOBFILE_H_
