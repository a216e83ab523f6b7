// Records: the text-to-value conversion rules with their messages, blank
// values and how they read, formats and filters on the way in and out,
// whole-record get and put, copying between records, name lookup and the raw
// image through streams.
#include "zd/db/ZdFileRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tests/zd/db/MemoryRecord.h"
#include "zd/db/ZdConvertValue.h"
#include "zd/ZdException.h"
#include "zd/db/ZdFilter.h"
#include "zd/db/ZdFormat.h"
#include "zd/db/ZdLibrary.h"
#include "tests/testutil.h"

namespace {

using testutil::MakeFields;
using testutil::MemoryRecord;
using testutil::MemoryStream;

// A fresh library startup and shutdown surround each test here, so a test that puts something into
// global state, such as the format library, does it after startup. Reading back goes through Get,
// which uses the record's text path and not the typed getters, so conversions and filters take
// part.
class ZdFileRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ZdLibraryStartup(); }
  void TearDown() override { ZdLibraryShutdown(); }

  // The text field 0 of `record` reads as.
  static std::string Get(const ZdFileRecord& record, size_t index = 0, bool apply_format = true) {
    // The longest text read back in these tests is a timestamp of 17 characters, which leaves
    // ample room for the terminator. The size is passed on because ZdFieldGet cannot know it from
    // the pointer.
    char buffer[64];
    record.ZdFieldGet(index, buffer, sizeof(buffer), apply_format);
    return buffer;
  }
};

// Runs a table of texts through FieldPut on a one-field record. Blanks and one sign may come
// before a number, but nothing may follow it, so "42 " fails where "  42" passes. Two kinds of
// refusal are kept apart: text of the wrong form is "not a valid" value, while well-formed text
// out of range "does not fit". A minus sign for an unsigned type counts as wrong form, so "-5" for
// 'U' is not a range error.
TEST_F(ZdFileRecordTest, ConversionRulesAcceptAndRejectTexts) {
  struct Row {
    char type;
    const char* text;
    const char* error;  // null: accepted
    double value;       // the stored value when accepted
  };
  // The limits come from the widths: 2147483647 fits a 32-bit signed value and 2147483648 does
  // not, 65535 and 65536 do the same for 'U', and 4294967295 and 4294967296 for 'W'. The lowest
  // short tried is -32767, since -32768 is the binary form of a blank short. A lone "-" has no
  // digits and gives 0. For 'L' an unknown word such as "x" is not an error but reads as false.
  const Row rows[] = {
      {'I', "  42", nullptr, 42},
      {'I', "\t\r\n-12", nullptr, -12},
      {'I', "+7", nullptr, 7},
      {'I', "-", nullptr, 0},
      {'I', "2147483647", nullptr, 2147483647.0},
      {'I', "42 ", "\"42 \" is not a valid long", 0},
      {'I', "4x", "\"4x\" is not a valid long", 0},
      {'I', "2147483648", "\"2147483648\" does not fit in a long", 0},
      {'S', "-32767", nullptr, -32767},
      {'S', "70000", "\"70000\" does not fit in a short", 0},
      {'S', "1.5", "\"1.5\" is not a valid short", 0},
      {'U', " 65535", nullptr, 65535},
      {'U', "-5", "\"-5\" is not a valid unsigned short", 0},
      {'U', "65536", "\"65536\" does not fit in an unsigned short", 0},
      {'W', "+4294967295", nullptr, 4294967295.0},
      {'W', "4294967296", "\"4294967296\" does not fit in an unsigned long", 0},
      {'W', "-1", "\"-1\" is not a valid unsigned long", 0},
      {'N', "3.25", nullptr, 3.25},
      {'N', "  -1e3", nullptr, -1000},
      {'$', "12.5", nullptr, 12.5},
      {'N', "2.5 ", "\"2.5 \" is not a valid double", 0},
      {'N', "abc", "\"abc\" is not a valid double", 0},
      {'L', "yes", nullptr, 1},
      {'L', "t", nullptr, 1},
      {'L', "1", nullptr, 1},
      {'L', " TRUE", nullptr, 1},
      {'L', "no", nullptr, 0},
      {'L', "0", nullptr, 0},
      {'L', "x", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(1, row.type) + " \"" + row.text + "\"");
    // The record is given a plain pointer to the fields, so the array has to be declared first and
    // outlive it. The same order is kept throughout these tests.
    auto fields = MakeFields(std::string(1, row.type));
    MemoryRecord record(fields.get());
    try {
      record.FieldPut(0, row.text, kZdPutPlain);
      // Reached when FieldPut did not throw, so a row that expects an error fails here. Being an
      // ASSERT, it leaves the test function and the remaining rows do not run.
      ASSERT_EQ(row.error, nullptr) << "accepted";
      const MemoryRecord::Value& value = record.value(0);
      EXPECT_FALSE(value.blank);
      // MemoryRecord keeps floating-point letters in number and the others of this table in
      // integer. Comparing the integers as double loses nothing, because a double holds each
      // 32-bit value exactly.
      if (row.type == 'N' || row.type == '$') {
        EXPECT_EQ(value.number, row.value);
      } else {
        EXPECT_EQ(static_cast<double>(value.integer), row.value);
      }
    } catch (const ZdMalformedDataException& e) {
      ASSERT_NE(row.error, nullptr) << e.GetErrorMessage();
      EXPECT_STREQ(e.GetErrorMessage(), row.error);
      EXPECT_STREQ(e.GetModuleName(), "ZdConvertValue()");
      EXPECT_EQ(e.GetTypeLetter(), row.type);
      EXPECT_EQ(e.GetOffendingText(), row.text);
      // The path is built up by the callers as the error passes through them, so the record's
      // method appears there although the module name is that of the converter.
      EXPECT_NE(std::string(e.GetCallPath()).find("FieldPut()"), std::string::npos);
      // The conversion comes before the store. A refused text therefore leaves the new record's
      // field as blank as it was.
      EXPECT_TRUE(record.value(0).blank);
    }
  }
}

