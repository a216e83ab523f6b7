// Field types, flag types and fields: the built-in tables, the registry order,
// reading and writing field sections (flags, mapped fields, categories, index
// counts, filters and formats) and the copy rules.
#include "zd/db/ZdField.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "zd/ZdException.h"
#include "zd/db/ZdFieldType.h"
#include "zd/db/ZdFilter.h"
#include "zd/db/ZdFlagType.h"
#include "zd/db/ZdFormat.h"
#include "zd/ZdIniFile.h"
#include "zd/db/ZdLibrary.h"
#include "tests/testutil.h"

namespace {

// A section holding `lines` ("key=value").
std::unique_ptr<ZdIniSection> Section(std::initializer_list<const char*> lines) {
  // The section name is the same whatever number a test passes to Read, because the field takes
  // its number from that argument and not from the name.
  auto section = std::make_unique<ZdIniSection>("Field1");
  for (const char* line : lines) section->AddLine(line);
  return section;
}

// The section's lines as "key=value;key=value".
std::string Lines(const ZdIniSection& section) {
  // Lines come out in section order with duplicates repeated, so comparing this text checks order
  // and repetition as well as content. An empty section gives "".
  std::string text;
  for (int32_t i = 0; i < section.GetNumLines(); ++i) {
    if (!text.empty()) text += ";";
    text += std::string(section.GetLine(i)->GetKey()) + "=" + section.GetLine(i)->GetValue();
  }
  return text;
}

// A format with a name but no conversion of its own.
class NamedFormat : public ZdFormat {
 public:
  NamedFormat(const char* name, char type) : ZdFormat(name, type) {}
  // Copies the whole object, name and type included. Copying a field that owns its format depends
  // on this to give the copy a format of its own.
  std::unique_ptr<ZdFormat> Clone() const override { return std::make_unique<NamedFormat>(*this); }
};

// Startup provides the flag type registry and the global format library that fields use while
// reading and writing. Tests of the type tables alone use plain TEST and do without it.
class ZdFieldTest : public ::testing::Test {
 protected:
  void SetUp() override { ZdLibraryStartup(); }
  void TearDown() override { ZdLibraryShutdown(); }

