// Buffered file access: the buffer windows, reads and writes against a model
// of the file, typed values, lines, the static file functions and every
// message of the failure table that a test can provoke.
#include "zd/ZdIO.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h names a function of its own so; here it is the library's.
#undef GetTempFileName
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zd/ZdException.h"
#include "zd/ZdString.h"
#include "zd/os/ZdOsFile.h"
#include "zd/os/ZdOsPath.h"
#include "tests/testutil.h"

namespace {

// What a call raised: family, message, module, call path.
struct Caught {
  // Stays false when the call returns normally. The three strings then stay empty, so comparing
  // one with an expected text also fails when nothing was raised.
  bool thrown = false;
  std::string message;
  std::string module;
  std::string call_path;
};

// Only ZdException and the classes derived from it are caught; anything else escapes and fails the
// running test. The texts are copied into strings, so they can be compared after the exception
// object is gone.
Caught Catch(const std::function<void()>& call) {
  Caught caught;
  try {
    call();
  } catch (const ZdException& e) {
    caught.thrown = true;
    caught.message = e.GetErrorMessage();
    caught.module = e.GetModuleName();
    caught.call_path = e.GetCallPath();
  }
  return caught;
}

// Bytes that differ from their neighbours, so shifted data shows.
std::string Pattern(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  // Unsigned arithmetic wraps, so the same seed and size give the same bytes on each run. Tests
  // use different seeds for old and new contents, so that a leftover of the old data does not pass
  // for the new.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The upper half of the state is used because the low bits of such a generator repeat after a
    // short cycle.
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

// GoogleTest builds a new fixture object for each test, so each test has a dir_ of its own and
// names such as "f" can be reused between tests.
class ZdIOTest : public ::testing::Test {
 protected:
  // Creates the file with these bytes, replacing what an earlier loop pass left under the same
  // name, and returns its full path.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_.File(name);
    testutil::WriteFile(path, bytes);
    return path;
  }
  // Only builds the path and creates nothing. It serves for files that must be missing and for
  // those the code under test is to create.
  std::string Path(const std::string& name) { return dir_.File(name); }

  testutil::TempDir dir_;
};

// --- failure table ---------------------------------------------------------------

TEST_F(ZdIOTest, OpenRefusesBadArguments) {
  // The file exists, so the refusals below can come only from the flags or the null name, not from
  // a missing file.
  std::string name = File("f", "hello");
  struct Case {
    const char* name;
    uint32_t flags;
    const char* message;
  } cases[] = {
      {name.c_str(), 0, "Invalid file flags"},
      {name.c_str(), 4, "Invalid file flags"},
      {name.c_str(), 256 | 512 | 8, "Invalid file flags"},
      {nullptr, 769, "Null pointer to filename"},
  };
  for (const Case& c : cases) {
    // A new object for each row keeps the state left by one refused Open from affecting the next.
    ZdIO io;
    Caught caught = Catch([&] { io.Open(c.name, c.flags); });
    EXPECT_TRUE(caught.thrown) << c.flags;
    EXPECT_EQ(caught.message, c.message) << c.flags;
    EXPECT_EQ(caught.module, "ZdIO");
    EXPECT_EQ(caught.call_path, "Open of ZdIO");
    EXPECT_FALSE(io.GetIsOpen());
  }
}

TEST_F(ZdIOTest, OpeningAMissingFileNamesActionAndFile) {
  std::string name = Path("missing.dat");
  bool caught = false;
  // Caught by hand instead of through Catch because the exception's class matters here: a plain
  // ZdException would pass this handler and fail the test.
  try {
    ZdIO io(name.c_str(), 769);
  } catch (const ZdFileOpenFailedException& e) {
    caught = true;
    EXPECT_EQ(std::string(e.GetErrorMessage()),
              "Error in opening file '" + name + "'.  No such file or directory.");
    EXPECT_STREQ(e.GetModuleName(), "ZdIO");
    // The call path grows outwards, innermost function first, with CR LF between entries. Calling
    // Open directly gives one entry; opening through the constructor adds a second.
    EXPECT_EQ(std::string(e.GetCallPath()), "Open of ZdIO\r\nConstructor(char * sFile...) of ZdIO");
  }
  EXPECT_TRUE(caught);
}

TEST_F(ZdIOTest, AFailedOpenLeavesTheObjectClosedWithTheNewName) {
  std::string good = File("good", "x");
  std::string bad = Path("bad");
  // The object already holds an open file when Open is called again. The failed second call must
  // not leave it attached to the first file or still reporting the first name.
  ZdIO io(good.c_str(), 769);
  EXPECT_TRUE(Catch([&] { io.Open(bad.c_str(), 769); }).thrown);
  EXPECT_FALSE(io.GetIsOpen());
  EXPECT_EQ(std::string(io.GetFileName()), bad);
}

TEST_F(ZdIOTest, AccessChecksRefuseWithTheirMessages) {
  std::string name = File("f", "0123456789");
  // Flags 769 allow reading only and 2 allow writing only, as the refusals below show. Both
  // objects are on the same file, so the last check of the test covers them together.
  ZdIO reader(name.c_str(), 769);
  ZdIO writer(name.c_str(), 2);
  char bytes[4] = {};
  struct Case {
    const char* what;
    std::function<void()> call;
    // Null where the text contains the file's path, which is not a constant; those two messages
    // are compared after the loop.
    const char* message;
    const char* call_path;
  } cases[] = {
      {"write read-only", [&] { reader.Write("ab", 2); }, "Attempt to write to a read-only file",
       "Write() of ZdIO"},
      {"WriteTo read-only", [&] { reader.WriteTo(0, "ab", 2); },
       "Attempt to write to a read-only file", "WriteTo() of ZdIO"},
      {"read write-only", [&] { writer.Read(bytes, 2, false); },
       "Attempt to read from a write-only file", "Read of ZdIO"},
      {"truncate read-only", [&] { reader.Truncate(0); }, nullptr, "Truncate() of ZdIO"},
      {"seek origin", [&] { reader.Seek(0, 3); }, "Invalid seek operation", "Seek() of ZdIO"},
      {"seek negative", [&] { reader.Seek(-5, 0); }, nullptr, "Seek() of ZdIO"},
      {"ReadFrom 33 bits", [&] { reader.ReadFrom(1ull << 32, bytes, 1, false); },
       "ZdIO only supports 32-bit offsets", "ReadFrom() of ZdIO"},
      {"PositionedRead 33 bits", [&] { reader.PositionedRead(1ull << 32, bytes, 1, false); },
       "ZdIO only supports 32-bit offsets", "PositionedRead() of ZdIO"},
      {"WriteTo 33 bits", [&] { writer.WriteTo(1ull << 32, bytes, 1); },
       "ZdIO only supports 32-bit offsets", "WriteTo() of ZdIO"},
  };
  // The rows with 1ull << 32 use offset 4294967296, the first one that no longer fits in 32 bits.
  // Cut to 32 bits it would become 0 and hit the start of the file, so it has to be refused before
  // any conversion.
  for (const Case& c : cases) {
    Caught caught = Catch(c.call);
    EXPECT_TRUE(caught.thrown) << c.what;
    if (c.message != nullptr) {
      EXPECT_EQ(caught.message, c.message) << c.what;
    }
    EXPECT_EQ(caught.module, "ZdIO") << c.what;
    EXPECT_EQ(caught.call_path, c.call_path) << c.what;
  }
  // Raising the same two errors again also shows that a refusal leaves the object open and able to
  // answer the next call in the same way.
  EXPECT_EQ(Catch([&] { reader.Truncate(0); }).message,
            "Attempt to truncate file \"" + name + "\" without write permission.");
  EXPECT_EQ(Catch([&] { reader.Seek(-5, 0); }).message,
            "Error: Invalid argument, in repositioning file \"" + name + "\" to byte -5 ");
  // None of the refused writes and truncations may have touched the file.
  EXPECT_EQ(testutil::ReadFile(name), "0123456789");
}

TEST_F(ZdIOTest, ClosedFileRefusesEofCheckAndSeek) {
  ZdIO io;
  Caught caught = Catch([&] { io.GetIsEOF(); });
  EXPECT_EQ(caught.message, "Cannot check for EOF on unopened file.");
  EXPECT_EQ(caught.module, "ZdIO");
  // A closed object reports handle -1 and an empty file name in its message, whereas GetLength
  // below answers 0 without raising.
  EXPECT_EQ(Catch([&] { io.Seek(10, 0); }).message,
            "Error: Bad file handle (-1), in repositioning file \"\" to byte 10 ");
  EXPECT_EQ(io.GetLength(), 0u);
}

TEST_F(ZdIOTest, RequiredReadDeliversWhatThereIsThenRaises) {
  std::string name = File("f", "0123456789abcdefghij");
  ZdIO io(name.c_str(), 769);
  io.Seek(16, 0);
  char bytes[10] = {};
  // The file has 20 bytes, so from offset 16 only 4 of the 10 are there. They are delivered first;
  // the offset in the message, 16 + 4 = 20, is where the data ran out.
  Caught caught = Catch([&] { io.Read(bytes, 10, true); });
  EXPECT_EQ(caught.message, "Unable to perform a required read at offset 20 of \"" + name + "\"");
  EXPECT_EQ(std::string(bytes, 4), "ghij");

  // The failed read moved the position to the end, so the same read without the required flag
  // needs a new Seek. It then returns the short count instead of raising.
  io.Seek(16, 0);
  EXPECT_EQ(io.Read(bytes, 10, false), 4);
  EXPECT_TRUE(io.GetIsEOF());
}

TEST_F(ZdIOTest, TruncatingMoreThanTheFileHoldsChangesNothing) {
  std::string name = File("f", "12345");
  ZdIO io(name.c_str(), 3);
  // The argument is the number of bytes to cut from the end, not the new length. Ten cannot be cut
  // from five, and the request is refused whole rather than emptying the file.
  Caught caught = Catch([&] { io.Truncate(10); });
  EXPECT_EQ(caught.message, "Attempt to truncate 10 bytes from a file which is 5 bytes long");
  EXPECT_EQ(caught.call_path, "Truncate() of ZdIO");
  io.Close();
  EXPECT_EQ(testutil::ReadFile(name), "12345");
}

TEST_F(ZdIOTest, PositionedReadRequiredShortNamesTheLength) {
  std::string name = File("f", "12345");
  ZdIO io(name.c_str(), 769);
  char bytes[10];
  std::string expected =
      "Unable to read 10 bytes from position 2 of file \"" + name + "\"; file length is 5";
  // Only 3 of the 10 bytes exist from position 2 in a file of 5. The buffered and the unbuffered
  // read must give the same text, and without the required flag the same request returns 3.
  EXPECT_EQ(Catch([&] { io.PositionedRead(2, bytes, 10, true); }).message, expected);
  EXPECT_EQ(Catch([&] { io.ReadFrom(2, bytes, 10, true); }).message, expected);
  EXPECT_EQ(io.PositionedRead(2, bytes, 10, false), 3);
}

TEST_F(ZdIOTest, RefillFailureNamesSizeOffsetAndFile) {
  std::string name = dir_.path().string();
  ZdIO io;
  // Open fills the first buffer window itself, so the read error appears here and not at the first
  // Read. The 8000 in the message is the default buffer size.
  Caught caught = Catch([&] { io.Open(name.c_str(), 769); });
  // A folder opens for reading but cannot be read.
  EXPECT_EQ(caught.message, "Unable to read 8000 bytes at offset 0 of file \"" + name + "\"");
  EXPECT_FALSE(io.GetIsOpen()) << "a failed open left the file open";
  EXPECT_EQ(std::string(io.GetFileName()), name);
}

TEST_F(ZdIOTest, WriteBackFailureIsRaisedAndTheFileStillCloses) {
  SKIP_ON_WINDOWS("needs /dev/full");
  // Linux's /dev/full returns zeros when read and reports a full device when written, which makes
  // a write fail at a known point.
  ZdIO io("/dev/full", 3);
  // Ten bytes fit in the buffer, so this call succeeds. The device is not written until Close, and
  // that is where the error must appear.
  io.Write("0123456789", 10);
  Caught caught = Catch([&] { io.Close(); });
  // Only the bytes written go back, not the zeros /dev/full read into the
  // rest of the buffer.
  EXPECT_EQ(caught.message, "Unable to write 10 bytes at offset 0 of file \"/dev/full\"");
  EXPECT_EQ(caught.call_path, "Close() of ZdIO");
  EXPECT_FALSE(io.GetIsOpen());
  // The object is usable again.
  std::string name = File("f", "ok");
  io.Open(name.c_str(), 769);
  char bytes[2];
  EXPECT_EQ(io.Read(bytes, 2, true), 2);
}

TEST_F(ZdIOTest, ShortWriteBackNamesBothCounts) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork and a file size limit";
#else
  // A file size limit makes the system write only part of the buffer; run it
  // in a child so the limit stays there.
  std::string name = Path("limited");
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write returns a short count or an error that ZdIO can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Stays empty if nothing is raised, so a missing exception also ends in exit status 1.
    std::string message;
    try {
      ZdIO io(name.c_str(), 26);
      std::string bytes(300, 'x');
      // The 300 bytes fit in the buffer; the limit of 100 takes effect only when Close writes them
      // back, and the system then accepts the first 100.
      io.Write(bytes.data(), 300);
      io.Close();
    } catch (const ZdException& e) {
      message = e.GetErrorMessage();
    }
    std::string expected =
        "Only able to write 100 bytes of 300 bytes at offset 0 of file \"" + name + "\"";
    // A failed expectation recorded in the child would never reach the parent, so the result
    // travels as the exit status. _exit also skips exit handlers and destructors, which belong to
    // the parent, and does not return to the test runner.
    _exit(message == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only when the child ended normally, not when a signal killed it,
  // so this must hold before it is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(ZdIOTest, SystemRefusalToEndTheFileIsReported) {
  SKIP_ON_WINDOWS("needs /dev/full");
  ZdIO io("/dev/full", 3);
  // A device has no length to set, so the system rejects the request with "Invalid argument". ZdIO
  // passes the system's text on behind its own prefix.
  Caught caught = Catch([&] { io.Truncate(0); });
  EXPECT_EQ(caught.message, "Win32 Error : Invalid argument");
}

TEST_F(ZdIOTest, ShortWriteToCarriesTheSystemText) {
  SKIP_ON_WINDOWS("needs /dev/full");
  ZdIO io("/dev/full", 3);
  // Position 100000 lies outside the 8000-byte window at the start of the file, so the bytes go
  // straight to the device and the error comes from this call, not from Close. The system text
  // follows the file name with no separator.
  Caught caught = Catch([&] { io.WriteTo(100000, "abc", 3); });
  EXPECT_EQ(caught.message,
            "Unable to write 3 bytes at position 100000 of file \"/dev/full\"No space left on "
            "device");
}

// --- buffer windows ---------------------------------------------------------------

TEST_F(ZdIOTest, BufferSizeIsHeldWithinItsLimits) {
  struct Case {
    int32_t asked;
    int32_t got;
  } cases[] = {{100, 8000},    {-1, 8000},         {8000, 8000},
               {50000, 50000}, {1024000, 1024000}, {2000000, 1024000}};
  for (const Case& c : cases) {
    // The size is set on an object with no file open. Requests below 8000, negative ones included,
    // become 8000, and those above 1024000 become 1024000; both limits themselves are accepted.
    ZdIO io;
    io.SetBufferSize(c.asked);
    EXPECT_EQ(io.GetBufferSize(), c.got) << c.asked;
  }
}

TEST_F(ZdIOTest, SeekInsideTheWindowReadsNoFileData) {
  std::string original = Pattern(20000);
  std::string name = File("f", original);
  ZdIO io(name.c_str(), 769);
  // Change the file behind the object's back: only a refill can see it.
  std::string changed = original;
  // The complement differs from the original byte whatever its value, so the byte that is read
  // shows whether it came from the buffer or from the file.
  changed[5000] = static_cast<char>(~original[5000]);
  changed[9000] = static_cast<char>(~original[9000]);
  testutil::WriteFile(name, changed);

  char byte;
  // Opening loaded bytes 0 to 7999. 5000 lies inside, so the old byte must come back; 9000 lies
  // outside, so that seek has to load the file as it is now.
  EXPECT_EQ(io.Seek(5000, 0), 5000u);
  io.Read(&byte, 1, true);
  EXPECT_EQ(byte, original[5000]) << "Seek(5000) refilled the buffer";
  EXPECT_EQ(io.Seek(9000, 0), 9000u);
  io.Read(&byte, 1, true);
  EXPECT_EQ(byte, changed[9000]) << "Seek(9000) did not refill";
  // The new window starts at 9000: 5000 lies outside it now.
  io.Seek(5000, 0);
  io.Read(&byte, 1, true);
  EXPECT_EQ(byte, changed[5000]);
}

TEST_F(ZdIOTest, WritingInsideALargeFileKeepsEveryOtherByte) {
  struct Case {
    size_t file_size;
    uint32_t offset;
    size_t length;
    int32_t buffer_size;
  } cases[] = {
      {20000, 10000, 10, 8000},      // inside the second window
      {20000, 7995, 10, 8000},       // across the first window's end
      {20000, 0, 8000, 8000},        // exactly one buffer
      {100000, 12345, 30000, 8000},  // many windows
      {20000, 19995, 10, 8000},      // past the end: the file grows
      {300000, 150001, 70000, 65536},
  };
  for (const Case& c : cases) {
    // The model is the expected file, held in memory and changed by the same write. Seeds 3 and 7
    // make the file's bytes and the written ones differ.
    std::string model = Pattern(c.file_size, 3);
    std::string name = File("big", model);
    std::string written = Pattern(c.length, 7);
    {
      ZdIO io(name.c_str(), 3);
      // The size is set after opening, so the object has to replace a window it has already
      // loaded.
      io.SetBufferSize(c.buffer_size);
      io.Seek(static_cast<int32_t>(c.offset), 0);
      io.Write(written.data(), static_cast<int32_t>(written.size()));
      // Tell counts bytes that may still be only in the buffer.
      EXPECT_EQ(io.Tell(), c.offset + c.length);
      io.Close();
    }
    // Needed only when the write passes the old end: 19995 + 10 = 20005 in a file of 20000. The
    // last 5 bytes are new.
    if (model.size() < c.offset + c.length) model.resize(c.offset + c.length);
    model.replace(c.offset, c.length, written);
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps a failure from printing many thousands of
    // binary bytes.
    EXPECT_TRUE(testutil::ReadFile(name) == model)
        << "size " << c.file_size << " offset " << c.offset << " length " << c.length;
  }
}

TEST_F(ZdIOTest, MixedOperationsMatchAModelOfTheFile) {
  // The standard fixes the output of mt19937 for a given seed, so a failing step number can be
  // reproduced. Adding or reordering a draw changes the whole sequence after it.
  std::mt19937 random(42);
  std::string model = Pattern(50000, 5);
  std::string name = File("model", model);
  ZdIO io(name.c_str(), 3);
  uint32_t position = 0;
  for (int step = 0; step < 3000; ++step) {
    const int what = static_cast<int>(random() % 6);
    const bool long_one = random() % 8 == 0;
    // About one step in eight may reach 19999 bytes, more than two default buffers; the others
    // stay below 300 and mostly remain inside one window. A length of 0 is possible too.
    const size_t length = random() % (long_one ? 20000 : 300);
    if (what == 0) {
      // The target can lie up to 99 bytes past the end, which is allowed and does not lengthen the
      // file by itself.
      position = static_cast<uint32_t>(random() % (model.size() + 100));
      ASSERT_EQ(io.Seek(static_cast<int32_t>(position), 0), position);
    } else if (what == 1) {
      std::string bytes = Pattern(length, step);
      io.Write(bytes.data(), static_cast<int32_t>(length));
      // A write past the end leaves a gap that must read as zeros. The model must also grow first
      // because replace throws when its start lies beyond the string.
      if (model.size() < position) model.resize(position, '\0');
      if (model.size() < position + length) model.resize(position + length);
      model.replace(position, length, bytes);
      position += static_cast<uint32_t>(length);
    } else if (what == 2) {
      std::string bytes(length, '\0');
      const int32_t got = io.Read(bytes.data(), static_cast<int32_t>(length), false);
      // The position may be past the end, where the unsigned subtraction would wrap to a huge
      // number, so that case is taken out first.
      const size_t expected =
          position >= model.size() ? 0 : std::min(length, model.size() - position);
      ASSERT_EQ(static_cast<size_t>(got), expected) << "step " << step;
      // When nothing was expected the comparison is skipped, because compare throws if position
      // lies beyond the model's end.
      ASSERT_TRUE(expected == 0 || bytes.compare(0, expected, model, position, expected) == 0)
          << "step " << step;
      position += static_cast<uint32_t>(got);
    } else if (what == 3) {
      // Unlike position, this offset never passes the end, so the subtraction below cannot wrap.
      // It can equal the size, where the expected count is 0.
      const uint32_t at = static_cast<uint32_t>(random() % (model.size() + 1));
      std::string bytes(length, '\0');
      const int32_t got = io.ReadFrom(at, bytes.data(), static_cast<int32_t>(length), false);
      const size_t expected = std::min(length, model.size() - at);
      ASSERT_EQ(static_cast<size_t>(got), expected) << "step " << step;
      ASSERT_TRUE(bytes.compare(0, expected, model, at, expected) == 0) << "step " << step;
    } else if (what == 4) {
      // Unbuffered writes interleave with the buffered ones in any order.
      const uint32_t at = static_cast<uint32_t>(random() % (model.size() + 100));
      std::string bytes = Pattern(length, step + 7);
      io.WriteTo(at, bytes.data(), static_cast<int32_t>(length));
      // An unbuffered write of no bytes must not lengthen the file, even when its offset lies past
      // the end.
      if (length > 0) {
        if (model.size() < at) model.resize(at, '\0');
        if (model.size() < at + length) model.resize(at + length);
        model.replace(at, length, bytes);
      }
    } else if (random() % 2 == 0) {
      io.Sync();
    } else {
      io.Invalidate();
    }
    // Checked after each step because ReadFrom, WriteTo, Sync and Invalidate must leave the
    // position alone, while Seek, Read and Write move it exactly as the model says.
    ASSERT_EQ(io.Tell(), position) << "step " << step;
  }
  io.Close();
  EXPECT_TRUE(testutil::ReadFile(name) == model);
}

TEST_F(ZdIOTest, AnUnbufferedWriteSurvivesALaterBufferedOne) {
  std::string name = File("f", "");
  {
    ZdIO io(name.c_str(), 3);
    io.Write("AAAAAAAAAA", 10);
    // The range lies inside the window that already holds the ten unsaved A's. If the window did
    // not learn of the B's, writing it back later could put zeros over them.
    io.WriteTo(50, "BBBBBBBBBB", 10);
    io.Seek(100, 0);
    io.Write("C", 1);
    io.Close();
  }
  // The total is 101 bytes: A's at 0 to 9, zeros up to 50, B's at 50 to 59, zeros up to 100, then
  // C at offset 100.
  std::string expected =
      "AAAAAAAAAA" + std::string(40, '\0') + "BBBBBBBBBB" + std::string(40, '\0') + "C";
  EXPECT_TRUE(testutil::ReadFile(name) == expected);
}

TEST_F(ZdIOTest, WritingBackKeepsWhatAnotherWriterChangedInTheWindow) {
  std::string name = File("f", std::string(100, '.'));
  ZdIO first(name.c_str(), 3);
  {
    // There is no Close call for this object. Its destructor at the end of the block writes the
    // bytes back, so they are in the file before the first object writes its own.
    ZdIO second(name.c_str(), 3);
    second.Seek(60, 0);
    second.Write("second", 6);
  }
  first.Write("first", 5);  // the window read at open still shows dots at 60
  // Only the five changed bytes may go back. Writing the whole window would put the old dots over
  // "second".
  first.Close();
  std::string expected(100, '.');
  expected.replace(0, 5, "first");
  expected.replace(60, 6, "second");
  EXPECT_EQ(testutil::ReadFile(name), expected);
}

TEST_F(ZdIOTest, InvalidateShowsTheFileAsItIsNow) {
  std::string name = File("f", std::string(100, '.'));
  ZdIO first(name.c_str(), 3);
  first.Write("ab", 2);
  {
    ZdIO second(name.c_str(), 3);
    second.Seek(50, 0);
    second.Write("new", 3);
  }
  // Drops the window read at open, which still shows dots at 50, but must first save the unsaved
  // "ab"; the last check of the test confirms that it reached the file.
  first.Invalidate();
  char bytes[3];
  EXPECT_EQ(first.ReadFrom(50, bytes, 3, true), 3);
  EXPECT_EQ(std::string(bytes, 3), "new");
  // Neither Invalidate nor ReadFrom moves the position, so it still stands after the two bytes
  // written at the start.
  EXPECT_EQ(first.Tell(), 2u);
  first.Seek(50, 0);
  first.Read(bytes, 3, true);
  EXPECT_EQ(std::string(bytes, 3), "new");
  first.Close();
  EXPECT_EQ(testutil::ReadFile(name).substr(0, 2), "ab");
}

TEST_F(ZdIOTest, SeekingPastTheDataInAChangedWindowLeavesZeros) {
  std::string name = File("f", "abc");
  {
    ZdIO io(name.c_str(), 3);
    io.Write("X", 1);
    io.Seek(10, 0);  // inside the changed window, past the data
    io.Write("Y", 1);
  }
  // The explicit length of 11 is needed because a string built from the literal alone would stop
  // at the first NUL. It covers "Xbc", seven zeros for offsets 3 to 9, and Y at 10.
  EXPECT_EQ(testutil::ReadFile(name), std::string("Xbc\0\0\0\0\0\0\0Y", 11));
}

TEST_F(ZdIOTest, TruncateEmptiesOrCutsAndReturnsToTheStart) {
  std::string name = File("f", "0123456789");
  ZdIO io(name.c_str(), 3);
  io.Seek(8, 0);
  // Cuts 3 bytes from the end, leaving 7. The position was 8, now past the end, and returns to 0,
  // which is also the result; the next Read therefore starts at the first byte.
  EXPECT_EQ(io.Truncate(3), 0u);
  EXPECT_EQ(io.GetLength(), 7u);
  char bytes[10];
  EXPECT_EQ(io.Read(bytes, 10, false), 7);
  // Zero is a special case: it empties the file instead of cutting nothing.
  EXPECT_EQ(io.Truncate(0), 0u);
  EXPECT_EQ(io.Tell(), 0u);
  EXPECT_EQ(io.GetLength(), 0u);
  EXPECT_EQ(io.Read(bytes, 10, false), 0);
  io.Close();
  EXPECT_EQ(testutil::ReadFile(name), "");
}

TEST_F(ZdIOTest, LengthCountsOnlyWhatIsOnDisk) {
  std::string name = File("f", "12345");
  ZdIO io(name.c_str(), 3);
  // Origin 2 counts from the end of the file, so this moves to offset 5.
  io.Seek(0, 2);
  io.Write("678", 3);
  // The three new bytes are still in the buffer. GetLength reports the 5 on disk while Tell
  // already says 8; after Sync the two agree. Code that needs the full length has to call Sync
  // first.
  EXPECT_EQ(io.GetLength(), 5u);
  EXPECT_EQ(io.Tell(), 8u);
  EXPECT_EQ(io.Sync(), 8u);
  EXPECT_EQ(io.GetLength(), 8u);
  EXPECT_TRUE(io.GetIsEOF());
  EXPECT_EQ(ZdIOInterface::GetFileLength(name.c_str()), 8u);
}

TEST_F(ZdIOTest, AppendStartsAtTheEnd) {
  std::string name = File("f", "abc");
  {
    // The added 32 places the position at the end when the file opens; with 3 alone it would be 0
    // and "de" would overwrite "ab".
    ZdIO io(name.c_str(), 3 | 32);
    EXPECT_EQ(io.Tell(), 3u);
    io.Write("de", 2);
  }
  EXPECT_EQ(testutil::ReadFile(name), "abcde");
}

TEST_F(ZdIOTest, CreateAndTruncateFlags) {
  std::string name = Path("new");
  {
    // 11 is 3 for reading and writing plus 8 for creating a missing file. The last check of this
    // test opens with 3 alone and is refused.
    ZdIO io(name.c_str(), 11);  // read-write, created when missing
    io.Write("hello", 5);
  }
  EXPECT_EQ(testutil::ReadFile(name), "hello");
  {
    // 26 is 16 + 8 + 2: empty the file, create it if missing, and write. Opening alone empties it,
    // before anything is written.
    ZdIO io(name.c_str(), 26);  // emptied
    EXPECT_EQ(io.GetLength(), 0u);
  }
  EXPECT_EQ(testutil::ReadFile(name), "");
  EXPECT_TRUE(Catch([&] { ZdIO io(Path("other").c_str(), 3); }).thrown);  // no create bit
}

TEST_F(ZdIOTest, PositionedAccessSeesOrBypassesTheBuffer) {
  std::string name = File("f", Pattern(30000));
  ZdIO io(name.c_str(), 3);
  io.Seek(100, 0);
  io.Write("WXYZ", 4);  // only in the buffer
  char bytes[4];
  EXPECT_EQ(io.ReadFrom(100, bytes, 4, true), 4);
  EXPECT_EQ(std::string(bytes, 4), "WXYZ");
  // PositionedRead goes to the file itself and so misses unsaved changes, whereas ReadFrom above
  // takes them from the buffer. Neither moves the position.
  io.PositionedRead(100, bytes, 4, true);
  EXPECT_NE(std::string(bytes, 4), "WXYZ");  // the file itself has not changed yet
  EXPECT_EQ(io.Tell(), 104u);

  // A range across the window's end: part into the buffer, part to the file.
  std::string across = Pattern(200, 9);
  // The window covers 0 to 7999 and the range runs from 7900 to 8099, so 100 bytes belong in the
  // buffer and 100 in the file. The ReadFrom below has to join the two halves again.
  io.WriteTo(7900, across.data(), 200);
  io.WriteTo(20000, "tail", 4);
  EXPECT_EQ(io.Tell(), 104u);
  std::string back(200, '\0');
  EXPECT_EQ(io.ReadFrom(7900, back.data(), 200, true), 200);
  EXPECT_EQ(back, across);
  io.Close();
  std::string file = testutil::ReadFile(name);
  EXPECT_EQ(file.substr(100, 4), "WXYZ");
  EXPECT_EQ(file.substr(7900, 200), across);
  EXPECT_EQ(file.substr(20000, 4), "tail");
}

TEST_F(ZdIOTest, ChangingTheBufferSizeOnAnOpenFileKeepsChanges) {
  std::string model = Pattern(40000);
  std::string name = File("f", model);
  ZdIO io(name.c_str(), 3);
  io.Seek(1000, 0);
  io.Write("abc", 3);
  // Resizing replaces the buffer while it holds an unsaved change, so the change has to be kept
  // and the position must stay at 1003, just after it.
  io.SetBufferSize(100000);
  EXPECT_EQ(io.Tell(), 1003u);
  char bytes[3];
  io.Read(bytes, 3, true);
  EXPECT_EQ(std::string(bytes, 3), model.substr(1003, 3));
  io.Close();
  model.replace(1000, 3, "abc");
  EXPECT_TRUE(testutil::ReadFile(name) == model);
}

TEST_F(ZdIOTest, AFailedBufferResizeKeepsTheOldBuffer) {
  std::string name = File("f", "0123456789");
  ZdIO io(name.c_str(), 3);
  io.Write("ab", 2);
  // Makes the next allocation fail, which here is the one for the new buffer. The count goes back
  // to 0 right after the call so that nothing later is affected.
  ZdSetAllocFailureCountdownForTesting(1);
  Caught caught = Catch([&] { io.SetBufferSize(20000); });
  ZdSetAllocFailureCountdownForTesting(0);
  EXPECT_TRUE(caught.thrown);
  EXPECT_EQ(caught.call_path, "SetBufferSize() of ZdIO");
  EXPECT_EQ(io.GetBufferSize(), 8000);
  char bytes[3];
  // The old buffer must still be in use with its contents: position 2, the next bytes "234", and
  // the unsaved "ab" that Close writes out.
  EXPECT_EQ(io.Read(bytes, 3, true), 3);
  EXPECT_EQ(std::string(bytes, 3), "234");
  io.Close();
  EXPECT_EQ(testutil::ReadFile(name), "ab23456789");
}

TEST_F(ZdIOTest, CopyAndCloneOpenTheSameFileAtTheSamePosition) {
  std::string name = File("f", "0123456789");
  ZdIO io(name.c_str(), 769);
  io.SetBufferSize(9000);
  io.Seek(4, 0);
  // The copy takes over name, flags, buffer size and position, but it is a separate open file:
  // moving one does not move the other.
  ZdIO copy(io);
  EXPECT_EQ(copy.Tell(), 4u);
  EXPECT_EQ(copy.GetFlags(), 769u);
  EXPECT_EQ(copy.GetBufferSize(), 9000);
  std::unique_ptr<ZdIOInterface> clone = io.Clone();
  char byte;
  // The clone also starts at offset 4, so it reads '4'. CreateNew below takes only the name and
  // flags it is given and starts at 0.
  clone->Read(&byte, 1, true);
  EXPECT_EQ(byte, '4');
  ZdString text;
  clone->GetName(text);
  EXPECT_EQ(std::string(text.GetCString()), name);
  std::unique_ptr<ZdIOInterface> fresh = io.CreateNew(name.c_str(), 769);
  EXPECT_EQ(fresh->Tell(), 0u);
}

// --- typed values and lines ------------------------------------------------------

TEST_F(ZdIOTest, TypedValuesAreStoredLittleEndian) {
  std::string name = Path("typed");
  {
    // 27 in all: 26 creates or empties the file for writing, and the added 1 allows reading as
    // well.
    ZdIO io(name.c_str(), 26 | 1);
    io.WriteInt(0x01020304);
    io.WriteShort(-2);
    io.WriteUnsignedShort(0xBEEF);
    io.WriteBool(true);
    io.WriteDouble(1.0);
    io.WriteZdHeader('A', 400);
    io.WriteZdHeader(static_cast<char>(0x80), 1);
    io.WriteCString("hi");
    io.WriteCString(nullptr);
  }
  // Lowest byte first throughout. A header is the type widened to 4 bytes plus a 2-byte number:
  // 400 is 0x190, stored as 90 01. A text is a 4-byte count that includes the NUL, so "hi" has
  // count 3; a null text is a count of 0 with no bytes after it.
  const unsigned char expected[] = {
      0x04, 0x03, 0x02, 0x01,                          // WriteInt
      0xFE, 0xFF,                                      // WriteShort(-2)
      0xEF, 0xBE,                                      // WriteUnsignedShort
      0x01,                                            // WriteBool
      0,    0,    0,    0,    0,    0,    0xF0, 0x3F,  // WriteDouble(1.0)
      0x41, 0,    0,    0,    0x90, 0x01,              // header 'A', 400
      0x80, 0xFF, 0xFF, 0xFF, 0x01, 0x00,              // a type byte is sign-extended
      3,    0,    0,    0,    'h',  'i',  0,           // text with its NUL
      0,    0,    0,    0,                             // null text
  };
  EXPECT_EQ(testutil::ReadFile(name),
            std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST_F(ZdIOTest, TypedValuesRoundTrip) {
  const int32_t ints[] = {0,     1,      -1,    127,   128,       255,      256,
                          32767, -32768, 65535, 65536, INT32_MAX, INT32_MIN};
  const int16_t shorts[] = {0, 1, -1, 255, 256, INT16_MAX, INT16_MIN};
  const double doubles[] = {0.0, -0.5, 3.141592653589793, 1e300, -1e-300};
  std::string name = Path("round");
  {
    ZdIO io(name.c_str(), 26 | 1);
    for (int32_t v : ints) {
      io.WriteInt(v);
      io.WriteLong(v);
      io.WriteUnsignedLong(static_cast<uint32_t>(v));
    }
    for (int16_t v : shorts) io.WriteShort(v);
    for (double v : doubles) io.WriteDouble(v);
    io.WriteBool(false);
    // At 20000 characters the text is longer than the 8000-byte buffer, so both writing and
    // reading it cross window ends.
    io.WriteCString(std::string(20000, 'q').c_str());
    io.WriteZdHeader(7, -3);
  }
  ZdIO io(name.c_str(), 769);
  for (int32_t v : ints) {
    EXPECT_EQ(io.ReadInt(), v);
    EXPECT_EQ(io.ReadLong(), v);
    // The unsigned value is read back with ReadInt because both are the same four bytes: -1 is
    // written as 4294967295 and comes back as -1.
    EXPECT_EQ(io.ReadInt(), v);
  }
  for (int16_t v : shorts) EXPECT_EQ(io.ReadShort(), v);
  for (double v : doubles) EXPECT_EQ(io.ReadDouble(), v);
  EXPECT_FALSE(io.ReadBool());
  // ReadCString replaces the pointer it is given, so it needs a new[] array or null, not a local
  // buffer. The array that comes back belongs to the caller, who frees it with delete[].
  char* text = new char[1]{};
  io.ReadCString(text);
  EXPECT_EQ(std::string(text), std::string(20000, 'q'));
  delete[] text;
  EXPECT_EQ(io.ReadZdHeader(7), -3);
  // The file is used up here, so this also checks that the writer stored nothing beyond the values
  // read. The path shows Read first, as the function that raised the error.
  Caught caught = Catch([&] { io.ReadInt(); });
  EXPECT_EQ(caught.call_path, "Read of ZdIO\r\nReadInt() of ZdInputStreamInterface");
}

TEST_F(ZdIOTest, TextCountsThatCannotBeAllocatedAreRefused) {
  struct Row {
    const char* what;
    int32_t count;
    const char* message;
  } rows[] = {
      {"negative", -5, "Bad memory allocation request - tried to allocate -5 bytes."},
      {"count + 1 past 32 bits", INT32_MAX,
       "Bad memory allocation request - tried to allocate 2147483647 bytes."},
      // A claim the stream cannot back fails at its end, without taking the
      // claimed memory first.
      {"more than the stream holds", INT32_MAX - 1, nullptr},
  };
  // The reader needs the count plus one byte. For INT32_MAX that sum overflows, so it is refused
  // at once. INT32_MAX - 1 gives 2147483647, which still fits, so that row fails only when the
  // data runs out after 3 bytes.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = Path("text");
    {
      ZdIO io(name.c_str(), 26);
      // Writes the count by hand, where WriteCString would have stored a correct one, so that it
      // can disagree with the three bytes that follow.
      io.WriteInt(row.count);
      io.Write("abc", 3);
    }
    ZdIO io(name.c_str(), 769);
    char* text = nullptr;
    Caught caught = Catch([&] { io.ReadCString(text); });
    if (row.message != nullptr) {
      EXPECT_EQ(caught.message, row.message);
    } else {
      EXPECT_NE(caught.message.find("required read"), std::string::npos) << caught.message;
    }
    EXPECT_NE(caught.call_path.find("ReadCString() of ZdInputStreamInterface"), std::string::npos);
    // A failed read leaves the caller's pointer as it was, so there is nothing to free.
    EXPECT_EQ(text, nullptr);
  }
}

TEST_F(ZdIOTest, WrongHeaderTypeIsRefused) {
  std::string name = Path("h");
  {
    ZdIO io(name.c_str(), 26);
    io.WriteZdHeader(1, 400);
  }
  ZdIO io(name.c_str(), 769);
  Caught caught = Catch([&] { io.ReadZdHeader(2); });
  EXPECT_EQ(caught.message, "Invalid header found");
  // The check belongs to the stream interface and not to ZdIO, so any stream built on that
  // interface reports it under this module name.
  EXPECT_EQ(caught.module, "ZdInputStreamInterface");
  EXPECT_EQ(caught.call_path, "ReadZdHeader() of ZdInputStreamInterface");
}

TEST_F(ZdIOTest, ReadLineFollowsTheLineRules) {
  // 5000 characters plus CR LF give the consumed count of 5002 in the last row.
  std::string long_line(5000, 'L');
  struct Case {
    std::string file;
    std::vector<std::string> lines;  // each with its consumed count below
    std::vector<int32_t> consumed;
  } cases[] = {
      {"a\r\nb\nc", {"a", "b", "c"}, {3, 2, 1}},
      {"\n\r\n", {"", ""}, {1, 2}},
      {"x=1\r\n", {"x=1"}, {5}},
      {"", {}, {}},
      {long_line + "\r\nend", {long_line, "end"}, {5002, 3}},
  };
  for (const Case& c : cases) {
    std::string name = File("lines", c.file);
    ZdIO io(name.c_str(), 769);
    ZdString line;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // The result counts the line's end too: "a" with CR LF is 3, "b" with LF is 2, and the last
      // "c" with no line end is 1. An empty line is therefore at least 1.
      EXPECT_EQ(io.ReadLine(line), c.consumed[i]) << i;
      EXPECT_EQ(std::string(line.GetCString()), c.lines[i]) << i;
    }
    // Zero means the end of the file and nothing else. The string is emptied as well, so the
    // previous line does not remain in it.
    EXPECT_EQ(io.ReadLine(line), 0);
    EXPECT_TRUE(line.GetIsEmpty());
  }
}

TEST_F(ZdIOTest, ALoneCarriageReturnIsAnError) {
  // The two cases are a CR followed by another character and a CR as the very last byte, where
  // there is no next byte to look at.
  for (const char* text : {"a\rb\n", "a\r"}) {
    std::string name = File("cr", text);
    ZdIO io(name.c_str(), 769);
    ZdString line;
    Caught caught = Catch([&] { io.ReadLine(line); });
    EXPECT_EQ(caught.message, "Return character not followed by newline; unknown end of line type");
    EXPECT_EQ(caught.module, "ZdInputStreamInterface");
    EXPECT_EQ(caught.call_path,
              "ReadLine() of ZdInputStreamInterface\r\nReadLine() of ZDInputStreamInterface");
  }
}

TEST_F(ZdIOTest, WriteLineEndsWithCrLf) {
  std::string name = Path("w");
  {
    ZdIO io(name.c_str(), 26);
    // The line end is CR LF on POSIX systems too, and a null text is written like an empty line.
    io.WriteLine("[Section]");
    io.WriteLine("");
    io.WriteLine(nullptr);
  }
  EXPECT_EQ(testutil::ReadFile(name), "[Section]\r\n\r\n\r\n");
}

// --- static file functions -------------------------------------------------------

// Records what the copy reports; refuses after `stop_after` steps.
class RecordingProgress : public ZdProgress {
 public:
  // A negative limit, the default, never stops the copy.
  explicit RecordingProgress(int stop_after = -1) : stop_after_(stop_after) {}
  void SetMessage(const char* text) override { messages.push_back(text); }
  void SetDetail(const char* text) override { details.push_back(text); }
  void SetRange(int32_t steps) override { range = steps; }
  void SetPosition(int32_t position) override { positions.push_back(position); }
  void ReportStep(int32_t step) override { steps.push_back(step); }
  // Counts the questions only when there is a limit. With a limit of 1 the first answer is true
  // and the second false.
  bool GetContinue() override { return stop_after_ < 0 || ++asked_ <= stop_after_; }

