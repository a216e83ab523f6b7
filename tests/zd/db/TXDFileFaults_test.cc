// Every mutating operation of text record files, run once per failure point
// of the system layer: whichever call fails (or after whichever call the
// process dies), the operation says so, and reopening the files shows the
// records, blobs, title and password either as before or as after it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "zd/db/TXDFile.h"
#include "tests/zd/db/TXDFixture.h"
#include "zd/db/ZdBlob.h"
#include "zd/db/ZdPassword.h"
#include "tests/faultloop.h"

namespace {

using testutil::kReadWriteMode;

// Note (B, 20) and Name (A, 10): 30 bytes.
std::string BlobStructure() {
  return "[FileInfo]\r\nRecordLength=30\r\n"
         "[Field1]\r\nFieldName=Note\r\nType=B\r\nLength=20\r\nByteOffset=0\r\n"
         "[Field2]\r\nFieldName=Name\r\nType=A\r\nLength=10\r\nByteOffset=20\r\n";
}

// The length is passed explicitly, so NUL bytes in a blob are kept and the blob needs no
// terminator of its own.
std::string Text(const ZdBlob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// One operation together with the files it starts from. The password serves twice: MakeFiles
// protects the files with it, and the test body opens them with it before calling the operation.
struct Case {
  const char* name;
  bool blobs;            // the blob layout, one record holding a long blob
  const char* password;  // the file's password before the operation
  std::function<void(TXDFile&)> operation;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case by name in
// failure output instead of dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TXDFileFaultsTest : public testutil::RecordFileTest,
                          public ::testing::WithParamInterface<Case> {
 protected:
  // The cheap password cost matters because the set-up, the operation and State all run over and
  // over in the fault loop. TearDown switches it back before the base class cleans up, so other
  // tests are not affected.
  void SetUp() override {
    RecordFileTest::SetUp();
    ZdSetMinimalPasswordCostForTesting(true);
    txd_ = Path("people.txd");
  }
  void TearDown() override {
    ZdSetMinimalPasswordCostForTesting(false);
    RecordFileTest::TearDown();
  }

  // Builds the starting state from nothing, since an earlier run may have stopped halfway and left
  // any of the four files behind. Results of the removals are ignored because a file that is
  // absent is just as good.
  void MakeFiles() {
    const Case& c = GetParam();
    for (const char* extension : {".txd", ".zds", ".zdb", ".txj"}) {
      std::remove(Path(std::string("people") + extension).c_str());
    }
    if (c.blobs) {
      WriteTxd("people", BlobStructure(), "");
      TXDFile file(txd_.c_str(), kReadWriteMode);
      std::unique_ptr<ZdFileRecord> record = file.GetNewRecord();
      // These 33 bytes do not fit the 20-byte field, so the note lands in the blob file and the
      // operation has a .zdb to deal with as well.
      const std::string note = "a note much longer than its field";
      record->PutBLOB(0, std::make_unique<ZdBlob>(note.data(), note.size()));
      record->PutAlpha(1, "first");
      file.DataAppend(*record);
    } else {
      WriteTxd("people", testutil::PeopleStructure(), testutil::PeopleData("\r\n", 3));
    }
    // Protection comes last, through a second opener, so the files are first written plain and
    // then converted as a whole.
    if (*c.password != '\0') {
      TXDFile file(txd_.c_str(), kReadWriteMode);
      file.SetPassword("", c.password);
    }
  }

  // What the files hold, read by a new opener: the password that opens them,
  // the title, and every record (with its blob's bytes).
  std::string State() {
    // The password that opens the files is part of the returned text. A password change therefore
    // counts as a change of state, even though the decrypted records read the same before and
    // after it.
    for (const char* password : {"", "old", "new"}) {
      std::string text;
      try {
        TXDFile file(txd_.c_str(), ZdIO::kRead, password);
        text = std::string("password '") + password + "' title '" + file.GetTitle() + "'\n";
        std::unique_ptr<ZdFileRecord> record = file.GetNewRecord();
        for (uint32_t n = 1; n <= file.GetNumRecords(); ++n) {
          file.GotoRecord(n, record.get());
          std::string image(record->GetRecordSize(), '\0');
          record->GetRecordImage(&image[0]);
          text += image;
          if (GetParam().blobs) {
            ZdBlob blob;
            record->GetBLOB(0, blob);
            text += "blob '" + Text(blob) + "'\n";
          }
        }
        return text;
      } catch (const ZdException& e) {
        // Just this message leads on to the next password. Any other error ends up in the text
        // after whatever was read so far, so files damaged midway compare unequal to both good
        // states.
        if (std::string(e.GetErrorMessage()) == "Invalid password") continue;
        return text + "error: " + e.GetErrorMessage();
      }
    }
    return "no password opens the file";
  }

  std::string txd_;
};

TEST_P(TXDFileFaultsTest, FilesHoldTheStateBeforeOrAfter) {
  const Case& c = GetParam();
  // Opening belongs to the operation under test, so system calls made while opening are failure
  // points too. State then uses an opener of its own and sees what is on disk, not what the
  // interrupted object remembered.
  const int runs =
      faultloop::ExpectBeforeOrAfter([&] { MakeFiles(); },
                                     [&] {
                                       TXDFile file(txd_.c_str(), kReadWriteMode, c.password);
                                       c.operation(file);
                                     },
                                     [&] { return State(); });
  // Guards against a loop that ends at once: with hardly any failure points reached, the
  // comparison would pass without proving anything.
  EXPECT_GT(runs, 5);
}

// Fills the first two fields and leaves the others as the new record has them. The file argument
// supplies the layout, so the record fits the file it is added to.
std::unique_ptr<ZdFileRecord> Person(TXDFile& file, const char* name) {
  std::unique_ptr<ZdFileRecord> record = file.GetNewRecord();
  record->PutAlpha(0, name);
  record->PutLong(1, 33);
  return record;
}

// A record whose blob goes to the blob file.
void AppendBlobRecord(TXDFile& file) {
  // PutBLOB comes before DataAppend because the record line carries the blob's index. The
  // operation thus touches two files, and a failure between the two writes must still read as the
  // state before.
  std::unique_ptr<ZdFileRecord> record = file.GetNewRecord();
  const std::string note = "another note longer than the field";
  record->PutBLOB(0, std::make_unique<ZdBlob>(note.data(), note.size()));
  record->PutAlpha(1, "second");
  file.DataAppend(*record);
}

// The files without blobs hold three records. Deleting record 1 leaves two later records to move
// up, while deleting record 3 leaves none, so both ways of shortening the file meet the failure
// points.
const Case kCases[] = {
    {"WriteStructure", false, "",
     [](TXDFile& file) {
       file.SetTitle("A new title");
       file.WriteStructure();
     }},
    {"PasswordAdded", false, "", [](TXDFile& file) { file.SetPassword("", "new"); }},
    {"PasswordChanged", false, "old", [](TXDFile& file) { file.SetPassword("old", "new"); }},
    {"PasswordRemoved", false, "old", [](TXDFile& file) { file.SetPassword("old", ""); }},
    {"PasswordChangedWithBlobs", true, "old",
     [](TXDFile& file) { file.SetPassword("old", "new"); }},
    {"DataAppend", false, "", [](TXDFile& file) { file.DataAppend(*Person(file, "Green")); }},
    {"DataAppendProtected", false, "old",
     [](TXDFile& file) { file.DataAppend(*Person(file, "Green")); }},
    {"DataInsert", false, "", [](TXDFile& file) { file.DataInsert(2, *Person(file, "Green")); }},
    {"DataModify", false, "", [](TXDFile& file) { file.DataModify(2, *Person(file, "Green")); }},
    {"DataDelete", false, "", [](TXDFile& file) { file.DataDelete(1, nullptr); }},
    {"DataDeleteLast", false, "", [](TXDFile& file) { file.DataDelete(3, nullptr); }},
    {"BlobWrite", true, "", AppendBlobRecord},
    {"BlobWriteProtected", true, "old", AppendBlobRecord},
};

INSTANTIATE_TEST_SUITE_P(Operations, TXDFileFaultsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest puts this name into the test name, so every case name must
                           // be unique and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
