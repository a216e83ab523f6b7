// Text record files keep every record through what goes wrong around them:
// a structure or password change without a usable temporary folder, a disk
// that fills during an insert, blobs with trailing blanks, a structure file
// with a mapped field written again, and a second opener (another object or
// another process) taking turns under write locks and Refresh.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "zd/db/TXDFile.h"
#include "tests/zd/db/TXDFixture.h"
#include "zd/db/ZdBlob.h"
#include "zd/db/ZdPassword.h"
#include "zd/os/ZdOsFault.h"

namespace {

using testutil::kReadWriteMode;
using testutil::PeopleData;
using testutil::PeopleStructure;
using testutil::ReadFile;

class TXDFileDurabilityTest : public testutil::RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    ZdSetMinimalPasswordCostForTesting(true);
  }
  void TearDown() override {
    ZdOsFaultClear();
    broken_tmpdir_.reset();
    ZdSetMinimalPasswordCostForTesting(false);
    RecordFileTest::TearDown();
  }

  // Points the system's temporary folder at a folder that does not exist.
  void BreakTemporaryFolder() {
    broken_tmpdir_ = std::make_unique<testutil::ScopedEnv>(testutil::kTempVariable,
                                                           Path("no-such-folder").c_str());
  }

  // The names of all records, read by a new opener.
  std::string Names(const std::string& txd, const char* password = "") {
    TXDFile file(txd.c_str(), ZdIO::kRead, password);
    std::string names;
    for (uint32_t n = 1; n <= file.GetNumRecords(); ++n) {
      file.GotoRecord(n);
      char name[16];
      file.GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
      names += std::string(name) + "/";
    }
    return names;
  }

  std::unique_ptr<testutil::ScopedEnv> broken_tmpdir_;
};

std::unique_ptr<ZdFileRecord> Person(TXDFile& file, const char* name) {
  std::unique_ptr<ZdFileRecord> record = file.GetNewRecord();
  record->PutAlpha(0, name);
  return record;
}

TEST_F(TXDFileDurabilityTest, PasswordChangeNeedsNoTemporaryFolder) {
  const std::string txd = WriteTxd("people", PeopleStructure(), PeopleData("\r\n", 3));
  BreakTemporaryFolder();
  {
    TXDFile file(txd.c_str(), kReadWriteMode);
    file.SetPassword("", "new");
  }
  EXPECT_EQ(Names(txd, "new"), "Smith/Jones/Brown/");
}

TEST_F(TXDFileDurabilityTest, PasswordChangeThatCannotStoreTheStructureKeepsTheOldPassword) {
  const std::string txd = WriteTxd("people", PeopleStructure(), PeopleData("\r\n", 3));
  {
    TXDFile file(txd.c_str(), kReadWriteMode);
    file.SetPassword("", "old");
  }
  const std::string data = ReadFile(txd);
  {
    TXDFile file(txd.c_str(), kReadWriteMode, "old");
    // The structure file is the only one replaced by a rename.
    ZdOsFaultFailNth(ZdOsCall::kRename, 1, EACCES);
    EXPECT_THROW(file.SetPassword("old", "new"), ZdException);
    ZdOsFaultClear();
    // The object still works under the old password.
    file.GotoRecord(2);
    char name[16];
    file.GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
    EXPECT_STREQ(name, "Jones");
  }
  EXPECT_EQ(ReadFile(txd), data);
  EXPECT_EQ(Names(txd, "old"), "Smith/Jones/Brown/");
}

TEST_F(TXDFileDurabilityTest, StructureRewriteKeepsTheStructureFileWhateverFails) {
  const std::string txd = WriteTxd("people", PeopleStructure("Title=Old\r\n"), PeopleData("\r\n"));
  const std::string zds = ReadFile(Path("people.zds"));
  BreakTemporaryFolder();
  {
    TXDFile file(txd.c_str(), kReadWriteMode);
    file.SetTitle("New");
    file.WriteStructure();  // needs no temporary folder
  }
  EXPECT_STREQ(TXDFile(txd.c_str(), ZdIO::kRead).GetTitle(), "New");
  const std::string rewritten = ReadFile(Path("people.zds"));
  for (ZdOsCall kind : {ZdOsCall::kOpen, ZdOsCall::kWrite, ZdOsCall::kSync, ZdOsCall::kRename}) {
    TXDFile file(txd.c_str(), kReadWriteMode);
    file.SetTitle("Newer");
    ZdOsFaultFailNth(kind, 1, ENOSPC);
    EXPECT_THROW(file.WriteStructure(), ZdException) << ZdOsCallName(kind);
    ZdOsFaultClear();
    EXPECT_EQ(ReadFile(Path("people.zds")), rewritten) << ZdOsCallName(kind);
  }
  EXPECT_NE(zds, rewritten);
}