// Calls the converters directly with the second argument false, which turns the skipping of
// leading blanks into an error. FieldPut accepts such blanks, as the table above shows with "
// 42".
TEST(ZdConvertValueTest, LeadingBlanksCanBeRefused) {
  EXPECT_THROW_MODULE(ZdConvertDouble(" 1", false, 'N'), ZdMalformedDataException,
                      "ZdConvertValue()");
  EXPECT_THROW_MODULE(ZdConvertLong(" 1", false, 'I'), ZdMalformedDataException,
                      "ZdConvertValue()");
  EXPECT_THROW_MODULE(ZdConvertUnsignedShort(" 1", false, 'U'), ZdMalformedDataException,
                      "ZdConvertValue()");
  // Written out as a try block because message and module name are both compared. The module name
  // has no parentheses here, unlike the one checked in the three calls above, so code that matches
  // on it must allow for both spellings.
  try {
    ZdConvertBoolean("\tyes", false, 'L');
    ADD_FAILURE() << "accepted";
  } catch (const ZdMalformedDataException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "No preceding whitespace permitted in \"\tyes\"");
    EXPECT_STREQ(e.GetModuleName(), "ZdConvertValue");
  }
  EXPECT_TRUE(ZdConvertBoolean("yes", false, 'L'));
  // Called directly, the converter turns empty text into 0. The distinction between empty and zero
  // is made earlier, in FieldPut, which stores a blank for empty text.
  EXPECT_EQ(ZdConvertLong("", true, 'I'), 0);
  EXPECT_EQ(ZdConvertShort("+", true, 'S'), 0);
}

// Neither a filter nor a format is set on the field, so empty text has to be settled before a mode
// would look for one. The loop counts through the mode constants as integers and depends on their
// being consecutive.
TEST_F(ZdFileRecordTest, EmptyTextStoresABlankInEveryMode) {
  auto fields = MakeFields("I");
  MemoryRecord record(fields.get());
  for (int mode = kZdPutPlain; mode <= kZdPutFormatOption; ++mode) {
    record.PutLong(0, 5);
    record.FieldPut(0, "", mode);
    EXPECT_TRUE(record.value(0).blank) << mode;
    // The value 5 is stored again before the null text, because the field is already blank from
    // the empty one and the second check would otherwise prove nothing.
    record.PutLong(0, 5);
    record.FieldPut(0, nullptr, mode);
    EXPECT_TRUE(record.value(0).blank) << mode;
  }
}

