/*
 * Checks that ZdLibraryStartup builds the process-wide flag registry, file type array and format
 * library, and that ZdLibraryShutdown takes them down again. The objects are reached through
 * global getters, so the first three tests each call both functions. The last two tests use the
 * file type getters with no startup of their own.
 */
#include "zd/db/ZdLibrary.h"

#include <gtest/gtest.h>

#include "zd/db/TXDFile.h"
#include "zd/ZdArray.h"
#include "zd/db/ZdFileType.h"
#include "zd/db/ZdFormat.h"
#include "zd/ZdIOLock.h"
#include "zd/ZdString.h"

namespace {

TEST(ZdLibraryTest, StartupCreatesRegistryInNameOrderAndFileTypes) {
  ZdLibraryStartup();
  const ZdFlagTypeRegistry* registry = GetFlagTypeRegistry();
  ASSERT_NE(registry, nullptr);
  const char* const expected[] = {"Hidden", "ReadOnly", "Required", "System"};
  ASSERT_EQ(registry->GetCount(), 4u);
  // Get(i) is dereferenced unchecked, which is why the count is asserted rather than expected
  // before the loop.
  for (size_t i = 0; i < 4; ++i) EXPECT_STREQ(registry->Get(i)->GetName(), expected[i]);

  ASSERT_NE(GetFileTypeArray(), nullptr);
  EXPECT_EQ(GetFileTypeArray()->GetCount(), 4);
  EXPECT_EQ(GetLibraryFileType(0), &GetTXDFileType());
  EXPECT_STREQ(GetLibraryFileType(0)->GetFileExtension(), ".txd");
  EXPECT_STREQ(GetLibraryFileType(1)->GetDescription(), "ORKA Compressed Binary File");
  EXPECT_TRUE(GetLibraryFileType(1)->GetIsCompressed());
  EXPECT_STREQ(GetLibraryFileType(2)->GetFileExtension(), ".gz");
  EXPECT_STREQ(GetLibraryFileType(3)->GetFileExtension(), ".zdx");
  EXPECT_NE(GetGlobalFormatLib(), nullptr);
  EXPECT_EQ(GetGlobalFormatLib()->GetCount(), 0u);
  EXPECT_EQ(GetGlobalFormatLib()->GetFlags(), 1);
  EXPECT_EQ(ZdGetOSCapabilities() & 4u, 4u);
  ZdLibraryShutdown();
}

TEST(ZdLibraryTest, StartupTwiceReplacesTheObjects) {
  ZdLibraryStartup();
  ZdLibraryStartup();
  // The second startup has to begin afresh: if it appended to the first one's objects, both counts
  // here would be 8.
  EXPECT_EQ(GetFlagTypeRegistry()->GetCount(), 4u);
  EXPECT_EQ(GetFileTypeArray()->GetCount(), 4);
  EXPECT_EQ(GetGlobalFormatLib()->GetCount(), 0u);
  ZdLibraryShutdown();
}

TEST(ZdLibraryTest, ShutdownClearsEverythingAndFreesTheReserve) {
  ZdLibraryStartup();
  delete[] ZdAlloc(8);  // makes sure the reserve is held
  ASSERT_TRUE(ZdGetIsAllocReserveHeld());
  ZdLibraryShutdown();
  EXPECT_EQ(GetFlagTypeRegistry(), nullptr);
  EXPECT_EQ(GetFileTypeArray(), nullptr);
  EXPECT_EQ(GetGlobalFormatLib(), nullptr);
  // With the array gone the lookup has to answer null instead of indexing into it.
  EXPECT_EQ(GetLibraryFileType(0), nullptr);
  EXPECT_FALSE(ZdGetIsAllocReserveHeld());
  // Shutdown is not final for the reserve: the next allocation takes it again.
  delete[] ZdAlloc(8);
  EXPECT_TRUE(ZdGetIsAllocReserveHeld());
}

TEST(ZdLibraryTest, FileTypesListTheirFieldTypes) {
  struct Case {
    const ZdFileType* type;
    const char* letters;
  } cases[] = {{&GetTXDFileType(), "ABLDINSUW"},
               {&GetCBFFileType(), "AINSUW"},
               {&GetGZipFileType(), "ABLDINSUW"},
               {&GetPADFileClusteredType(), "AYBLDINSUW"}};
  for (const Case& c : cases) {
    std::vector<const ZdFieldType*> types;
    c.type->GetSupportedFieldTypes(types);
    std::string letters;
    // Letters are joined in list order, so the right set in a different order fails too.
    for (const ZdFieldType* t : types) letters += t->GetLetter();
    EXPECT_EQ(letters, c.letters) << c.type->GetDescription();
    EXPECT_TRUE(c.type->GetIsRecordFileType());
  }
}

TEST(ZdLibraryTest, UnimplementedFormatsRefuseToOpen) {
  // Creating the file object succeeds; the refusal comes only from Open.
  std::unique_ptr<ZdFile> file = GetCBFFileType().Instantiate();
  EXPECT_THROW(file->Open("x.cbf", 1), ZdNotImplementedError);
}

}  // namespace