TEST_F(TXDFileDurabilityTest, InsertOnAFullDiskLeavesEveryRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork and a file size limit";
#else
  const std::string txd = WriteTxd("people", PeopleStructure(), PeopleData("\r\n", 3));
  const std::string data = ReadFile(txd);
  // A file size limit lets the journal (smaller than the data) be written but
  // not the data file grow; run it in a child so the limit stays there.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {data.size(), data.size()};
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = 1;
    try {
      TXDFile file(txd.c_str(), kReadWriteMode);
      file.DataInsert(1, *Person(file, "NEW"));
    } catch (const ZdException&) {
      code = 0;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the insert did not report the full disk";
  EXPECT_EQ(ReadFile(txd), data);
  EXPECT_EQ(Names(txd), "Smith/Jones/Brown/");
#endif
}

TEST_F(TXDFileDurabilityTest, SmallBlobsReadBackByteForByte) {
  const std::string structure =
      "[FileInfo]\r\nRecordLength=20\r\n"
      "[Field1]\r\nFieldName=Note\r\nType=B\r\nLength=20\r\nByteOffset=0\r\n";
  const std::string txd = WriteTxd("blob", structure, "");
  const std::string cases[] = {"ab  ", "   ", " a", "a b", "x"};
  {
    TXDFile file(txd.c_str(), kReadWriteMode);
    for (const std::string& text : cases) {
      std::unique_ptr<ZdFileRecord> record = file.GetNewRecord();
      record->PutBLOB(0, std::make_unique<ZdBlob>(text.data(), text.size()));
      file.DataAppend(*record);
    }
  }
  TXDFile file(txd.c_str(), ZdIO::kRead);
  for (uint32_t n = 1; n <= file.GetNumRecords(); ++n) {
    file.GotoRecord(n);
    ZdBlob blob;
    file.GetCurrentRecord()->GetBLOB(0, blob);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()),
              cases[n - 1]);
  }
}

TEST_F(TXDFileDurabilityTest, RewrittenStructureKeepsTheFieldCountItWasRead) {
  const std::string txd = WriteTxd("people",
                                   PeopleStructure("NumberOfFields=4\r\n") +
                                       "[Field5]\r\nFieldName=Surname\r\nMappedTo=Name\r\n",
                                   PeopleData("\r\n"));
  {
    TXDFile file(txd.c_str(), kReadWriteMode);
    ASSERT_EQ(file.GetNumFields(), 5u);
    file.WriteStructure();
  }
  EXPECT_NE(ReadFile(Path("people.zds")).find("NumberOfFields=4\r\n"), std::string::npos);
  TXDFile file(txd.c_str(), kReadWriteMode);
  file.SetRecordLengthToOriginal();
  EXPECT_EQ(file.GetSlotLength(), 20);  // Score ends the record: 16 + 4
}

// --- a second opener ------------------------------------------------------------

// Runs the second opener's part as another object in this process, or in a
// child process.
class TXDSecondOpenerTest : public TXDFileDurabilityTest,
                            public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TXDFileDurabilityTest::SetUp();
#ifdef _WIN32
    if (GetParam()) GTEST_SKIP() << "needs fork; the other object in this process stands for it";
#endif
  }

  void AsOther(const std::function<void()>& part) {
    if (!GetParam()) {
      part();
      return;
    }
#ifndef _WIN32
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      int code = 0;
      try {
        part();
      } catch (...) {
        code = 1;
      }
      _exit(::testing::Test::HasFailure() ? 2 : code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other opener failed";
#endif
  }

  std::string txd_;
};

