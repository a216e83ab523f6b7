/*
 * Checks how ZdIniFile parses, looks up, edits and writes ini text, and how ZdIniSection behaves
 * without a file. File tests mostly put raw bytes at the fixture's path, open them through Load,
 * and then compare either parsed lines or the bytes left on disk by Write. Section tests fill a
 * ZdIniSection in memory and query it directly. Error tests catch the exception and compare its
 * message, module name and call path, where the innermost function comes first, so those texts are
 * part of the tested behaviour.
 */
#include "zd/ZdIniFile.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zd/ZdException.h"
#include "zd/ZdString.h"
#include "tests/testutil.h"

namespace {

constexpr int32_t kRead = 769;

// Collects what a section writes.
class StringSink final : public ZdOutputStreamInterface {
 public:
  void GetName(ZdString& name) const override { name = "sink"; }
  // Appends by count, because the bytes need not end in a zero. Text from successive calls
  // accumulates, so a section may be written in several pieces.
  void Write(const void* bytes, int32_t count) override {
    text.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
  }
  std::string text;
};

bool Contains(const char* haystack, const char* needle) {
  return std::strstr(haystack, needle) != nullptr;
}

class IniFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file and reads it the way every caller does.
  std::unique_ptr<ZdIniFile> Load(const std::string& bytes, bool load_contents = true) {
    testutil::WriteFile(path_, bytes);
    // The file has just been written, so the third argument, which lets a missing file be created,
    // makes no difference here. A second Load in the same test overwrites the same file.
    return std::make_unique<ZdIniFile>(path_.c_str(), load_contents, true, kRead);
  }
  std::string FileBytes() const { return testutil::ReadFile(path_); }
  // Every key and value of the section, "key=value;" each.
  static std::string Lines(ZdIniSection* section) {
    // Shows the parsed form in stored order: trimmed blanks and removed quotes do not appear,
    // while duplicate keys would each appear.
    std::string text;
    for (int32_t i = 0; i < section->GetNumLines(); ++i) {
      text += section->GetLine(i)->GetKey();
      text += "=";
      text += section->GetLine(i)->GetValue();
      text += ";";
    }
    return text;
  }

  // Must stay declared before path_, whose initializer calls dir_; members are initialized in
  // declaration order.
  testutil::TempDir dir_;
  std::string path_ = dir_.File("test.ini");
};

TEST_F(IniFileTest, UnclosedHeaderEndsTheSectionAndLosesItsLines) {
  // "[B" has no closing bracket, so it opens no section, yet it still ends [A]. The line y=2
  // therefore belongs to neither neighbour.
  auto ini = Load("[A]\r\nx=1\r\n[B\r\ny=2\r\n[C]\r\nz=3\r\n");
  ASSERT_EQ(ini->GetNumSections(), 2);
  EXPECT_STREQ(ini->GetSectionName(0), "[A]");
  EXPECT_STREQ(ini->GetSectionName(1), "[C]");
  EXPECT_EQ(Lines(ini->GetSection(0)), "x=1;");
  EXPECT_EQ(Lines(ini->GetSection(1)), "z=3;");
  EXPECT_EQ(ini->GetSectionIndex("B"), -1);
}

TEST_F(IniFileTest, CommentsBlankLinesAndLeadingLinesAreDroppedByWrite) {
  // The line before the first header has no section to hold it. Blanks around "[A]" and around " x
  // = 1 " are trimmed on reading, which is why the rewritten file shows them in compact form.
  auto ini = Load("lead=1\n; note\n\n  [A]  \n; c\n\n x = 1 \n\n\n[C]\nz=3\n");
  ASSERT_EQ(ini->GetNumSections(), 2);
  EXPECT_EQ(Lines(ini->GetSection(0)), "x=1;");
  ini->Write(true, kRead);
  // Write ends lines with CR LF whatever the input used, and puts one empty line after each
  // section.
  EXPECT_EQ(FileBytes(), "[A]\r\nx=1\r\n\r\n[C]\r\nz=3\r\n\r\n");
  // Still bound and readable.
  EXPECT_STREQ(ini->GetSection("c")->GetString("z", ""), "3");
}