// Binary forms have no separate blank flag, so a blank is told by a reserved value: -1e30 for 'N',
// INT32_MIN for 'I' and -32768 for 'S'. The unsigned types and 'L' use 0, which cannot be told
// from a real 0 or false. Code that reads binary fields depends on these values.
TEST_F(ZdFileRecordTest, BlankFieldsGiveTheirBlankBinaryForms) {
  auto fields = MakeFields("NISUWLTA@D");
  MemoryRecord record(fields.get());
  char buffer[32];
  record.GetField(0, buffer, sizeof(buffer));
  double number;
  // The buffer is a char array with no alignment promised for a double, so the bytes are copied
  // out instead of being read through a cast pointer.
  std::memcpy(&number, buffer, sizeof(number));
  EXPECT_EQ(number, -1e30);
  record.GetField(1, buffer, sizeof(buffer));
  int32_t long_value;
  std::memcpy(&long_value, buffer, sizeof(long_value));
  EXPECT_EQ(long_value, INT32_MIN);
  record.GetField(2, buffer, sizeof(buffer));
  int16_t short_value;
  std::memcpy(&short_value, buffer, sizeof(short_value));
  EXPECT_EQ(short_value, -32768);
  record.GetField(3, buffer, sizeof(buffer));
  uint16_t ushort_value;
  std::memcpy(&ushort_value, buffer, sizeof(ushort_value));
  EXPECT_EQ(ushort_value, 0);
  record.GetField(4, buffer, sizeof(buffer));
  uint32_t ulong_value;
  std::memcpy(&ulong_value, buffer, sizeof(ulong_value));
  EXPECT_EQ(ulong_value, 0u);
  record.GetField(5, buffer, sizeof(buffer));
  EXPECT_EQ(buffer[0], 0);
  record.GetField(6, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "000000000");
  // Filling the buffer first makes sure that the terminator found afterwards was written by
  // GetField and is not a leftover of an earlier field.
  std::memset(buffer, 'x', sizeof(buffer));
  record.GetField(7, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
  record.GetField(8, buffer, sizeof(buffer));
  // A timestamp is two strings in a row: eight date digits and a terminator, then nine time digits
  // and a terminator, 8 + 1 + 9 + 1 = 19 bytes. A string comparison would stop at the first
  // terminator, so the length is given.
  EXPECT_EQ(std::string(buffer, 19), std::string("00000000") + '\0' + "000000000" + '\0');
  record.GetField(9, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
}

// A blank reads as empty text until a field's option asks for a filter. In that case the blank's
// binary form goes on to the plain text rules, and the outcome depends on the type.
TEST_F(ZdFileRecordTest, BlankFieldsReadAsTextDependOnTheFormatOption) {
  auto fields = MakeFields("LNIT@");
  MemoryRecord record(fields.get());
  for (size_t i = 0; i < fields->GetCount(); ++i) EXPECT_EQ(Get(record, i), "") << i;
  // With a filter option but no filter the plain text is used even for blanks.
  (*fields)[0]->SetFormatOption(kZdFormatOptionFilter);
  (*fields)[1]->SetFormatOption(kZdFormatOptionFilter);
  (*fields)[2]->SetFormatOption(kZdFormatOptionFormat);
  // The blank form of 'L' is 0, and the plain text of 0 is "False". The number field below stays
  // empty on the same route, because -1e30 is itself written as empty text.
  EXPECT_EQ(Get(record, 0), "False");
  EXPECT_EQ(Get(record, 1), "");
  EXPECT_EQ(Get(record, 2), "");
  // With apply_format off the field's option is not consulted, and the blank reads as empty again.
  EXPECT_EQ(Get(record, 0, false), "");
}

// Values are stored through the typed setters and read back by the plain text rules. A number is
// shown with two decimals, so 3.14159 becomes 3.14, and a time comes out as nine digits with no
// separators. Trailing blanks of an 'A' field are dropped while leading ones stay.
TEST_F(ZdFileRecordTest, ValuesReadBackAsText) {
  auto fields = MakeFields("INWWSULLTA@");
  MemoryRecord record(fields.get());
  record.PutLong(0, 42);
  record.PutNumber(1, 3.14159);
  record.PutUnsignedLong(2, 3000000000u);
  // Zero is the blank form of 'W', so it reads back as empty text and not as "0".
  record.PutUnsignedLong(3, 0);
  record.PutShort(4, -7);
  record.PutUnsignedShort(5, 65535);
  record.PutBoolean(6, true);
  record.PutBoolean(7, false);
  record.PutTime(8, ZdTime::Parse("12:30:05.250"));
  record.PutAlpha(9, "  padded  ");
  record.PutTimestamp(10, ZdTimestamp::FromText("19991231235959999"));
  const char* expected[] = {
      "42",        "3.14",     "3000000000",       "", "-7", "65535", "True", "False",
      "123005250", "  padded", "19991231235959999"};
  for (size_t i = 0; i < fields->GetCount(); ++i) EXPECT_EQ(Get(record, i), expected[i]) << i;
}

// Stores the reserved values through the ordinary setters, not with PutBlank. They read as empty
// text all the same, so these three numbers cannot be used as real data in such fields.
TEST_F(ZdFileRecordTest, BlankValuesStoredAsValuesReadAsEmptyText) {
  auto fields = MakeFields("INS");
  MemoryRecord record(fields.get());
  record.PutLong(0, INT32_MIN);
  record.PutNumber(1, -1e30);
  record.PutShort(2, -32768);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Get(record, i), "") << i;
}

// A double takes 8 bytes and the buffer has 4. Cutting a binary value would yield a wrong number,
// so GetField throws, whereas it shortens the text of a blob.
TEST_F(ZdFileRecordTest, GetFieldRefusesABufferTooSmallForTheBinaryForm) {
  auto fields = MakeFields("N");
  MemoryRecord record(fields.get());
  char buffer[4];
  EXPECT_THROW_MODULE(record.GetField(0, buffer, sizeof(buffer)), ZdException, "ZdFileRecord");
}

// The field array accepts the letter 'Q', and the refusal comes when the field is used. Reading
// and storing report it with different messages.
TEST_F(ZdFileRecordTest, UnknownLettersAreRefused) {
  auto fields = MakeFields("Q");
  MemoryRecord record(fields.get());
  char buffer[16];
  try {
    record.GetField(0, buffer, sizeof(buffer));
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Unknown field type");
  }
  try {
    record.FieldPut(0, "x", kZdPutPlain);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Invalid field type");
    EXPECT_STREQ(e.GetModuleName(), "ZdFileRecord");
  }
}

TEST_F(ZdFileRecordTest, TextFieldsStoreTheTextItself) {
  auto fields = MakeFields("ADTB@Y");
  MemoryRecord record(fields.get());
  record.FieldPut(0, "hello", kZdPutPlain);
  record.FieldPut(1, "20000229", kZdPutPlain);
  record.FieldPut(2, "08:15", kZdPutPlain);
  record.FieldPut(3, "blob bytes", kZdPutPlain);
  // A timestamp needs its full 17 digits, 8 for the date and 9 for the time. The ten-digit text
  // further down is refused for that reason.
  record.FieldPut(4, "20240101000000000", kZdPutPlain);
  record.FieldPut(5, "raw", kZdPutPlain);
  EXPECT_EQ(record.value(0).text, "hello");
  EXPECT_EQ(record.value(1).text, "20000229");
  // Times are kept as hours, minutes, seconds and milliseconds without separators. "08:15" gains
  // zeros for the parts it lacks and becomes 081500000.
  EXPECT_EQ(record.value(2).text, "081500000");
  EXPECT_EQ(record.value(3).text, "blob bytes");
  EXPECT_EQ(record.value(4).text, "20240101000000000");
  // The 'Y' field is stored at its fixed length of 10, with zero bytes after the three given. The
  // expected string is built with an explicit length, as the zero bytes would end it otherwise.
  EXPECT_EQ(record.value(5).text, std::string("raw\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(Get(record, 3), "blob bytes");

  // 1900 is divisible by 100 but not by 400, so it had no 29 February. The module name shows who
  // refuses: a date text passes through FieldPut and is checked by the record, while times and
  // timestamps are already refused when parsed.
  EXPECT_THROW_MODULE(record.FieldPut(1, "19000229", kZdPutPlain), ZdException, "MemoryRecord");
  EXPECT_THROW_MODULE(record.FieldPut(2, "25:00", kZdPutPlain), ZdMalformedDataException, "ZdTime");
  EXPECT_THROW_MODULE(record.FieldPut(4, "2024010100", kZdPutPlain), ZdMalformedDataException,
                      "ZdTime");
}

// Of the five bytes one is kept for the terminator, so eight bytes of content come back as the
// first four. The caller gets no error and has to compare lengths itself if it needs the whole
// blob.
TEST_F(ZdFileRecordTest, BlobTextIsCutToTheBufferAndTerminated) {
  auto fields = MakeFields("B");
  MemoryRecord record(fields.get());
  record.PutBLOB(0, std::make_unique<ZdBlob>("abcdefgh", 8));
  char buffer[5];
  record.GetField(0, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "abcd");
}

TEST(ZdTimeTest, DateAndTimeValidity) {
  struct Row {
    const char* text;
    bool valid;
  };
  // The rows cover the leap-year rule (2000 is a leap year as a multiple of 400, 1900 is not),
  // month 13, 31 April, year 0, a text of seven digits, and one of eight characters that are not
  // all digits.
  const Row dates[] = {{"20000229", true},  {"19000229", false}, {"20240229", true},
                       {"20231301", false}, {"00010101", true},  {"00000101", false},
                       {"2023010", false},  {"2023-1-1", false}, {"20230431", false}};
  for (const Row& row : dates) EXPECT_EQ(ZdIsValidDate(row.text), row.valid) << row.text;
  // The upper limit is 23:59:59.999. The rows beyond it have hour 24, minute 60, and eight digits
  // where nine are needed.
  const Row times[] = {{"000000000", true},
                       {"235959999", true},
                       {"240000000", false},
                       {"126000000", false},
                       {"12000000", false}};
  for (const Row& row : times) EXPECT_EQ(ZdIsValidTime(row.text), row.valid) << row.text;
  // Parse is more lenient than ZdIsValidTime: it drops blanks on both sides and accepts colons,
  // filling in absent parts with zeros. The hour still needs two digits, so "7:08" is refused, and
  // a null pointer is reported as malformed data.
  EXPECT_STREQ(ZdTime::Parse(" 123456789 ").GetText(), "123456789");
  EXPECT_STREQ(ZdTime::Parse("07:08:09").GetText(), "070809000");
  EXPECT_THROW(ZdTime::Parse("7:08"), ZdMalformedDataException);
  EXPECT_THROW(ZdTime::Parse(nullptr), ZdMalformedDataException);
}

// Shows Number values in percent and reads them back; other letters have no
// conversion.
class PercentFormat : public ZdFormat {
 public:
  // The name given to the base class is the one a field later passes to SetFormat, and 'N' is the
  // letter of the values it converts.
  PercentFormat() : ZdFormat("Percent", 'N') {}
  std::unique_ptr<ZdFormat> Clone() const override {
    return std::make_unique<PercentFormat>(*this);
  }
  // Converts in place: on entry the buffer holds the binary double, on return the text. The value
  // has to be copied out before snprintf overwrites it. A stored 0.25 becomes "25%", and -1 says
  // that this format cannot convert the type.
  int FormatField(char* buffer, int buffer_length, char type) const override {
    if (type != 'N') return -1;
    double value;
    std::memcpy(&value, buffer, sizeof(value));
    return std::snprintf(buffer, static_cast<size_t>(buffer_length), "%.0f%%", value * 100);
  }
  // The percent sign must be what remains after the number, so "25%" gives 25 / 100 = 0.25 while
  // "0.5" leaves nothing and returns -1. The buffer is written after that check, so a refusal
  // leaves it untouched for the caller's fallback.
  int UnformatField(const char* text, char* buffer, int, char type) const override {
    char* end = nullptr;
    const double value = std::strtod(text, &end) / 100;
    if (type != 'N' || std::strcmp(end, "%") != 0) return -1;
    std::memcpy(buffer, &value, sizeof(value));
    return 0;
  }
};

TEST_F(ZdFileRecordTest, FormatConvertsBothWaysAndFallsBackWhenItCannot) {
  // The library takes ownership of the format object. The field refers to it by name.
  GetGlobalFormatLib()->AddFormat(std::make_unique<PercentFormat>());
  auto fields = MakeFields("N");
  (*fields)[0]->SetFormat(kZdFormatOptionFormat, "Percent", nullptr);
  MemoryRecord record(fields.get());
  // In this mode the field's own option picks the conversion, here its format. The same mode picks
  // the filter in the next test.
  record.FieldPut(0, "25%", kZdPutFormatOption);
  EXPECT_EQ(record.value(0).number, 0.25);
  EXPECT_EQ(Get(record), "25%");
  EXPECT_EQ(Get(record, 0, false), "0.25");
  record.FieldPut(0, "0.5", kZdPutFormat);  // the format cannot read it; plain rules can
  EXPECT_EQ(record.value(0).number, 0.5);
}

// Filters translate between stored and shown values in both directions. SetFormat receives them as
// raw pointers that the test gives up, so they belong to the field afterwards. Each field gets a
// filter suited to its letter, and the last one shows a number filter on an integer field.
TEST_F(ZdFileRecordTest, FiltersConvertBothWays) {
  auto fields = MakeFields("ANDTI");
  auto strings = std::make_unique<ZdStringFilter>();
  strings->AddValue("M", "Male");
  (*fields)[0]->SetFormat(kZdFormatOptionFilter, nullptr, strings.release());
  auto numbers = std::make_unique<ZdNumberFilter>();
  numbers->SetDecimals(1);
  (*fields)[1]->SetFormat(kZdFormatOptionFilter, nullptr, numbers.release());
  (*fields)[2]->SetFormat(kZdFormatOptionFilter, nullptr, new ZdDateFilter());
  (*fields)[3]->SetFormat(kZdFormatOptionFilter, nullptr, new ZdTimeFilter());
  (*fields)[4]->SetFormat(kZdFormatOptionFilter, nullptr, new ZdNumberFilter());
  MemoryRecord record(fields.get());

  // The shown text is matched without regard to case and the stored code "M" goes into the record.
  // Reading it turns the code back into the spelling that was registered.
  record.FieldPut(0, "male", kZdPutFormatOption);
  EXPECT_EQ(record.value(0).text, "M");
  EXPECT_EQ(Get(record, 0), "Male");
  record.FieldPut(1, "2.25", kZdPutFilter);
  EXPECT_EQ(record.value(1).number, 2.25);
  // The decimals limit the shown text and not the stored number. 2.25 is exact in binary and lies
  // halfway between 2.2 and 2.3, and this tie comes out as 2.2.
  EXPECT_EQ(Get(record, 1), "2.2");
  record.FieldPut(2, "12/31/1999", kZdPutFilter);
  EXPECT_EQ(record.value(2).text, "19991231");
  EXPECT_EQ(Get(record, 2), "12/31/1999");
  record.FieldPut(3, "23:59:58", kZdPutFilter);
  EXPECT_EQ(record.value(3).text, "235958000");
  EXPECT_EQ(Get(record, 3), "23:59:58");
  // The number filter reads a double, and storing it in an integer field cuts the fraction off:
  // 12.9 becomes 12, not 13. The cut does not excuse the range, so 3e10, which is above
  // 2147483647, throws.
  record.FieldPut(4, "12.9", kZdPutFilter);
  EXPECT_EQ(record.value(4).integer, 12);
  EXPECT_THROW_MODULE(record.FieldPut(4, "3e10", kZdPutFilter), ZdMalformedDataException,
                      "ZdConvertValue()");
  // A text the date filter cannot read goes to the record as it is.
  EXPECT_THROW_MODULE(record.FieldPut(2, "31.12.1999", kZdPutFilter), ZdException, "MemoryRecord");
}

// Asking for a filter outright is an error when the field has none. That differs from a field
// whose option names a filter that was not set, which falls back to plain text on reading.
TEST_F(ZdFileRecordTest, FilterRequestsWithoutAFilterFail) {
  auto fields = MakeFields("A");
  MemoryRecord record(fields.get());
  char buffer[16] = "x";
  try {
    record.FilterField(0, buffer, sizeof(buffer));
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "No filter for FilterField request");
  }
  try {
    record.FieldPut(0, "x", kZdPutFilter);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "No filter for UnfilterField request");
  }
}

// The arguments after the buffers are the count, the first field and the size of one buffer. The
// buffers are indexed by field number, not from the start of the span, so count 2 from field 3
// fills entries 3 and 4. The return value is 5, the number of fields in the record, and not the 2
// that were filled.
TEST_F(ZdFileRecordTest, GetAllFieldsFillsOnlyTheAskedSpan) {
  auto fields = MakeFields("IIIII");
  MemoryRecord record(fields.get());
  for (uint16_t i = 0; i < 5; ++i) record.PutLong(i, 10 + i);
  char storage[5][16];
  char* buffers[5];
  for (int i = 0; i < 5; ++i) {
    std::strcpy(storage[i], "untouched");
    buffers[i] = storage[i];
  }
  EXPECT_EQ(record.GetAllFields(buffers, 2, 3, 16), 5u);
  EXPECT_STREQ(storage[0], "untouched");
  EXPECT_STREQ(storage[2], "untouched");
  EXPECT_STREQ(storage[3], "13");
  EXPECT_STREQ(storage[4], "14");
  try {
    // 3 + 3 = 6 runs past the five fields, so the call is refused.
    record.GetAllFields(buffers, 3, 3, 16);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Attempt to GetFields past end of record");
    EXPECT_STREQ(e.GetModuleName(), "ZdFileRecord");
  }
  // A count of 0 is not an empty request: it stands for the whole record, and field 0 is now
  // filled.
  EXPECT_EQ(record.GetAllFields(buffers, 0, 0, 16), 5u);
  EXPECT_STREQ(storage[0], "10");
}

// The count comes before the first field, as in GetAllFields, and the texts are indexed by field
// number too. With count 2 from field 1 the entry "ignored" is skipped and field 0 stays blank.
// The later call asks for 1 + 3 = 4 fields of a record that has three.
TEST_F(ZdFileRecordTest, PutAllFieldsStoresTheSpanAndChecksItsEnd) {
  auto fields = MakeFields("IAL");
  MemoryRecord record(fields.get());
  const char* texts[] = {"ignored", "name", "yes"};
  record.PutAllFields(texts, 2, 1);
  EXPECT_TRUE(record.value(0).blank);
  EXPECT_EQ(record.value(1).text, "name");
  EXPECT_EQ(record.value(2).integer, 1);
  try {
    record.PutAllFields(texts, 3, 1);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Attempt to PutFields past end of record");
  }
}

TEST_F(ZdFileRecordTest, AllFieldsBlankStopsAtTheFirstValue) {
  auto none = MakeFields("");
  // A record without fields counts as blank, since there is no value to say otherwise.
  EXPECT_TRUE(MemoryRecord(none.get()).GetAllFieldsBlank());
  auto fields = MakeFields("IA");
  MemoryRecord record(fields.get());
  EXPECT_TRUE(record.GetAllFieldsBlank());
  record.PutAlpha(1, "x");
  EXPECT_FALSE(record.GetAllFieldsBlank());
}

TEST_F(ZdFileRecordTest, LoadFromFieldsCopiesEveryType) {
  auto fields = MakeFields("AINSUWLDT@BY");
  MemoryRecord source(fields.get());
  source.PutAlpha(0, "text  ");
  source.PutLong(1, -5);
  source.PutNumber(2, 1.5);
  // field 3 stays blank
  source.PutUnsignedShort(4, 9);
  source.PutUnsignedLong(5, 4000000000u);
  source.PutBoolean(6, true);
  source.PutDate(7, "20240131");
  source.PutTime(8, ZdTime::Parse("101010101"));
  source.PutTimestamp(9, ZdTimestamp::FromText("20240131101010101"));
  source.PutBLOB(10, std::make_unique<ZdBlob>("bytes", 5));
  source.PutBinary(11, "0123456789");
  MemoryRecord target(fields.get());
  // Gives the target a value where the source is blank, to show that a blank is copied over it and
  // not passed by.
  target.PutShort(3, 4);
  target.LoadFromFields(source);
  EXPECT_EQ(target.value(0).text, "text");  // read with trim on
  // Starts at 1 because field 0 is the exception: its trailing blanks are lost on the way. The
  // other fields have to match in the blank flag and in all three places where MemoryRecord keeps
  // a value.
  for (uint16_t i = 1; i < fields->GetCount(); ++i) {
    EXPECT_EQ(target.value(i).blank, source.value(i).blank) << i;
    EXPECT_EQ(target.value(i).integer, source.value(i).integer) << i;
    EXPECT_EQ(target.value(i).number, source.value(i).number) << i;
    EXPECT_EQ(target.value(i).text, source.value(i).text) << i;
  }
}

// Both records need the same types in the same order. The check precedes the copying, so a refused
// source leaves the target as blank as before.
TEST_F(ZdFileRecordTest, LoadFromFieldsRefusesAnotherTypeBeforeStoring) {
  auto mine = MakeFields("AI");
  auto theirs = MakeFields("NI");
  MemoryRecord target(mine.get());
  MemoryRecord source(theirs.get());
  source.PutNumber(0, 1);
  source.PutLong(1, 2);
  try {
    target.LoadFromFields(source);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(),
                 "Field 0 has type 'A' locally, but passed in record has type 'N' for this field");
    EXPECT_STREQ(e.GetModuleName(), "ZdFileRecord");
    EXPECT_NE(std::string(e.GetCallPath()).find("LoadFromFields()"), std::string::npos);
  }
  EXPECT_TRUE(target.GetAllFieldsBlank());

  // Field 0 has the same type in both, so it is the number of fields, one against two, that causes
  // this refusal.
  auto shorter = MakeFields("A");
  MemoryRecord short_source(shorter.get());
  EXPECT_THROW_MODULE(target.LoadFromFields(short_source), ZdException, "ZdFileRecord");
}

