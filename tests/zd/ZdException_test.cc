/*
 * Checks two separate exception families, ICDException and ZdException with its subclasses, mainly
 * through the Raise functions that build and throw them. A test raises an error, catches it as the
 * type it should match, and compares the message, module, call path, level or extras such as a
 * file name. The call path gains its entries from AddCallPath as the exception passes outwards.
 * Tests of system errors set errno just before the raise, because the message depends on it.
 */
#include "zd/ZdException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "zd/ICDException.h"
#include "tests/testutil.h"

namespace {

// PrintDiagnostic writes to a FILE, so the text takes a detour through a temporary file. Binary
// mode keeps the line ends unchanged, and the file is closed before it is read so that buffered
// output has reached it.
std::string Printed(const ICDException& e) {
  testutil::TempDir dir;
  const std::string path = dir.File("printed");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  e.PrintDiagnostic(out);
  std::fclose(out);
  return testutil::ReadFile(path);
}

TEST(ICDExceptionTest, RaiseCarriesMessageModuleEmptyPathLevelZero) {
  try {
    RaiseICDException("Flags string is not length 4", "TConvert");
    FAIL();
  } catch (const ICDException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Flags string is not length 4");
    EXPECT_STREQ(e.GetModuleName(), "TConvert");
    EXPECT_STREQ(e.GetCallPath(), "");
    EXPECT_EQ(e.GetLevel(), 0);
    EXPECT_EQ(Printed(e),
              "ICD Conversion Exception: \n"
              "  Message:   Flags string is not length 4\n"
              "  Module:    TConvert\n"
              "  Call Path: \n"
              "  Level:     0\n\n");
  }
}

TEST(ICDExceptionTest, CallPathGrowsInnermostFirst) {
  try {
    try {
      try {
        RaiseICDException("boom", "TConvert");
      } catch (ICDException& e) {
        // The entry is added through a reference and the bare throw passes the same object on, so
        // the path builds up. Catching by value would change a copy and lose the entry.
        e.AddCallPath("Convert()", "TConvert", nullptr);
        throw;
      }
    } catch (ICDException& e) {
      e.AddCallPath("Wrapper()", "Cwrapper", nullptr);
      throw;
    }
  } catch (ICDException& e) {
    e.AddCallPath("pbRunClick", "TfrmMain", nullptr);
    EXPECT_STREQ(e.GetCallPath(),
                 "Convert() of TConvert\r\nWrapper() of Cwrapper\r\npbRunClick of TfrmMain");
  }
}

TEST(ZdExceptionTest, CallPathEntryForms) {
  // The module brings its " of " even without a function, and a detail brings its parentheses.
  // Null parts add nothing, so three nulls leave the path empty.
  struct Row {
    const char* function;
    const char* module;
    const char* detail;
    const char* expected;
  } rows[] = {
      {"F()", "M", nullptr,
       "F()"
       " of M"},
      {"F()", nullptr, nullptr, "F()"},
      {"F()", "M", "d", "F() of M (d)"},
      {nullptr, "M", nullptr, " of M"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Row& row : rows) {
    ZdException e("x", "Mod", 0);
    e.AddCallPath(row.function, row.module, row.detail);
    EXPECT_STREQ(e.GetCallPath(), row.expected) << row.expected;
  }
}

TEST(ExceptionTest, PercentInFormattedMessageSurvivesCopies) {
  try {
    RaiseZdFileException("Cannot open '%s'", "ZdIO", "a%sb%d.txt", "a%sb%d.txt");
  } catch (const ZdFileException& e) {
    // The % signs in the file name are plain data by now. A copy that formatted the stored message
    // again would look for arguments that do not exist.
    ZdFileException copy = e;
    EXPECT_STREQ(copy.GetErrorMessage(), "Cannot open 'a%sb%d.txt'");
    EXPECT_STREQ(copy.GetFileName(), "a%sb%d.txt");
  }
  try {
    RaiseICDException("%s", "M", "100%s");
  } catch (const ICDException& e) {
    ICDException copy = e;
    EXPECT_STREQ(copy.GetErrorMessage(), "100%s");
  }
}

TEST(ICDExceptionTest, MessageIsCutAt4095Characters) {
  std::string longer(5000, 'x');
  try {
    RaiseICDException("%s", "M", longer.c_str());
  } catch (const ICDException& e) {
    // The rest is dropped without an error, whereas a ZdException keeps all of a longer text.
    EXPECT_EQ(std::string(e.GetErrorMessage()), std::string(4095, 'x'));
  }
}

TEST(ZdExceptionTest, MessageHasNoUpperLimit) {
  std::string longer(10000, 'y');
  try {
    RaiseZdException("%s", "M", longer.c_str());
  } catch (const ZdException& e) {
    EXPECT_EQ(std::string(e.GetErrorMessage()), longer);
  }
}

TEST(ZdExceptionTest, SystemTextFrontOrBack) {
  const std::string system_text = std::strerror(ENOENT);
  for (bool first : {true, false}) {
    // Set again on each pass, since calls in between may change errno. The flag puts the system
    // text before or after the formatted message, with no separator.
    errno = ENOENT;
    try {
      RaiseZdSystemException("msg %d", first, "ZdIO", 7);
    } catch (const ZdException& e) {
      EXPECT_EQ(std::string(e.GetErrorMessage()),
                first ? system_text + "msg 7" : "msg 7" + system_text);
    }
  }
  // With errno 0 there is no system text to add, so the message stays as given.
  errno = 0;
  try {
    RaiseZdSystemException("plain", true, "ZdIO");
  } catch (const ZdException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "plain");
  }
}

TEST(ZdExceptionTest, FamiliesDoNotCatchEachOther) {
  bool reached_outer = false;
  try {
    try {
      RaiseZdException("lib", "ZdIO");
    } catch (const ICDException&) {
      // Getting here would mean that a ZdException is also an ICDException; the error has to pass
      // this handler and reach the outer one.
      FAIL() << "ICDException handler caught a library error";
    }
  } catch (const ZdException&) {
    reached_outer = true;
  }
  EXPECT_TRUE(reached_outer);
}

TEST(ZdExceptionTest, SubclassLevelsModulesAndExtras) {
  try {
    // A null file name comes back as an empty string.
    RaiseZdFileException("no name", "ZdIO", nullptr);
  } catch (const ZdFileException& e) {
    EXPECT_STREQ(e.GetFileName(), "");
  }
  try {
    RaiseZdLRECLException("bad length", "TXDFile", "f.txd", 44);
  } catch (const ZdFileException& e) {
    // Caught through its base class; the cast to a reference throws if the object is not a
    // ZdLRECLException.
    const auto& lrecl = dynamic_cast<const ZdLRECLException&>(e);
    EXPECT_EQ(lrecl.GetRecordLength(), 44);
    EXPECT_STREQ(e.GetFileName(), "f.txd");
    EXPECT_STREQ(e.GetErrorMessage(), "bad length");
    EXPECT_STREQ(e.GetModuleName(), "TXDFile");
  }
  try {
    RaiseZdIOCanceledException("stop", "ZdIO");
  } catch (const ZdCanceledException& e) {
    EXPECT_EQ(e.GetLevel(), 3);
  }
  try {
    RaiseZdNotImplementedError("TXDFile is not streamable", "Read()");
  } catch (const ZdException& e) {
    EXPECT_EQ(e.GetLevel(), 3);
    EXPECT_STREQ(e.GetModuleName(), "Read()");
  }
  try {
    RaiseZdHaltedByUser("halt", "ZdIndex");
  } catch (const ZdException& e) {
    EXPECT_EQ(e.GetLevel(), 1);
  }
  try {
    // No module is passed: the function supplies ZdArray itself.
    RaiseZdArrayBoundException("Array index %ld out of bounds", 12L);
  } catch (const ZdArrayBoundException& e) {
    EXPECT_STREQ(e.GetModuleName(), "ZdArray");
    EXPECT_STREQ(e.GetErrorMessage(), "Array index 12 out of bounds");
  }
  try {
    // The first N is kept as the type letter, and the last one fills the %c in the message.
    RaiseZdMalformedDataException("bad %c", 'N', "12x", "ZdFileRecord", 'N');
  } catch (const ZdMalformedDataException& e) {
    EXPECT_EQ(e.GetTypeLetter(), 'N');
    EXPECT_EQ(e.GetOffendingText(), "12x");
    EXPECT_STREQ(e.GetErrorMessage(), "bad N");
  }
  try {
    // Catchable as std::bad_alloc and also a ZdException, so handlers for either type receive it.
    // The cast crosses from one base to the other.
    throw ZdMemoryException("Out of memory - tried to allocate %d bytes.", 64);
  } catch (const std::bad_alloc& e) {
    const auto& zd = dynamic_cast<const ZdException&>(e);
    EXPECT_STREQ(zd.GetErrorMessage(), "Out of memory - tried to allocate 64 bytes.");
    EXPECT_STREQ(zd.GetModuleName(), "");
  }
}

TEST(ZdExceptionTest, FileOpenFailedMessages) {
  // EIO stands for the codes without a text of their own, which get the unknown-error reason.
  struct Row {
    int code;
    const char* reason;
  } rows[] = {{ENOENT, "No such file or directory."},
              {EMFILE, "Too many open files."},
              {EACCES, "Permission denied."},
              {EINVAL, "Invalid access code."},
              {EIO, "Unknown error."}};
  for (const Row& row : rows) {
    errno = row.code;
    try {
      RaiseZdFileOpenFailedException("/x/y.txt", "opening");
    } catch (const ZdFileOpenFailedException& e) {
      EXPECT_EQ(std::string(e.GetErrorMessage()),
                std::string("Error in opening file '/x/y.txt'.  ") + row.reason);
      EXPECT_STREQ(e.GetModuleName(), "ZdIO");
    }
  }
}

TEST(ZdExceptionTest, FromStandardException) {
  std::runtime_error source("vector too long");
  // The message comes from what(), and the function and module also form the first call path
  // entry.
  ZdException e(source, "Copy()", "ZdPointerVector");
  EXPECT_STREQ(e.GetErrorMessage(), "vector too long");
  EXPECT_STREQ(e.GetModuleName(), "ZdPointerVector");
  EXPECT_STREQ(e.GetCallPath(), "Copy() of ZdPointerVector");
}

}  // namespace
