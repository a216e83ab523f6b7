/*
 * Hashes and checks passwords, and turns a password plus its stored hash text into keys that
 * encrypt records and blobs. Verification parses the cost out of the stored text first and runs
 * the slow hash only when that cost is within bounds. A record cipher derives one master key,
 * splits it into three round keys and a blob key, and then works in place without changing a
 * record's length. The blob cipher made from it seals each blob with its own nonce and tag.
 */
#include "zd/db/ZdPassword.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "zd/ZdException.h"

namespace {

constexpr int kAlphabetSize = 254;  // every byte but CR and LF

// Called at each entry point that may be the first to use libsodium; sodium_init may run
// repeatedly and reports a negative value only on failure.
void StartSodium() {
  if (sodium_init() < 0) RaiseZdException("Could not start the crypto library", "ZdPassword");
}

// Byte value -> symbol 0..253, skipping LF (10) and CR (13).
int ToSymbol(unsigned char byte) {
  // Closes the two gaps: 9 stays 9, 11 becomes 10, 12 becomes 11 and 14 becomes 12. Bytes 10 and
  // 13 would collide with 11 and 14, so callers must rule them out first.
  if (byte > 13) return byte - 2;
  if (byte > 10) return byte - 1;
  return byte;
}

unsigned char FromSymbol(int symbol) {
  // Exact inverse of ToSymbol: 10 becomes 11, 11 becomes 12, 12 becomes 14 and 253 becomes 255, so
  // the result is never LF or CR.
  if (symbol >= 12) return static_cast<unsigned char>(symbol + 2);
  if (symbol >= 10) return static_cast<unsigned char>(symbol + 1);
  return static_cast<unsigned char>(symbol);
}

bool HasReturn(const unsigned char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') return true;
  }
  return false;
}

bool g_minimal_cost = false;

unsigned long long PasswordPasses() {
  return g_minimal_cost ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
}

size_t PasswordMemory() {
  return g_minimal_cost ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
}

}  // namespace

// A hash text carries its own cost, so ZdVerifyPassword works whichever way this is set. Record
// keys are derived at the cost in force when the cipher is built, so that must match the cost used
// when the file was written.
void ZdSetMinimalPasswordCostForTesting(bool minimal) { g_minimal_cost = minimal; }

std::string ZdHashPassword(const char* password) {
  StartSodium();
  if (password == nullptr) password = "";
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password, std::strlen(password), PasswordPasses(), PasswordMemory()) !=
      0) {
    RaiseZdException("Could not hash the password (out of memory)", "ZdPassword");
  }
  return std::string(out);
}

static_assert(kZdMaxPasswordCost.passes == 4 * crypto_pwhash_OPSLIMIT_INTERACTIVE,
              "four times the passes written");
// The limit is in KiB and libsodium's constant in bytes, hence the factor: 262144 * 1024 is four
// times 64 MiB.
static_assert(kZdMaxPasswordCost.memory_kib * 1024 == 4ull * crypto_pwhash_MEMLIMIT_INTERACTIVE,
              "four times the memory written");

namespace {

// Skips `prefix` at `*p`; false when it is not there.
bool Skip(const char** p, const char* prefix) {
  // The position moves only on a match, so a caller can try another prefix from the same place.
  const size_t length = std::strlen(prefix);
  if (std::strncmp(*p, prefix, length) != 0) return false;
  *p += length;
  return true;
}

// One or more decimal digits at `*p`, held at the largest value past 64 bits.
bool Number(const char** p, uint64_t* value) {
  const char* start = *p;
  *value = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) {
    // Tests before multiplying, so the sum cannot wrap. Once at the maximum the value stays there
    // while the remaining digits are still consumed, and ZdPasswordCostAllowed then refuses it.
    const uint64_t digit = static_cast<uint64_t>(**p - '0');
    *value = *value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : *value * 10 + digit;
  }
  return *p != start;
}

}  // namespace

bool ZdGetPasswordCost(const char* stored, ZdPasswordCost* cost) {
  if (stored == nullptr) return false;
  const char* p = stored;
  if (!Skip(&p, "$argon2id$") && !Skip(&p, "$argon2i$")) return false;
  uint64_t version = 0;
  // The version may be absent, but once "v=" is there a number and "$" must follow. Its value is
  // not compared with anything.
  if (Skip(&p, "v=") && (!Number(&p, &version) || !Skip(&p, "$"))) return false;
  // Parsed into a local, so the caller's cost stays untouched when the text turns out malformed.
  ZdPasswordCost read;
  if (!Skip(&p, "m=") || !Number(&p, &read.memory_kib) || !Skip(&p, ",t=") ||
      !Number(&p, &read.passes) || !Skip(&p, ",p=") || !Number(&p, &read.lanes) ||
      !Skip(&p, "$")) {
    return false;
  }
  *cost = read;
  return true;
}

