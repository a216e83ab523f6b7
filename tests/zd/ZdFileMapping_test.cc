// File mappings and views: names, creation, round trips through memory,
// length changes and the failure messages.
#include "zd/ZdFileMapping.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "zd/ZdException.h"
#include "tests/testutil.h"

namespace {

// Returns the message of the ZdException that call raises. A fixed text stands for no error, so a
// missing one shows up as a plain mismatch. Other exception types pass through.
std::string Caught(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZdException& e) {
    return e.GetErrorMessage();
  }
  return "(nothing raised)";
}

// Steps by 7 through the alphabet (a, h, o, v) and repeats after 26 bytes. A view wrongly moved to
// a 4096-byte boundary shows other letters, unless the shift happens to be a multiple of 26.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
  return bytes;
}

// The mapping name of the full path `name`: backslashes become slashes.
std::string Mangled(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return "ZDMAP(" + name + ")";
}

class ZdFileMappingTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

TEST_F(ZdFileMappingTest, MangledNameIsStableForOneFile) {
  std::string name = dir_.File("data.bin");
  testutil::WriteFile(name, "x");
  ZdFileMapping direct(name.c_str(), 1, 0);
  EXPECT_EQ(std::string(direct.GetMangledName()), Mangled(name));
  // The detour through "." and "sub/.." must reduce to the same name, though the test creates no
  // sub.
  std::string roundabout = dir_.path().string() + "/./sub/../data.bin";
  direct.CreateMangledName(roundabout.c_str());
  EXPECT_EQ(std::string(direct.GetMangledName()), Mangled(name));

  // A relative name is taken against the current directory.
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back right after the call,
  // before the check.
  std::filesystem::current_path(dir_.path());
  direct.CreateMangledName("data.bin");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(std::string(direct.GetMangledName()), Mangled(name));
}

TEST_F(ZdFileMappingTest, CreatedFileRoundTripsThroughAView) {
  std::string name = dir_.File("new.bin");
  testutil::WriteFile(name, "old contents are deleted");
  // Creating the file drops the old contents and gives it the length 10000, so the bytes around
  // the written ones must read as zeros.
  ZdFileMapping mapping(name.c_str(), 1 | 2 | 8, 10000);
  EXPECT_FALSE(mapping.GetIsReadOnly());
  EXPECT_EQ(mapping.GetFileLength(), 10000u);
  {
    // 5000 is not a multiple of the page size: the view still starts there.
    ZdFileView view(mapping, 5000, 100, false);
    ASSERT_TRUE(view.GetIsMapped());
    std::memcpy(view.GetData(), "mapped bytes", 12);
    view.Flush();
  }
  // The inner block has ended the view by now, while the mapping is still open.
  std::string file = testutil::ReadFile(name);
  ASSERT_EQ(file.size(), 10000u);
  EXPECT_EQ(file.substr(5000, 12), "mapped bytes");
  EXPECT_EQ(file.substr(0, 5000), std::string(5000, '\0'));
}

TEST_F(ZdFileMappingTest, ReadOnlyViewShowsTheFile) {
  std::string contents = Pattern(20000);
  std::string name = dir_.File("in.bin");
  testutil::WriteFile(name, contents);
  ZdFileMapping mapping(name.c_str(), 1 | 256, 0);
  EXPECT_TRUE(mapping.GetIsReadOnly());
  // 4097 and 12345 are odd, so neither is a page boundary: GetData has to point at the exact byte
  // asked for and not at the start of its page.
  ZdFileView view(mapping, 4097, 3000, true);
  EXPECT_EQ(std::string(view.GetData(), 3000), contents.substr(4097, 3000));
  // Moving the view keeps its length of 3000.
  view.SetOffset(12345, true);
  EXPECT_EQ(view.GetOffset(), 12345u);
  EXPECT_EQ(std::string(view.GetData(), 3000), contents.substr(12345, 3000));
}

TEST_F(ZdFileMappingTest, FailuresNameWhatWentWrong) {
  std::string name = dir_.File("f.bin");
  testutil::WriteFile(name, Pattern(10000));
  std::string missing = dir_.File("missing.bin");
  EXPECT_EQ(Caught([&] { ZdFileMapping m(name.c_str(), 1 | 8, 0); }),
            "Constructor needs to be able to write the file for a create");
  EXPECT_EQ(Caught([&] { ZdFileMapping m(missing.c_str(), 1, 0); }),
            "Could not open file \"" + missing + "\" -- " + testutil::NoSuchFileText());

  ZdFileMapping read_only(name.c_str(), 1, 0);
  // 9950 + 100 = 10050 runs past the 10000 bytes of the file.
  EXPECT_EQ(Caught([&] { ZdFileView v(read_only, 9950, 100, true); }),
            "Unable to map 100 bytes starting at 9950 -- Invalid argument");
  // The range is fine here; what fails is asking for a writable view of a mapping opened for
  // reading only.
  EXPECT_EQ(Caught([&] { ZdFileView v(read_only, 0, 100, false); }),
            "Unable to map 100 bytes starting at 0 -- Permission denied");
  try {
    ZdFileView v(read_only, 0, 0, true);
    FAIL() << "an empty view was mapped";
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetModuleName(), "ZdFileView");
    EXPECT_STREQ(e.GetCallPath(), "ZdFileView() of ZdFileView");
  }
}