// Field numbers count from 0 and the stored spelling is kept. An unknown name has its own
// exception type, whose message is just the name asked for.
TEST_F(ZdFileRecordTest, FieldNumberLookupIgnoresCase) {
  auto fields = std::make_unique<ZdFieldArray>();
  fields->Add(testutil::MakeField(0, 'A', "Id"));
  fields->Add(testutil::MakeField(1, 'A', "Name"));
  MemoryRecord record(fields.get());
  EXPECT_EQ(record.GetFieldNumber("NAME"), 1);
  EXPECT_EQ(record.GetFieldNumber("name"), 1);
  EXPECT_STREQ(record.GetFieldName(1), "Name");
  try {
    record.GetFieldNumber("Surname");
    ADD_FAILURE() << "found";
  } catch (const ZdFieldNotFoundException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Surname");
    EXPECT_STREQ(e.GetModuleName(), "ZdFileRecord");
  }
  try {
    record.GetFieldNumber(nullptr);
    ADD_FAILURE() << "found";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Invalid parameter (null) in GetFieldNumber");
    // A null name is reported under the module ZdFile, although the call is made on a record and
    // an unknown name is reported under ZdFileRecord.
    EXPECT_STREQ(e.GetModuleName(), "ZdFile");
  }
}

// A record class that supplies only what it must.
class BareRecord final : public ZdFileRecord {
 public:
  // Passes null as the second argument, so the record stands without a file. Getters and setters
  // that are not overridden here fall through to the base class, whose refusals the next test
  // checks.
  explicit BareRecord(const ZdFieldArray* fields) : ZdFileRecord(fields, nullptr) {}
  std::unique_ptr<ZdFileRecord> Clone() const override {
    return std::make_unique<BareRecord>(*this);
  }
  // Has to be false: a blank field reads as empty text, and ZdFieldGet would then have no need to
  // call GetNumber, whose refusal is expected below.
  bool GetIsBlank(uint16_t) const override { return false; }
  size_t GetRecordSize() const override { return 0; }
  void SetRecordImage(const void*) override {}
  void GetRecordImage(void*) const override {}
};

