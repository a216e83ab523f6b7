/*
 * Runs text record files against real files on disk, checking both the values read back and the
 * raw bytes left behind. A test writes a structure file (.zds) with the field layout and a data
 * file (.txd) of fixed-length lines, then opens the pair; blobs that do not fit their field live
 * in a .zdb beside them. Opening settles the slot length, record length plus line end, on which
 * every record position rests. Records come from GetNewRecord, are filled by Put calls, and reach
 * the data file through the Data calls or a transaction. Under a password the records and blobs
 * are encrypted, while line ends stay plain.
 */
#include "zd/db/TXDFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/zd/db/TXDFixture.h"
#include "zd/db/ZdBlob.h"
#include "zd/db/ZdBlobFile.h"
#include "zd/db/ZdPassword.h"
#include "zd/db/ZdTransaction.h"

namespace {

using testutil::PeopleData;
using testutil::PeopleStructure;
using testutil::ReadFile;
using testutil::WriteFile;

// One field of every kind the text records store, 74 bytes in all.
const char kAllTypes[] =
    "[FileInfo]\r\nRecordLength=74\r\n"
    "[Field1]\r\nFieldName=Alpha\r\nType=A\r\nLength=5\r\nByteOffset=0\r\n"
    "[Field2]\r\nFieldName=Number\r\nType=N\r\nLength=8\r\nByteOffset=5\r\nPrecision=2\r\n"
    "[Field3]\r\nFieldName=Bool\r\nType=L\r\nLength=1\r\nByteOffset=13\r\n"
    "[Field4]\r\nFieldName=ULong\r\nType=W\r\nLength=10\r\nByteOffset=14\r\n"
    "[Field5]\r\nFieldName=Long\r\nType=I\r\nLength=10\r\nByteOffset=24\r\n"
    "[Field6]\r\nFieldName=Short\r\nType=S\r\nLength=6\r\nByteOffset=34\r\n"
    "[Field7]\r\nFieldName=Date\r\nType=D\r\nLength=8\r\nByteOffset=40\r\n"
    "[Field8]\r\nFieldName=Time\r\nType=T\r\nLength=9\r\nByteOffset=48\r\n"
    "[Field9]\r\nFieldName=Stamp\r\nType=@\r\nLength=17\r\nByteOffset=57\r\n";

// These values are passed as field indexes, so their order must match the sections of kAllTypes:
// kAlpha is 0 for Field1 and kStamp is 8 for Field9. A field added in the middle of one list must
// go to the same place in the other.
enum AllTypesField : uint16_t {
  kAlpha,
  kNumber,
  kBool,
  kULong,
  kLong,
  kShort,
  kDate,
  kTime,
  kStamp
};

class TXDFileTest : public testutil::RecordFileTest {
 protected:
  // Starts from a closed object and opens it, so an exception from Open reaches the test and the
  // object is freed on the way. The file closes when the returned pointer goes out of scope, which
  // several tests rely on before they read the raw bytes.
  std::unique_ptr<TXDFile> Open(const std::string& path, uint32_t mode = testutil::kReadWriteMode,
                                const char* password = nullptr) {
    auto file = std::make_unique<TXDFile>();
    file->Open(path.c_str(), mode, password);
    return file;
  }