TEST_F(ZdFileMappingTest, AdjustFileLengthRemapsTheViews) {
  std::string name = dir_.File("grow.bin");
  ZdFileMapping mapping(name.c_str(), 1 | 2 | 8, 10000);
  ZdFileView early(mapping, 100, 50, false);
  ZdFileView late(mapping, 9000, 500, false);
  std::memcpy(early.GetData(), "kept", 4);

  // The argument is a change and not a new length: 10000 + 5000 = 15000. The test asks GetData
  // again afterwards instead of keeping the earlier pointer, since remapping may move the view.
  mapping.AdjustFileLength(5000);
  EXPECT_EQ(mapping.GetFileLength(), 15000u);
  ASSERT_TRUE(early.GetIsMapped());
  EXPECT_EQ(std::string(early.GetData(), 4), "kept");
  ZdFileView added(mapping, 14000, 1000, false);  // inside the new part

  // 15000 - 9000 = 6000. early ends at 150 and is mapped again, while late at 9000 and added at
  // 14000 now start past the end.
  mapping.AdjustFileLength(-9000);
  EXPECT_EQ(mapping.GetFileLength(), 6000u);
  EXPECT_TRUE(early.GetIsMapped());
  EXPECT_FALSE(late.GetIsMapped()) << "a view past the new end stays unmapped";
  EXPECT_FALSE(added.GetIsMapped());
  mapping.AdjustFileLength(0);
  EXPECT_EQ(mapping.GetFileLength(), 6000u);
  // 6000 - 7000 would be a negative length.
  EXPECT_EQ(Caught([&] { mapping.AdjustFileLength(-7000); }),
            "Could not adjust file pointer to -7000 bytes past EOF -- Invalid argument");
}

TEST_F(ZdFileMappingTest, InvalidateTakesInTheFilesNewSize) {
  std::string name = dir_.File("outside.bin");
  testutil::WriteFile(name, Pattern(4000));
  ZdFileMapping mapping(name.c_str(), 1 | 2, 0);
  EXPECT_EQ(Caught([&] { ZdFileView v(mapping, 5000, 10, true); }),
            "Unable to map 10 bytes starting at 5000 -- Invalid argument");
  testutil::WriteFile(name, Pattern(8000));  // grown by someone else
  // Makes the mapping take the file's length again, so the range refused above can now be mapped.
  mapping.Invalidate();
  ZdFileView view(mapping, 5000, 10, true);
  EXPECT_EQ(std::string(view.GetData(), 10), Pattern(8000).substr(5000, 10));
}

TEST_F(ZdFileMappingTest, TruncateFlagEmptiesTheFile) {
  std::string name = dir_.File("t.bin");
  testutil::WriteFile(name, "something");
  ZdFileMapping mapping(name.c_str(), 1 | 2 | 16, 0);
  EXPECT_EQ(mapping.GetFileLength(), 0u);
}

TEST_F(ZdFileMappingTest, AViewOutlivingItsMappingIsDetached) {
  std::string name = dir_.File("d.bin");
  testutil::WriteFile(name, Pattern(100));
  // Held by pointer so that it can be destroyed while the view is still in scope.
  auto mapping = std::make_unique<ZdFileMapping>(name.c_str(), 1, 0);
  ZdFileView view(*mapping, 0, 100, true);
  mapping.reset();
  // The view must not go on using the destroyed mapping: its data pointer is null, and moving it
  // raises an error.
  EXPECT_FALSE(view.GetIsMapped());
  EXPECT_EQ(view.GetData(), nullptr);
  EXPECT_NE(Caught([&] { view.SetOffset(0, true); }), "(nothing raised)");
}

TEST_F(ZdFileMappingTest, GranularityIsTheSystems) {
#ifdef _WIN32
  // Windows places views at multiples of 64 KB, which is coarser than a page; elsewhere the page
  // size is the step.
  EXPECT_EQ(ZdFileMapping::GetAllocationGranularity(), 65536u);
#else
  EXPECT_EQ(ZdFileMapping::GetAllocationGranularity(),
            static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
#endif
}

}  // namespace