// The base class answers an operation that a record type does not supply with an exception naming
// the operation. The last two rows get there indirectly: the field's letter sends ZdFieldGet to
// the NUMBER getter and FieldPut to the SHORT setter.
TEST_F(ZdFileRecordTest, UnsupportedOperationsSaySo) {
  auto fields = MakeFields("ILNS");
  BareRecord record(fields.get());
  char buffer[32];
  struct Row {
    const char* message;
    std::function<void()> call;
  };
  const Row rows[] = {
      {"Clear function not supported", [&] { record.Clear(); }},
      {"Retrieval of LONG not supported", [&] { record.GetLong(0); }},
      {"Retrieval of BOOL not supported", [&] { record.GetBoolean(1); }},
      {"Retrieval of TIMESTAMP not supported", [&] { record.GetTimestamp(0, buffer); }},
      {"Storage of ALPHA not supported", [&] { record.PutAlpha(0, "x"); }},
      {"Storage of USHORT not supported", [&] { record.PutUnsignedShort(0, 1); }},
      {"PutBlank not supported", [&] { record.PutBlank(0); }},
      {"Retrieval of NUMBER not supported", [&] { record.ZdFieldGet(2, buffer, 32, true); }},
      {"Storage of SHORT not supported", [&] { record.FieldPut(3, "4", kZdPutPlain); }},
  };
  for (const Row& row : rows) {
    try {
      row.call();
      ADD_FAILURE() << row.message << ": no error";
    } catch (const ZdException& e) {
      EXPECT_STREQ(e.GetErrorMessage(), row.message);
      EXPECT_STREQ(e.GetModuleName(), "ZdFileRecord");
    }
  }
  // This one has a default answer of 0 and does not throw.
  EXPECT_EQ(record.GetBLOBIndex(0), 0);
}