bool ZdPasswordCostAllowed(const ZdPasswordCost& cost) {
  return cost.passes <= kZdMaxPasswordCost.passes &&
         cost.memory_kib <= kZdMaxPasswordCost.memory_kib &&
         cost.lanes <= kZdMaxPasswordCost.lanes;
}

bool ZdVerifyPassword(const char* stored, const char* password) {
  StartSodium();
  // A null password matches nothing here, although ZdHashPassword reads null as the empty
  // password.
  if (stored == nullptr || password == nullptr) return false;
  // Only a text whose cost is known and bounded is handed to the verifier.
  ZdPasswordCost cost;
  if (!ZdGetPasswordCost(stored, &cost) || !ZdPasswordCostAllowed(cost)) return false;
  // crypto_pwhash_str_verify wants the text NUL-terminated within its size.
  if (std::strlen(stored) >= crypto_pwhash_STRBYTES) return false;
  // Salt and cost come from the stored text itself; zero means a match.
  return crypto_pwhash_str_verify(stored, password, std::strlen(password)) == 0;
}

ZdRecordCipher::ZdRecordCipher(const char* password, const char* stored_hash) {
  StartSodium();
  if (password == nullptr) password = "";
  if (stored_hash == nullptr) stored_hash = "";
  static const char kSaltContext[] = "ZdRecordCipher salt";
  unsigned char salt[crypto_pwhash_SALTBYTES];
  // The salt is computed from the stored hash text, so it need not be kept anywhere, and the same
  // password and text give the same keys again. Rewriting the stored text, even for an unchanged
  // password, makes old records unreadable until they are encrypted anew.
  crypto_generichash(salt, sizeof salt, reinterpret_cast<const unsigned char*>(stored_hash),
                     std::strlen(stored_hash), reinterpret_cast<const unsigned char*>(kSaltContext),
                     sizeof kSaltContext - 1);
  unsigned char master[crypto_kdf_KEYBYTES];
  if (crypto_pwhash(master, sizeof master, password, std::strlen(password), salt, PasswordPasses(),
                    PasswordMemory(), crypto_pwhash_ALG_ARGON2ID13) != 0) {
    RaiseZdException("Could not derive the record key (out of memory)", "ZdPassword");
  }
  for (int i = 0; i < 3; ++i) {
    // Subkey numbers 1 to 3 give each round a key of its own. Changing a number or the context,
    // which libsodium takes as exactly 8 bytes, would make existing files unreadable.
    crypto_kdf_derive_from_key(keys_[i].data(), keys_[i].size(), static_cast<uint64_t>(i + 1),
                               "ZdTXDRec", master);
  }
  // Its own context keeps the blob key apart from every record key.
  crypto_kdf_derive_from_key(blob_key_.data(), blob_key_.size(), 1, "ZdTXDBlb", master);
  sodium_memzero(master, sizeof master);
}

ZdRecordCipher::~ZdRecordCipher() {
  sodium_memzero(keys_, sizeof keys_);
  sodium_memzero(blob_key_.data(), blob_key_.size());
}

std::unique_ptr<ZdBlobCipher> ZdRecordCipher::MakeBlobCipher() const {
  return std::make_unique<ZdBlobCipher>(blob_key_.data());
}

void ZdRecordCipher::Round(const Key& key, const unsigned char* input, size_t input_length,
                           unsigned char* target, size_t target_length, int sign) const {
  // A one-byte record splits into 0 and 1 bytes, so the middle round has nothing to change.
  if (target_length == 0) return;
  unsigned char seed[crypto_stream_chacha20_KEYBYTES];
  // The seed depends on the round key and the whole other half. Decrypt sees the same half at the
  // matching step and so rebuilds the same stream; that is also why the nonce is constant.
  crypto_generichash(seed, sizeof seed, input, input_length, key.data(), key.size());
  std::vector<unsigned char> stream(target_length * 2);
  static const unsigned char kNonce[crypto_stream_chacha20_NONCEBYTES] = {0};
  crypto_stream_chacha20(stream.data(), stream.size(), kNonce, seed);
  sodium_memzero(seed, sizeof seed);
  for (size_t i = 0; i < target_length; ++i) {
    // Two bytes make a number from 0 to 65535 before the reduction: bytes 1 and 1 give 257, so the
    // pad is 3.
    const int pad = (stream[2 * i] | (stream[2 * i + 1] << 8)) % kAlphabetSize;
    int symbol = ToSymbol(target[i]) + sign * pad;
    // The % operator keeps the sign in C++, so a negative result is lifted back into range: symbol
    // 5 minus pad 9 is -4, which becomes 250. Adding 9 to 250 gives 259 and so 5 again.
    symbol = ((symbol % kAlphabetSize) + kAlphabetSize) % kAlphabetSize;
    target[i] = FromSymbol(symbol);
  }
  sodium_memzero(stream.data(), stream.size());
}