TEST_P(TXDSecondOpenerTest, ChangesUnderWriteLocksAreNeverLost) {
  txd_ = WriteTxd("people", PeopleStructure(), PeopleData("\r\n", 3));
  // Both objects have read the file's start into their buffers.
  TXDFile mine(txd_.c_str(), kReadWriteMode);
  mine.GotoRecord(1);

  AsOther([&] {
    TXDFile other(txd_.c_str(), kReadWriteMode);
    other.Lock(TXDFile::kWriteLock);
    other.DataModify(1, *Person(other, "Other1"));
    other.DataAppend(*Person(other, "Other4"));
    other.Unlock(TXDFile::kWriteLock);
  });
  mine.Lock(TXDFile::kWriteLock);
  EXPECT_EQ(mine.GetNumRecords(), 4u);
  mine.DataModify(2, *Person(mine, "Mine2"));
  mine.DataAppend(*Person(mine, "Mine5"));
  mine.Unlock(TXDFile::kWriteLock);
  EXPECT_EQ(Names(txd_), "Other1/Mine2/Brown/Other4/Mine5/");

  AsOther([&] {
    TXDFile other(txd_.c_str(), kReadWriteMode);
    other.Lock(TXDFile::kWriteLock);
    other.DataDelete(1, nullptr);
    other.Unlock(TXDFile::kWriteLock);
  });
  mine.Lock(TXDFile::kWriteLock);
  EXPECT_EQ(mine.GetNumRecords(), 4u);
  mine.DataModify(4, *Person(mine, "Mine5b"));
  mine.Unlock(TXDFile::kWriteLock);
  EXPECT_EQ(Names(txd_), "Mine2/Brown/Other4/Mine5b/");
}

TEST_P(TXDSecondOpenerTest, RefreshShowsTheFileAsItIs) {
  txd_ = WriteTxd("people", PeopleStructure(), PeopleData("\r\n", 3));
  TXDFile mine(txd_.c_str(), kReadWriteMode);
  mine.GotoRecord(1);
  AsOther([&] {
    TXDFile other(txd_.c_str(), kReadWriteMode);
    other.DataModify(1, *Person(other, "Changed"));
    other.DataAppend(*Person(other, "Added"));
  });
  mine.Refresh();
  EXPECT_EQ(mine.GetNumRecords(), 4u);
  mine.GotoRecord(1);
  char name[16];
  mine.GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
  EXPECT_STREQ(name, "Changed");
}

// An opener that last counted three records, after another one deleted
// record 1: a change aimed at a record that is gone is refused, naming the
// record and the file, and the file stays as the other left it; an append
// goes after the records that are there.
TEST_P(TXDSecondOpenerTest, AStaleOpenersChangeToARecordThatIsGoneIsRefused) {
  struct Row {
    const char* what;
    std::function<void(TXDFile&)> change;
    uint32_t refused_number;  // 0: the change is made
    const char* names;        // the file afterwards
  };
  const Row rows[] = {
      {"DataModify(3)", [](TXDFile& f) { f.DataModify(3, *Person(f, "BROWN")); }, 3,
       "Jones/Brown/"},
      {"DataDelete(3)", [](TXDFile& f) { f.DataDelete(3, nullptr); }, 3, "Jones/Brown/"},
      {"DataInsert(4)", [](TXDFile& f) { f.DataInsert(4, *Person(f, "Green")); }, 4,
       "Jones/Brown/"},
      {"DataAppend", [](TXDFile& f) { f.DataAppend(*Person(f, "Green")); }, 0,
       "Jones/Brown/Green/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    txd_ = WriteTxd("people", PeopleStructure(), PeopleData("\r\n", 3));
    TXDFile mine(txd_.c_str(), kReadWriteMode);
    ASSERT_EQ(mine.GetNumRecords(), 3u);
    AsOther([&] {
      TXDFile other(txd_.c_str(), kReadWriteMode);
      other.DataDelete(1, nullptr);
    });
    const std::string message = ZD_MESSAGE_OF(row.change(mine));
    if (row.refused_number != 0) {
      EXPECT_EQ(message, "Record " + std::to_string(row.refused_number) + " is no longer in \"" +
                             mine.GetFullName() +
                             "\"; another user or program changed the file, which now has 2 "
                             "records");
      EXPECT_EQ(mine.GetNumRecords(), 2u);
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(mine.GetNumRecords(), 3u);
    }
    EXPECT_EQ(Names(txd_), row.names);
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectAndProcess, TXDSecondOpenerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AnotherProcess" : "AnotherObject");
                         });

}  // namespace