TEST_F(IniFileTest, MixedLineEndsAndAMissingLastEnd) {
  // The blank line between B and C does not end the section, and C=3 counts although no line end
  // follows it.
  auto ini = Load("[S]\nA=1\r\nB=2\n\r\nC=3");
  EXPECT_EQ(Lines(ini->GetSection("S")), "A=1;B=2;C=3;");
}

TEST_F(IniFileTest, LinesLongerThanTheFileBufferAreWhole) {
  const std::string long_value(20000, 'v');
  auto ini = Load("[" + std::string(9000, 'S') + "]\r\nk=" + long_value + "\r\n[T]\r\nt=1");
  ASSERT_EQ(ini->GetNumSections(), 2);
  // 9000 letters plus the two brackets, so the name came back uncut.
  EXPECT_EQ(std::string(ini->GetSectionName(0)).size(), 9002u);
  EXPECT_EQ(ini->GetSection(0)->GetString("k", ""), long_value);
  EXPECT_STREQ(ini->GetSection("T")->GetString("t", ""), "1");
}

TEST_F(IniFileTest, LoneCarriageReturnIsAnError) {
  // The return is followed by a letter, by the end of the file, by another return, and by a letter
  // after an earlier valid CR LF. In the third text the first of the two returns is the bad one.
  for (const char* bytes : {"[S]\ra=1\n", "[S]\na=1\r", "x\r\r\n[S]\n", "[S]\na=1\r\nb\rc\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
    try {
      Load(bytes);
      ADD_FAILURE() << "no error";
    } catch (const ZdException& e) {
      EXPECT_STREQ(e.GetErrorMessage(),
                   "Return character not followed by newline; unknown end of line type");
      EXPECT_STREQ(e.GetModuleName(), "ZdInputStreamInterface");
      const std::string path = e.GetCallPath();
      // Searching backwards from position 0 can match only at the start, so this is a "starts
      // with" test. The two expected entries differ in the case of one letter, and both are
      // needed.
      EXPECT_EQ(path.rfind("ReadLine() of ZdInputStreamInterface\r\n"
                           "ReadLine() of ZDInputStreamInterface\r\n",
                           0),
                0u)
          << path;
      // The same path is expected when the bad byte sits in a key line, so the scan for section
      // names has to read those lines too.
      EXPECT_NE(path.find("LoadSectionNames() of ZdIniFile\r\nConstructor() of ZdIniFile"),
                std::string::npos)
          << path;
    }
  }
  // The READ lock was released and the file closed: it can be read again.
  testutil::WriteFile(path_, "[S]\na=1\n");
  EXPECT_NO_THROW(ZdIniFile(path_.c_str(), true, false, kRead));
}

TEST_F(IniFileTest, KeyLineRules) {
  // The first "=" splits the line and blanks around both parts go. One pair of quotes is removed
  // only when it encloses the whole value: "x with a single quote keeps it, and "a"b" loses just
  // the outer two. Blanks inside the quotes survive, and a semicolon after the "=" is ordinary
  // text.
  struct Row {
    const char* line;
    const char* key;
    const char* value;
  } rows[] = {
      {"a = ", "a", ""},
      {"a", "a", ""},
      {"=b", "", "b"},
      {"v=\"\"", "v", ""},
      {"v=\"x", "v", "\"x"},
      {"v=\" a \"", "v", " a "},
      {"v=\"a\"b\"", "v", "a\"b"},
      {"k=a=b;c", "k", "a=b;c"},
      {"k = x ; y", "k", "x ; y"},
      {"Two Words = some text", "Two Words", "some text"},
      {"k=ab\xE9", "k", "ab"},  // a byte of 128 or more is a blank
      {"k\t=\tv", "k", "v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The object lives for one pass only, so it is gone before the next row rewrites the file.
    auto ini = Load(std::string("[S]\n") + row.line + "\n");
    ZdIniSection* section = ini->GetSection("S");
    // Holds for "=b" as well: a line with an empty key is still stored.
    ASSERT_EQ(section->GetNumLines(), 1);
    EXPECT_STREQ(section->GetLine(0)->GetKey(), row.key);
    EXPECT_STREQ(section->GetLine(0)->GetValue(), row.value);
  }
}

TEST_F(IniFileTest, LookupsIgnoreCaseAndReturnTheFirstMatch) {
  auto ini = Load(
      "[Conversion Information]\nInput File Name=first\ninput file name=second\n"
      "[conversion information]\nInput File Name=other section\n");
  ASSERT_EQ(ini->GetNumSections(), 2);
  for (const char* name :
       {"conversion information", "[CONVERSION INFORMATION]", "Conversion Information"}) {
    SCOPED_TRACE(name);
    // Compares pointers, since equal contents would not prove that the first of the two like-named
    // sections was chosen.
    EXPECT_EQ(ini->GetSection(name), ini->GetSection(0));
    EXPECT_STREQ(ini->GetSection(name)->GetString("input file name", "none"), "first");
  }
  ZdIniSection* section = ini->GetSection(0);
  EXPECT_EQ(section->FindKey("INPUT FILE NAME"), 0);
  EXPECT_EQ(section->FindKey("Output"), -1);
  // A null key is simply not found; it raises no error.
  EXPECT_EQ(section->FindKey(nullptr), -1);
  EXPECT_STREQ(section->GetString("missing", "dflt"), "dflt");
  // A null default comes back as an empty string, so the caller gets a usable pointer.
  EXPECT_STREQ(section->GetString("missing", nullptr), "");
  EXPECT_EQ(ini->GetNumSections(), 2) << "lookups of present sections add none";
}

TEST_F(IniFileTest, GetStringIntoABufferCutsAndTerminates) {
  ZdIniSection section("S");
  section.AddLine("k", "abcdef");
  // Filled without a terminator, so the zero after "abc" must come from GetString. A size of 4
  // leaves room for three characters.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(section.GetString("k", "", buffer, 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  // The default may be the section's own last answer.
  const char* last = section.GetString("k", "");
  // The default may point into storage that GetString itself reuses, so it must not be overwritten
  // before it is copied.
  EXPECT_STREQ(section.GetString("missing", last), "abcdef");
}

TEST_F(IniFileTest, GetInt) {
  // Some texts are refused as a whole and give the default -9, such as "12a", "1 2", "+5" and a
  // capital "0X". Others are read as far as they make sense: "1-2" gives 1, "0x1g" gives 1, and a
  // bare "-" or "0x" gives 0. Decimal values too large are held at the int32 limits, while
  // 0xFFFFFFFF is taken as a bit pattern and gives -1.
  struct Row {
    const char* value;  // null: no such key
    int32_t expected;
  } rows[] = {
      {"0x1A", 26},
      {"12a", -9},
      {" -5 ", -5},
      {"1-2", 1},
      {"0X1A", -9},
      {nullptr, -9},
      {"", -9},
      {"-", 0},
      {"007", 7},
      {"0x", 0},
      {"0x1g", 1},
      {"0xFFFFFFFF", -1},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
      {"1 2", -9},
      {"+5", -9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value == nullptr ? "(missing)" : row.value);
    ZdIniSection section("S");
    // Without this line the section stays empty, which is how the missing key case is made.
    if (row.value != nullptr) section.AddLine("k", row.value);
    EXPECT_EQ(section.GetInt("k", -9), row.expected);
  }
}

TEST_F(IniFileTest, GetBool) {
  // Where the two columns differ, the default decided: only for an empty value and a missing key.
  // Other texts settle the answer themselves, so "2" is false even when the default is true.
  struct Row {
    const char* value;
    bool if_default_false;
    bool if_default_true;
  } rows[] = {
      {"Yes", true, true},    {"TRUE", true, true}, {" yes ", true, true},   {"1", true, true},
      {"2", false, false},    {"no", false, false}, {"false", false, false}, {"", false, true},
      {nullptr, false, true}, {"1x", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value == nullptr ? "(missing)" : row.value);
    ZdIniSection section("S");
    if (row.value != nullptr) section.AddLine("k", row.value);
    EXPECT_EQ(section.GetBool("k", false), row.if_default_false);
    EXPECT_EQ(section.GetBool("k", true), row.if_default_true);
  }
}

TEST_F(IniFileTest, GetBinaryString) {
  struct Row {
    const char* value;
    // Counts the closing zero as well: "0A1B" is two bytes and needs 3, so a size of 2 is an
    // error.
    uint16_t size;
    std::vector<unsigned char> expected;  // empty: error expected
    const char* error;
  } rows[] = {
      {"0A1B", 3, {10, 27, 0}, nullptr},
      {"0A1", 3, {10, 0, 0}, nullptr},  // an unpaired digit is dropped
      {"", 4, {32, 32, 32, 0}, nullptr},
      {"0A1B", 2, {}, "sReturn string not big enough"},
      {"0a", 4, {}, "Invalid binary string"},
      {"0G", 4, {}, "Invalid binary string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    ZdIniSection section("S");
    section.AddLine("k", row.value);
    // The 0xEE filling would show up in the comparison if the call left a byte unset.
    std::vector<unsigned char> buffer(row.size, 0xEE);
    if (row.error == nullptr) {
      // The 32 is used as filler only for the empty value, giving three of them and a zero in a
      // buffer of 4. After "0A1" the rest is zeros instead. Hex digits must be capitals, so "0a"
      // is refused.
      section.GetBinaryString("k", buffer.data(), row.size, 32);
      EXPECT_EQ(buffer, row.expected);
      continue;
    }
    try {
      section.GetBinaryString("k", buffer.data(), row.size, 32);
      ADD_FAILURE() << "no error";
    } catch (const ZdException& e) {
      EXPECT_STREQ(e.GetErrorMessage(), row.error);
      EXPECT_STREQ(e.GetModuleName(), "ZdIniSection");
      EXPECT_STREQ(e.GetCallPath(), "GetBinaryString() of ZdIniSection");
    }
  }
}

TEST_F(IniFileTest, Setters) {
  ZdIniSection section("S");
  section.SetString("new", "");
  EXPECT_EQ(section.GetNumLines(), 0) << "an empty value adds nothing";
  section.SetInt("n", -5);
  section.SetBool("b", true);
  // Each byte becomes two capital hex digits: 10 gives 0A and 255 gives FF.
  const unsigned char bytes[] = {10, 255};
  section.SetBinaryString("bin", bytes, 2);
  EXPECT_EQ(Lines(&section), "n=-5;b=true;bin=0AFF;");
  // The key is matched without regard to case, and the stored spelling "n" is kept.
  section.SetString("N", "7");
  EXPECT_EQ(Lines(&section), "n=7;b=true;bin=0AFF;") << "an existing key keeps its place";
  // An empty value removes an existing key, and a byte count of 0 does the same for a binary one.
  section.SetString("b", "");
  section.SetBinaryString("bin", bytes, 0);
  EXPECT_EQ(Lines(&section), "n=7;");
  // Null differs from empty: a null key or value leaves the section as it was, so n keeps its 7.
  section.SetString(nullptr, "x");
  section.SetString("n", nullptr);
  EXPECT_EQ(Lines(&section), "n=7;");
}

TEST_F(IniFileTest, SectionNamesGetBrackets) {
  ZdIniSection plain("Plain");
  EXPECT_STREQ(plain.GetName(), "[Plain]");
  // A leading bracket is enough for the name to be taken as it is; no closing one is added.
  ZdIniSection bracketed("[Odd");
  EXPECT_STREQ(bracketed.GetName(), "[Odd");
  // The argument is the section's own name, so the setter must not release the old text before it
  // has copied it.
  plain.SetName(plain.GetName());
  EXPECT_STREQ(plain.GetName(), "[Plain]");
  plain.SetName(nullptr);
  EXPECT_STREQ(plain.GetName(), "[Plain]");
  // A section built without a name reports null, not "[]".
  EXPECT_EQ(ZdIniSection().GetName(), nullptr);
}

TEST_F(IniFileTest, AddLineFromTextKeepsTheValueAsWritten) {
  ZdIniSection section("S");
  // Unlike a line read from a file, the value keeps its quotes and the blanks around them; only
  // the key is trimmed.
  section.AddLine(" k = \"v\" ");
  section.AddLine("");
  // The cast gives the null a definite pointer type for the call. Null and empty text both add no
  // line.
  section.AddLine(static_cast<const char*>(nullptr));
  ASSERT_EQ(section.GetNumLines(), 1);
  EXPECT_STREQ(section.GetLine(0)->GetKey(), "k");
  EXPECT_STREQ(section.GetLine(0)->GetValue(), " \"v\" ");
}

TEST_F(IniFileTest, CopiedSectionsAreIndependent) {
  ZdIniSection section("S");
  section.AddLine("a", "1");
  section.SetLoaded(true);
  // The clone belongs to the caller, hence the unique_ptr.
  std::unique_ptr<ZdIniSection> copy(section.Clone());
  copy->SetString("a", "2");
  EXPECT_STREQ(section.GetString("a", ""), "1");
  EXPECT_STREQ(copy->GetString("a", ""), "2");
  EXPECT_STREQ(copy->GetName(), "[S]");
  EXPECT_TRUE(copy->IsLoaded());
}

TEST_F(IniFileTest, MissingSectionLivesInMemoryUntilItHasLines) {
  auto ini = Load("[A]\nx=1\n");
  // Looking up an absent name adds a section instead of returning null. It counts as loaded, since
  // the file holds no lines for it.
  ZdIniSection* fresh = ini->GetSection("New");
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->IsLoaded());
  EXPECT_EQ(ini->GetNumSections(), 2);
  EXPECT_EQ(ini->GetSection("new"), fresh);
  // An empty name is the exception: it adds nothing and gives null.
  EXPECT_EQ(ini->GetSection(""), nullptr);
  ini->Write(true, kRead);
  EXPECT_EQ(FileBytes(), "[A]\r\nx=1\r\n\r\n");
  // The pointer obtained before the first Write is still used here, so Write must keep its section
  // objects alive.
  fresh->SetString("y", "2");
  ini->Write(true, kRead);
  EXPECT_EQ(FileBytes(), "[A]\r\nx=1\r\n\r\n[New]\r\ny=2\r\n\r\n");
}

TEST_F(IniFileTest, PrefixMatch) {
  // [Field10] comes before [Field1] on purpose: as a prefix, "Field1" finds index 0, and as a
  // whole name it finds index 1. The prefix form has to ignore the closing bracket of "[Field1]",
  // or it could not match "[Field10]". The second argument is where the search begins, so starting
  // at 2 sees only [Other].
  auto ini = Load("[Field10]\na=1\n[Field1]\nb=2\n[Other]\n");
  struct Row {
    const char* name;
    int32_t first;
    bool prefix;
    int32_t expected;
  } rows[] = {
      {"Field1", 0, true, 0},    {"Field1", 0, false, 1}, {"[Field1]", 0, true, 0},
      {"[field1]", 0, false, 1}, {"Field1", 1, true, 1},  {"Field1", 2, true, -1},
      {"Field", 0, false, -1},   {nullptr, 0, true, -1},  {"other", 0, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name == nullptr ? "(null)" : row.name);
    EXPECT_EQ(ini->GetSectionIndex(row.name, row.first, row.prefix), row.expected);
  }
}

TEST_F(IniFileTest, AddSectionRefusesAPresentName) {
  auto ini = Load("[A]\n");
  try {
    // Collides with [A] because names are compared without regard to case.
    ini->AddSection("[a]");
    ADD_FAILURE() << "no error";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Section already exists.");
    EXPECT_STREQ(e.GetModuleName(), "ZdIniFile");
    EXPECT_TRUE(Contains(e.GetCallPath(), "AddSection(char *sSectionName) of ZdIniFile"));
  }
  EXPECT_EQ(ini->GetNumSections(), 1);
}

TEST_F(IniFileTest, IndexOutOfRange) {
  auto ini = Load("[A]\n[B]\n");
  try {
    ini->GetSection(5);
    ADD_FAILURE() << "no error";
  } catch (const ZdException& e) {
    // The range is given as first and last valid index, so two sections read "0 to 1". The module
    // is that of the container, while the call path names the ZdIniFile method.
    EXPECT_STREQ(e.GetErrorMessage(), "Index 5 out of range; array is from 0 to 1");
    EXPECT_STREQ(e.GetModuleName(), "ZdVector");
    EXPECT_STREQ(e.GetCallPath(), "GetSection(long lIndex) of ZdIniFile");
  }
  EXPECT_THROW_MODULE((*ini)[-1], ZdException, "ZdVector");
  // [A] has no lines, so even index 0 is out of range.
  EXPECT_THROW_MODULE(ini->GetSection(0)->GetLine(0), ZdException, "ZdVector");
}

TEST_F(IniFileTest, UnloadedSectionOfAnUnboundObjectCannotBeRead) {
  ZdIniFile ini;
  // Marks the section as still to be read, so access by index tries to load it, and there is no
  // file to load from.
  ini.AddSection("A")->SetLoaded(false);
  try {
    ini[0];
    ADD_FAILURE() << "no error";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Cannot load section 0 without a file");
    EXPECT_STREQ(e.GetModuleName(), "ZdIniFile");
    EXPECT_STREQ(e.GetCallPath(),
                 "GetSection(long lIndex) of ZdIniFile\r\nGetSection() of ZdIniFile");
  }
}

TEST_F(IniFileTest, MissingFile) {
  const std::string missing = dir_.File("missing.ini");
  try {
    // With false as the third argument a missing file is an error, and the attempt must not leave
    // one behind. With true, as further down, an empty file is created.
    ZdIniFile ini(missing.c_str(), true, false, kRead);
    ADD_FAILURE() << "no error";
  } catch (const ZdFileException& e) {
    EXPECT_EQ(std::string(e.GetErrorMessage()), "\"" + missing + "\" does not exist.");
    EXPECT_STREQ(e.GetModuleName(), "ZdIniFile");
    EXPECT_EQ(std::string(e.GetFileName()), missing);
    EXPECT_STREQ(e.GetCallPath(), "SetName() of ZdIniFile\r\nConstructor() of ZdIniFile");
  }
  EXPECT_FALSE(std::filesystem::exists(missing));

  ZdIniFile created(missing.c_str(), true, true, kRead);
  EXPECT_TRUE(std::filesystem::exists(missing));
  EXPECT_EQ(created.GetNumSections(), 0);
  EXPECT_STREQ(created.GetFileName(), missing.c_str());
}

TEST_F(IniFileTest, LazyLoadingReadsASectionOnFirstAccess) {
  // Only the contents are put off: the names are read at once, so the count is already 3.
  auto ini = Load("[A]\na=1\n[B]\nb=2\n[C]\nc=3\n", false);
  ASSERT_EQ(ini->GetNumSections(), 3);
  // Access by name goes through the index: the lines are read now.
  EXPECT_STREQ(ini->GetSection("B")->GetString("b", ""), "2");
  EXPECT_TRUE(ini->GetSection(1)->IsLoaded());
  // Write reads the sections never touched, so none is lost.
  ini->GetSection("B")->SetString("b", "9");
  ini->Write(true, kRead);
  EXPECT_EQ(FileBytes(), "[A]\r\na=1\r\n\r\n[B]\r\nb=9\r\n\r\n[C]\r\nc=3\r\n\r\n");
}

TEST_F(IniFileTest, WriteQuotesWhatWouldNotReadBackAndRoundTrips) {
  ZdIniFile ini;
  // Nothing has been written at this path in this test, so the object is bound to a file that does
  // not exist yet.
  ini.SetName(path_.c_str(), true, 3);
  ZdIniSection* section = ini.GetSection("Q");
  // Quotes are added when a value starts or ends with a blank or tab, or is already enclosed in
  // quotes. Reading removes one pair, so "q" is written with doubled quotes and comes back with
  // its own. An inner quote, "=" or ";" needs none, because the line is split at the first "=".
  struct Row {
    const char* key;
    const char* value;
    const char* written;
  } rows[] = {
      {"plain", "a b", "plain=a b"},           {"lead", " a", "lead=\" a\""},
      {"trail", "a ", "trail=\"a \""},         {"tab", "\tx", "tab=\"\tx\""},
      {"quoted", "\"q\"", "quoted=\"\"q\"\""}, {"inner", "a\"b", "inner=a\"b"},
      {"sep", "x=y;z", "sep=x=y;z"},
  };
  std::string expected = "[Q]\r\n";
  for (const Row& row : rows) {
    section->SetString(row.key, row.value);
    expected += std::string(row.written) + "\r\n";
  }
  expected += "\r\n";
  ini.Write(true, kRead);
  EXPECT_EQ(FileBytes(), expected);

  // Reads through a second object, so the values come from the file and not from the memory of the
  // first.
  ZdIniFile back(path_.c_str(), true, false, kRead);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_STREQ(back.GetSection("Q")->GetString(row.key, "missing"), row.value);
  }
}

TEST_F(IniFileTest, WriteReplacesLongerContentAndLeavesNoTemporaryFile) {
  testutil::TempDir temp;
  testutil::ScopedEnv tmpdir(testutil::kTempVariable, temp.path().string().c_str());
  // The long comment makes the old file far bigger than the new one, so any old bytes left after
  // the new text would show in the comparison.
  auto ini = Load("[A]\nx=1\n" + std::string(20000, ';') + "\n[B]\ny=2\n");
  // Drops the sections but keeps the binding to the file, which the later Write relies on.
  ini->Clear();
  ini->AddSection("Z")->SetString("k", "v");
  ini->Write(true, kRead);
  EXPECT_EQ(FileBytes(), "[Z]\r\nk=v\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(IniFileTest, FailedWriteReportsAndRemovesItsTemporaryFile) {
  testutil::TempDir temp;
  testutil::ScopedEnv tmpdir(testutil::kTempVariable, temp.path().string().c_str());
  const std::string folder = dir_.File("gone");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/f.ini";
  testutil::WriteFile(path, "[A]\nx=1\n");
  {
    // Opened while the file is intact, so the failure falls in Write and not in the constructor.
    ZdIniFile ini(path.c_str(), true, false, kRead);
#ifdef _WIN32
    // A folder in use cannot go here; a file that another program keeps
    // from writers cannot be rewritten.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
#else
    // POSIX allows a file to be removed while it is open.
    std::filesystem::remove_all(folder);  // the file and its folder vanish
#endif
    try {
      ini.Write(true, kRead);
      ADD_FAILURE() << "no error";
    } catch (const ZdException& e) {
      // Only this entry is looked for, because the step that fails differs between the platforms.
      EXPECT_TRUE(Contains(e.GetCallPath(), "Write() of ZdIniFile")) << e.GetCallPath();
    }
#ifdef _WIN32
    CloseHandle(other);
#endif
  }
  // Checked outside the inner block, after the object has been destroyed.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(IniFileTest, SectionWriteForm) {
  ZdIniSection section("S");
  StringSink sink;
  section.Write(sink);
  EXPECT_EQ(sink.text, "") << "a section without lines writes nothing";
  section.AddLine("a", "1");
  // AddLine stores an empty value, which SetString would not, and it is written as "b=".
  section.AddLine("b", "");
  section.Write(sink);
  EXPECT_EQ(sink.text, "[S]\r\na=1\r\nb=\r\n\r\n");

  ZdIniSection nameless;
  // The line is needed: an empty section writes nothing, so the missing name would not be put to
  // the test.
  nameless.AddLine("a", "1");
  try {
    nameless.Write(sink);
    ADD_FAILURE() << "no error";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Cannot write a section which does not have a name.");
    EXPECT_STREQ(e.GetModuleName(), "ZdIniSection");
  }
}

TEST_F(IniFileTest, SplitLine) {
  char* key = nullptr;
  char* value = nullptr;
  ZdIniSection::SplitLine("  Key  =  \" v \"  ", &key, &value);
  EXPECT_STREQ(key, "Key");
  EXPECT_STREQ(value, " v ");
  // Without "=" the whole text is the key, and the value is an empty string, not null.
  ZdIniSection::SplitLine("alone", &key, &value);
  EXPECT_STREQ(key, "alone");
  EXPECT_STREQ(value, "");
  // Both results are arrays that the caller owns and frees.
  delete[] key;
  delete[] value;
}

}  // namespace
