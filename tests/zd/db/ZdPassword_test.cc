#include "ZdPassword.h"

#include <gtest/gtest.h>

#include <string>

#include "ZdException.h"

namespace {

TEST(ZdPasswordTest, HashVerifiesOnlyTheRightPassword) {
  const std::string stored = ZdHashPassword("secret");
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_TRUE(ZdVerifyPassword(stored.c_str(), "secret"));
  EXPECT_FALSE(ZdVerifyPassword(stored.c_str(), "Secret"));
  EXPECT_FALSE(ZdVerifyPassword(stored.c_str(), ""));
  EXPECT_FALSE(ZdVerifyPassword("not a hash", "secret"));
  // Salted: the same password hashes differently each time.
  EXPECT_NE(ZdHashPassword("secret"), stored);
}

TEST(ZdPasswordTest, CipherKeepsLengthAvoidsReturnsAndRoundTrips) {
  const std::string stored = ZdHashPassword("pw");
  ZdRecordCipher cipher("pw", stored.c_str());
  ZdRecordCipher wrong("pW", stored.c_str());
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  }
  for (const std::string& plain :
       {std::string("A"), std::string("John Smith  1950"), all, std::string(300, ' ')}) {
    std::string bytes = plain;
    auto* data = reinterpret_cast<unsigned char*>(&bytes[0]);
    cipher.Encrypt(data, bytes.size());
    EXPECT_EQ(bytes.size(), plain.size());
    EXPECT_EQ(bytes.find_first_of("\r\n"), std::string::npos);
    if (plain.size() > 4) {
      EXPECT_NE(bytes, plain);
    }
    std::string other = bytes;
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
  b[39] = 'y';
  cipher.Encrypt(reinterpret_cast<unsigned char*>(&a[0]), a.size());
  cipher.Encrypt(reinterpret_cast<unsigned char*>(&b[0]), b.size());
  int same = 0;
  for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  EXPECT_LT(same, 5);
}

TEST(ZdPasswordTest, ReturnCharactersAreRefused) {
  const std::string stored = ZdHashPassword("pw");
  ZdRecordCipher cipher("pw", stored.c_str());
  unsigned char bytes[] = {'a', '\n', 'b'};
  EXPECT_THROW(cipher.Encrypt(bytes, sizeof bytes), ZdException);
  EXPECT_THROW(cipher.Decrypt(bytes, sizeof bytes), ZdException);
}

}  // namespace