  // The field's bytes in the record image.
  static std::string FieldBytes(const ZdFileRecord& record, uint16_t field) {
    // The image covers the whole slot, line end included, so the string is sized by GetRecordSize
    // before it is filled. The slice is taken by the field's own offset and length: kNumber in
    // kAllTypes gives bytes 5 to 12.
    std::string image(record.GetRecordSize(), '\0');
    record.GetRecordImage(&image[0]);
    const ZdField* f = record.GetFields()->GetField(field);
    return image.substr(f->GetByteOffset(), static_cast<size_t>(f->GetLength()));
  }
};

// --- opening -----------------------------------------------------------------

TEST_F(TXDFileTest, LineEndsDecideTheSlotLength) {
  // Each body is 20 bytes, so CR LF gives a slot of 22 and a single character gives 21. The file
  // cut to 42 bytes has one full slot and 20 more bytes, which still count as a second record.
  // With no data there is no line end to look at, and CR LF is assumed.
  struct Case {
    const char* name;
    std::string structure;
    std::string data;
    int16_t slot;
    int16_t eol;
    uint32_t records;
  } cases[] = {
      {"crlf", PeopleStructure(), PeopleData("\r\n"), 22, kTXDEolCRLF, 2},
      {"lf", PeopleStructure(), PeopleData("\n"), 21, kTXDEolLF, 2},
      {"cr", PeopleStructure(), PeopleData("\r"), 21, kTXDEolCR, 2},
      {"lf-declared", PeopleStructure("Use CR=N\r\n"), PeopleData("\n", 3), 21, kTXDEolLF, 3},
      {"no-last-terminator", PeopleStructure(), PeopleData("\r\n").substr(0, 42), 22, kTXDEolCRLF,
       2},
      {"empty", PeopleStructure(), "", 22, kTXDEolCRLF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Open(WriteTxd(c.name, c.structure, c.data), ZdIO::kRead);
    EXPECT_EQ(file->GetSlotLength(), c.slot);
    EXPECT_EQ(file->GetEolType(), c.eol);
    EXPECT_EQ(file->GetNumRecords(), c.records);
    if (c.records > 0) {
      // The second record is the telling one: it starts at byte 22 or 21 depending on the slot
      // length, so a wrong slot would shift the name and the number. Record numbers start at 1.
      file->GotoRecord(2);
      char name[16];
      file->GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
      EXPECT_STREQ(name, "Jones");
      EXPECT_EQ(file->GetCurrentRecord()->GetLong(1), 7);
    }
  }
}

TEST_F(TXDFileTest, OpeningRefusesBadLineEnds) {
  const std::string body = "Smith     42   1 3.5";
  // In "second" the two extra letters push the line end to byte 44, while the check expects it at
  // byte 42. In "embedded" the line feed sits at byte 4, inside a record whose own line end is in
  // place. In "short" a length of 10 plus CR LF gives 12, but the fields reach byte 20.
  struct Case {
    const char* name;
    std::string structure;
    std::string data;
    std::string message;  // %s stands for the data file name
  } cases[] = {
      {"none", PeopleStructure(), std::string(60, 'x'),
       "Line termination character not found in first record of %s with record length 22."},
      {"second", PeopleStructure(), body + "\r\n" + body + "xx\r\n",
       "Line termination character not found in second record of %s with record length 22."},
      {"embedded", PeopleStructure(), "Smit\n     42   1 3.5\r\n" + body + "\r\n",
       "CR or LF found embedded in record."},
      {"short", "[FileInfo]\r\nRecordLength=10\r\n" + testutil::PeopleFields(), PeopleData("\r\n"),
       "TXD record length is 12, but last record ends on 20"},
      // The fields fit the 20-byte slot declared for CR LF, not the 19-byte
      // slot of the one-byte line ends the data shows.
      {"short-after-lf", "[FileInfo]\r\nRecordLength=18\r\n" + testutil::PeopleFields(),
       "Smith     42   1 3\nJones     7    0 1\n",
       "TXD record length is 19, but last record ends on 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTxd(c.name, c.structure, c.data);
    // The path depends on the test directory, so it is filled in at run time. The messages without
    // a placeholder are compared as they stand.
    std::string expected = c.message;
    const size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, path);
    TXDFile file;
    EXPECT_EQ(ZD_MESSAGE_OF(file.Open(path.c_str(), ZdIO::kRead)), expected);
    // The second attempt uses the same object, which shows that a failed open leaves it fit for
    // another try and that the refusal does not depend on a first use.
    EXPECT_THROW_MODULE(file.Open(path.c_str(), ZdIO::kRead), ZdFileException, "TXDFile");
    EXPECT_EQ(file.GetNumFields(), 0u);  // left closed
  }
}

TEST_F(TXDFileTest, RecordLengthTheSlotCannotHoldIsRefused) {
  // A record length plus its terminator must fit the 16-bit slot length.
  struct Case {
    // The largest 16-bit slot is 32767, which leaves 32765 for the record with CR LF and 32766
    // with one character. Narrowed to 16 bits, 65555 would pass as 19 and 40000 would turn
    // negative, so the length has to be checked at full width. Adding a line end to 2147483647
    // would overflow an int, so the check must also come before the sum.
    const char* name;
    const char* record_length;
    const char* line_ends;  // extra FileInfo keys
    std::string data;
    int limit;
    bool fields = true;
  } cases[] = {
      // Without fields nothing else stops the open before the line ends are read.
      {"minus-one", "-1", "", "\n", 32765, false},
      {"int-max", "2147483647", "", PeopleData("\r\n"), 32765},
      {"wraps-to-19", "65555", "", PeopleData("\r\n"), 32765},
      {"wraps-negative", "40000", "", PeopleData("\r\n"), 32765},
      {"one-past-crlf", "32766", "", PeopleData("\r\n"), 32765},
      {"one-past-lf", "32767", "Use CR=N\r\n", PeopleData("\n"), 32766},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaving out the fields for "minus-one" takes away the check that the last field fits the
    // record, so the range check alone has to refuse the length.
    const std::string structure = std::string("[FileInfo]\r\nRecordLength=") + c.record_length +
                                  "\r\n" + c.line_ends + (c.fields ? testutil::PeopleFields() : "");
    const std::string path = WriteTxd(c.name, structure, c.data);
    TXDFile file;
    EXPECT_EQ(ZD_MESSAGE_OF(file.Open(path.c_str(), ZdIO::kRead)),
              std::string("RecordLength ") + c.record_length + " in " + Path(c.name) +
                  ".zds is outside 0 to " + std::to_string(c.limit));
    EXPECT_THROW_MODULE(file.Open(path.c_str(), ZdIO::kRead), ZdFileException, "TXDFile");
    EXPECT_EQ(file.GetNumFields(), 0u);
  }

  // The longest records a slot holds still open.
  const std::string body(32765, 'x');
  // Two slots of 32765 + 2 bytes make 65534 bytes, which pins the limit from the accepted side. A
  // check that is one too strict would pass the refusals above and fail here.
  const std::string path = WriteTxd(
      "longest", "[FileInfo]\r\nRecordLength=32765\r\n" + testutil::PeopleFields(),
      body + "\r\n" + body + "\r\n");
  auto file = Open(path, ZdIO::kRead);
  EXPECT_EQ(file->GetSlotLength(), 32767);
  EXPECT_EQ(file->GetNumRecords(), 2u);
}

TEST_F(TXDFileTest, LineFeedInTheVeryFirstByteIsNotDetected) {
  const std::string data = "\nmith     42   1 3.5\r\n" + PeopleData("\r\n", 1);
  auto file = Open(WriteTxd("first", PeopleStructure(), data), ZdIO::kRead);
  EXPECT_EQ(file->GetNumRecords(), 2u);
}

TEST_F(TXDFileTest, StartingColumnShiftsTheOffsets) {
  const std::string structure =
      "[FileInfo]\r\nRecordLength=20\r\nStartingCol=1\r\n"
      "[Field1]\r\nFieldName=Name\r\nType=A\r\nLength=10\r\nByteOffset=1\r\n";
  auto file = Open(WriteTxd("shift", structure, PeopleData("\r\n")), ZdIO::kRead);
  // The declared offset 1 less the starting column 1 gives 0. Without the shift the name below
  // would begin at the second letter and read "mith".
  EXPECT_EQ(file->GetFields()[0]->GetByteOffset(), 0);
  char name[16];
  // No GotoRecord comes first: opening a file that has records makes the first one current.
  file->GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
  EXPECT_STREQ(name, "Smith");
}

TEST_F(TXDFileTest, StreamsAreRefused) {
  auto file = Open(WriteTxd("p", PeopleStructure(), PeopleData("\r\n")), ZdIO::kRead);
  ZdIO other;
  EXPECT_EQ(ZD_MESSAGE_OF(file->Read(other)), "TXDFile is not streamable");
  EXPECT_EQ(ZD_MESSAGE_OF(file->Write(other)), "TXDFile is not streamable");
  // The type object refuses a stream in the same way as the file, while the call without a stream
  // below it still has to produce a TXDFile.
  EXPECT_EQ(ZD_MESSAGE_OF(GetTXDFileType().Instantiate(other)), "TXDFile is not streamable");
  EXPECT_NE(dynamic_cast<TXDFile*>(GetTXDFileType().Instantiate().get()), nullptr);
}

// --- records ---------------------------------------------------------------------

TEST_F(TXDFileTest, PutsAndGetsRoundTrip) {
  auto file = Open(WriteTxd("all", kAllTypes, ""));
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  // 74 bytes of fields plus CR LF, the line end assumed for an empty data file. The size counts
  // the line end, so buffers for a record image must have room for it.
  ASSERT_EQ(record->GetRecordSize(), 76u);

  record->PutAlpha(kAlpha, "abc");
  EXPECT_EQ(FieldBytes(*record, kAlpha), "abc  ");
  char text[16];
  record->GetAlpha(kAlpha, text, sizeof text, true);
  EXPECT_STREQ(text, "abc");
  record->GetAlpha(kAlpha, text, sizeof text, false);
  EXPECT_STREQ(text, "abc  ");

  // Precision=2 rounds the value as it is stored, so the digits after 3.14 are gone from the
  // record and the value read back is 3.14. The text starts at the left of the field and blanks
  // fill the rest.
  record->PutNumber(kNumber, 3.14159);
  EXPECT_EQ(FieldBytes(*record, kNumber), "3.14    ");
  EXPECT_DOUBLE_EQ(record->GetNumber(kNumber), 3.14);

  // A blank logical field reads as false, so reading alone does not tell "not set" from "set to
  // false".
  EXPECT_FALSE(record->GetBoolean(kBool));  // blank
  record->PutBoolean(kBool, true);
  EXPECT_EQ(FieldBytes(*record, kBool), "1");
  EXPECT_TRUE(record->GetBoolean(kBool));
  record->PutBoolean(kBool, false);
  EXPECT_FALSE(record->GetBoolean(kBool));

  // The largest 32-bit unsigned value has ten digits and fills the field to its last byte, leaving
  // no blank to mark where the number ends.
  record->PutUnsignedLong(kULong, 4294967295u);
  EXPECT_EQ(FieldBytes(*record, kULong), "4294967295");
  EXPECT_EQ(record->GetUnsignedLong(kULong), 4294967295u);

  // With its sign this value takes exactly the ten bytes of the field. The lowest 32-bit value,
  // -2147483648, would need eleven.
  record->PutLong(kLong, -214748364);
  EXPECT_EQ(record->GetLong(kLong), -214748364);
  // The six-byte field holds both ends of the 16-bit range in turn: -32767 takes all six bytes,
  // and 65535 takes five when the same field is used as unsigned.
  record->PutShort(kShort, -32767);
  EXPECT_EQ(record->GetShort(kShort), -32767);
  record->PutUnsignedShort(kShort, 65535);
  EXPECT_EQ(record->GetUnsignedShort(kShort), 65535);

  record->PutDate(kDate, "20240229");
  char date[16];
  record->GetDate(kDate, date);
  EXPECT_STREQ(date, "20240229");

  // The separators are dropped on storing: two digits each for hour, minute and second and three
  // for the milliseconds make the nine bytes of the field.
  record->PutTime(kTime, ZdTime::Parse("12:34:56.789"));
  EXPECT_EQ(FieldBytes(*record, kTime), "123456789");
  char time[16];
  record->GetTime(kTime, time);
  EXPECT_STREQ(time, "123456789");

  // Eight digits of date followed by nine of time fill the 17 bytes.
  record->PutTimestamp(kStamp, ZdTimestamp("20240101", ZdTime::Parse("010203004")));
  EXPECT_EQ(FieldBytes(*record, kStamp), "20240101010203004");
  // GetTimestamp gives a binary form, unlike GetTime above, which gives text. The buffer therefore
  // has its own size constant and FromBinary decodes it.
  char stamp[kZdTimestampBinarySize];
  record->GetTimestamp(kStamp, stamp);
  EXPECT_EQ(ZdTimestamp::FromBinary(stamp).GetTime().GetText(), std::string("010203004"));

  // What went into the file comes back the same.
  ZdTransaction* transaction = file->BeginTransaction();
  // The transaction is ended before the second opener looks, so the values below are read from the
  // file and not from the record that was just filled.
  file->AppendRecord(transaction, record.get());
  file->EndTransaction(transaction);
  auto again = Open(Path("all.txd"), ZdIO::kRead);
  std::unique_ptr<ZdFileRecord> read = again->GetNewRecord();
  again->GotoRecord(1, read.get());
  EXPECT_EQ(read->GetUnsignedLong(kULong), 4294967295u);
  EXPECT_EQ(read->GetLong(kLong), -214748364);
  EXPECT_DOUBLE_EQ(read->GetNumber(kNumber), 3.14);
}

TEST_F(TXDFileTest, BlankValuesAndClear) {
  auto file = Open(WriteTxd("all", kAllTypes, ""));
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  EXPECT_TRUE(record->GetIsBlank(kLong));
  // Blank signed and decimal fields read as marker values, which callers must compare against
  // before calculating. The unsigned field has no marker and reads as 0, so telling blank from
  // zero there takes GetIsBlank.
  EXPECT_EQ(record->GetLong(kLong), kZdBlankLong);
  EXPECT_EQ(record->GetShort(kShort), kZdBlankShort);
  EXPECT_EQ(record->GetUnsignedLong(kULong), 0u);
  EXPECT_DOUBLE_EQ(record->GetNumber(kNumber), kZdBlankNumber);
  record->PutAlpha(kAlpha, "x");
  record->Clear();
  EXPECT_TRUE(record->GetAllFieldsBlank());
  std::string image(record->GetRecordSize(), '\0');
  record->GetRecordImage(&image[0]);
  // Clear turns the fields into blanks but the line end has to survive, otherwise writing a
  // cleared record would join two lines in the data file.
  EXPECT_EQ(image, std::string(74, ' ') + "\r\n");
}

TEST_F(TXDFileTest, RecordErrors) {
  auto file = Open(WriteTxd("all", kAllTypes, ""));
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  record->PutAlpha(kAlpha, "keep");
  EXPECT_EQ(ZD_MESSAGE_OF(record->PutAlpha(kAlpha, "a\nb")),
            "TXD files do not support embedded returns in ALPHA fields");
  // The refused value must not be stored in part: the check comes before the field is touched, so
  // the earlier text and its one blank of padding are still there.
  EXPECT_EQ(FieldBytes(*record, kAlpha), "keep ");
  EXPECT_EQ(ZD_MESSAGE_OF(record->PutAlpha(kAlpha, "toolong")),
            "String \"toolong\" of length 7 too large in PutAlpha() of TXDRec; max length 5");
  // The buffer must hold the full field plus a terminating NUL, 5 + 1 = 6, even when trimming is
  // asked for. "keep" with its NUL would fit in these five bytes and is refused all the same.
  char small[5];
  EXPECT_EQ(ZD_MESSAGE_OF(record->GetAlpha(kAlpha, small, sizeof small, true)),
            "Buffer 5 too small in GetAlpha() of TXDRec; need buffer length of 6");
  EXPECT_EQ(ZD_MESSAGE_OF(record->PutDate(kDate, "20230230")), "\"20230230\" is not a valid date.");
  // The number is turned into text first, two decimals included, which gives 12 characters for a
  // field of 8. The message names PutAlpha because the text is stored through it.
  EXPECT_EQ(ZD_MESSAGE_OF(record->PutNumber(kNumber, 123456789.0)),
            "String \"123456789.00\" of length 12 too large in PutAlpha() of TXDRec; max length 8");
  // This layout has no blob field and so no blob file is attached, which PutBLOB reports.
  EXPECT_EQ(ZD_MESSAGE_OF(record->PutBLOB(kAlpha, std::make_unique<ZdBlob>("x", 1))),
            "No BLOB file pointer available.");
  EXPECT_THROW_MODULE(record->PutAlpha(kAlpha, "toolong"), ZdException, "TXDRec");
}

TEST_F(TXDFileTest, BlobFieldsKeepSmallBlobsInlineAndLargeOnesInTheBlobFile) {
  const std::string structure =
      "[FileInfo]\r\nRecordLength=20\r\n"
      "[Field1]\r\nFieldName=Note\r\nType=B\r\nLength=20\r\nByteOffset=0\r\n";
  auto file = Open(WriteTxd("blob", structure, ""));
  ASSERT_NE(file->GetBlobFile(), nullptr);
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();

  record->PutBLOB(0, std::make_unique<ZdBlob>("short", 5));
  // The first eight bytes hold the blob's index and the other twelve hold text. Index 0 says that
  // the blob is complete right here in the field.
  EXPECT_EQ(FieldBytes(*record, 0), "0       short       ");
  ZdBlob blob;
  record->GetBLOB(0, blob);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()), "short");