  std::vector<std::string> messages, details;
  std::vector<int32_t> positions, steps;
  int32_t range = -1;

 private:
  int stop_after_;
  int asked_ = 0;
};

TEST_F(ZdIOTest, CopyLeavesExactlyTheSourceBytes) {
  std::string source = File("src", Pattern(20000));
  // The destination starts out longer than the source, so any of its bytes past 20000 would show
  // if the copy did not shorten it.
  std::string destination = File("dst", Pattern(50000, 2));
  RecordingProgress progress;
  ZdIOInterface::Copy(destination.c_str(), source.c_str(), &progress);
  EXPECT_TRUE(testutil::ReadFile(destination) == testutil::ReadFile(source));
  EXPECT_EQ(progress.messages, std::vector<std::string>{"Copying files..."});
  EXPECT_EQ(progress.details,
            std::vector<std::string>{"\"" + source + "\" --> \"" + destination + "\""});
  EXPECT_EQ(progress.range, 3);  // 20000 / 8192 + 1
  // One report for each block: 8192, 8192 and the remaining 3616 bytes. The position is set only
  // at the start, to 0, and at the end, to 3.
  EXPECT_EQ(progress.steps, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(progress.positions, (std::vector<int32_t>{0, 3}));

  // Without progress, and into a file that does not exist yet.
  std::string fresh = Path("fresh");
  ZdIOInterface::Copy(fresh.c_str(), source.c_str(), nullptr);
  EXPECT_TRUE(testutil::ReadFile(fresh) == testutil::ReadFile(source));
}

TEST_F(ZdIOTest, CopyOntoItselfKeepsTheFile) {
  std::string name = File("self", "unchanged");
  // Emptying the destination before reading the source would lose the data here, since the two are
  // the same file.
  ZdIOInterface::Copy(name.c_str(), name.c_str(), nullptr);
  EXPECT_EQ(testutil::ReadFile(name), "unchanged");
}

TEST_F(ZdIOTest, CancelingACopyNamesTheBytesLeft) {
  std::string source = File("src", Pattern(20000));
  std::string destination = Path("dst");
  // The copy asks after each block. It gets true after the first and false after the second, so
  // 20000 - 2 * 8192 = 3616 bytes remain, the number in the message.
  RecordingProgress progress(1);
  bool caught = false;
  try {
    ZdIOInterface::Copy(destination.c_str(), source.c_str(), &progress);
  } catch (const ZdIOCanceledException& e) {
    caught = true;
    EXPECT_STREQ(e.GetErrorMessage(), "Block copy canceled; 3616 bytes remained to be copied");
    EXPECT_STREQ(e.GetModuleName(), "ZdIOInterface");
    EXPECT_EQ(e.GetLevel(), 3);
    EXPECT_STREQ(e.GetCallPath(), "CopyBlockToFile() of ZdIOInterface\r\nCopy() of ZdIOInterface");
  }
  EXPECT_TRUE(caught);
  // Both files are closed again: the destination can be removed and reopened.
  ZdIOInterface::Delete(destination.c_str());
}

TEST_F(ZdIOTest, CopyBlockMovesOverlappingRanges) {
  struct Case {
    uint32_t destination;
    uint32_t source;
    uint32_t count;
  } cases[] = {
      {100, 0, 20000},   // forward overlap: must copy from the end
      {0, 100, 20000},   // backward overlap
      {30000, 5, 8192},  // apart, exactly one step
      {10, 10, 500},     // same place: nothing
      {50, 60, 0},       // nothing
  };
  // In the first row, copying from the start would break the data: the first block would write
  // offsets 100 to 8291 and so overwrite source bytes 8192 to 8291 before they were read. The
  // second row overlaps the other way and needs the opposite order.
  for (const Case& c : cases) {
    std::string model = Pattern(60000);
    std::string name = File("block", model);
    {
      ZdIO io(name.c_str(), 3);
      ZdIOInterface::CopyBlock(io, c.destination, c.source, c.count);
    }
    // The source range is copied out before the model changes, so overlap cannot affect the
    // expected result.
    std::string moved = model.substr(c.source, c.count);
    model.replace(c.destination, c.count, moved);
    EXPECT_TRUE(testutil::ReadFile(name) == model) << c.destination << " " << c.source;
  }
}

TEST_F(ZdIOTest, CreateDeleteAndExistence) {
  std::string name = File("f", "data");
  // Create on an existing file empties it.
  ZdIOInterface::Create(name.c_str());
  EXPECT_TRUE(ZdIOInterface::GetFileExists(name.c_str()));
  EXPECT_EQ(ZdIOInterface::GetFileLength(name.c_str()), 0u);
  ZdIOInterface::Delete(name.c_str());
  EXPECT_FALSE(ZdIOInterface::GetFileExists(name.c_str()));
  // A missing file has length 0, the same as an empty one, so only GetFileExists tells them apart.
  EXPECT_EQ(ZdIOInterface::GetFileLength(name.c_str()), 0u);
  ZdIOInterface::Delete(name.c_str());  // a missing file is no error
}

TEST_F(ZdIOTest, DeleteThatLeavesTheEntryIsAnOpenFailure) {
  std::string folder = dir_.File("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  bool caught = false;
  try {
    ZdIOInterface::Delete(folder.c_str());
  } catch (const ZdFileOpenFailedException& e) {
    caught = true;
    // rfind with position 0 tests only whether the text starts this way; what follows is the
    // system's own reason, which differs between platforms.
    EXPECT_EQ(
        std::string(e.GetErrorMessage()).rfind("Error in deleting file '" + folder + "'.  ", 0),
        0u);
    EXPECT_STREQ(e.GetCallPath(), "Delete() of ZdIOInterface");
  }
  EXPECT_TRUE(caught);
}

TEST_F(ZdIOTest, NamesLongerThanTheOldLimitWork) {
  // Past 260 characters, where Windows needs the long form of a name.
  std::filesystem::path folder = dir_.path();
  // Eight folder names of 40 characters, each with a separator, add 328 characters to the
  // temporary path. The assertion below makes sure the limit is really passed.
  for (int i = 0; i < 8; ++i) folder /= std::string(40, static_cast<char>('a' + i));
#ifdef _WIN32
  // The test's own tools need the long form spelled out.
  std::filesystem::create_directories(L"\\\\?\\" + folder.wstring());
#else
  std::filesystem::create_directories(folder);
#endif
  const std::string name = folder.string() + kZdOsPathSeparator + "long.dat";
  ASSERT_GT(name.size(), 300u);
  {
    ZdIO io(name.c_str(), 26);
    io.Write("far away", 8);
  }
  EXPECT_TRUE(ZdIOInterface::GetFileExists(name.c_str()));
  EXPECT_EQ(ZdIOInterface::GetFileLength(name.c_str()), 8u);
  ZdIO io(name.c_str(), 769);
  char bytes[8];
  EXPECT_EQ(io.Read(bytes, 8, true), 8);
  EXPECT_EQ(std::string(bytes, 8), "far away");
  io.Close();
  ZdIOInterface::Delete(name.c_str());
  EXPECT_FALSE(ZdIOInterface::GetFileExists(name.c_str()));
}

TEST_F(ZdIOTest, AFileOpenElsewhereOpensHereToo) {
  // As on POSIX systems, a second opener gets in while the first one reads
  // or writes, and sees what the first one wrote once it reaches the file.
  const std::string name = File("shared", "0123456789");
  ZdIO writer(name.c_str(), 3);
  ZdIO reader(name.c_str(), 769);
  ZdIO second_writer(name.c_str(), 3);
  EXPECT_TRUE(second_writer.GetIsOpen());
  writer.Write("ab", 2);
  // Without this the two bytes would still be in the writer's buffer. The reader's own window,
  // filled when it opened, keeps the old digits, which is why it reads with PositionedRead below.
  writer.Sync();
  char bytes[4];
  EXPECT_EQ(reader.PositionedRead(0, bytes, 4, true), 4);  // past the reader's own buffer
  EXPECT_EQ(std::string(bytes, 4), "ab23");
  writer.Close();
  EXPECT_EQ(testutil::ReadFile(name), "ab23456789");
}

TEST_F(ZdIOTest, AFileAnotherProgramKeepsToItselfIsRefused) {
#ifndef _WIN32
  GTEST_SKIP() << "only Windows lets a program open a file for itself alone";
#else
  // As a program that shares nothing does (a spreadsheet that has the file
  // open, say): opening it here is refused with a clear reason.
  const std::string name = File("taken", "data");
  // A share mode of 0 refuses other opens of the file until this handle is closed.
  HANDLE other = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Caught caught = Catch([&] { ZdIO io(name.c_str(), 769); });
  EXPECT_EQ(caught.message, "Error in opening file '" + name + "'.  Permission denied.");
  // The handle has to be closed before the second attempt, which shows that the refusal came from
  // the sharing alone.
  CloseHandle(other);
  ZdIO io(name.c_str(), 769);
  EXPECT_TRUE(io.GetIsOpen());
#endif
}

TEST_F(ZdIOTest, RenameOnOneDevice) {
  std::string old_name = File("old", "payload");
  std::string new_name = Path("new");
  // The new name comes first and the old one second, the same destination-first order as Copy.
  ZdIOInterface::Rename(new_name.c_str(), old_name.c_str());
  EXPECT_FALSE(ZdIOInterface::GetFileExists(old_name.c_str()));
  EXPECT_EQ(testutil::ReadFile(new_name), "payload");
}

TEST_F(ZdIOTest, RenameFallsBackToCopyAndDelete) {
  std::string old_name = File("old", Pattern(30000));
  std::string expected = testutil::ReadFile(old_name);
  // The target already exists and is three times as long as the source, so old bytes would remain
  // if the copy did not shorten it.
  std::string new_name = File("new", Pattern(90000, 4));
  // Makes the next rename fail with EXDEV, the error the system gives for a move between devices,
  // so that the copy-and-delete path runs on a machine with only one.
  ZdOsFailNextRenameForTesting(EXDEV);
  ZdIOInterface::Rename(new_name.c_str(), old_name.c_str());
  EXPECT_FALSE(ZdIOInterface::GetFileExists(old_name.c_str()));
  EXPECT_TRUE(testutil::ReadFile(new_name) == expected);
}

TEST_F(ZdIOTest, RenameAcrossDevices) {
#ifdef _WIN32
  GTEST_SKIP() << "no second device to be sure of";
#else
  struct stat here, shm;
  // With equal device numbers a plain rename would succeed and the fallback would go untested, so
  // the test is skipped.
  if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable device";
  }
  std::string old_name = File("old", Pattern(10000));
  std::string expected = testutil::ReadFile(old_name);
  // /dev/shm is shared by the whole machine, so the process id keeps parallel runs apart. The file
  // is outside the test's folder and has to be removed by hand at the end.
  std::string new_name = "/dev/shm/zdio-rename-" + std::to_string(getpid());
  ZdIOInterface::Rename(new_name.c_str(), old_name.c_str());
  EXPECT_FALSE(ZdIOInterface::GetFileExists(old_name.c_str()));
  EXPECT_TRUE(testutil::ReadFile(new_name) == expected);
  unlink(new_name.c_str());
#endif
}

TEST_F(ZdIOTest, TempFileNamesAreNewEmptyFiles) {
  // With no folder given, GetTempFileName takes the one named by this environment variable, so the
  // files land in the test's own folder.
  testutil::ScopedEnv tmpdir(testutil::kTempVariable, dir_.path().string().c_str());
  ZdString first, second;
  const char* text = ZdIOInterface::GetTempFileName(first, nullptr, nullptr);
  // This compares pointers, not text: the result is the buffer of the string passed in, so it is
  // good only as long as that string is alive and unchanged.
  EXPECT_EQ(text, first.GetCString());
  ZdIOInterface::GetTempFileName(second, nullptr, nullptr);
  EXPECT_NE(std::string(first.GetCString()), std::string(second.GetCString()));
  for (const ZdString* name : {&first, &second}) {
    std::string path = name->GetCString();
    EXPECT_EQ(path.rfind(dir_.path().string() + kZdOsPathSeparator, 0), 0u) << path;
    // The file is created along with the name, so a second call cannot hand out the same one. The
    // caller has to delete it.
    EXPECT_TRUE(ZdIOInterface::GetFileExists(path.c_str()));
    EXPECT_EQ(ZdIOInterface::GetFileLength(path.c_str()), 0u);
  }

  std::string folder = dir_.File("sub");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ZdString prefixed;
  ZdIOInterface::GetTempFileName(prefixed, folder.c_str(), "ini");
  EXPECT_EQ(std::string(prefixed.GetCString()).rfind(folder + kZdOsPathSeparator + "ini", 0), 0u);
}

TEST_F(ZdIOTest, TempFileNameFailuresCarryTheSystemText) {
  ZdString name;
  const std::string no_such_file = testutil::NoSuchFileText();
  const std::string no_such_folder = testutil::NoSuchFolderText();
  {
    // The inner block ends the override before the next case, which names its missing folder
    // directly and gets the message about the file name instead of the one about the path.
    testutil::ScopedEnv tmpdir(testutil::kTempVariable, dir_.File("gone").c_str());
    Caught caught = Catch([&] { ZdIOInterface::GetTempFileName(name, nullptr, nullptr); });
    EXPECT_EQ(caught.message, "Could not get temporary path name -- WIN32 : " + no_such_file);
    EXPECT_EQ(caught.module, "ZdIO");
    EXPECT_EQ(caught.call_path, "GetTempFileName of ZdIOInterface");
  }
  Caught caught =
      Catch([&] { ZdIOInterface::GetTempFileName(name, dir_.File("gone").c_str(), nullptr); });
  EXPECT_EQ(caught.message, "Could not get temporary file name -- WIN32 : " + no_such_folder);
}

}  // namespace
