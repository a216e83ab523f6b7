/*
 * Exercises password hashing, the cost limits on stored hash texts, and the two ciphers keyed from
 * a password plus its stored hash. ZdHashPassword makes the stored text, which ZdVerifyPassword
 * checks and ZdRecordCipher takes along with the password; MakeBlobCipher then derives a
 * ZdBlobCipher from the record cipher. The record cipher works in place and keeps the length,
 * while the blob cipher adds a fixed overhead and detects a wrong key, number or changed byte.
 */
#include "zd/db/ZdPassword.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zd/ZdException.h"

namespace {

TEST(ZdPasswordTest, HashVerifiesOnlyTheRightPassword) {
  const std::string stored = ZdHashPassword("secret");
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_TRUE(ZdVerifyPassword(stored.c_str(), "secret"));
  EXPECT_FALSE(ZdVerifyPassword(stored.c_str(), "Secret"));
  EXPECT_FALSE(ZdVerifyPassword(stored.c_str(), ""));
  // Malformed stored text counts as a mismatch and raises no exception.
  EXPECT_FALSE(ZdVerifyPassword("not a hash", "secret"));
  // Salted: the same password hashes differently each time.
  EXPECT_NE(ZdHashPassword("secret"), stored);
}

// `stored` with its cost field `name` ("m", "t" or "p") set to `value`.
std::string WithCost(std::string stored, const std::string& name, const std::string& value) {
  // Takes the first match, which works because the cost fields stand before the salt and hash. In
  // "m=4096,t=3,p=1$" with name "t", at is 7 and end is 10, so one character at 9, the "3", is
  // replaced. The field must be present, as a failed find is not handled.
  const size_t at = stored.find(name + "=");
  const size_t end = stored.find_first_of(",$", at);
  return stored.replace(at + name.size() + 1, end - at - name.size() - 1, value);
}

TEST(ZdPasswordTest, CostOfAStoredTextIsReadAndBounded) {
  const std::string stored = ZdHashPassword("secret");
  ZdPasswordCost own;
  // Asserted because the rows below are computed from these values: the limit for passes and
  // memory is four times what ZdHashPassword itself uses.
  ASSERT_TRUE(ZdGetPasswordCost(stored.c_str(), &own));
  EXPECT_TRUE(ZdPasswordCostAllowed(own));

  struct Row {
    const char* what;
    std::string text;
    bool parsed;
    bool allowed;
  } rows[] = {
      {"four times the passes", WithCost(stored, "t", std::to_string(4 * own.passes)), true, true},
      {"one pass more", WithCost(stored, "t", std::to_string(4 * own.passes + 1)), true, false},
      {"2^32 - 1 passes", WithCost(stored, "t", "4294967295"), true, false},
      {"digits beyond 64 bits", WithCost(stored, "t", "99999999999999999999999"), true, false},
      {"four times the memory", WithCost(stored, "m", std::to_string(4 * own.memory_kib)), true,
       true},
      {"memory beyond", WithCost(stored, "m", std::to_string(4 * own.memory_kib + 1)), true, false},
      {"lanes beyond", WithCost(stored, "p", "5"), true, false},
      {"argon2i", "$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA", true, true},
      {"no version", "$argon2id$m=4096,t=3,p=1$c2FsdA$aGFzaA", true, true},
      {"empty passes", WithCost(stored, "t", ""), false, false},
      {"sign", WithCost(stored, "t", "-1"), false, false},
      {"other scheme", "$scrypt$ln=15,r=8,p=1$c2FsdA$aGFzaA", false, false},
      {"not a hash", "not a hash", false, false},
  };
  // Parsing and allowing are separate answers. A number too large for 64 bits still parses and is
  // then refused as too costly, whereas an empty or signed number is not a cost at all. The cost
  // is looked at only when parsing succeeded, since otherwise it may hold nothing useful.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZdPasswordCost cost;
    EXPECT_EQ(ZdGetPasswordCost(row.text.c_str(), &cost), row.parsed);
    if (row.parsed) {
      EXPECT_EQ(ZdPasswordCostAllowed(cost), row.allowed);
    }
  }

  // A text asking for more is never verified: this one would take hours.
  const std::string crafted = WithCost(stored, "t", "4294967295");
  EXPECT_FALSE(ZdVerifyPassword(crafted.c_str(), "secret"));
}

TEST(ZdPasswordTest, CipherKeepsLengthAvoidsReturnsAndRoundTrips) {
  const std::string stored = ZdHashPassword("pw");
  ZdRecordCipher cipher("pw", stored.c_str());
  ZdRecordCipher wrong("pW", stored.c_str());
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // Leaves 254 byte values, all that a record may contain.
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  }
  for (const std::string& plain :
       {std::string("A"), std::string("John Smith  1950"), all, std::string(300, ' ')}) {
    std::string bytes = plain;
    // Points into the buffer of bytes and is used again for Decrypt below, so bytes must not be
    // resized in between.
    auto* data = reinterpret_cast<unsigned char*>(&bytes[0]);
    cipher.Encrypt(data, bytes.size());
    EXPECT_EQ(bytes.size(), plain.size());
    EXPECT_EQ(bytes.find_first_of("\r\n"), std::string::npos);
    // A very short text can encrypt to itself by chance, about once in 254 for a single byte, so
    // only longer ones are compared.
    if (plain.size() > 4) {
      EXPECT_NE(bytes, plain);
    }
    std::string other = bytes;
    // A wrong password gives different bytes, not an error; the record cipher has no room to store
    // a check because the length stays the same.
    wrong.Decrypt(reinterpret_cast<unsigned char*>(&other[0]), other.size());
    if (plain.size() > 4) {
      EXPECT_NE(other, plain);
    }
    cipher.Decrypt(data, bytes.size());
    EXPECT_EQ(bytes, plain);
  }
}