  const std::string long_text = "a text longer than the field";
  record->PutBLOB(0, std::make_unique<ZdBlob>(long_text.data(), long_text.size()));
  EXPECT_EQ(record->GetBLOBIndex(0), 1);
  // A nonzero index points into the blob file, and the field keeps the first twelve bytes as a
  // preview: "a text longe". The stored blob is the full text, as the next read shows.
  EXPECT_EQ(FieldBytes(*record, 0), "1       a text longe");
  // The same blob object still holds "short" at this point; GetBLOB has to replace that content,
  // not add to it.
  record->GetBLOB(0, blob);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()), long_text);
  EXPECT_TRUE(ZdIOInterface::GetFileExists(Path("blob.zdb").c_str()));
}

TEST_F(TXDFileTest, BlobsFollowTheFileThroughCreateRenameAndCopy) {
  const std::string structure =
      "[FileInfo]\r\nRecordLength=20\r\n"
      "[Field1]\r\nFieldName=Note\r\nType=B\r\nLength=20\r\nByteOffset=0\r\n";
  auto source = Open(WriteTxd("blob", structure, ""));
  // Making another file does not disturb the one that is open: the record appended further down
  // still goes to blob.txd, where it is found after the rename.
  source->Create(Path("made.txd").c_str(), source->GetFields());
  // A new file has no blob file yet; it still opens for reading.
  EXPECT_FALSE(ZdIOInterface::GetFileExists(Path("made.zdb").c_str()));
  EXPECT_EQ(Open(Path("made.txd"), ZdIO::kRead)->GetNumRecords(), 0u);

  const std::string long_text = "a text longer than the field";
  std::unique_ptr<ZdFileRecord> record = source->GetNewRecord();
  record->PutBLOB(0, std::make_unique<ZdBlob>(long_text.data(), long_text.size()));
  source->DataAppend(*record);
  // Closed before the files are renamed and copied by path, so the record and its blob are on disk
  // and nothing holds the old names.
  source->Close();

  // Opens the files anew at each call, so it tests whether the record's index and the blob file
  // belonging to that path still fit together.
  const auto blob_of_first_record = [&](const std::string& path) {
    auto file = Open(path, ZdIO::kRead);
    file->GotoRecord(1);
    ZdBlob blob;
    file->GetCurrentRecord()->GetBLOB(0, blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
  };
  source->Rename(Path("blob.txd").c_str(), Path("moved.txd").c_str(), nullptr);
  // The blob file must move along with the data. Left behind under the old name, it would leave
  // index 1 in the moved record pointing at nothing.
  EXPECT_FALSE(ZdIOInterface::GetFileExists(Path("blob.zdb").c_str()));
  EXPECT_EQ(blob_of_first_record(Path("moved.txd")), long_text);

  source->Copy(Path("moved.txd").c_str(), Path("copy.txd").c_str());
  EXPECT_EQ(blob_of_first_record(Path("copy.txd")), long_text);
  EXPECT_EQ(blob_of_first_record(Path("moved.txd")), long_text);
}

// Blob bytes that would end a line or the field's text must not reach the
// record: such a blob goes to the blob file and its preview shows blanks.
class TXDBlobLineBreakTest : public TXDFileTest,
                             public ::testing::WithParamInterface<const char*> {};

// Runs once plain and once protected, because the two cases keep line breaks out of the record
// differently: blanks in the preview for plain text, and cipher text free of CR and LF under a
// password.
TEST_P(TXDBlobLineBreakTest, BlobsWithLineBreakingBytesKeepTheRecordLines) {
  const char* password = GetParam();
  const std::string txd =
      WriteTxd("notes",
               "[FileInfo]\r\nRecordLength=20\r\n"
               "[Field1]\r\nFieldName=Note\r\nType=B\r\nLength=20\r\nByteOffset=0\r\n",
               "");
  // The expected index counts the blobs sent to the blob file, so the order of the rows matters.
  // "lone\rCR" is short enough for the field, yet its CR sends it out as blob 4. "plain" stays
  // inline with index 0 and uses up no number.
  struct Case {
    std::string blob;
    std::string field;  // the field's bytes after PutBLOB
  } cases[] = {
      {std::string("a\r\nb\0c", 6), "1       a  b c      "},
      {"\r\nfirst line\r\nsecond line", "2         first line"},
      {std::string("\0", 1), "3                   "},
      {"lone\rCR", "4       lone CR     "},
      {"plain", "0       plain       "},
  };
  {
    // The inner scope closes the writer, so the raw bytes read next are complete.
    auto file = Open(txd);
    // The password is set while the file is still empty. Nothing needs converting, and each record
    // appended afterwards is encrypted as it is written.
    if (password != nullptr) file->SetPassword("", password);
    for (const Case& c : cases) {
      std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
      record->PutBLOB(0, std::make_unique<ZdBlob>(c.blob.data(), c.blob.size()));
      EXPECT_EQ(FieldBytes(*record, 0), c.field) << testing::PrintToString(c.blob);
      file->DataAppend(*record);
    }
  }

  // Every record stays one line of the slot length.
  const std::string raw = ReadFile(txd);
  const size_t count = sizeof cases / sizeof cases[0];
  // Five records of 22 bytes make 110. A mismatch stops the test here, because the slices below
  // would otherwise run past the end of the text.
  ASSERT_EQ(raw.size(), count * 22);
  // Cipher text may hold any byte but CR and LF; plain text holds no NUL either.
  const std::string breaking(password == nullptr ? std::string("\r\n\0", 3) : "\r\n");
  for (size_t line = 0; line < count; ++line) {
    const std::string body = raw.substr(line * 22, 20);
    EXPECT_EQ(body.find_first_of(breaking), std::string::npos) << line;
    EXPECT_EQ(raw.substr(line * 22 + 20, 2), "\r\n") << line;
  }
  // A protected file seals these blobs like any other.
  if (password != nullptr) {
    EXPECT_EQ(ReadFile(Path("notes.zdb")).find("first line"), std::string::npos);
  }

  auto file = Open(txd, ZdIO::kRead, password);
  ASSERT_EQ(file->GetNumRecords(), count);
  for (size_t i = 0; i < count; ++i) {
    file->GotoRecord(static_cast<uint32_t>(i + 1));
    ZdBlob blob;
    file->GetCurrentRecord()->GetBLOB(0, blob);
    // The bytes shown as blanks in the preview must come back unchanged, so the blob is taken from
    // the blob file whenever the index is not 0. Comparing by size as well as content covers the
    // blob that is a single NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()),
              cases[i].blob)
        << i;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndProtected, TXDBlobLineBreakTest,
                         ::testing::Values(nullptr, "pw"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // A null pointer cannot be made into a std::string, so the name is
                           // picked by a test for null and the parameter itself is not printed.
                           return std::string(info.param == nullptr ? "Plain" : "Protected");
                         });

// --- changing a file --------------------------------------------------------------

TEST_F(TXDFileTest, CreateAppendInsertDeleteModifyOnDisk) {
  const std::string zds = Path("new.zds");
  const std::string txd = Path("new.txd");
  {
    TXDFile maker;
    ZdFieldArray fields;
    auto name = std::make_unique<ZdField>();
    name->SetName("Name");
    name->SetInfo(0, 'A', 6, 0, -1);
    auto age = std::make_unique<ZdField>();
    age->SetName("Age");
    age->SetInfo(1, 'I', 3, 0, -1);
    // Age follows the six bytes of Name. With its length of 3 the record ends at byte 9, which is
    // the RecordLength expected in the structure file; the line end is not counted there.
    age->SetByteOffset(6);
    fields.Add(std::move(name));
    fields.Add(std::move(age));
    maker.Create(txd.c_str(), fields);
    EXPECT_EQ(ReadFile(txd), "");
    const std::string structure = ReadFile(zds);
    EXPECT_NE(structure.find("NumberOfFields=2\r\n"), std::string::npos) << structure;
    EXPECT_NE(structure.find("RecordLength=9\r\n"), std::string::npos) << structure;
    // Both files exist at this point and the message names the header, so that file is checked
    // first. Deleting it below is what brings the check of the data file into view.
    EXPECT_EQ(ZD_MESSAGE_OF(maker.Create(txd.c_str(), fields)),
              "Header file \"" + zds + "\" already exists");
    ZdIOInterface::Delete(zds.c_str());
    EXPECT_EQ(ZD_MESSAGE_OF(maker.Create(txd.c_str(), fields)),
              "Data file \"" + txd + "\" already exists");
    // Both checks have to come before any writing. A header written first would stay behind
    // without belonging to the data file that blocked the call.
    EXPECT_FALSE(ZdIOInterface::GetFileExists(zds.c_str()));  // nothing written
    ZdIOInterface::Delete(txd.c_str());
    maker.Create(txd.c_str(), fields);
  }

  auto file = Open(txd);
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  // One record object serves all the writes, and Clear keeps values of the previous person from
  // showing through. The Data calls store the content at the time of the call, so the object can
  // be filled again right after.
  auto put = [&](const char* name, int32_t age) {
    record->Clear();
    record->PutAlpha(0, name);
    record->PutLong(1, age);
  };
  put("Ann", 30);
  EXPECT_EQ(file->DataAppend(*record), 1u);
  put("Bob", 4);
  EXPECT_EQ(file->DataAppend(*record), 2u);
  EXPECT_EQ(ReadFile(txd), "Ann   30 \r\nBob   4  \r\n");

  put("Cy", 100);
  // Inserting at 1 pushes the existing records back by one slot, and the return value is the
  // number the new record got.
  EXPECT_EQ(file->DataInsert(1, *record), 1u);
  EXPECT_EQ(ReadFile(txd), "Cy    100\r\nAnn   30 \r\nBob   4  \r\n");
  put("Dee", 5);
  EXPECT_EQ(file->DataInsert(4, *record), 4u);  // one past the end appends
  EXPECT_EQ(file->GetNumRecords(), 4u);

  std::unique_ptr<ZdFileRecord> removed = file->GetNewRecord();
  // The deleted record is handed back through the second argument, so it must have been read
  // before the later ones moved over it. Passing null, as further down, means that the caller does
  // not want it.
  file->DataDelete(2, removed.get());
  char name[8];
  removed->GetAlpha(0, name, sizeof name, true);
  EXPECT_STREQ(name, "Ann");
  EXPECT_EQ(ReadFile(txd), "Cy    100\r\nBob   4  \r\nDee   5  \r\n");

  put("Eve", 7);
  // Replaces the slot in place: the file keeps its length and the neighbours their numbers.
  EXPECT_EQ(file->DataModify(2, *record), 2u);
  EXPECT_EQ(ReadFile(txd), "Cy    100\r\nEve   7  \r\nDee   5  \r\n");

  // No record follows the last one, so deleting it comes down to shortening the file. The old
  // number 3 is then out of range, which the next check confirms.
  file->DataDelete(3, nullptr);
  EXPECT_EQ(ReadFile(txd), "Cy    100\r\nEve   7  \r\n");
  EXPECT_EQ(ZD_MESSAGE_OF(file->GotoRecord(3)), "Record 3 is not in the file; it has 2 records");

  file->Empty();
  EXPECT_EQ(ReadFile(txd), "");
  EXPECT_EQ(file->GetNumRecords(), 0u);
}

// The file has 42 bytes, but the third record belongs at byte 44, after two full slots. The two
// missing bytes of line end are supplied first; without them Brown would follow straight after
// record 2 and shift every later read by two.
TEST_F(TXDFileTest, AppendingAfterALastRecordWithoutTerminatorCompletesIt) {
  const std::string path = WriteTxd("cut", PeopleStructure(), PeopleData("\r\n").substr(0, 42));
  auto file = Open(path);
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  record->PutAlpha(0, "Brown");
  EXPECT_EQ(file->DataAppend(*record), 3u);
  EXPECT_EQ(ReadFile(path), PeopleData("\r\n") + "Brown               \r\n");
}

// An append takes the line end found on opening, not CR LF by default, since mixed line ends would
// break the fixed slot length. Writing the structure anew must keep that choice too, so the
// reopened file still has slots of 20 + 1 bytes.
TEST_F(TXDFileTest, SingleCharacterTerminatorsStayAsTheyAre) {
  const std::string path = WriteTxd("lf", PeopleStructure(), PeopleData("\n"));
  auto file = Open(path);
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  record->PutAlpha(0, "Brown");
  file->DataAppend(*record);
  EXPECT_EQ(ReadFile(path), PeopleData("\n") + "Brown               \n");
  file->WriteStructure();
  auto again = Open(path, ZdIO::kRead);
  EXPECT_EQ(again->GetSlotLength(), 21);
  EXPECT_EQ(again->GetNumRecords(), 3u);
}

// The data is replaced without the open object, which goes on with its old count until Refresh.
// Then 66 bytes over slots of 22 give three records, and the selection grows along with the count.
TEST_F(TXDFileTest, RefreshCountsRecordsWrittenBehindTheFilesBack) {
  const std::string path = WriteTxd("grow", PeopleStructure(), PeopleData("\r\n"));
  auto file = Open(path, ZdIO::kRead);
  WriteFile(path, PeopleData("\r\n", 3));
  file->Refresh();
  EXPECT_EQ(file->GetNumRecords(), 3u);
  EXPECT_EQ(file->GetSelection().GetSize(), 3u);
}

// Locks of one kind are counted. Unlock returns false while another is still held, here on going
// from 2 to 1, and true once none is left. Releasing with nothing held also returns true and must
// not take the count below zero.
TEST_F(TXDFileTest, LockCountsFollowTheDataFile) {
  auto file = Open(WriteTxd("lock", PeopleStructure(), PeopleData("\r\n")));
  file->Lock(ZdFile::kWriteLock);
  file->Lock(ZdFile::kWriteLock);
  EXPECT_EQ(file->GetWriteLockCount(), 2);
  EXPECT_FALSE(file->Unlock(ZdFile::kWriteLock));
  EXPECT_TRUE(file->Unlock(ZdFile::kWriteLock));
  EXPECT_TRUE(file->TryLock(0));
  EXPECT_EQ(file->GetSharedLockCount(), 1);
  EXPECT_TRUE(file->Unlock(0));
  EXPECT_EQ(file->GetSharedLockCount(), 0);
  EXPECT_TRUE(file->Unlock(0));  // nothing held
}

TEST_F(TXDFileTest, PackFieldsAndTheOriginalRecordLength) {
  auto file = Open(WriteTxd("pack", PeopleStructure("NumberOfFields=4\r\n"), PeopleData("\r\n")));
  EXPECT_EQ(file->GetFieldCount(), 4);
  ZdFieldArray& fields = file->GetFields();
  fields[0]->SetLength(3);
  file->PackFields(fields);
  // Packing puts each field right behind the one before. With lengths 3, 5, 1 and 4 the offsets
  // are 0, 3, 3 + 5 = 8 and 8 + 1 = 9, and the record ends at 9 + 4 = 13.
  const uint16_t expected[] = {0, 3, 8, 9};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(fields[i]->GetByteOffset(), expected[i]) << i;
  EXPECT_EQ(TXDFile::CalculateRecordLength(fields), 13);
  // The length goes back to the 20 bytes read from the structure file, despite the shorter first
  // field. No line end is added here, unlike the slot length of 22 after opening.
  file->SetRecordLengthToOriginal();
  EXPECT_EQ(file->GetSlotLength(), 20);
}

TEST_F(TXDFileTest, RenameMovesDataAndStructure) {
  auto file = Open(WriteTxd("old", PeopleStructure(), PeopleData("\r\n")));
  // Rename works on paths and not on the open file, so the object lets go of its files first.
  // Reopening under the new name succeeds only if the structure file moved as well.
  file->Close();
  file->Rename(Path("old.txd").c_str(), Path("new.txd").c_str(), nullptr);
  auto again = Open(Path("new.txd"), ZdIO::kRead);
  EXPECT_EQ(again->GetNumRecords(), 2u);
}

// --- passwords -------------------------------------------------------------------

TEST_F(TXDFileTest, PasswordProtectedFileIsUnreadableWithoutThePassword) {
  const std::string txd = WriteTxd("secret", PeopleStructure(), PeopleData("\r\n"));
  const std::string plain = ReadFile(txd);
  {
    auto file = Open(txd);
    file->SetPassword("", "s3cret");  // encrypts the records, records the hash
  }
  const std::string cipher = ReadFile(txd);
  // Encryption keeps each record's length, so record positions are the same with and without a
  // password. The line ends at bytes 20 and 42 stay readable, and the first record's cipher text
  // must itself be free of CR and LF.
  ASSERT_EQ(cipher.size(), plain.size());
  EXPECT_EQ(cipher.find("Smith"), std::string::npos);
  EXPECT_EQ(cipher.find("Jones"), std::string::npos);
  EXPECT_EQ(cipher.substr(20, 2), "\r\n");
  EXPECT_EQ(cipher.substr(42, 2), "\r\n");
  EXPECT_EQ(cipher.find_first_of("\r\n"), 20u);
  const std::string structure = ReadFile(Path("secret.zds"));
  EXPECT_NE(structure.find("Password="), std::string::npos);
  EXPECT_EQ(structure.find("s3cret"), std::string::npos);

  // No password, an empty one and one with the wrong case all get the same message. The cast is
  // needed because a bare nullptr has a type of its own and the list would have no common element
  // type.
  for (const char* wrong : {static_cast<const char*>(nullptr), "", "S3cret"}) {
    TXDFile file;
    EXPECT_EQ(ZD_MESSAGE_OF(file.Open(txd.c_str(), ZdIO::kRead, wrong)), "Invalid password");
  }

  {
    auto file = Open(txd, testutil::kReadWriteMode, "s3cret");
    file->GotoRecord(2);
    char name[16];
    file->GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
    EXPECT_STREQ(name, "Jones");
    std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
    record->PutAlpha(0, "Brown");
    // Appending through a file opened with the password encrypts the new record on the way out,
    // with no further call. The raw search below would find the name otherwise.
    file->DataAppend(*record);
  }
  EXPECT_EQ(ReadFile(txd).find("Brown"), std::string::npos);
  {
    TXDFile file(txd.c_str(), testutil::kReadWriteMode, "s3cret");
    file.GotoRecord(3);
    char name[16];
    file.GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
    EXPECT_STREQ(name, "Brown");
    // Removing the password decrypts everything, including the record that was added under
    // protection and never stood in the file as plain text before.
    file.SetPassword("s3cret", "");  // back to plain text
  }
  EXPECT_EQ(ReadFile(txd), plain + "Brown               \r\n");
  auto open = Open(txd, ZdIO::kRead);
  EXPECT_EQ(open->GetNumRecords(), 3u);
}

TEST_F(TXDFileTest, StoredPasswordAskingForTooMuchWorkIsRefusedUnverified) {
  // The hash of a real password with its passes raised to 2^32 - 1: verifying
  // it would run for hours.
  std::string hash = ZdHashPassword("s3cret");
  // Steps over the three characters of ",t=" to the first digit. The number then reaches to the
  // next comma, so it is replaced whatever its length.
  const size_t passes = hash.find(",t=") + 3;
  hash.replace(passes, hash.find(',', passes) - passes, "4294967295");
  std::string hex;
  // The structure file stores the hash as hex digits, high half first: a comma, 0x2C, becomes
  // "2C". Taking the characters as unsigned keeps the shifted value between 0 and 15, so it is a
  // valid index.
  for (unsigned char c : hash) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  const std::string txd =
      WriteTxd("crafted", PeopleStructure("Password=" + hex + "\r\n"), PeopleData("\r\n"));
  // Without a password there is nothing to verify.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    TXDFile file;
    EXPECT_EQ(ZD_MESSAGE_OF(file.Open(txd.c_str(), ZdIO::kRead, none)), "Invalid password");
  }
  TXDFile file;
  // The cost is read from the stored text and compared with the limits before any hashing starts.
  // The values for m and p come from ZdHashPassword, so this text must be adapted if its default
  // costs change.
  EXPECT_EQ(ZD_MESSAGE_OF(file.Open(txd.c_str(), ZdIO::kRead, "s3cret")),
            "The password hash in " + Path("crafted.zds") +
                " asks for more work than allowed (t=4294967295, m=65536 KiB, p=1; at most "
                "t=8, m=262144 KiB, p=4)");
  // The module named here is ZdFile, not TXDFile as in the refusals while reading the records.
  EXPECT_THROW_MODULE(file.Open(txd.c_str(), ZdIO::kRead, "s3cret"), ZdFileException, "ZdFile");
}

