// Texts in the ANSI code page of older Windows programs; none on POSIX.
#include "zd/os/ZdOsCodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#ifndef _WIN32

TEST(ZdOsCodePageTest, PosixHasNoneAndTranslatesNothing) {
  EXPECT_FALSE(ZdOsHasAnsiCodePage());
  EXPECT_EQ(ZdOsAnsiCodePageName(), "");
  std::string out = "untouched";
  EXPECT_FALSE(ZdOsAnsiToUtf8("caf\xE9", &out));
  EXPECT_FALSE(ZdOsUtf8ToAnsi("caf\xC3\xA9", &out));
  EXPECT_EQ(out, "untouched");
}

#else

class ZdOsCodePageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!ZdOsHasAnsiCodePage()) GTEST_SKIP() << "this system's code page is UTF-8";
  }
};

TEST_F(ZdOsCodePageTest, TextRoundTripsThroughTheCodePage) {
  EXPECT_FALSE(ZdOsAnsiCodePageName().empty());
  for (const std::string& text : {std::string(), std::string("C:\\data\\in put.txt")}) {
    std::string ansi;
    std::string back = "x";
    ASSERT_TRUE(ZdOsUtf8ToAnsi(text, &ansi)) << text;
    EXPECT_EQ(ansi, text) << "ASCII is the same in every code page";
    ASSERT_TRUE(ZdOsAnsiToUtf8(ansi, &back));
    EXPECT_EQ(back, text);
  }
  // A character of the code page comes back as it was, from other bytes.
  const std::string accented =
      "C:\\Donn\xC3\xA9"
      "es\\entr\xC3\xA9"
      "e.txt";  // é
  std::string ansi;
  if (ZdOsUtf8ToAnsi(accented, &ansi)) {
    EXPECT_NE(ansi, accented);
    std::string back;
    ASSERT_TRUE(ZdOsAnsiToUtf8(ansi, &back));
    EXPECT_EQ(back, accented);
  }
}

TEST_F(ZdOsCodePageTest, WhatTheCodePageCannotHoldIsRefused) {
  std::string out = "untouched";
  // No ANSI code page holds an emoji; bytes that are not UTF-8 are no text.
  EXPECT_FALSE(ZdOsUtf8ToAnsi("smile \xF0\x9F\x98\x80", &out));
  EXPECT_FALSE(ZdOsUtf8ToAnsi("caf\xE9", &out));
  EXPECT_EQ(out, "untouched");
  if (ZdOsAnsiCodePageName() == "Windows-1252") {
    // No look-alike: "A" for "Ā" would name another file.
    EXPECT_FALSE(ZdOsUtf8ToAnsi("\xC4\x80", &out));
    ASSERT_TRUE(ZdOsAnsiToUtf8("caf\xE9", &out));
    EXPECT_EQ(out, "caf\xC3\xA9");
  }
}

#endif

}  // namespace