  // The field read from `section` as field number 0.
  static std::unique_ptr<ZdField> ReadField(ZdIniSection& section,
                                            const ZdFlagTypeList* flag_types = nullptr) {
    auto field = std::make_unique<ZdField>();
    field->Read(0, section, flag_types);
    return field;
  }
};

TEST(ZdFieldTypeTest, BuiltInTypesInOrder) {
  struct Row {
    char letter;
    const char* name;
    bool numeric;
    double minimum;
    double maximum;
    bool last_flag;
  };
  const Row rows[] = {
      {'A', "Alpha", false, 0, 255, true},
      {'Y', "Binary", false, 0, 255, true},
      {'I', "Long", true, -2147483648.0, 2147483647.0, true},
      {'S', "Short", true, -32768, 32767, true},
      {'U', "Unsigned Short", true, 0, 65535, true},
      {'W', "Unsigned Long", true, 0, 4294967295.0, true},
      {'N', "Number", true, DBL_MIN, DBL_MAX, true},
      {'D', "Date", false, 8, 8, true},
      {'T', "Time", false, 9, 9, true},
      {'@', "Timestamp", false, 17, 17, true},
      {'L', "Boolean", true, 0, 1, false},
      {'B', "Blob", false, 0, 4294967295.0, true},
  };
  // Stops the test if the table size changes, before the loop could index past the end of rows.
  ASSERT_EQ(ZdFieldType::kBuiltInCount, 12);
  for (int i = 0; i < ZdFieldType::kBuiltInCount; ++i) {
    const ZdFieldType& type = ZdFieldType::GetBuiltIn(i);
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(type.GetLetter(), rows[i].letter);
    EXPECT_STREQ(type.GetName(), rows[i].name);
    EXPECT_EQ(type.GetIsNumeric(), rows[i].numeric);
    EXPECT_EQ(type.GetMinimum(), rows[i].minimum);
    EXPECT_EQ(type.GetMaximum(), rows[i].maximum);
    EXPECT_EQ(type.GetLastFlag(), rows[i].last_flag);
    // Compares addresses: looking up a letter returns the same table object as GetBuiltIn, not an
    // equal copy.
    EXPECT_EQ(ZdFieldType::FindBuiltIn(rows[i].letter), &type);
  }
  EXPECT_EQ(ZdFieldType::FindBuiltIn('$'), nullptr);
}

TEST(ZdFlagTypeTest, BitAndWidthFollowTheMask) {
  struct Row {
    uint32_t mask;
    int16_t bit;
    int width;
    bool single;
  };
  // The bit is the lowest one set in the mask, and the width runs from there to the highest one,
  // gaps included. 0x50 has bits 4 and 6 set, so it starts at 4 and is 3 wide although just two
  // bits are set. An empty mask gives bit 0 and width 0 and does not count as a single bit.
  const Row rows[] = {{0, 0, 0, false},    {1, 0, 1, true},     {8, 3, 1, true},
                      {0x0C, 2, 2, false}, {0x50, 4, 3, false}, {0x80000000u, 31, 1, true}};
  for (const Row& row : rows) {
    ZdFlagType flag_type("Flag", "", row.mask, false);
    SCOPED_TRACE(row.mask);
    EXPECT_EQ(flag_type.GetBit(), row.bit);
    EXPECT_EQ(flag_type.GetWidth(), row.width);
    EXPECT_EQ(flag_type.GetIsSingleBit(), row.single);
  }
}

TEST(ZdFlagTypeTest, RegistryOrdersByUnsignedBytes) {
  ZdFlagTypeRegistry registry;
  for (int i = 0; i < ZdFlagType::kBuiltInCount; ++i) registry.Insert(&ZdFlagType::GetBuiltIn(i));
  ZdFlagType accented("\xC9tat", "", 16, false);  // byte 0xC9 sorts after every ASCII letter
  ZdFlagType lower("hidden", "", 32, false);
  registry.Insert(&accented);
  registry.Insert(&lower);
  // "System" comes before "hidden" because 'S' (0x53) is a smaller byte than 'h' (0x68); case is
  // not folded. Compared as signed characters, 0xC9 would be negative and "\xC9tat" would come
  // first instead of last.
  const char* expected[] = {"Hidden", "ReadOnly", "Required", "System", "hidden", "\xC9tat"};
  ASSERT_EQ(registry.GetCount(), 6u);
  for (size_t i = 0; i < registry.GetCount(); ++i) {
    EXPECT_STREQ(registry.Get(i)->GetName(), expected[i]) << i;
  }
  // An equal name goes in front of the one already there.
  ZdFlagType second_hidden("Hidden", "", 64, false);
  // Insert returns the position used, here 0. Find returns the first match, so a flag type
  // inserted later hides an earlier one of the same name.
  EXPECT_EQ(registry.Insert(&second_hidden), 0u);
  EXPECT_EQ(registry.Find("Hidden"), &second_hidden);
}

TEST_F(ZdFieldTest, StartupRegistryHoldsTheBuiltInFlagsByName) {
  const ZdFlagTypeRegistry* registry = GetFlagTypeRegistry();
  ASSERT_NE(registry, nullptr);
  const char* expected[] = {"Hidden", "ReadOnly", "Required", "System"};
  ASSERT_EQ(registry->GetCount(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_STREQ(registry->Get(i)->GetName(), expected[i]);
}

TEST_F(ZdFieldTest, ReadTakesTheKeysOfTheSection) {
  auto section =
      Section({"FieldName=Surname", "Type=Alpha", "Length=20", "ByteOffset=5", "Precision=2",
               "Description=Family name", "UserDefined=u1", "Category=3", "Index=32"});
  auto field = ReadField(*section);
  EXPECT_STREQ(field->GetName(), "Surname");
  EXPECT_EQ(field->GetType(), 'A');  // only the first character
  EXPECT_EQ(field->GetLength(), 20);
  EXPECT_EQ(field->GetByteOffset(), 5);
  EXPECT_EQ(field->GetPrecision(), 2);
  EXPECT_STREQ(field->GetDescription(), "Family name");
  EXPECT_STREQ(field->GetUserDefined(), "u1");
  EXPECT_EQ(field->GetCategory(), 3);
  EXPECT_EQ(field->GetIndexCount(), 32);
  EXPECT_EQ(field->GetNumber(), 0);
  // A field counts as mapped through its MappedTo key, which this section lacks.
  EXPECT_FALSE(field->GetIsMapped());
}

TEST_F(ZdFieldTest, MissingTypeAndCategoryReadAsNulAndNone) {
  auto section = Section({"FieldName=X", "Length=4"});
  auto field = ReadField(*section);
  EXPECT_EQ(field->GetType(), '\0');
  EXPECT_EQ(field->GetCategory(), -1);
  ZdIniSection written("Field1");
  field->Write(written);
  // FindKey returns -1 for a missing key. An unset type or category is left out of the section, so
  // neither a NUL character nor "Category=-1" reaches the file.
  EXPECT_EQ(written.FindKey("Category"), -1);
  EXPECT_EQ(written.FindKey("Type"), -1);
}

TEST_F(ZdFieldTest, IndexCountOutsideZeroToThirtyTwoFails) {
  // One value just past each end of the allowed range; both ends themselves are accepted below.
  for (const char* line : {"Index=33", "Index=-1"}) {
    auto section = Section({"FieldName=X", line});
    ZdField field;
    try {
      field.Read(0, *section);
      ADD_FAILURE() << line << " was accepted";
    } catch (const ZdException& e) {
      EXPECT_STREQ(e.GetErrorMessage(), "Invalid parameter for index count.");
      EXPECT_STREQ(e.GetModuleName(), "ZdField");
      // The call path names both methods, which shows that Read sets the count through
      // SetIndexCount and so shares its range check.
      const std::string path = e.GetCallPath();
      EXPECT_NE(path.find("SetIndexCount()"), std::string::npos) << path;
      EXPECT_NE(path.find("Read()"), std::string::npos) << path;
    }
  }
  ZdField field;
  EXPECT_NO_THROW(field.SetIndexCount(0));
  EXPECT_NO_THROW(field.SetIndexCount(32));
}

TEST_F(ZdFieldTest, HiddenKeyAndFlagsWordSetTheSameBit) {
  // Hidden is bit 0 of the system flags, so the named key and the number 1 in Flags mean the same.
  // Writing prefers the named key, and so "Flags=1" comes back as "Hidden=true".
  for (const char* line : {"Hidden=true", "Flags=1"}) {
    auto section = Section({"FieldName=X", "Type=A", line});
    auto field = ReadField(*section);
    EXPECT_EQ(field->GetSystemFlags(), 1u) << line;
    EXPECT_TRUE(field->GetIsHidden()) << line;
    ZdIniSection written("Field1");
    field->WriteFlagsToIni(written);
    EXPECT_EQ(Lines(written), "Hidden=true") << line;
  }
}

TEST_F(ZdFieldTest, SystemBitsWithoutAFlagTypeAreWrittenAsFlags) {
  struct Row {
    uint32_t system_flags;
    const char* lines;
  };
  // Bits with a flag type are written by name, and what is left goes into Flags as one decimal
  // number. 9 is 1 + 8, Hidden and ReadOnly, with nothing left; 0x1F leaves 16. Names follow the
  // registry order, not the bit order: ReadOnly (8) stands before Required (2). Zero writes no key
  // at all.
  const Row rows[] = {{16, "Flags=16"},
                      {9, "Hidden=true;ReadOnly=true"},
                      {0x1F, "Hidden=true;ReadOnly=true;Required=true;System=true;Flags=16"},
                      {0, ""}};
  for (const Row& row : rows) {
    ZdField field;
    field.SetSystemFlags(row.system_flags);
    ZdIniSection written("Field1");
    field.WriteFlagsToIni(written);
    EXPECT_EQ(Lines(written), row.lines) << row.system_flags;
  }
}

TEST_F(ZdFieldTest, RegistryFlagsNotMarkedSystemUseTheUserWord) {
  ZdFlagType audited("Audited", "Checked by an auditor", 0x4, false);
  ZdFlagType grade("Grade", "Quality grade", 0x30, false);
  ZdFlagTypeRegistry* registry = GetFlagTypeRegistry();
  // The registry keeps the address of these locals, and TearDown runs after they are gone. They
  // have to be cleared from it before the test body ends.
  registry->Insert(&audited);
  registry->Insert(&grade);
  ZdField field;
  field.SetSystemFlags(0x4);
  // Bit 0x4 is set in both words and is written once as System and once as Audited, so the two
  // words do not mix. Grade has mask 0x30, which starts at bit 4, so 0x20 is written as 0x20 >> 4
  // = 2. No flag type covers 0x100, which is left for UserFlags=256. Read back, the user word is
  // 0x4 + 0x20 + 0x100 = 0x124.
  field.SetUserFlags(0x4 | 0x20 | 0x100);
  ZdIniSection written("Field1");
  field.WriteFlagsToIni(written);
  EXPECT_EQ(Lines(written), "System=true;Audited=true;Grade=2;UserFlags=256");
  ZdField read;
  read.ReadFlagsFromIni(written);
  EXPECT_EQ(read.GetSystemFlags(), 0x4u);
  EXPECT_EQ(read.GetUserFlags(), 0x124u);
  registry->Clear();  // the flag types above go with this test
}

TEST_F(ZdFieldTest, WrittenFieldReadsBackWithAllItsFlags) {
  ZdFlagTypeList file_flags;
  file_flags.Add(std::make_unique<ZdFlagType>("Checked", "Value was checked", 0x1, false));
  file_flags.Add(std::make_unique<ZdFlagType>("Level", "Review level", 0x6, false));
  file_flags.Add(std::make_unique<ZdFlagType>("Late", "Arrived late", 0x8, false));

  ZdField field;
  field.SetName("Code", "ICD code", nullptr, 2);
  // The arguments are number, type, length, precision and category.
  field.SetInfo(4, 'N', 8, 2, 2);
  field.SetByteOffset(12);
  field.SetIndexCount(3);
  field.SetUserDefined("custom");
  field.SetSystemFlags(0x1 | 0x8 | 0x40);  // Hidden, ReadOnly and a bit without a type
  field.SetUserFlags(0x300);
  field.SetFileFlags(0x1 | 0x4);  // Checked, Level 2; Late clear
  auto filter = std::make_unique<ZdNumberFilter>();
  filter->SetDecimals(3);
  // release() hands the filter over to the field; the unique_ptr is empty afterwards.
  field.SetFormat(kZdFormatOptionFilter, nullptr, filter.release());

  ZdIniSection section("Field5");
  field.Write(section, &file_flags);
  // A clear flag writes no key, so a missing key has to read back as clear.
  EXPECT_EQ(section.FindKey("Late"), -1);
  // Level has mask 0x6, starting at bit 1, so the stored 0x4 is written as 0x4 >> 1 = 2.
  EXPECT_EQ(std::string(section.GetString("Level", "")), "2");

  ZdField read;
  // Field numbers count from 0 and section names from 1, so field 4 belongs to "Field5". The same
  // flag type list has to be passed to Write and Read, since it ties the names Checked, Level and
  // Late to their bits.
  read.Read(4, section, &file_flags);
  EXPECT_STREQ(read.GetName(), "Code");
  EXPECT_STREQ(read.GetDescription(), "ICD code");
  EXPECT_STREQ(read.GetUserDefined(), "custom");
  EXPECT_EQ(read.GetType(), 'N');
  EXPECT_EQ(read.GetLength(), 8);
  EXPECT_EQ(read.GetPrecision(), 2);
  EXPECT_EQ(read.GetByteOffset(), 12);
  EXPECT_EQ(read.GetCategory(), 2);
  EXPECT_EQ(read.GetIndexCount(), 3);
  EXPECT_EQ(read.GetSystemFlags(), field.GetSystemFlags());
  EXPECT_EQ(read.GetUserFlags(), field.GetUserFlags());
  EXPECT_EQ(read.GetFileFlags(), field.GetFileFlags());
  EXPECT_EQ(read.GetFormatOption(), kZdFormatOptionFilter);
  const auto* number_filter = dynamic_cast<const ZdNumberFilter*>(read.GetFilter());
  ASSERT_NE(number_filter, nullptr);
  EXPECT_EQ(number_filter->GetDecimals(), 3);
}

TEST_F(ZdFieldTest, ReadWithoutFileFlagTypesLeavesTheFileFlagWord) {
  auto section = Section({"FieldName=X", "Checked=true"});
  ZdField field;
  // A value other than zero, so that a reset of the word during Read would be noticed.
  field.SetFileFlags(0x10);
  field.Read(0, *section);
  EXPECT_EQ(field.GetFileFlags(), 0x10u);
}

TEST_F(ZdFieldTest, WritingOverAnOlderSectionDropsKeysThatNoLongerApply) {
  auto section = Section(
      {"FieldName=X", "Type=A", "Hidden=true", "Precision=2", "Index=4", "Flags=64", "Category=1"});
  ZdField field;
  field.SetName("X");
  field.SetType('A');
  // Write has to remove keys as well as set them. The new field has no hidden flag, precision,
  // index count or category, so a key left over from the old section would be read back as if it
  // were the field's own.
  field.Write(*section);
  auto read = ReadField(*section);
  EXPECT_FALSE(read->GetIsHidden());
  EXPECT_EQ(read->GetSystemFlags(), 0u);
  EXPECT_EQ(read->GetPrecision(), 0);
  EXPECT_EQ(read->GetIndexCount(), 0);
  EXPECT_EQ(read->GetCategory(), -1);
}

// Keys a field does not read come back after its own, duplicates and all;
// keys it reads under another spelling come back in its own spelling only.
TEST_F(ZdFieldTest, WritingBackKeepsTheKeysTheFieldDoesNotRead) {
  // "hidden" is a key the field knows in another case, so it returns once, as "Hidden". "Flagged"
  // merely begins like a flag key; it is unknown and must be kept as it stands.
  auto section = Section({"FieldName=X", "Origin=form 7b", "Type=A", "hidden=true", "Origin=second",
                          "Length=3", "Flagged=Y"});
  auto field = ReadField(*section);
  ZdIniSection fresh("Field1");
  field->Write(fresh);
  // The field's own keys come first in a fixed order. ByteOffset=0 appears although the section
  // had no such key, whereas a zero precision or index count is left out.
  EXPECT_EQ(Lines(fresh),
            "FieldName=X;Type=A;Length=3;ByteOffset=0;Hidden=true;Origin=form 7b;"
            "Origin=second;Flagged=Y");
  // Written over the section it came from, nothing is added twice.
  field->Write(*section);
  auto again = ReadField(*section);
  ZdIniSection twice("Field1");
  again->Write(twice);
  EXPECT_EQ(Lines(twice), Lines(fresh));
  // A copy keeps them too.
  ZdIniSection copied("Field1");
  ZdField(*field).Write(copied);
  EXPECT_EQ(Lines(copied), Lines(fresh));
}

TEST_F(ZdFieldTest, SectionCannotBeBothFilteredAndFormatted) {
  auto section = Section({"FieldName=X", "FilterType=2", "Format=Money"});
  ZdField field;
  try {
    // The number passed in appears in the error text, so the message points to the field at fault.
    field.Read(7, *section);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Field 7 can not be both filtered and formatted.");
    EXPECT_STREQ(e.GetModuleName(), "ZdField");
  }
}

TEST_F(ZdFieldTest, FilterTypesCreateTheirFilters) {
  struct Row {
    const char* line;
    int type;  // 0: no filter
  };
  // Type 1 is accepted and means no filter, with the format option left at 0. Types 2 to 5 each
  // create a filter that reports the same number, and 6, the first beyond them, is an error.
  const Row rows[] = {{"FilterType=1", 0},
                      {"FilterType=2", 2},
                      {"FilterType=3", 3},
                      {"FilterType=4", 4},
                      {"FilterType=5", 5}};
  for (const Row& row : rows) {
    auto section = Section({"FieldName=X", row.line});
    auto field = ReadField(*section);
    SCOPED_TRACE(row.line);
    if (row.type == 0) {
      EXPECT_EQ(field->GetFilter(), nullptr);
      EXPECT_EQ(field->GetFormatOption(), 0);
    } else {
      ASSERT_NE(field->GetFilter(), nullptr);
      EXPECT_EQ(field->GetFilter()->GetType(), row.type);
      EXPECT_EQ(field->GetFormatOption(), kZdFormatOptionFilter);
    }
  }
  auto section = Section({"FieldName=X", "FilterType=6"});
  ZdField field;
  try {
    field.Read(0, *section);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Unknown filter type 6");
    EXPECT_STREQ(e.GetModuleName(), "ZdField");
    // The call path shows that the unknown type is rejected where the filter is created.
    EXPECT_NE(std::string(e.GetCallPath()).find("Instantiate()"), std::string::npos);
  }
}

TEST_F(ZdFieldTest, FilterSettingsSurviveWriteAndRead) {
  auto strings = std::make_unique<ZdStringFilter>();
  strings->AddValue("M", "Male");
  // The blanks at both ends are part of the shown text and have to survive being written to a
  // section and read back.
  strings->AddValue("F", " Female ");
  auto dates = std::make_unique<ZdDateFilter>();
  dates->SetPattern("DD.MM.YYYY");
  auto times = std::make_unique<ZdTimeFilter>();
  times->SetShowMilliseconds(true);
  std::unique_ptr<ZdFilter> filters[] = {std::move(strings), std::move(dates), std::move(times)};
  for (auto& filter : filters) {
    // Taken now because release() below leaves this pointer null.
    const int type = filter->GetType();
    SCOPED_TRACE(type);
    ZdField field;
    field.SetName("X");
    field.SetFormat(kZdFormatOptionFilter, nullptr, filter.release());
    ZdIniSection section("Field1");
    field.Write(section);
    auto read = ReadField(section);
    ASSERT_NE(read->GetFilter(), nullptr);
    EXPECT_EQ(read->GetFilter()->GetType(), type);
    if (const auto* s = dynamic_cast<const ZdStringFilter*>(read->GetFilter())) {
      EXPECT_EQ(s->Filter("F"), " Female ");
      // Unfilter goes from shown text to stored text. It ignores case, so "male" finds "Male" and
      // returns "M".
      EXPECT_EQ(s->Unfilter("male"), "M");
    } else if (const auto* d = dynamic_cast<const ZdDateFilter*>(read->GetFilter())) {
      EXPECT_EQ(d->Filter("20240131"), "31.01.2024");
    } else if (const auto* t = dynamic_cast<const ZdTimeFilter*>(read->GetFilter())) {
      EXPECT_EQ(t->Filter(ZdTime::Parse("010203004")), "01:02:03.004");
    }
  }
}

TEST_F(ZdFieldTest, StringFilterReadsOnlyTheValuesPresent) {
  // (stored, shown) pairs as "stored>shown;..."; a missing key reads as empty.
  const auto pairs = [](const ZdStringFilter& filter) {
    std::string text;
    for (const char* stored : {"A", "B", "C", ""}) {
      if (!text.empty()) text += ";";
      // A text without a matching pair is returned unchanged, so "B>B" means that B has no pair.
      // The empty text is tried last and shows up as the part after the final semicolon.
      text += std::string(stored) + ">" + filter.Filter(stored);
    }
    return text;
  };
  // The count column is the number of pairs kept, not the number claimed. In the first row, values
  // 1 and 3 are present and the gap at 2 adds one empty pair, which makes 3; the huge rest adds
  // nothing.
  struct Row {
    const char* what;
    std::initializer_list<const char*> lines;
    size_t count;
    const char* filtered;
  } rows[] = {
      {"2^31 - 1 values claimed, two present",
       {"FilterValueCount=2147483647", "FilterStored1=A", "FilterShown1=Alpha", "FilterStored3=C",
        "FilterShown3=Gamma"},
       3,
       "A>Alpha;B>B;C>Gamma;>"},
      {"two million claimed, none present", {"FilterValueCount=2000000"}, 0, "A>A;B>B;C>C;>"},
      {"negative",
       {"FilterValueCount=-5", "FilterStored1=A", "FilterShown1=Alpha"},
       0,
       "A>A;B>B;C>C;>"},
      {"values beyond the count are not read",
       {"FilterValueCount=1", "FilterStored1=A", "FilterShown1=Alpha", "FilterStored2=B",
        "FilterShown2=Beta"},
       1,
       "A>Alpha;B>B;C>C;>"},
      // A gap reads as an empty pair, which still hides a later empty stored
      // text; gaps beyond the first add nothing more.
      {"gaps keep their place",
       {"FilterValueCount=900000", "FilterShown700=Blank", "FilterStored800000=B",
        "FilterShown800000=Beta"},
       3,
       "A>A;B>Beta;C>C;>"},
      {"keys in any case, first of equal keys",
       {"filtervaluecount=2", "FILTERSTORED2=C", "filtershown2=Gamma", "FilterShown2=Other",
        "FilterStored02=A", "FilterShown02=Alpha"},
       2,
       "A>A;B>B;C>Gamma;>"},
  };
  // In the row with gaps, numbers 1 to 699 give one empty pair, 700 pairs an empty stored text
  // with "Blank", and 800000 adds B. The empty pair stands before "Blank" and wins the search, so
  // the empty text stays empty. In the last row "FilterStored02" is not taken for value 2, so A
  // has no pair.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto section = Section(row.lines);
    ZdStringFilter filter;
    filter.Read(*section);
    EXPECT_EQ(filter.GetValueCount(), row.count);
    EXPECT_EQ(pairs(filter), row.filtered);
  }
}

TEST_F(ZdFieldTest, FormatIsLookedUpLazilyInTheGlobalLibrary) {
  auto section = Section({"FieldName=X", "Type=N", "Format=Money"});
  auto field = ReadField(*section);
  EXPECT_EQ(field->GetFormatOption(), kZdFormatOptionFormat);
  EXPECT_STREQ(field->GetFormatName(), "Money");
  // Read keeps just the name. A format missing at that time is no error, and GetFormat searches
  // again when it is next called.
  EXPECT_EQ(field->GetFormat(), nullptr);  // not in the library yet
  GetGlobalFormatLib()->AddFormat(std::make_unique<NamedFormat>("money", 'N'));
  ASSERT_NE(field->GetFormat(), nullptr);
  // Added as "money" and found as "Money": the library ignores case in names. The field returns
  // the library's own object and must not delete it, which is why GetOwnsFormat is false.
  EXPECT_EQ(field->GetFormat(), GetGlobalFormatLib()->GetFormat("Money", 'N'));
  EXPECT_FALSE(field->GetOwnsFormat());
}

TEST_F(ZdFieldTest, FormatNameWithoutAFormatLibraryFails) {
  // Takes the global format library away. Read needs the library itself as soon as it meets a
  // format name, even though the format in it is looked up later.
  ZdLibraryShutdown();
  auto section = Section({"FieldName=X", "Format=Money"});
  ZdField field;
  try {
    field.Read(0, *section);
    ADD_FAILURE() << "accepted";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "No format library set");
    EXPECT_STREQ(e.GetModuleName(), "ZdField");
  }
  // Starts the library again so that the shutdown in TearDown has a startup to match.
  ZdLibraryStartup();
}

// The base field of the mapped-field tests: hidden, filtered, in category 1.
std::unique_ptr<ZdIniSection> BaseSection() {
  return Section({"FieldName=Base", "Type=I", "Length=6", "ByteOffset=10", "Hidden=true",
                  "Category=1", "FilterType=3", "FilterDecimals=1"});
}

TEST_F(ZdFieldTest, MappedFieldTakesItsOwnNameAndNumber) {
  auto base = BaseSection();
  auto own = Section({"FieldName=Alias", "MappedTo=Base"});
  ZdField field;
  field.Read(0, *base);
  // The base section has to be read first. ReadMappedField then lays the field's own section over
  // it, and whatever that section does not set, such as type, length and offset, stays as the base
  // gave it.
  field.ReadMappedField(5, *own);
  EXPECT_STREQ(field.GetName(), "Alias");
  EXPECT_STREQ(field.GetMappedTo(), "Base");
  EXPECT_TRUE(field.GetIsMapped());
  EXPECT_EQ(field.GetNumber(), 5);
  EXPECT_EQ(field.GetType(), 'I');
  EXPECT_EQ(field.GetLength(), 6);
  EXPECT_EQ(field.GetByteOffset(), 10);
  EXPECT_TRUE(field.GetIsHidden());  // no Hidden key of its own
  EXPECT_EQ(field.GetCategory(), 1);
  ASSERT_NE(field.GetFilter(), nullptr);

  ZdIniSection written("Field6");
  field.Write(written);
  // Type, length, offset and the inherited filter are not repeated here, because they come from
  // the base section when the field is read again.
  EXPECT_EQ(Lines(written), "FieldName=Alias;MappedTo=Base");
}

TEST_F(ZdFieldTest, MappedSectionOverridesHiddenCategoryAndFilter) {
  auto base = BaseSection();
  auto own =
      Section({"FieldName=Alias", "MappedTo=Base", "Hidden=false", "Category=4", "FilterType=4"});
  ZdField field;
  field.Read(0, *base);
  // Keys present in the mapped section win over the base. Hidden=false clears the inherited bit,
  // and FilterType=4 replaces the base's number filter with a date filter.
  field.ReadMappedField(1, *own);
  EXPECT_FALSE(field.GetIsHidden());
  EXPECT_EQ(field.GetCategory(), 4);
  ASSERT_NE(field.GetFilter(), nullptr);
  EXPECT_EQ(field.GetFilter()->GetType(), ZdFilter::kDate);
}

TEST_F(ZdFieldTest, EmptyFormatInMappedSectionDropsTheFilterAndKeepsTheOption) {
  auto base = BaseSection();
  auto own = Section({"FieldName=Alias", "MappedTo=Base", "Format="});
  ZdField field;
  field.Read(0, *base);
  field.ReadMappedField(1, *own);
  // An empty Format key is not the same as a missing one: it removes the inherited filter. The
  // option still says filter afterwards, so code that sees this option must still check GetFilter
  // for null.
  EXPECT_EQ(field.GetFilter(), nullptr);
  EXPECT_EQ(field.GetFormatOption(), kZdFormatOptionFilter);
}

TEST_F(ZdFieldTest, MappedSectionCannotBeBothFilteredAndFormatted) {
  auto base = BaseSection();
  // Both keys stand in the field's own section; the rule for plain fields holds here too.
  auto own = Section({"FieldName=Alias", "MappedTo=Base", "FilterType=2", "Format=Money"});
  ZdField field;
  field.Read(0, *base);
  EXPECT_THROW_MODULE(field.ReadMappedField(3, *own), ZdException, "ZdField");
}

TEST_F(ZdFieldTest, MappedFieldWritesBackTheKeysOfItsOwnSection) {
  auto base = BaseSection();
  auto own = Section({"FieldName=Alias", "MappedTo=Base", "Hidden=true", "Category=1", "Note=mine",
                      "FilterType=3", "FilterDecimals=1"});
  ZdField field;
  field.Read(0, *base);
  field.ReadMappedField(5, *own);
  ZdIniSection written("Field6");
  field.Write(written);
  // Each says what the base says, and still stays: the section chose it.
  EXPECT_EQ(Lines(written),
            "FieldName=Alias;MappedTo=Base;Hidden=true;Category=1;FilterType=3;"
            "FilterDecimals=1;Note=mine");
  ZdField base_field;
  base_field.Read(0, *base);
  ZdIniSection again("Field6");
  field.Write(again);
  // Called after Write on the same section, it compares the field with its base and adds keys for
  // the differences. Here nothing differs, so the lines stay as Write left them.
  field.WriteMappedKeys(again, &base_field);
  EXPECT_EQ(Lines(again), Lines(written));
  // Where the field now differs from its base, the key is written even
  // though the section did not have it.
  ZdField plain;
  plain.Read(0, *base);
  // The temporary section is gone after this statement, while the Write below still needs what the
  // field took from it.
  plain.ReadMappedField(5, *Section({"FieldName=Alias", "MappedTo=Base"}));
  // The base is hidden, so the difference must be written out as Hidden=false. Without the key,
  // the field would inherit the hidden bit again on the next read.
  plain.SetHidden(false);
  ZdIniSection changed("Field6");
  plain.Write(changed);
  plain.WriteMappedKeys(changed, &base_field);
  EXPECT_EQ(Lines(changed), "FieldName=Alias;MappedTo=Base;Hidden=false");
}

TEST_F(ZdFieldTest, CopyClonesAnOwnedFormatAndBorrowsALibraryFormatAgain) {
  NamedFormat own_format("Private", 'N');
  ZdField owner;
  owner.SetType('N');
  owner.SetFormat(&own_format);
  ZdField owner_copy(owner);
  EXPECT_TRUE(owner_copy.GetOwnsFormat());
  ASSERT_NE(owner_copy.GetFormat(), nullptr);
  // The copy has a clone at another address, so the two fields do not share one owned format.
  EXPECT_NE(owner_copy.GetFormat(), owner.GetFormat());
  EXPECT_STREQ(owner_copy.GetFormat()->GetName(), "Private");

  GetGlobalFormatLib()->AddFormat(std::make_unique<NamedFormat>("Money", 'N'));
  ZdField borrower;
  borrower.SetType('N');
  borrower.SetFormat(kZdFormatOptionFormat, "Money", nullptr);
  ASSERT_NE(borrower.GetFormat(), nullptr);
  std::unique_ptr<ZdField> clone = borrower.Clone();
  EXPECT_FALSE(clone->GetOwnsFormat());
  // A borrowed format is not cloned: both fields point to the same object in the library, and
  // neither owns it.
  EXPECT_EQ(clone->GetFormat(), borrower.GetFormat());
}

TEST_F(ZdFieldTest, CopyTakesEveryMemberAndClonesTheFilter) {
  ZdField source;
  source.SetName("Source", "text", nullptr, 2);
  // The numbers set on the source all differ (3, 12, 1, 2, 7, 5, 9, 4, 6), so a copy that confused
  // two members would be noticed.
  source.SetInfo(3, 'A', 12, 1, 2);
  source.SetByteOffset(7);
  source.SetIndexCount(5);
  source.SetUserDefined("u");
  source.SetSystemFlags(9);
  source.SetUserFlags(4);
  source.SetFileFlags(6);
  auto filter = std::make_unique<ZdStringFilter>();
  filter->AddValue("M", "Male");
  source.SetFormat(kZdFormatOptionFilter, nullptr, filter.release());

  ZdField target;
  // The target starts with a filter of another type, so Copy has to replace an existing filter and
  // not just fill an empty place.
  target.SetFormat(kZdFormatOptionFilter, nullptr, new ZdTimeFilter());
  target.Copy(source);
  EXPECT_STREQ(target.GetName(), "Source");
  EXPECT_STREQ(target.GetDescription(), "text");
  EXPECT_EQ(target.GetType(), 'A');
  EXPECT_EQ(target.GetLength(), 12);
  EXPECT_EQ(target.GetPrecision(), 1);
  EXPECT_EQ(target.GetCategory(), 2);
  EXPECT_EQ(target.GetByteOffset(), 7);
  EXPECT_EQ(target.GetIndexCount(), 5);
  EXPECT_STREQ(target.GetUserDefined(), "u");
  EXPECT_EQ(target.GetSystemFlags(), 9u);
  EXPECT_EQ(target.GetUserFlags(), 4u);
  EXPECT_EQ(target.GetFileFlags(), 6u);
  const auto* copied = dynamic_cast<const ZdStringFilter*>(target.GetFilter());
  ASSERT_NE(copied, nullptr);
  // The filter must be a separate object, because each field holds its own.
  EXPECT_NE(target.GetFilter(), source.GetFilter());
  EXPECT_EQ(copied->Filter("M"), "Male");
}

TEST_F(ZdFieldTest, SettersKeepTheirRules) {
  ZdField field;
  EXPECT_EQ(field.GetNumber(), ZdField::kUnassignedNumber);
  field.SetName("A", nullptr, nullptr, 3);
  field.SetName("B");  // a negative category leaves it
  EXPECT_EQ(field.GetCategory(), 3);
  field.SetLength(10);
  // Zero and negative lengths are ignored, not stored, and the 10 set before remains.
  field.SetLength(0);
  field.SetLength(-2);
  EXPECT_EQ(field.GetLength(), 10);
  // The length of 0 is ignored here as well, the precision reads 0 after -1, and the category of 4
  // replaces the 3 set through SetName.
  field.SetInfo(1, 'I', 0, -1, 4);
  EXPECT_EQ(field.GetLength(), 10);
  EXPECT_EQ(field.GetPrecision(), 0);
  EXPECT_EQ(field.GetCategory(), 4);
  field.SetHidden(true);
  EXPECT_EQ(field.GetSystemFlags(), 1u);
  field.SetHidden(false);
  EXPECT_EQ(field.GetSystemFlags(), 0u);
}

TEST_F(ZdFieldTest, FieldsOrderByNumber) {
  ZdFieldArray fields;
  // Added out of order, so that the sort has something to do.
  for (uint16_t number : {3, 0, 2, 1}) {
    auto field = std::make_unique<ZdField>();
    field->SetNumber(number);
    fields.Add(std::move(field));
  }
  fields.SortByNumber();
  // The numbers 0 to 3 have no gaps, so after sorting each one equals its index.
  for (size_t i = 0; i < fields.GetCount(); ++i) EXPECT_EQ(fields[i]->GetNumber(), i);
  EXPECT_LT(ZdField::Compare(*fields[0], *fields[3]), 0);
  // With four fields, index 4 is the first one past the end. The error carries the module name
  // ZdVector and not ZdField.
  EXPECT_THROW_MODULE(fields.GetField(4), ZdException, "ZdVector");
}

}  // namespace