// The file is open for reading, so the new password cannot be written. The object must then go on
// without one: had it kept the new password, it would treat the plain records as encrypted.
TEST_F(TXDFileTest, PasswordChangeThatCannotBeStoredKeepsTheOldOne) {
  const std::string txd = WriteTxd("ro", PeopleStructure(), PeopleData("\r\n"));
  auto file = Open(txd, ZdIO::kRead);
  EXPECT_EQ(ZD_MESSAGE_OF(file->SetPassword("", "new")), "Attempt to write to a read-only file");
  EXPECT_FALSE(file->GetHasPassword());
  EXPECT_EQ(ReadFile(txd), PeopleData("\r\n"));
  EXPECT_EQ(ReadFile(Path("ro.zds")), PeopleStructure());
}

TEST_F(TXDFileTest, PasswordChangeStoppedByALaterRecordChangesNoRecord) {
  // Only the first record's line end is checked on opening, so a later
  // record may hold a return; encrypting stops there, before any write.
  std::string data = PeopleData("\r\n", 3);
  // Byte 48 is the fifth byte of the third record. The two records before it can be encrypted, so
  // the unchanged file below proves that all of them are prepared before the first is written.
  data[2 * 22 + 4] = '\n';
  const std::string txd = WriteTxd("late", PeopleStructure(), data);
  auto file = Open(txd);
  EXPECT_EQ(ZD_MESSAGE_OF(file->SetPassword("", "new")),
            "Record holds a return character and can not be encrypted");
  EXPECT_FALSE(file->GetHasPassword());
  file->Close();
  EXPECT_EQ(ReadFile(txd), data);
  EXPECT_EQ(ReadFile(Path("late.zds")), PeopleStructure());
}

