// File passwords of record files.
//
// A password is never stored in a reversible form. The structure file's
// `Password` key holds the text of libsodium's crypto_pwhash_str (Argon2id,
// random salt, interactive cost limits), written as hexadecimal with
// SetBinaryString; a password is checked with crypto_pwhash_str_verify.
//
// Text record files with a password keep their record bytes encrypted
// (ZdRecordCipher) so the data file is unreadable without it:
//
//   key      crypto_pwhash (Argon2id, interactive limits, 32 bytes) of the
//            password, with a 16-byte salt that is the keyed BLAKE2b hash of
//            the stored hash text under the context "ZdRecordCipher salt".
//            The stored text carries a random salt of its own, so each setting
//            of a password gives a new key; the stored text alone does not.
//   alphabet the 254 byte values other than CR (13) and LF (10); a record
//            body never holds CR or LF, and neither does its cipher text, so
//            record lengths and the line-end checks of the data file hold.
//   cipher   a three-round unbalanced Feistel network (the LION shape) over
//            the record body split into halves L (first n/2 bytes) and R:
//              R += F(k1, L);  L += F(k2, R);  R += F(k3, L)
//            where "+=" adds symbol by symbol modulo 254 and F(k, X) is the
//            ChaCha20 key stream under the key BLAKE2b(k, X), read two bytes
//            per symbol modulo 254. k1..k3 come from the key through
//            crypto_kdf_derive_from_key with the context "ZdTXDRec".
//            Every byte of the cipher text depends on every byte of the
//            record, so a change anywhere changes the whole record.
//   limits   the cipher is deterministic and takes no record position, so
//            records can move within the file without re-encryption; two
//            records with equal bytes have equal cipher text. Record
//            terminators (CR, LF) stay in the clear.
//
// Blobs of such a file (the ".zdb" file) are sealed instead (ZdBlobCipher):
// their bytes need not keep their length or avoid returns, so each can carry
// a tag that proves it whole:
//
//   key      crypto_kdf_derive_from_key of the same Argon2id key as above,
//            subkey 1 under the context "ZdTXDBlb": tied to the password and
//            the stored hash like the record keys, yet never equal to them.
//   seal     XChaCha20-Poly1305 (crypto_aead_xchacha20poly1305_ietf) with a
//            fresh random 24-byte nonce for every blob written; the stored
//            entry is nonce, cipher text, 16-byte tag (40 bytes more than
//            the blob). The blob number (4 bytes, little-endian) is the
//            associated data, so an entry moved to another number fails.
//   open     verifies the tag before any byte is returned: a wrong key or a
//            changed byte is an error, never garbage.
//   limits   the number of blobs and their sizes stay visible. A password
//            change seals every blob anew (ZdBlobFile::Reseal).
//
// Keys are wiped from memory when a cipher object goes. The functions are
// safe to call from any thread; a cipher object is immutable after
// construction.
#ifndef ZD_DB_ZDPASSWORD_H_
#define ZD_DB_ZDPASSWORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The text to keep for `password` (salted, slow hash). Throws ZdException
// (module "ZdPassword") when libsodium cannot start or runs out of memory.
std::string ZdHashPassword(const char* password);

// The cost an Argon2 hash text asks of whoever verifies it.
struct ZdPasswordCost {
  uint64_t passes = 0;      // t
  uint64_t memory_kib = 0;  // m, in KiB
  uint64_t lanes = 0;       // p
};

// The most a stored text may ask for: four times what ZdHashPassword writes
// (2 passes over 64 MiB in 1 lane). Verification costs time and memory in
// proportion, so a text asking for more is refused unverified: a crafted
// structure file must not hang whoever opens it.
constexpr ZdPasswordCost kZdMaxPasswordCost = {8, 262144, 4};

// Reads the cost of `stored` ("$argon2id$" or "$argon2i$", an optional
// "v=N$", then "m=N,t=N,p=N$"; numbers past 64 bits read as the largest).
// False when the text is not of that form.
bool ZdGetPasswordCost(const char* stored, ZdPasswordCost* cost);
// True when no part of `cost` exceeds kZdMaxPasswordCost.
bool ZdPasswordCostAllowed(const ZdPasswordCost& cost);

// True when `password` matches `stored` (a text made by ZdHashPassword).
// A malformed stored text, or one asking for more than kZdMaxPasswordCost,
// gives false without any hashing.
bool ZdVerifyPassword(const char* stored, const char* password);

// For tests only: true makes new hashes and record keys use the crypto
// library's smallest cost, so that suites hashing hundreds of times stay fast.
// A file made so opens only while the switch is on. Never set in a program.
void ZdSetMinimalPasswordCostForTesting(bool minimal);

class ZdBlobCipher;

class ZdRecordCipher {
 public:
  // Derives the keys from `password` and the stored hash text. Throws
  // ZdException (module "ZdPassword") when key derivation fails.
  ZdRecordCipher(const char* password, const char* stored_hash);
  ZdRecordCipher(const ZdRecordCipher&) = delete;
  ZdRecordCipher& operator=(const ZdRecordCipher&) = delete;
  ~ZdRecordCipher();

  // In place, `length` bytes. Encrypt raises ZdException "Record holds a
  // return character and can not be encrypted" when the plain text holds CR
  // or LF; Decrypt raises "Encrypted record holds a return character" when
  // the cipher text does (a damaged file). Module "ZdRecordCipher".
  void Encrypt(unsigned char* bytes, size_t length) const;
  void Decrypt(unsigned char* bytes, size_t length) const;

  // A blob cipher under the blob key of the same password; owned by the
  // caller.
  std::unique_ptr<ZdBlobCipher> MakeBlobCipher() const;

 private:
  using Key = std::array<unsigned char, 32>;
  // Adds (sign +1) or subtracts (-1) F(key, input) to the symbols of `target`.
  void Round(const Key& key, const unsigned char* input, size_t input_length, unsigned char* target,
             size_t target_length, int sign) const;

  Key keys_[3];   // k1, k2, k3 of the Feistel rounds
  Key blob_key_;  // key of MakeBlobCipher
};

class ZdBlobCipher {
 public:
  // Bytes a sealed blob has more than the plain one (nonce and tag).
  static constexpr size_t kOverhead = 40;

  // `key` is 32 bytes, copied.
  explicit ZdBlobCipher(const unsigned char* key);
  ZdBlobCipher(const ZdBlobCipher&) = delete;
  ZdBlobCipher& operator=(const ZdBlobCipher&) = delete;
  ~ZdBlobCipher();

  // The stored form of blob `number` holding `length` bytes.
  std::vector<unsigned char> Seal(uint32_t number, const unsigned char* data, size_t length) const;
  // False when `sealed` is not blob `number` sealed under this key (wrong
  // key, changed or cut bytes); `plain` is then empty.
  bool Open(uint32_t number, const unsigned char* sealed, size_t length,
            std::vector<unsigned char>& plain) const;

 private:
  std::array<unsigned char, 32> key_;
};

#endif  // ZD_DB_ZDPASSWORD_H_
