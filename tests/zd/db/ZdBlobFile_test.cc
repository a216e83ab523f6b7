/*
 * Checks what a blob file puts on disk, plain and sealed, by comparing its raw bytes with what a
 * reader gets back. The tests write through one ZdBlobFile in an inner block so that it is closed
 * before the bytes are read or altered, then open the file again. Blobs are numbered from 1 in the
 * order they were added. Sealed entries need the same password and stored hash at writing and
 * reading, which is why both come from shared helpers.
 */
#include "zd/db/ZdBlobFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/zd/db/TXDFixture.h"
#include "zd/db/ZdBlob.h"
#include "zd/db/ZdPassword.h"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

class ZdBlobFileTest : public testutil::RecordFileTest {
 protected:
  // A password that does not match the hash still yields a cipher; the mismatch shows only when a
  // blob is read.
  static std::unique_ptr<ZdBlobCipher> CipherFor(const char* password) {
    return ZdRecordCipher(password, StoredHash().c_str()).MakeBlobCipher();
  }
  static const std::string& StoredHash() {
    static const std::string hash = ZdHashPassword("pw");
    return hash;
  }
  static std::string Text(ZdBlobFile& file, uint32_t number) {
    ZdBlob blob;
    file.Get(number, blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
  }
  static void Add(ZdBlobFile& file, const std::string& text) {
    file.Add(ZdBlob(text.data(), text.size()));
  }
  std::string Damaged(uint32_t number) const {
    return "Blob " + std::to_string(number) + " in \"" + name_ +
           "\" can not be decrypted (wrong password or damaged file)";
  }

  // The base class is built first, so its temporary folder exists when this initializer runs.
  const std::string name_ = Path("notes.zdb");
};

TEST_F(ZdBlobFileTest, PlainEntriesKeepTheirLayout) {
  {
    ZdBlobFile file(name_.c_str(), testutil::kReadWriteMode);
    Add(file, "hello");
    Add(file, "");
    EXPECT_FALSE(file.GetIsSealed());
  }
  // Four length bytes, low byte first, then the text: 4 + 5 for "hello" and 4 + 0 for the empty
  // blob give 13. The explicit size keeps the NUL bytes in the string.
  EXPECT_EQ(ReadFile(name_), std::string("\x05\0\0\0hello\0\0\0\0", 13));
  ZdBlobFile file(name_.c_str(), ZdIO::kRead);
  EXPECT_EQ(Text(file, 1), "hello");
  EXPECT_EQ(Text(file, 2), "");
}

TEST_F(ZdBlobFileTest, SealedEntriesOpenOnlyUnderTheirKey) {
  const std::string secret = "the patient's hidden history";
  {
    ZdBlobFile file(name_.c_str(), testutil::kReadWriteMode);
    file.SetCipher(CipherFor("pw"));
    Add(file, secret);
    Add(file, "");
    EXPECT_EQ(Text(file, 1), secret);
  }
  const std::string raw = ReadFile(name_);
  // The empty blob is sealed too, so it still takes 4 + kOverhead bytes.
  EXPECT_EQ(raw.size(), 4 + secret.size() + ZdBlobCipher::kOverhead + 4 + ZdBlobCipher::kOverhead);
  EXPECT_EQ(raw.find("hidden"), std::string::npos);

  ZdBlobFile file(name_.c_str(), ZdIO::kRead);
  EXPECT_NE(Text(file, 1), secret);  // without the key: the stored bytes only
  file.SetCipher(CipherFor("pw"));
  EXPECT_EQ(Text(file, 1), secret);
  EXPECT_EQ(Text(file, 2), "");
  file.SetCipher(CipherFor("wrong"));
  EXPECT_EQ(ZD_MESSAGE_OF(Text(file, 1)), Damaged(1));
}

TEST_F(ZdBlobFileTest, ChangedOrSwappedEntriesAreErrors) {
  {
    ZdBlobFile file(name_.c_str(), testutil::kReadWriteMode);
    file.SetCipher(CipherFor("pw"));
    Add(file, "first blob");
    Add(file, "other blob");
  }
  const std::string raw = ReadFile(name_);
  // Both texts have 10 bytes, so the entries are equally long and can be swapped as halves.
  const size_t entry = 4 + 10 + ZdBlobCipher::kOverhead;
  ASSERT_EQ(raw.size(), 2 * entry);

  // Bytes 0 to 3 hold the length and stay untouched, so entry 2 is still found after the change.
  for (size_t at : {size_t{4}, size_t{30}, entry - 1}) {
    std::string changed = raw;
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    WriteFile(name_, changed);
    ZdBlobFile file(name_.c_str(), ZdIO::kRead);
    file.SetCipher(CipherFor("pw"));
    EXPECT_EQ(ZD_MESSAGE_OF(Text(file, 1)), Damaged(1)) << "byte " << at;
    EXPECT_EQ(Text(file, 2), "other blob");
  }

  // Both entries are intact but stand in each other's place: an entry opens only under the number
  // it was sealed for.
  WriteFile(name_, raw.substr(entry) + raw.substr(0, entry));
  ZdBlobFile file(name_.c_str(), ZdIO::kRead);
  file.SetCipher(CipherFor("pw"));
  EXPECT_EQ(ZD_MESSAGE_OF(Text(file, 1)), Damaged(1));
  EXPECT_EQ(ZD_MESSAGE_OF(Text(file, 2)), Damaged(2));
}

TEST_F(ZdBlobFileTest, ResealMovesEveryBlobAndBackToPlain) {
  {
    ZdBlobFile file(name_.c_str(), testutil::kReadWriteMode);
    Add(file, "one");
    Add(file, "two two");
  }
  const std::string plain = ReadFile(name_);
  ZdBlobFile file(name_.c_str(), testutil::kReadWriteMode);
  // Reseal also installs the new cipher, so the reads below need no SetCipher.
  file.Reseal(CipherFor("pw"));
  EXPECT_TRUE(file.GetIsSealed());
  EXPECT_EQ(ReadFile(name_).find("two two"), std::string::npos);
  EXPECT_EQ(Text(file, 2), "two two");
  Add(file, "three");  // the file stays usable after it was replaced

  file.Reseal(CipherFor("new"));
  EXPECT_EQ(Text(file, 1), "one");
  EXPECT_EQ(Text(file, 3), "three");
  {
    ZdBlobFile old_key(name_.c_str(), ZdIO::kRead);
    old_key.SetCipher(CipherFor("pw"));
    EXPECT_EQ(ZD_MESSAGE_OF(Text(old_key, 1)), Damaged(1));
  }

  file.Reseal(nullptr);
  EXPECT_EQ(ReadFile(name_), plain + std::string("\x05\0\0\0three", 9));
  EXPECT_FALSE(ZdIOInterface::GetFileExists((name_ + ".new").c_str()));
}

TEST_F(ZdBlobFileTest, ResealStoppedByADamagedBlobChangesNothing) {
  {
    ZdBlobFile file(name_.c_str(), testutil::kReadWriteMode);
    file.SetCipher(CipherFor("pw"));
    Add(file, "good");
    Add(file, "spoilt");
  }
  std::string raw = ReadFile(name_);
  // The last byte belongs to blob 2, so blob 1 still opens and the failure comes partway through.
  raw.back() = static_cast<char>(raw.back() ^ 1);
  WriteFile(name_, raw);

  ZdBlobFile file(name_.c_str(), testutil::kReadWriteMode);
  file.SetCipher(CipherFor("pw"));
  EXPECT_EQ(ZD_MESSAGE_OF(file.Reseal(nullptr)), Damaged(2));
  EXPECT_EQ(ReadFile(name_), raw);
  EXPECT_TRUE(file.GetIsSealed());
  EXPECT_EQ(Text(file, 1), "good");

  ZdBlobFile read_only(name_.c_str(), ZdIO::kRead);
  read_only.SetCipher(CipherFor("pw"));
  // Blob 2 is still damaged, yet the read-only error is the one reported.
  EXPECT_EQ(ZD_MESSAGE_OF(read_only.Reseal(nullptr)), "Attempt to write to a read-only file");
  EXPECT_EQ(ReadFile(name_), raw);
}

}  // namespace