TEST_F(TXDFileTest, CreatedWithAPasswordStaysEncrypted) {
  WriteFile(Path("layout.zds"), PeopleStructure());
  WriteFile(Path("layout.txd"), "");
  const std::string txd = Path("made.txd");
  {
    // Opened just for its field list; the empty data file is there because opening needs the pair.
    TXDFile layout(Path("layout.txd").c_str(), ZdIO::kRead);
    // With no path nothing is opened, and the object merely holds the password. Create then
    // records it in the new structure file.
    TXDFile maker(nullptr, ZdIO::kRead, "pw");
    maker.Create(txd.c_str(), layout.GetFields());
  }
  // The file has no records yet, so the refusal comes from the password stored in the structure
  // and not from failing to decrypt something.
  EXPECT_EQ(ZD_MESSAGE_OF(Open(txd, ZdIO::kRead)), "Invalid password");
  {
    auto file = Open(txd, testutil::kReadWriteMode, "pw");
    std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
    record->PutAlpha(0, "Hidden");
    file->DataAppend(*record);
  }
  {
    TXDFile file;
    // On a closed object there is nothing to convert, so the password is just remembered. Open is
    // called without one and falls back on it.
    file.SetPassword("", "pw");  // set beforehand, used by Open
    file.Open(txd.c_str(), ZdIO::kRead);
    EXPECT_EQ(file.GetNumRecords(), 1u);
  }
  EXPECT_EQ(ReadFile(txd).size(), 22u);
  EXPECT_EQ(ReadFile(txd).find("Hidden"), std::string::npos);
  auto file = Open(txd, ZdIO::kRead, "pw");
  char name[16];
  file->GetCurrentRecord()->GetAlpha(0, name, sizeof name, true);
  EXPECT_STREQ(name, "Hidden");
}

