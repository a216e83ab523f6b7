/*
 * Exercises the common file layer through a fixed-width text driver working on real files. A test
 * writes a structure file and a data file, opens them, and checks what the structure became in
 * memory or what a later rewrite put back on disk. Changes to records run from BeginTransaction
 * through AppendRecord or SaveRecord to EndTransaction, and the pointer handed out at the start
 * must be passed to the others. Listeners are told of these steps, and checkpoints are themselves
 * listeners that expire when told of a change. Results on disk are usually confirmed by opening
 * the file a second time.
 */
#include "zd/db/ZdFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zd/db/TXDFile.h"
#include "tests/zd/db/TXDFixture.h"
#include "zd/db/ZdFileCheckPoint.h"
#include "zd/db/ZdFileListener.h"
#include "zd/db/ZdFilter.h"
#include "zd/db/ZdIndex.h"
#include "zd/ZdIniFile.h"
#include "zd/db/ZdPassword.h"
#include "zd/db/ZdTransaction.h"

namespace {

using testutil::PeopleData;
using testutil::PeopleFields;
using testutil::PeopleStructure;
using testutil::ReadFile;
using testutil::WriteFile;

// Adds one helper to the shared fixture. The default structure has four fields and the default
// data two records; tests that need three pass their own data.
class ZdFileTest : public testutil::RecordFileTest {
 protected:
  // Opens `name`.txd (People layout unless `structure` is given) read-write.
  std::unique_ptr<TXDFile> OpenPeople(const std::string& structure = PeopleStructure(),
                                      const std::string& data = PeopleData("\r\n")) {
    // The base name is fixed, so a second call within a test writes over the files of the first.
    const std::string path = WriteTxd("people", structure, data);
    auto file = std::make_unique<TXDFile>();
    file->Open(path.c_str(), testutil::kReadWriteMode);
    return file;
  }
};

// --- structure files ---------------------------------------------------------

TEST_F(ZdFileTest, MissingStructureFileFallsBackToDefault) {
  // There is no data.zds, so Open turns to default.zds in the directory of the data file. Several
  // data files can share one layout that way.
  WriteFile(Path("default.zds"), PeopleStructure());
  WriteFile(Path("data.txd"), PeopleData("\r\n"));
  TXDFile file(Path("data.txd").c_str(), ZdIO::kRead);
  EXPECT_EQ(file.GetNumFields(), 4u);
  EXPECT_EQ(file.GetNumRecords(), 2u);
}

TEST_F(ZdFileTest, NoStructureFileAtAll) {
  WriteFile(Path("data.txd"), PeopleData("\r\n"));
  const std::string name = Path("data.txd");
  TXDFile file;
  // The message ends with the full name of the data file, not with that of the structure file that
  // was looked for.
  EXPECT_EQ(ZD_MESSAGE_OF(file.Open(name.c_str(), ZdIO::kRead)), "Unable to open .ZDS for " + name);
  // Opens again with the same object, which a failed Open leaves usable, to check the exception's
  // type and module.
  EXPECT_THROW_MODULE(file.Open(name.c_str(), ZdIO::kRead), ZdFileException, "ZdFile");
}

TEST_F(ZdFileTest, AlternateStructureFile) {
  WriteFile(Path("data.txd"), PeopleData("\r\n"));
  WriteFile(Path("other.ini"), PeopleStructure());
  TXDFile file;
  // The fourth argument names the structure file and the third is the password. The alternate file
  // may have another base name and extension than the data.
  file.Open(Path("data.txd").c_str(), ZdIO::kRead, nullptr, Path("other.ini").c_str());
  EXPECT_EQ(file.GetNumFields(), 4u);
  const std::string missing = Path("missing.ini");
  EXPECT_EQ(
      ZD_MESSAGE_OF(file.Open(Path("data.txd").c_str(), ZdIO::kRead, nullptr, missing.c_str())),
      "Alternate .ZDS file \"" + missing + "\" not found");
}

// Sections are read by counting up from Field1 until one is absent. Without a Field3 the reading
// ends there, so Field4 is not picked up although it is complete. Sections count from 1 and field
// numbers from 0, so Field2 becomes field 1.
TEST_F(ZdFileTest, FieldSectionsStopAtTheFirstMissingNumber) {
  const std::string structure =
      "[FileInfo]\r\nRecordLength=20\r\n"
      "[Field1]\r\nFieldName=A\r\nType=A\r\nLength=5\r\nByteOffset=0\r\n"
      "[Field2]\r\nFieldName=B\r\nType=A\r\nLength=5\r\nByteOffset=5\r\n"
      "[Field4]\r\nFieldName=D\r\nType=A\r\nLength=5\r\nByteOffset=15\r\n";
  auto file = OpenPeople(structure);
  ASSERT_EQ(file->GetNumFields(), 2u);
  EXPECT_STREQ(file->GetFields()[1]->GetName(), "B");
  EXPECT_EQ(file->GetFields()[1]->GetNumber(), 1);
}

// Three ways of listing appear here. Categories count from 1 and end at the first gap, so
// Category4 is lost without a Category3. Relate fields count from 0 and have their number given in
// a key of its own. PrimaryKeyFields=1 marks the first field as the key, which also gives that
// field an index.
TEST_F(ZdFileTest, FileInfoKeysAndDefaults) {
  auto file = OpenPeople(PeopleStructure(
      "Information=Some text\r\nInputLayout=Layout A\r\nInputLayoutNumber=3\r\n"
      "PrimaryKeyFields=1\r\nCategory1=Person\r\nCategory2=Scores\r\nCategory4=Gap\r\n"
      "Number of Relate Fields=2\r\nRelate Field0=x\r\nRelate Field1=y\r\n"));
  EXPECT_STREQ(file->GetTitle(), Path("people.txd").c_str());  // default title
  EXPECT_STREQ(file->GetInformation(), "Some text");
  EXPECT_STREQ(file->GetInputLayout(), "Layout A");
  EXPECT_EQ(file->GetInputLayoutNumber(), 3);
  EXPECT_EQ(file->GetPrimaryKeyFieldCount(), 1);
  EXPECT_EQ(file->GetFields()[0]->GetIndexCount(), 1);  // primary key field
  EXPECT_EQ(file->GetFields()[1]->GetIndexCount(), 0);
  EXPECT_EQ(file->GetNumCategories(), 2);
  EXPECT_STREQ(file->GetCategory(2), "Scores");
  ASSERT_EQ(file->GetNumRelateFields(), 2);
  EXPECT_STREQ(file->GetRelateField(1), "y");
}

// A user flag must not take the name of a flag the library already has registered, such as Hidden.
// The line is passed over without an error, and the flags after it move up in the list and in the
// bits.
TEST_F(ZdFileTest, UserFlagNamedLikeARegisteredFlagIsDropped) {
  auto file = OpenPeople(
      PeopleStructure("UserFlagCount=3\r\nUserFlag1=Hidden;\"Not mine\";1;1\r\n"
                      "UserFlag2=Mine;\"Semi;colon\";1;1\r\nUserFlag3=Level;\"A level\";3;2\r\n"));
  const ZdFlagTypeList& types = file->GetFileFlagTypes();
  ASSERT_EQ(types.GetCount(), 2u);
  EXPECT_STREQ(types.Get(0)->GetName(), "Mine");
  // The semicolon separates the parts of a line, but inside the quotes it belongs to the
  // description.
  EXPECT_STREQ(types.Get(0)->GetDescription(), "Semi;colon");
  EXPECT_EQ(types.Get(0)->GetMask(), 1u);  // "Hidden" took no bit positions
  EXPECT_FALSE(types.Get(0)->GetIsSystem());
  // Level takes two bits just above the single bit of Mine, so its mask is 3 << 1 = 6.
  EXPECT_EQ(types.Get(1)->GetMask(), 3u << 1);
}

// The flags of the first case ask for 16 + 16 + 1 = 33 bits, and the third no longer fits. The
// second case lacks its last number and the third its closing quote; both messages repeat the line
// as it was read.
TEST_F(ZdFileTest, UserFlagErrors) {
  struct Case {
    const char* lines;
    const char* message;
  } cases[] = {
      {"UserFlagCount=3\r\nUserFlag1=A;\"a\";1;16\r\nUserFlag2=B;\"b\";1;16\r\n"
       "UserFlag3=C;\"c\";1;1\r\n",
       "Too many unknown flags"},
      {"UserFlagCount=1\r\nUserFlag1=A;\"a\";1\r\n", "Bad UserFlag string \"A;\"a\";1\""},
      {"UserFlagCount=1\r\nUserFlag1=A;\"a;1;1\r\n", "Bad UserFlag string \"A;\"a;1;1\""},
  };
  for (const Case& c : cases) {
    const std::string path = WriteTxd("flags", PeopleStructure(c.lines), PeopleData("\r\n"));
    TXDFile file;
    EXPECT_EQ(ZD_MESSAGE_OF(file.Open(path.c_str(), ZdIO::kRead)), c.message) << c.lines;
  }
  // Repeats the first case because the loop compares messages and not the exception's type.
  const std::string path = WriteTxd("flags", PeopleStructure(cases[0].lines), PeopleData("\r\n"));
  TXDFile file;
  EXPECT_THROW(file.Open(path.c_str(), ZdIO::kRead), ZdFileException);
}

// The new section holds just a name and MappedTo. Type, length and offset come from the base
// field, so both fields read the same bytes of a record, while number and name are the mapped
// field's own.
TEST_F(ZdFileTest, MappedFieldTakesTheBaseFieldsLayout) {
  auto file = OpenPeople(PeopleStructure() + "[Field5]\r\nFieldName=Surname\r\nMappedTo=Name\r\n");
  ASSERT_EQ(file->GetNumFields(), 5u);
  const ZdField* mapped = file->GetFields()[4];
  EXPECT_STREQ(mapped->GetName(), "Surname");
  EXPECT_EQ(mapped->GetNumber(), 4);
  EXPECT_EQ(mapped->GetType(), 'A');
  EXPECT_EQ(mapped->GetLength(), 10);
  EXPECT_EQ(mapped->GetByteOffset(), 0);
  EXPECT_TRUE(mapped->GetIsMapped());
  // Index files carry the field number as a three-digit extension. A mapped field uses that of its
  // base, 000 and not 004, so both names lead to one index.
  EXPECT_EQ(file->IndexGetFileName(4), Path("people.000"));  // the base field's number
  EXPECT_EQ(file->IndexGetFileName(3), Path("people.003"));
  file->GotoRecord(2);
  char text[16];
  // Field 4 has no bytes of its own and reads those of field 0.
  file->GetCurrentRecord()->GetAlpha(4, text, sizeof text, true);
  EXPECT_STREQ(text, "Jones");
}

// A mapped field has no layout without its base, so a name that matches no field fails the whole
// Open.
TEST_F(ZdFileTest, MappedFieldToAnUnknownFieldIsRefused) {
  const std::string path =
      WriteTxd("bad", PeopleStructure() + "[Field5]\r\nFieldName=X\r\nMappedTo=Nobody\r\n",
               PeopleData("\r\n"));
  TXDFile file;
  EXPECT_THROW(file.Open(path.c_str(), ZdIO::kRead), ZdException);
}

// The flag lines come first in the section and their count after them. The positions are compared,
// so writing the count first would break this test even though the keys would still read back.
TEST_F(ZdFileTest, WriteStructureWritesUserFlagCountAfterTheLines) {
  auto file = OpenPeople(PeopleStructure(
      "Title=People\r\nCategory1=One\r\n"
      "UserFlagCount=2\r\nUserFlag1=Mine;\"My flag\";1;1\r\nUserFlag2=Two;\"Second\";3;2\r\n"));
  file->WriteStructure();
  const std::string zds = ReadFile(Path("people.zds"));
  const size_t first = zds.find("UserFlag1=Mine;\"My flag\";1;1\r\n");
  const size_t second = zds.find("UserFlag2=Two;\"Second\";3;2\r\n");
  const size_t count = zds.find("UserFlagCount=2\r\n");
  ASSERT_NE(first, std::string::npos) << zds;
  ASSERT_NE(second, std::string::npos) << zds;
  ASSERT_NE(count, std::string::npos) << zds;
  EXPECT_LT(first, second);
  EXPECT_LT(second, count);
  EXPECT_NE(zds.find("FileName=people.txd\r\n"), std::string::npos);
  EXPECT_NE(zds.find("Title=People\r\n"), std::string::npos);
  EXPECT_NE(zds.find("Category1=One\r\n"), std::string::npos);
  // No password was set, and then no key for one may turn up in the file.
  EXPECT_EQ(zds.find("Password"), std::string::npos);

  // What was written reads back as the same description.
  TXDFile again(Path("people.txd").c_str(), ZdIO::kRead);
  ASSERT_EQ(again.GetNumFields(), 4u);
  EXPECT_EQ(again.GetFileFlagTypes().GetCount(), 2u);
  EXPECT_EQ(again.GetFields()[3]->GetPrecision(), 1);
  // A slot is the 20 bytes of the record plus the two bytes of the line end.
  EXPECT_EQ(again.GetSlotLength(), 22);
  EXPECT_STREQ(again.GetTitle(), "People");
}

// Everything a description holds that a structure file sets, one line per
// item, so that two descriptions compare as text.
std::string Describe(const TXDFile& file) {
  // Any value left out here would escape the rewrite test, so a new item read from the structure
  // file has to be added to this text as well.
  std::string text = std::string("title ") + file.GetTitle() + "\ninformation " +
                     file.GetInformation() + "\nlayout " + file.GetInputLayout() + " " +
                     std::to_string(file.GetInputLayoutNumber()) + "\nkeys " +
                     std::to_string(file.GetPrimaryKeyFieldCount()) + "\nslot " +
                     std::to_string(file.GetSlotLength()) + "\n";
  // Categories count from 1 with the last number included. The flags, relate fields and fields
  // below count from 0.
  for (int32_t n = 1; n <= file.GetNumCategories(); ++n) {
    text += std::string("category ") + file.GetCategory(n) + "\n";
  }
  for (size_t i = 0; i < file.GetFileFlagTypes().GetCount(); ++i) {
    const ZdFlagType& type = *file.GetFileFlagTypes().Get(i);
    text += std::string("flag ") + type.GetName() + " " + std::to_string(type.GetMask()) + "\n";
  }
  for (uint16_t i = 0; i < file.GetNumRelateFields(); ++i) {
    text += std::string("relate ") + file.GetRelateField(i) + "\n";
  }
  for (size_t i = 0; i < file.GetNumFields(); ++i) {
    // The values are those in effect, whether a mapped field set them itself or took them from its
    // base. A rewrite may therefore not change where a value comes from in a way that alters it.
    const ZdField& f = *file.GetFields()[i];
    text += std::string("field ") + f.GetName() + " -> '" + f.GetMappedTo() + "' " + f.GetType() +
            " " + std::to_string(f.GetLength()) + "@" + std::to_string(f.GetByteOffset()) + "." +
            std::to_string(f.GetPrecision()) + " flags " + std::to_string(f.GetSystemFlags()) +
            "/" + std::to_string(f.GetUserFlags()) + "/" + std::to_string(f.GetFileFlags()) +
            " category " + std::to_string(f.GetCategory()) + " index " +
            std::to_string(f.GetIndexCount()) + " format " + std::to_string(f.GetFormatOption()) +
            " '" + f.GetFormatName() + "' filter " +
            (f.GetFilter() != nullptr ? std::to_string(f.GetFilter()->GetType()) : "none") + " '" +
            f.GetDescription() + "' '" + f.GetUserDefined() + "'\n";
  }
  return text;
}

// A structure file written by hand, with what the library reads but did not
// always write (relate fields, a mapped field's own Hidden, Category, filter
// and Format keys, a description) and keys and a section it does not know.
std::string FullStructure() {
  // Owner, Source, Note and the section Notes are the parts the library does not know.
  // Checked=true under Field1 does have a meaning, because UserFlag1 defines a flag of that name.
  // Fields 5 to 7 are mapped, each with a different relation to its base: other values, the same
  // values said again, and a filter taken away.
  return "[FileInfo]\r\nTitle=People\r\nRecordLength=20\r\nOwner=Registry team\r\n"
         "Category1=Person\r\nCategory2=Scores\r\n"
         "UserFlagCount=1\r\nUserFlag1=Checked;\"Checked by hand\";1;1\r\n"
         "Number of Relate Fields=2\r\nRelate Field0=Name\r\nRelate Field1=Age\r\n"
         "[Field1]\r\nFieldName=Name\r\nType=A\r\nLength=10\r\nByteOffset=0\r\n"
         "Description=Family name\r\nSource=form 7b\r\nChecked=true\r\n"
         "[Field2]\r\nFieldName=Age\r\nType=I\r\nLength=5\r\nByteOffset=10\r\nHidden=true\r\n"
         "Category=1\r\n"
         "[Field3]\r\nFieldName=Flag\r\nType=L\r\nLength=1\r\nByteOffset=15\r\n"
         "[Field4]\r\nFieldName=Score\r\nType=N\r\nLength=4\r\nByteOffset=16\r\nPrecision=1\r\n"
         "FilterType=3\r\nFilterDecimals=1\r\n"
         // Differs from its base in every key it has.
         "[Field5]\r\nFieldName=Surname\r\nMappedTo=Name\r\nHidden=true\r\nCategory=2\r\n"
         "FilterType=2\r\nFilterValueCount=1\r\nFilterStored1=S\r\nFilterShown1=Smith\r\n"
         "Note=kept too\r\n"
         // Says again what its base says: still its own choice.
         "[Field6]\r\nFieldName=Years\r\nMappedTo=Age\r\nHidden=true\r\nCategory=1\r\n"
         // Drops the base's filter.
         "[Field7]\r\nFieldName=Points\r\nMappedTo=Score\r\nFormat=\r\n"
         "[Notes]\r\nText=hello\r\n";
}

// Read, rewrite, read: the same description, and the rewritten file still
// holds every key (those the library does not know included).
TEST_F(ZdFileTest, StructureRewritesKeepEverythingTheStructureFileHeld) {
  struct Row {
    const char* what;
    // The password needed to open the file after the rewrite; it is empty when the rewrite sets
    // none.
    const char* password_after;
    std::function<void(TXDFile&)> rewrite;
  };
  const Row rows[] = {
      {"WriteStructure", "", [](TXDFile& f) { f.WriteStructure(); }},
      {"SetPassword", "secret", [](TXDFile& f) { f.SetPassword("", "secret"); }},
  };
  // Applies beyond a single file object, so it is switched on before the first password is set and
  // off again after the loop.
  ZdSetMinimalPasswordCostForTesting(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from the handwritten files again, so the second rewrite does not work on the
    // result of the first.
    const std::string path = WriteTxd("people", FullStructure(), PeopleData("\r\n"));
    std::string before;
    {
      TXDFile file(path.c_str(), testutil::kReadWriteMode);
      ASSERT_EQ(file.GetNumFields(), 7u);
      // Taken before the rewrite, as the description to be met afterwards. It is kept outside the
      // inner block, which closes the file before the second reading.
      before = Describe(file);
      row.rewrite(file);
    }
    TXDFile again(path.c_str(), ZdIO::kRead, row.password_after);
    EXPECT_EQ(Describe(again), before);

    const std::string zds = ReadFile(Path("people.zds"));
    // Comparing descriptions cannot show that unknown keys were kept, so the text itself is
    // searched. Entries with several lines also demand that the keys stay next to each other and
    // in order. "MappedTo=Score\r\nFormat=\r\n" makes sure that an empty value is written out,
    // since it is what cancels the base's filter.
    for (const char* kept :
         {"Number of Relate Fields=2\r\nRelate Field0=Name\r\nRelate Field1=Age\r\n",
          "Owner=Registry team\r\n", "Source=form 7b\r\n", "Description=Family name\r\n",
          "MappedTo=Name\r\nHidden=true\r\nCategory=2\r\nFilterType=2\r\n",
          "FilterShown1=Smith\r\n", "Note=kept too\r\n",
          "MappedTo=Age\r\nHidden=true\r\nCategory=1\r\n", "MappedTo=Score\r\nFormat=\r\n",
          "[Notes]\r\nText=hello\r\n"}) {
      EXPECT_NE(zds.find(kept), std::string::npos) << kept << " is missing from\n" << zds;
    }
  }
  ZdSetMinimalPasswordCostForTesting(false);

  // Once rewritten, a structure file is written again byte for byte.
  const std::string path = WriteTxd("people", FullStructure(), PeopleData("\r\n"));
  // The temporary file object is destroyed at the end of the statement, so the file is closed
  // before it is read back. The first rewrite may arrange the handwritten text anew; the second
  // must find nothing left to change.
  TXDFile(path.c_str(), testutil::kReadWriteMode).WriteStructure();
  const std::string once = ReadFile(Path("people.zds"));
  TXDFile(path.c_str(), testutil::kReadWriteMode).WriteStructure();
  EXPECT_EQ(ReadFile(Path("people.zds")), once);
}

// What the program changes in a mapped field survives a rewrite, also where
// its section said nothing of its own.
TEST_F(ZdFileTest, AMappedFieldsChangesSurviveARewrite) {
  // Years has nothing but MappedTo, so it starts out hidden and in category 1 like Age.
  auto file = OpenPeople(
      "[FileInfo]\r\nRecordLength=20\r\nCategory1=Person\r\n"
      "[Field1]\r\nFieldName=Name\r\nType=A\r\nLength=10\r\nByteOffset=0\r\n"
      "[Field2]\r\nFieldName=Age\r\nType=I\r\nLength=5\r\nByteOffset=10\r\nHidden=true\r\n"
      "Category=1\r\n"
      "[Field3]\r\nFieldName=Flag\r\nType=L\r\nLength=1\r\nByteOffset=15\r\n"
      "[Field4]\r\nFieldName=Score\r\nType=N\r\nLength=4\r\nByteOffset=16\r\n"
      "[Field5]\r\nFieldName=Years\r\nMappedTo=Age\r\n");
  ZdField* years = file->GetFields()[4];
  ASSERT_TRUE(years->GetIsHidden());
  // Both new values differ from the base's. Unless the rewrite writes them into the mapped
  // section, the next reading would take true and 1 from Age again and the change would be lost.
  years->SetHidden(false);
  years->SetCategory(-1);
  file->WriteStructure();
  TXDFile again(Path("people.txd").c_str(), ZdIO::kRead);
  EXPECT_FALSE(again.GetFields()[4]->GetIsHidden());
  EXPECT_EQ(again.GetFields()[4]->GetCategory(), -1);
  // The base field keeps its own values; a change to the mapped field does not travel back to it.
  EXPECT_TRUE(again.GetFields()[1]->GetIsHidden());
  EXPECT_EQ(again.GetFields()[1]->GetCategory(), 1);
}

// Fields refer to categories by number, so removing one has to adjust them. With category 2 gone,
// the field that had 2 gets 0, the one that had 3 follows C down to 2, and 1 stays. The value -1
// is left as it is. Valid numbers run from 1 to the count, so 0 and 3 throw afterwards.
TEST_F(ZdFileTest, RemovingACategoryRenumbersTheFields) {
  auto file = OpenPeople(PeopleStructure("Category1=A\r\nCategory2=B\r\nCategory3=C\r\n"));
  for (int i = 0; i < 3; ++i) file->GetFields()[i]->SetCategory(static_cast<int16_t>(i + 1));
  file->GetFields()[3]->SetCategory(-1);
  file->RemoveCategory(2);
  EXPECT_EQ(file->GetFields()[0]->GetCategory(), 1);
  EXPECT_EQ(file->GetFields()[1]->GetCategory(), 0);
  EXPECT_EQ(file->GetFields()[2]->GetCategory(), 2);
  EXPECT_EQ(file->GetFields()[3]->GetCategory(), -1);
  EXPECT_EQ(file->GetNumCategories(), 2);
  EXPECT_STREQ(file->GetCategory(2), "C");
  EXPECT_THROW(file->GetCategory(3), ZdArrayBoundException);
  EXPECT_THROW(file->RemoveCategory(0), ZdArrayBoundException);
  file->AddCategory("D");
  EXPECT_STREQ(file->GetCategory(3), "D");
}

// An index left from before would point at records that truncation has removed, so Open deletes
// the index files along with the data.
TEST_F(ZdFileTest, OpeningWithTruncateDeletesTheIndexFiles) {
  const std::string path = WriteTxd("people", PeopleStructure(), PeopleData("\r\n"));
  WriteFile(Path("people.001"), "old index");
  TXDFile file;
  file.Open(path.c_str(), testutil::kReadWriteMode | ZdIO::kTruncate);
  EXPECT_FALSE(ZdIOInterface::GetFileExists(Path("people.001").c_str()));
  EXPECT_FALSE(file.GetIndexExists(1));
  EXPECT_EQ(file.GetNumRecords(), 0u);
}

// Follows one index through its life. AddIndex raises the field's index count and provides the
// index object, and RemoveIndex undoes both and deletes the file as well. RemoveIndex also takes a
// field name, in whatever case.
TEST_F(ZdFileTest, IndexesComeAndGo) {
  auto file = OpenPeople();
  EXPECT_EQ(file->GetIndex(1), nullptr);
  file->AddIndex(1);
  EXPECT_EQ(file->GetFields()[1]->GetIndexCount(), 1);
  ASSERT_NE(file->GetIndex(1), nullptr);
  EXPECT_EQ(file->GetIndex(1)->GetFieldNumber(), 1);
  // GetIndexExists asks about the file on disk, so the test puts one there under the name that the
  // field number gives.
  WriteFile(file->IndexGetFileName(1), "index");
  EXPECT_TRUE(file->GetIndexExists(1));
  file->RemoveIndex("age");
  EXPECT_EQ(file->GetFields()[1]->GetIndexCount(), 0);
  EXPECT_EQ(file->GetIndex(1), nullptr);
  EXPECT_FALSE(file->GetIndexExists(1));
}

TEST_F(ZdFileTest, CreateFromCopiesDescriptionAndRecords) {
  auto file = OpenPeople(PeopleStructure("Title=People\r\n"), PeopleData("\r\n", 3));
  const std::string copy = Path("copy.txd");
  // The line ends match what the new file gets, so the data arrives byte for byte. The structure
  // file is created along with it, as the second opening shows.
  file->CreateFrom(copy.c_str());
  EXPECT_EQ(ReadFile(copy), PeopleData("\r\n", 3));
  TXDFile again(copy.c_str(), ZdIO::kRead);
  EXPECT_EQ(again.GetNumFields(), 4u);
  EXPECT_STREQ(again.GetTitle(), "People");
  // A target that already exists is refused and not overwritten.
  EXPECT_THROW(file->CreateFrom(copy.c_str()), ZdFileException);

  // Another line end: the values are copied one by one.
  auto lf = OpenPeople(PeopleStructure(), PeopleData("\n"));
  const std::string converted = Path("converted.txd");
  lf->CreateFrom(converted.c_str());
  TXDFile crlf(converted.c_str(), ZdIO::kRead);
  // With a single line feed a slot of the source has 20 + 1 = 21 bytes. The new file has the
  // driver's two-byte line end and thus 22, so copying bytes would have shifted the records. The
  // values of record 2 show that the fields still line up.
  EXPECT_EQ(crlf.GetSlotLength(), 22);
  ASSERT_EQ(crlf.GetNumRecords(), 2u);
  crlf.GotoRecord(2);
  EXPECT_EQ(crlf.GetCurrentRecord()->GetLong(1), 7);
  EXPECT_DOUBLE_EQ(crlf.GetCurrentRecord()->GetNumber(3), 10.0);
}

TEST_F(ZdFileTest, GetFieldNumberIgnoresCase) {
  auto file = OpenPeople();
  EXPECT_EQ(file->GetFieldNumber("SCORE"), 3);
  EXPECT_THROW(file->GetFieldNumber("Nope"), ZdFieldNotFoundException);
}

// --- transactions ----------------------------------------------------------------

TEST_F(ZdFileTest, TransactionErrors) {
  auto file = OpenPeople();
  ZdTransaction* transaction = file->BeginTransaction();
  EXPECT_EQ(file->GetWriteLockCount(), 1);
  EXPECT_EQ(ZD_MESSAGE_OF(file->BeginTransaction()),
            "Transaction already in process.  Only one transaction allowed at a time.");
  // Belongs to the same file but is not the running transaction, so it stands for a pointer that
  // must not be accepted.
  ZdTransaction foreign(file.get());
  file->RegisterTransaction(&foreign);  // one is running: nothing happens
  EXPECT_EQ(file->GetTransaction(), transaction);
  // The record is null as well, and the error is still about the transaction: that check is made
  // first.
  EXPECT_EQ(ZD_MESSAGE_OF(file->AppendRecord(&foreign, nullptr)), "Invalid transaction pointer");
  // A null transaction does not mean the running one. The caller has to pass the pointer it was
  // given.
  EXPECT_EQ(ZD_MESSAGE_OF(file->SaveRecord(nullptr, nullptr)), "Invalid transaction pointer");
  EXPECT_EQ(ZD_MESSAGE_OF(file->EndTransaction(&foreign)), "No transaction in process.");
  file->EndTransaction(transaction);
  EXPECT_EQ(file->GetWriteLockCount(), 0);
  EXPECT_EQ(file->GetTransaction(), nullptr);
  EXPECT_EQ(ZD_MESSAGE_OF(file->EndTransaction(transaction)), "No transaction in process.");

  // An adopted transaction is not deleted by the file.
  file->RegisterTransaction(&foreign);
  EXPECT_EQ(file->GetTransaction(), &foreign);
  file->EndTransaction(&foreign);
}

// While a shared lock is held, neither way into a transaction is open, be it a new one or one
// adopted from outside. Once the lock count is back to 0, a transaction can begin and end as
// usual.
TEST_F(ZdFileTest, SharedLockRefusesWrites) {
  auto file = OpenPeople();
  file->Lock(0);
  EXPECT_EQ(file->GetSharedLockCount(), 1);
  EXPECT_EQ(ZD_MESSAGE_OF(file->BeginTransaction()),
            "File is under a shared lock; no writes are allowed.");
  ZdTransaction adopted(file.get());
  EXPECT_EQ(ZD_MESSAGE_OF(file->RegisterTransaction(&adopted)),
            "File is under a shared lock; no writes are allowed.");
  EXPECT_TRUE(file->Unlock(0));
  EXPECT_EQ(file->GetSharedLockCount(), 0);
  file->EndTransaction(file->BeginTransaction());
}

TEST_F(ZdFileTest, AppendAndSaveInsideATransaction) {
  auto file = OpenPeople();
  ZdTransaction* transaction = file->BeginTransaction();
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  record->PutAlpha(0, "Adams");
  record->PutLong(1, 33);
  // Returns the number of the new record, and records count from 1. The selection grows along with
  // the file, and the new record is marked in it, which is why size and count both become 3.
  EXPECT_EQ(file->AppendRecord(transaction, record.get()), 3u);
  EXPECT_EQ(file->GetSelection().GetSize(), 3u);
  EXPECT_EQ(file->GetSelectionCount(), 3u);

  file->GotoRecord(1);
  file->GetCurrentRecord()->PutLong(1, 43);
  // A null record means the current one, here record 1 with the changed age. The return value is
  // the number of the record saved.
  EXPECT_EQ(file->SaveRecord(transaction, nullptr), 1u);
  file->EndTransaction(transaction);

  // Opened separately once the transaction has ended, so the values come from the disk and not
  // from the first object's memory.
  TXDFile again(Path("people.txd").c_str(), ZdIO::kRead);
  ASSERT_EQ(again.GetNumRecords(), 3u);
  again.GotoRecord(1);
  EXPECT_EQ(again.GetCurrentRecord()->GetLong(1), 43);
  again.GotoRecord(3);
  EXPECT_EQ(again.GetCurrentRecord()->GetLong(1), 33);
}

// --- listeners and checkpoints -----------------------------------------------------

class RecordingListener : public ZdFileListener {
 public:
  // The log is shared by several listeners and belongs to the test, so one sequence shows the
  // order in which they were called. It has to outlive them.
  RecordingListener(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  // An entry reads name, action number, record number. The record number is -1 for the notices
  // here that concern no single record.
  void ActionHandler(ZdFile&, int32_t action, int32_t record_number) override {
    log_->push_back(name_ + ":" + std::to_string(action) + ":" + std::to_string(record_number));
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// Notices go through the list from the back. Adding a listener that is already listed raises its
// reference count but makes no second entry, so first is told once per action in spite of its
// count of 2.
TEST_F(ZdFileTest, ListenersHearFromLastAddedToFirst) {
  auto file = OpenPeople();
  std::vector<std::string> log;
  RecordingListener first(&log, "first");
  RecordingListener second(&log, "second");
  file->AddActionListener(first);
  file->AddActionListener(second);
  file->AddActionListener(first);  // held already: only the count grows
  EXPECT_EQ(first.GetReferenceCount(), 2);
  EXPECT_EQ(file->GetListeners().GetNumListeners(), 2u);

  file->Refresh();
  EXPECT_EQ(log, (std::vector<std::string>{"second:4:-1", "first:4:-1"}));

  log.clear();
  // A Refresh while the listeners are inactive reaches nobody. They stay in the list and hear
  // again once activated.
  file->DeactivateListeners(false);
  file->Refresh();
  EXPECT_TRUE(log.empty());
  file->ActivateListeners(false);

  log.clear();
  ZdTransaction* transaction = file->BeginTransaction();
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  file->AppendRecord(transaction, record.get());
  file->EndTransaction(transaction);
  // Each action reaches both listeners before the next follows. Action 6 comes with the start of
  // the transaction, 0 carries the number 3 of the appended record, 4 is the notice that Refresh
  // sent above, and 7 closes the sequence.
  EXPECT_EQ(log,
            (std::vector<std::string>{"second:6:-1", "first:6:-1", "second:0:3", "first:0:3",
                                      "second:4:-1", "first:4:-1", "second:7:-1", "first:7:-1"}));

  // The listeners are declared after the file and so are destroyed before it, which is why they
  // have to leave the list here. The first call takes the listener out and lowers its count from 2
  // to 1. The second finds no entry and changes nothing.
  file->RemoveActionListener(first);
  file->RemoveActionListener(first);
  file->RemoveActionListener(second);
  EXPECT_EQ(first.GetReferenceCount(), 1);  // added twice, removed once from the list
  // Releases the reference left by the double addition. A listener destroyed with a count above 0
  // raises an error.
  first.DecrementReferenceCount();
}

class FailingListener : public ZdFileListener {
 public:
  // Throws on whatever action arrives, so the error starts at the far end of the forwarding.
  void ActionHandler(ZdFile&, int32_t, int32_t) override {
    RaiseZdException("listener failed", "Test");
  }
};

// An error in a listener is not swallowed: it reaches the caller of Refresh with its message
// unchanged. On the way the list and the file add themselves to the call path, which shows through
// which operation the listener was called.
TEST_F(ZdFileTest, ListenerErrorsNameTheForwardedOperation) {
  auto file = OpenPeople();
  FailingListener failing;
  file->AddActionListener(failing);
  try {
    file->Refresh();
    ADD_FAILURE() << "no error";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "listener failed");
    const std::string path = e.GetCallPath();
    EXPECT_NE(path.find("FLRefresh() of ZdMultiFileListener"), std::string::npos) << path;
    EXPECT_NE(path.find("Refresh() of ZdFile"), std::string::npos) << path;
  }
  // The listener is destroyed before the file, and its reference count must be back to 0 by then.
  file->RemoveActionListener(failing);
}

// The list is a listener itself, so it could in principle contain itself and would then forward
// without end; Add refuses that. Adding and removing raise and lower the listener's count by one.
TEST_F(ZdFileTest, ListenerCountErrors) {
  ZdMultiFileListener multi;
  EXPECT_EQ(ZD_MESSAGE_OF(multi.Add(multi)), "Cannot add ZdMultiFileListener to itself");
  ZdFileListener held;
  multi.Add(held);
  EXPECT_EQ(held.GetReferenceCount(), 1);
  multi.Remove(held);
  EXPECT_EQ(held.GetReferenceCount(), 0);
  // The block ends the listener's life while its count is still 1, and the destructor reports it.
  // The macro picks up the message of that exception.
  EXPECT_EQ(ZD_MESSAGE_OF({
              ZdFileListener forgotten;
              forgotten.IncrementReferenceCount();
            }),
            "Reference count of ZdFileListener is 1 at destruction");
}

TEST_F(ZdFileTest, CheckpointsExpireOnChangesAndRestoreTheSelection) {
  auto file = OpenPeople(PeopleStructure(), PeopleData("\r\n", 3));
  // Creating a checkpoint enters it in the file's listener list, which is how it learns of
  // changes. The count of 1 below is the checkpoint itself.
  std::unique_ptr<ZdFileCheckPoint> checkpoint = file->GetFileCheckPoint();
  EXPECT_FALSE(checkpoint->GetIsExpired());
  EXPECT_EQ(file->GetListeners().GetNumListeners(), 1u);

  // Changing the selection is not a change of the file and leaves the checkpoint valid. Restoring
  // marks record 1 again, which brings the count back to 3.
  file->GetSelection().Unmark(1);
  file->RestoreCheckPoint(*checkpoint);
  EXPECT_TRUE(file->GetSelection().GetIsMarked(1));
  EXPECT_EQ(file->GetSelectionCount(), 3u);

  // A copy registers too; the original leaves on expiry.
  ZdPlainFCheckPoint copy(static_cast<const ZdPlainFCheckPoint&>(*checkpoint));
  EXPECT_EQ(file->GetListeners().GetNumListeners(), 2u);
  // A Refresh is enough to expire both, even though no record has changed. By the end of the call
  // both have left the list, so nothing remains registered.
  file->Refresh();
  EXPECT_TRUE(checkpoint->GetIsExpired());
  EXPECT_TRUE(copy.GetIsExpired());
  EXPECT_EQ(file->GetListeners().GetNumListeners(), 0u);
  EXPECT_EQ(ZD_MESSAGE_OF(file->RestoreCheckPoint(*checkpoint)),
            "Cannot restore file state from an expired checkpoint.");
}

// With notices turned off the checkpoint does not hear of the new record and stays unexpired. The
// comparison of record counts is the second barrier: a selection of 2 records cannot be laid over
// a file of 3. The refused restore leaves the present selection at its size of 3.
TEST_F(ZdFileTest, CheckpointOfAnotherRecordCount) {
  auto file = OpenPeople();
  std::unique_ptr<ZdFileCheckPoint> checkpoint = file->GetFileCheckPoint();
  ZdTransaction* transaction = file->BeginTransaction(false);
  std::unique_ptr<ZdFileRecord> record = file->GetNewRecord();
  file->AppendRecord(transaction, record.get(), false);  // no notice: the checkpoint stays
  file->EndTransaction(transaction);
  EXPECT_FALSE(checkpoint->GetIsExpired());
  EXPECT_EQ(ZD_MESSAGE_OF(file->RestoreCheckPoint(*checkpoint)),
            "Checkpoint had 2 records in set, but file contains 3 records");
  EXPECT_EQ(file->GetSelection().GetSize(), 3u);
}

// The file is destroyed first here. The checkpoint has to learn of it, or it would hold on to a
// file that is gone, both when asked to restore and when it is destroyed itself.
TEST_F(ZdFileTest, CheckpointOutlivingItsFileExpires) {
  auto file = OpenPeople();
  std::unique_ptr<ZdFileCheckPoint> checkpoint = file->GetFileCheckPoint();
  file.reset();
  EXPECT_TRUE(checkpoint->GetIsExpired());
}

// --- primary keys ---------------------------------------------------------------------

TEST_F(ZdFileTest, PrimaryKeyLookup) {
  auto file = OpenPeople(PeopleStructure("PrimaryKeyFields=1\r\n"), PeopleData("\r\n", 3));
  std::unique_ptr<ZdFileRecord> key = file->GetNewRecord();
  key->PutAlpha(0, "Jones");
  EXPECT_EQ(file->GetRecordNumberByKey(*key), 2u);
  std::unique_ptr<ZdFileRecord> found = file->GetNewRecord();
  // Besides returning the number it fills the second record with the stored values, as the age of
  // 7 shows; the key record had none set.
  EXPECT_EQ(file->GotoRecordByPrimaryKeys(*key, found.get()), 2u);
  EXPECT_EQ(found->GetLong(1), 7);
  EXPECT_EQ(ZD_MESSAGE_OF(file->DataAdd(*key)),
            "Attempting to add new record, but the primary keys match those of record 2");

  // The age is not part of the key, so the changed record still finds record 2 and replaces its
  // values.
  key->PutLong(1, 8);
  EXPECT_EQ(file->DataUpdate(*key), 2u);
  file->DataRemove(*key);
  EXPECT_EQ(file->GetNumRecords(), 2u);
  EXPECT_EQ(ZD_MESSAGE_OF(file->DataRemove(*key)), "Keys not found in file");
  EXPECT_EQ(ZD_MESSAGE_OF(file->DataUpdate(*key)), "Keys not found in file");
  // The removal freed the key, so the same record can be added now. It goes to the end, as number
  // 2 + 1 = 3.
  EXPECT_EQ(file->DataAdd(*key), 3u);

  // This structure has no PrimaryKeyFields, and a lookup by key is then an error and not simply a
  // failed search.
  auto plain = OpenPeople();
  EXPECT_EQ(ZD_MESSAGE_OF(plain->GetRecordNumberByKey(*key)),
            "No primary key defined for this file");
}

// --- files and passwords ---------------------------------------------------------------

TEST_F(ZdFileTest, RenameMovesBothFiles) {
  auto file = OpenPeople();
  file->Close();
  const std::string old_name = Path("people.txd");
  const std::string new_name = Path("renamed.txd");
  // The qualified name calls the base class's version directly. It refuses the password before
  // touching the files, and so the next call still finds them under the old name.
  EXPECT_EQ(ZD_MESSAGE_OF(file->ZdFile::Rename(old_name.c_str(), new_name.c_str(), "pw")),
            "ZdFile's Rename can not handle passwords");
  // Data and structure file share a base name and have to move together, or the renamed data would
  // be left without its layout. The file is closed beforehand.
  file->Rename(old_name.c_str(), new_name.c_str(), nullptr);
  EXPECT_FALSE(ZdIOInterface::GetFileExists(old_name.c_str()));
  EXPECT_TRUE(ZdIOInterface::GetFileExists(Path("renamed.zds").c_str()));
  TXDFile again(new_name.c_str(), ZdIO::kRead);
  EXPECT_EQ(again.GetNumRecords(), 2u);
}

// The qualified calls bypass the text driver's own versions to reach the base class, which refuses
// what it cannot do for an unknown format.
TEST_F(ZdFileTest, BaseOperationsAFormatDoesNotOverride) {
  auto file = OpenPeople();
  EXPECT_EQ(ZD_MESSAGE_OF(file->ZdFile::Create("x", file->GetFields())),
            "This driver can not create a new file.");
  EXPECT_EQ(ZD_MESSAGE_OF(file->ZdFile::Empty()), "Empty function not supported");
  // The first argument has to match the present password. None is set here, so "wrong" fails where
  // an empty text would be accepted.
  EXPECT_EQ(ZD_MESSAGE_OF(file->SetPassword("wrong", "new")),
            "Invalid password modification attempted.");
  // The extension includes its dot, while the base name has neither directory nor extension.
  EXPECT_STREQ(file->GetDataFileExtension(), ".txd");
  EXPECT_STREQ(file->GetBaseName(), "people");
  EXPECT_DOUBLE_EQ(file->GetFractionUsed(), 1.0);
}

// The first call succeeds and the second fails because a transaction is running. The operation's
// name has to be in the path together with its class, since the message alone does not say which
// call raised it.
TEST_F(ZdFileTest, ErrorsNameTheOperationInTheCallPath) {
  auto file = OpenPeople();
  try {
    file->BeginTransaction();
    file->BeginTransaction();
    FAIL() << "no error";
  } catch (const ZdException& e) {
    EXPECT_NE(std::string(e.GetCallPath()).find("BeginTransaction() of ZdFile"), std::string::npos)
        << e.GetCallPath();
  }
}

}  // namespace