TEST(ZdPasswordTest, OneChangedByteChangesTheWholeRecord) {
  const std::string stored = ZdHashPassword("pw");
  ZdRecordCipher cipher("pw", stored.c_str());
  std::string a(40, 'x');
  std::string b = a;
  // The change is in the last byte on purpose: a cipher that only carried changes forward would
  // leave the first 39 bytes equal.
  b[39] = 'y';
  cipher.Encrypt(reinterpret_cast<unsigned char*>(&a[0]), a.size());
  cipher.Encrypt(reinterpret_cast<unsigned char*>(&b[0]), b.size());
  int same = 0;
  for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  // Unrelated bytes still agree now and then, so a few matches out of 40 are tolerated.
  EXPECT_LT(same, 5);
}

TEST(ZdPasswordTest, ReturnCharactersAreRefused) {
  const std::string stored = ZdHashPassword("pw");
  ZdRecordCipher cipher("pw", stored.c_str());
  unsigned char bytes[] = {'a', '\n', 'b'};
  EXPECT_THROW(cipher.Encrypt(bytes, sizeof bytes), ZdException);
  // Encrypt never outputs a return character, so one in the input to Decrypt cannot belong to a
  // valid record.
  EXPECT_THROW(cipher.Decrypt(bytes, sizeof bytes), ZdException);
}

// --- blobs -------------------------------------------------------------------------

std::string AsText(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ZdPasswordTest, BlobCipherSealsAndOpensOnlyUnderItsKeyAndNumber) {
  const std::string stored = ZdHashPassword("pw");
  ZdRecordCipher cipher("pw", stored.c_str());
  const std::unique_ptr<ZdBlobCipher> blobs = cipher.MakeBlobCipher();
  // The temporary record cipher is gone after this statement, so the blob cipher must hold its own
  // key and not refer back to it.
  const std::unique_ptr<ZdBlobCipher> wrong = ZdRecordCipher("pW", stored.c_str()).MakeBlobCipher();
  const std::string text = "a blob with\r\nreturns and \0 a NUL";
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());

  const std::vector<unsigned char> sealed = blobs->Seal(3, data, text.size());
  ASSERT_EQ(sealed.size(), text.size() + ZdBlobCipher::kOverhead);
  EXPECT_EQ(AsText(sealed).find("blob with"), std::string::npos);
  // A fresh nonce each time: the same blob never seals the same way twice.
  EXPECT_NE(blobs->Seal(3, data, text.size()), sealed);

  std::vector<unsigned char> plain;
  ASSERT_TRUE(blobs->Open(3, sealed.data(), sealed.size(), plain));
  EXPECT_EQ(AsText(plain), text);
  EXPECT_FALSE(wrong->Open(3, sealed.data(), sealed.size(), plain));
  // plain still held the text from the successful Open above, so a failed Open has to clear it.
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(blobs->Open(4, sealed.data(), sealed.size(), plain));  // moved to another number
  EXPECT_FALSE(blobs->Open(3, sealed.data(), sealed.size() - 1, plain));
  // An input shorter than the overhead has no valid plain length and must be turned down before
  // the overhead is subtracted from it.
  EXPECT_FALSE(blobs->Open(3, sealed.data(), ZdBlobCipher::kOverhead - 1, plain));
  // Any changed byte, in nonce, cipher text or tag, is caught.
  for (size_t at : {size_t{0}, size_t{23}, size_t{24}, sealed.size() / 2, sealed.size() - 1}) {
    std::vector<unsigned char> changed = sealed;
    // Flipping a bit guarantees a different byte, which writing a fixed value would not.
    changed[at] ^= 0x01;
    EXPECT_FALSE(blobs->Open(3, changed.data(), changed.size(), plain)) << "byte " << at;
  }

  // Null data is accepted with length 0. Since opening this also gives an empty result, callers
  // must tell failure by the return value and not by an empty plain.
  const std::vector<unsigned char> empty = blobs->Seal(1, nullptr, 0);
  EXPECT_EQ(empty.size(), ZdBlobCipher::kOverhead);
  EXPECT_TRUE(blobs->Open(1, empty.data(), empty.size(), plain));
  EXPECT_TRUE(plain.empty());
}

TEST(ZdPasswordTest, BlobKeyFollowsPasswordAndStoredHash) {
  // The same password and stored hash give the same blob key again.
  const std::string stored = ZdHashPassword("pw");
  // Two separately built ciphers show that the key depends on the password and stored hash alone,
  // not on anything kept in the object.
  const std::unique_ptr<ZdBlobCipher> first = ZdRecordCipher("pw", stored.c_str()).MakeBlobCipher();
  const std::unique_ptr<ZdBlobCipher> again = ZdRecordCipher("pw", stored.c_str()).MakeBlobCipher();
  const unsigned char data[] = "x";
  // Length 1 leaves out the literal's closing NUL.
  const std::vector<unsigned char> sealed = first->Seal(1, data, 1);
  std::vector<unsigned char> plain;
  EXPECT_TRUE(again->Open(1, sealed.data(), sealed.size(), plain));
  // A new setting of the same password (new stored hash) gives a new key.
  const std::string restored = ZdHashPassword("pw");
  // Hashing again picks a new salt, so blobs sealed under the earlier stored hash do not open with
  // the new one even though the password is unchanged.
  EXPECT_FALSE(ZdRecordCipher("pw", restored.c_str())
                   .MakeBlobCipher()
                   ->Open(1, sealed.data(), sealed.size(), plain));
}

}  // namespace