void ZdRecordCipher::Encrypt(unsigned char* bytes, size_t length) const {
  // Checked before any byte changes, so a refused record is left as it was; ToSymbol also relies
  // on it.
  if (HasReturn(bytes, length)) {
    RaiseZdException("Record holds a return character and can not be encrypted", "ZdRecordCipher");
  }
  // An odd length gives the extra byte to the right half: 5 bytes split into 2 and 3. Decrypt must
  // split the same way.
  const size_t half = length / 2;
  unsigned char* left = bytes;
  unsigned char* right = bytes + half;
  const size_t right_length = length - half;
  Round(keys_[0], left, half, right, right_length, +1);
  Round(keys_[1], right, right_length, left, half, +1);
  Round(keys_[2], left, half, right, right_length, +1);
}

void ZdRecordCipher::Decrypt(unsigned char* bytes, size_t length) const {
  if (HasReturn(bytes, length)) {
    RaiseZdException("Encrypted record holds a return character", "ZdRecordCipher");
  }
  const size_t half = length / 2;
  unsigned char* left = bytes;
  unsigned char* right = bytes + half;
  const size_t right_length = length - half;
  // Undoes the rounds last to first. Each round left its input half unchanged, so the same pad can
  // be computed and subtracted.
  Round(keys_[2], left, half, right, right_length, -1);
  Round(keys_[1], right, right_length, left, half, -1);
  Round(keys_[0], left, half, right, right_length, -1);
}

// --- blobs -------------------------------------------------------------------------

static_assert(ZdBlobCipher::kOverhead == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                                             crypto_aead_xchacha20poly1305_ietf_ABYTES,
              "sealed blob overhead");
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32, "blob key size");

namespace {

// Fixed little-endian order, so the associated data is the same on every machine.
void EncodeNumber(uint32_t number, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
}

}  // namespace

ZdBlobCipher::ZdBlobCipher(const unsigned char* key) {
  StartSodium();
  std::memcpy(key_.data(), key, key_.size());
}

ZdBlobCipher::~ZdBlobCipher() { sodium_memzero(key_.data(), key_.size()); }

std::vector<unsigned char> ZdBlobCipher::Seal(uint32_t number, const unsigned char* data,
                                              size_t length) const {
  constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  std::vector<unsigned char> sealed(length + kOverhead);
  unsigned char ad[4];
  EncodeNumber(number, ad);
  // The nonce goes to the front of the result, and the encryption below reads it from there. An
  // empty blob still yields 40 bytes: 24 of nonce and 16 of tag.
  randombytes_buf(sealed.data(), kNonce);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonce, &written, data, length, ad,
                                             sizeof ad, nullptr, sealed.data(), key_.data());
  sealed.resize(kNonce + static_cast<size_t>(written));
  return sealed;
}

bool ZdBlobCipher::Open(uint32_t number, const unsigned char* sealed, size_t length,
                        std::vector<unsigned char>& plain) const {
  constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  plain.clear();
  // Also guards the unsigned subtractions below, which would wrap for a shorter entry. Exactly 40
  // bytes is valid and holds an empty blob.
  if (length < kOverhead) return false;
  unsigned char ad[4];
  EncodeNumber(number, ad);
  plain.resize(length - kOverhead + 1);  // never empty: data() is then a real buffer
  unsigned long long read = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &read, nullptr, sealed + kNonce,
                                                 length - kNonce, ad, sizeof ad, sealed,
                                                 key_.data()) != 0) {
    plain.clear();
    return false;
  }
  // Drops the spare byte: a 40-byte entry was given 1 byte of room, reads 0 and leaves `plain`
  // empty.
  plain.resize(static_cast<size_t>(read));
  return true;
}