// The length is the largest offset plus length over the fields, less the second argument. The ends
// here are 0 + 5 = 5, 5 + 3 = 8 and 2 + 2 = 4, so the result is 8, or 7 with an adjustment of 1.
// The field with the smallest end is added last, which shows that neither the last field nor the
// sum of lengths (10) decides.
TEST(ZdFileRecordLengthTest, LargestEndLessTheAdjustment) {
  ZdFieldArray fields;
  EXPECT_EQ(ZdFileRecord::CalculateRecordLength(fields, 0), 0);
  auto add = [&fields](uint16_t offset, int16_t length) {
    auto field = std::make_unique<ZdField>();
    field->SetByteOffset(offset);
    field->SetLength(length);
    fields.Add(std::move(field));
  };
  add(0, 5);
  add(5, 3);
  add(2, 2);
  EXPECT_EQ(ZdFileRecord::CalculateRecordLength(fields, 0), 8);
  EXPECT_EQ(ZdFileRecord::CalculateRecordLength(fields, 1), 7);
}

// The record has an image of 6 bytes. ReadRecord takes that many and leaves "XYZ" in the stream,
// and WriteRecord puts out the same six. Three bytes are too few for an image, and the error
// carries ReadRecord() in its path.
TEST_F(ZdFileRecordTest, RawImageGoesThroughStreams) {
  auto fields = MakeFields("A");
  MemoryRecord record(fields.get(), 6);
  MemoryStream in("abcdefXYZ");
  record.ReadRecord(in);
  EXPECT_EQ(std::string(record.image().begin(), record.image().end()), "abcdef");
  MemoryStream out;
  record.WriteRecord(out);
  EXPECT_EQ(out.written(), "abcdef");

  MemoryStream short_stream("abc");
  try {
    record.ReadRecord(short_stream);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_NE(std::string(e.GetCallPath()).find("ReadRecord()"), std::string::npos);
  }
}

}  // namespace