// --- blobs of protected files ------------------------------------------------------

class TXDBlobPasswordTest : public TXDFileTest {
 protected:
  // One blob field of 20 bytes: a blob of 12 bytes or more goes to the blob file.
  std::string WriteNotes() {
    return WriteTxd("notes",
                    "[FileInfo]\r\nRecordLength=20\r\n"
                    "[Field1]\r\nFieldName=Note\r\nType=B\r\nLength=20\r\nByteOffset=0\r\n",
                    "");
  }
  // The caller passes the open file, so the same helper adds plain or sealed blobs depending on
  // the password that file was opened with.
  static void AppendNote(TXDFile& file, const std::string& text) {
    std::unique_ptr<ZdFileRecord> record = file.GetNewRecord();
    record->PutBLOB(0, std::make_unique<ZdBlob>(text.data(), text.size()));
    file.DataAppend(*record);
  }
  // Opens the files afresh for each note, so the result depends on what is stored on disk and on
  // the password given, not on the object that wrote it.
  std::string NoteOf(const std::string& txd, uint32_t number, const char* password) {
    auto file = Open(txd, ZdIO::kRead, password);
    file->GotoRecord(number);
    ZdBlob blob;
    file->GetCurrentRecord()->GetBLOB(0, blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
  }

  // Both notes contain "secret", so a single search of the blob file shows whether either is
  // readable. At 33 and 32 bytes they are too long to stay inside the record.
  const std::string first_ = "first note, diagnosis kept secret";
  const std::string second_ = "second note, history kept secret";
};

TEST_F(TXDBlobPasswordTest, BlobsOfAProtectedFileAreSealed) {
  const std::string txd = WriteNotes();
  {
    auto file = Open(txd);
    file->SetPassword("", "pw");
    AppendNote(*file, first_);
  }
  const std::string raw = ReadFile(Path("notes.zdb"));
  // A stored blob is a four-byte length, the text, and a fixed surplus for the encryption, so the
  // text is sealed without changing its own length.
  EXPECT_EQ(raw.size(), 4 + first_.size() + ZdBlobCipher::kOverhead);
  EXPECT_EQ(raw.find("diagnosis"), std::string::npos);
  EXPECT_EQ(raw.find("first note"), std::string::npos);
  // The record carries a preview of the blob, which would give away the start of the note if the
  // records were not encrypted too.
  EXPECT_EQ(ReadFile(txd).find("first note"), std::string::npos);

  EXPECT_EQ(NoteOf(txd, 1, "pw"), first_);
  TXDFile wrong;
  EXPECT_EQ(ZD_MESSAGE_OF(wrong.Open(txd.c_str(), ZdIO::kRead, "pW")), "Invalid password");

  std::string changed = raw;
  // A single changed bit must be noticed and reported, not returned as altered text. The password
  // itself is right and the file opens; the error comes from the blob.
  changed[raw.size() / 2] = static_cast<char>(changed[raw.size() / 2] ^ 0x20);
  WriteFile(Path("notes.zdb"), changed);
  EXPECT_EQ(ZD_MESSAGE_OF(NoteOf(txd, 1, "pw")),
            "Blob 1 in \"" + Path("notes.zdb") +
                "\" can not be decrypted (wrong password or damaged file)");
}

TEST_F(TXDBlobPasswordTest, PasswordAddedChangedAndRemovedKeepsBlobsReadable) {
  const std::string txd = WriteNotes();
  {
    auto file = Open(txd);
    AppendNote(*file, first_);
    AppendNote(*file, second_);
  }
  const std::string plain_txd = ReadFile(txd);
  // The four bytes are the length 33, 0x21, with the low byte first. The count of 4 is passed
  // because three of them are NUL and would otherwise end the string.
  const std::string plain_zdb = ReadFile(Path("notes.zdb"));
  // A file without a password keeps its blobs as they always were.
  EXPECT_EQ(plain_zdb.substr(0, 4 + first_.size()), std::string("\x21\0\0\0", 4) + first_);

  // The temporary file object ends with this statement, so the files are closed before the next
  // line reads them.
  Open(txd)->SetPassword("", "pw");
  EXPECT_EQ(ReadFile(Path("notes.zdb")).find("secret"), std::string::npos);
  EXPECT_EQ(NoteOf(txd, 1, "pw"), first_);
  EXPECT_EQ(NoteOf(txd, 2, "pw"), second_);

  Open(txd, testutil::kReadWriteMode, "pw")->SetPassword("pw", "new");
  EXPECT_EQ(NoteOf(txd, 2, "new"), second_);
  {
    auto file = Open(txd, testutil::kReadWriteMode, "new");
    AppendNote(*file, "third note, added under the new password");
    // The opener that removes the password has just added a note under it, so the conversion must
    // also take in blobs written since opening.
    file->SetPassword("new", "");
  }
  EXPECT_EQ(NoteOf(txd, 3, nullptr), "third note, added under the new password");
  // The third note comes after the first two, so only the front part can match. Equal bytes there
  // mean that a round through two passwords restores the blobs exactly, with their numbers
  // unchanged.
  EXPECT_EQ(ReadFile(Path("notes.zdb")).substr(0, plain_zdb.size()), plain_zdb);
  EXPECT_EQ(ReadFile(txd).substr(0, plain_txd.size()), plain_txd);
}

TEST_F(TXDBlobPasswordTest, PasswordChangeStoppedByADamagedBlobChangesNothing) {
  const std::string txd = WriteNotes();
  {
    auto file = Open(txd);
    file->SetPassword("", "pw");
    AppendNote(*file, first_);
    AppendNote(*file, second_);
  }
  std::string zdb = ReadFile(Path("notes.zdb"));
  // The first blob is intact and can be converted, so the failure comes partway through. All blobs
  // must be decrypted successfully before any file is replaced.
  zdb.back() = static_cast<char>(zdb.back() ^ 1);  // the second blob's tag
  WriteFile(Path("notes.zdb"), zdb);
  const std::string records = ReadFile(txd);
  const std::string structure = ReadFile(Path("notes.zds"));

  auto file = Open(txd, testutil::kReadWriteMode, "pw");
  // Just part of the message is compared; the full text names the blob and the path.
  EXPECT_NE(ZD_MESSAGE_OF(file->SetPassword("pw", "new")).find("can not be decrypted"),
            std::string::npos);
  file->Close();
  EXPECT_EQ(ReadFile(txd), records);
  EXPECT_EQ(ReadFile(Path("notes.zdb")), zdb);
  EXPECT_EQ(ReadFile(Path("notes.zds")), structure);
  // The old password still opens the file and the undamaged blob, so records, blobs and stored
  // hash still belong together.
  EXPECT_EQ(NoteOf(txd, 1, "pw"), first_);
}

}  // namespace
