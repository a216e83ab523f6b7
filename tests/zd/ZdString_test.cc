/*
 * Pins down the string class and its free helper functions, mostly with tables of rows that are
 * run through one loop. Expected capacities follow from the growth rule worked out in the first
 * table, so a change to that rule shifts numbers in several tests. Errors are taken with Caught
 * and compared by message, module and call path, where the path lists the innermost method first.
 * Allocation failures are forced by a process-wide countdown, which has to be set directly before
 * the call under test, because earlier allocations would use it up.
 */
#include "zd/ZdString.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zd/ZdException.h"
#include "tests/testutil.h"

namespace {

using testutil::Caught;

// Makes every test start without a pending forced allocation failure.
class ZdStringTest : public ::testing::Test {
 protected:
  // Zero disarms the countdown; one that was not used up would otherwise hit an allocation in a
  // later test.
  void TearDown() override { ZdSetAllocFailureCountdownForTesting(0); }
};

// --- capacity and growth -----------------------------------------------------

TEST_F(ZdStringTest, NewStringIsEmptyWithCapacity32) {
  ZdString s;
  EXPECT_TRUE(s.GetIsEmpty());
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.GetCapacity(), 32u);
  // One byte of the capacity belongs to the terminator, so 32 leaves room for 31 characters.
  EXPECT_EQ(s.GetSpaceLeft(), 31u);
  EXPECT_STREQ(ZdString(nullptr).GetCString(), "");
}

TEST_F(ZdStringTest, GrowthRuleGivesCapacities) {
  struct Row {
    std::vector<size_t> appends;  // lengths of texts appended in turn
    uint32_t capacity;
  };
  // When a text doesn't fit, the new size is the old capacity plus the larger of a and b. Here a
  // is the capacity, at most 1024, and b is the appended length plus half of it, the half being at
  // most 1024. The size then goes up to the next multiple of 32, even if it is one already: 64
  // becomes 96.
  const Row rows[] = {
      {{31}, 32},           // fits: no new buffer
      {{32}, 96},           // a = 32, b = 48: size 80 -> 96
      {{40}, 96},           // a = 32, b = 60: size 92 -> 96
      {{3000}, 4064},       // half capped at 1024: size 32 + 4024 -> 4064
      {{31, 1}, 96},        // full: a = 32 wins, size 64 -> 96
      {{2000, 100}, 3040},  // b = 3000: size 3032 -> 3040; the 100 then fit
  };
  for (const Row& row : rows) {
    ZdString s;
    std::string expected;
    for (size_t n : row.appends) {
      std::string piece(n, 'x');
      s.Append(piece.c_str());
      expected += piece;
    }
    SCOPED_TRACE(row.capacity);
    EXPECT_STREQ(s.GetCString(), expected.c_str());
    EXPECT_EQ(s.GetCapacity(), row.capacity);
  }
}

TEST_F(ZdStringTest, GrowthCapLimitsCapacityShare) {
  // Capacity 4064 (see above) full up; one more byte grows by 1024, not 4064.
  ZdString s;
  s.Append(std::string(3000, 'x').c_str());
  // 3000 + 1063 = 4063 characters, which with the terminator fill the 4064 bytes exactly.
  s.Append(std::string(1063, 'x').c_str());
  ASSERT_EQ(s.GetCapacity(), 4064u);
  ASSERT_EQ(s.GetSpaceLeft(), 0u);
  // The size 4064 + 1024 = 5088 is already a multiple of 32, and rounding still moves on to 5120.
  s.Append('y');
  EXPECT_EQ(s.GetCapacity(), 5120u);  // size 4064 + 1024 -> 5120
  EXPECT_EQ(s.GetLength(), 4064u);
}

TEST_F(ZdStringTest, AppendingWithinCapacityKeepsTheBuffer) {
  ZdString s;
  const char* before = s.GetCString();
  // Exactly the 31 characters that fit beside the terminator; the single "b" after them forces a
  // new buffer.
  s.Append(std::string(31, 'a').c_str());
  EXPECT_EQ(s.GetCString(), before);
  s.Append("b");
  EXPECT_NE(s.GetCapacity(), 32u);
}

TEST_F(ZdStringTest, ManySmallAppendsReallocateRarely) {
  ZdString s;
  int changes = 0;
  uint32_t capacity = s.GetCapacity();
  for (int i = 0; i < 100000; ++i) {
    s.Append('x');
    if (s.GetCapacity() != capacity) {
      ++changes;
      capacity = s.GetCapacity();
    }
  }
  EXPECT_EQ(s.GetLength(), 100000u);
  EXPECT_EQ(capacity % 32, 0u);
  // By the rule above, the capacity goes 32, 96, 224, 480, 992, 2016 and then rises by 1056 a
  // step. That makes 5 + 93 = 98 changes, so the limit leaves some slack but would catch growth by
  // single blocks.
  EXPECT_LT(changes, 120);  // growth of at least 1024 bytes once past 1024
}

TEST_F(ZdStringTest, AssignmentCapacity) {
  ZdString s;
  s = std::string(40, 'q').c_str();
  EXPECT_EQ(s.GetCapacity(), 72u);               // length + block size
  const_cast<char*>(s.GetCString())[72] = '\0';  // a 73-byte buffer (sanitizer build checks)
  ZdString t(std::string(31, 'q').c_str());
  // 31 characters and the terminator just fit the starting buffer, so no block is added as it was
  // for the 40 above.
  EXPECT_EQ(t.GetCapacity(), 32u);
  t = "short";
  EXPECT_EQ(t.GetCapacity(), 32u);  // fits: buffer kept
  // Assigning null empties the string and keeps its buffer, whereas Append throws on null.
  t = static_cast<const char*>(nullptr);
  EXPECT_TRUE(t.GetIsEmpty());
  EXPECT_EQ(t.GetCapacity(), 32u);
}

TEST_F(ZdStringTest, CopiesAreDeepAndIndependent) {
  ZdString a("hello");
  ZdString b(a);
  // Clone hands over a new object that the caller has to delete.
  ZdString* c = a.Clone();
  a.Append(" world");
  EXPECT_STREQ(b.GetCString(), "hello");
  EXPECT_STREQ(c->GetCString(), "hello");
  delete c;
  b = a;
  EXPECT_STREQ(b.GetCString(), "hello world");
  b = b;  // self assignment
  EXPECT_STREQ(b.GetCString(), "hello world");
  b = b.GetCString();
  EXPECT_STREQ(b.GetCString(), "hello world");
  // Source and target overlap here, so the assignment must neither release nor overwrite the
  // buffer before the text has been read.
  b = b.GetCString() + 6;  // a text from its own buffer
  EXPECT_STREQ(b.GetCString(), "world");
}

// --- appends and chaining ----------------------------------------------------

TEST_F(ZdStringTest, AppendEdgeCases) {
  ZdString s("abc");
  // Appending the string object to itself does nothing. Appending its text through a pointer does
  // add it, as the next test shows.
  s.Append(s);
  EXPECT_STREQ(s.GetCString(), "abc");
  // A zero character is dropped, as it would only end the text where it already ends.
  s.Append('\0');
  EXPECT_STREQ(s.GetCString(), "abc");
  s.Append("");
  EXPECT_STREQ(s.GetCString(), "abc");
  s.Append(ZdString("def"));
  EXPECT_STREQ(s.GetCString(), "abcdef");
}

TEST_F(ZdStringTest, AppendOfOwnTextSurvivesGrowth) {
  const std::string text(31, 'a');
  ZdString s(text.c_str());
  s.Append(s.GetCString() + 1);  // needs a new buffer while reading the old one
  EXPECT_EQ(std::string(s.GetCString()), text + text.substr(1));
  // The first append made 31 + 30 = 61 characters. Inserting that text into itself doubles it to
  // 122, which again needs a new buffer while the old one is being read.
  s.Insert(s.GetCString(), 0);
  EXPECT_EQ(s.GetLength(), 2u * (31 + 30));
}

TEST_F(ZdStringTest, NumericAppends) {
  struct Row {
    const char* expected;
    ZdString (*make)();
  };
  // Short values come out as numbers, a char as the character and a bool as a word. Doubles have
  // six decimals, as with %f. The size of unsigned long depends on the platform, hence the two
  // expected texts for its maximum.
  const Row rows[] = {
      {"-5", [] { return ZdString() << -5; }},
      {"-5", [] { return ZdString() << static_cast<short>(-5); }},
      {"-1234567", [] { return ZdString() << -1234567L; }},
      {"65535", [] { return ZdString() << static_cast<unsigned short>(65535); }},
      {"4294967295", [] { return ZdString() << 4294967295u; }},
      {sizeof(unsigned long) == 8 ? "18446744073709551615" : "4294967295",
       [] { return ZdString() << std::numeric_limits<unsigned long>::max(); }},
      {"2.500000", [] { return ZdString() << 2.5; }},
      {"-0.000001", [] { return ZdString() << -0.000001; }},
      {"true", [] { return ZdString() << true; }},
      {"false", [] { return ZdString() << false; }},
      {"x", [] { return ZdString() << 'x'; }},
      {"7",
       [] {
         ZdString s;
         s += static_cast<short>(7);
         return s;
       }},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(row.make().GetCString(), row.expected);
  }
}

TEST_F(ZdStringTest, HugeDoubleIsAppendedWhole) {
  ZdString s;
  s << DBL_MAX;
  // DBL_MAX has 309 digits before the point; with the point and six decimals that is 316
  // characters, so 400 bytes hold it.
  char expected[400];
  std::snprintf(expected, sizeof expected, "%f", DBL_MAX);
  EXPECT_STREQ(s.GetCString(), expected);
  EXPECT_GT(s.GetLength(), 300u);
}

TEST_F(ZdStringTest, TokensAndChaining) {
  ZdString s;
  s << ZdString("key") << " = " << 12 << ' ' << true << ZD_NEWLINE;
  EXPECT_STREQ(s.GetCString(), "key = 12 true\r\n");
  s += "x";
  s += 'y';
  s += ZdString("z");
  EXPECT_STREQ(s.GetCString(), "key = 12 true\r\nxyz");
  const uint32_t capacity = s.GetCapacity();
  // A token value without a meaning of its own is ignored, neither an error nor printed as a
  // number.
  s << static_cast<ZdStringToken>(7);
  EXPECT_STREQ(s.GetCString(), "key = 12 true\r\nxyz");
  // Clearing drops the text but not the buffer, so a string can be refilled without allocating.
  s << ZD_CLEAR;
  EXPECT_TRUE(s.GetIsEmpty());
  EXPECT_EQ(s.GetCapacity(), capacity);
  s << ZD_NEWLINE;
  EXPECT_EQ(s.GetLength(), 2u);
  // The newline token is CR LF on every platform, so the bytes are compared as numbers.
  EXPECT_EQ(s.GetCString()[0], 13);
  EXPECT_EQ(s.GetCString()[1], 10);
}

// --- searching and tests -----------------------------------------------------

TEST_F(ZdStringTest, Find) {
  struct Row {
    const char* string;
    const char* text;
    uint32_t start;
    bool last;
    int32_t expected;
  };
  // Results count from the front of the string, not from `start`. A start equal to the length is
  // allowed and finds just the empty text; one beyond it throws, as the error table shows. With
  // `last` set, matches may overlap: "aa" in "aaa" is found at 1.
  const Row rows[] = {
      {"abcd", "", 2, false, 2},    {"abcd", "x", 4, false, -1}, {"abcd", "cd", 0, false, 2},
      {"abcd", "cd", 3, false, -1}, {"abcd", "", 4, false, 4},   {"aaa", "aa", 0, true, 1},
      {"abab", "b", 0, true, 3},    {"abab", "b", 0, false, 1},  {"abab", "ab", 1, false, 2},
      {"abcd", "", 1, true, 4},  // the latest place an empty text stands: the end
      {"", "", 0, true, 0},         {"", "a", 0, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.string) + " / " + row.text);
    EXPECT_EQ(ZdString(row.string).Find(row.text, row.start, row.last), row.expected);
  }
  ZdString s("abcabc");
  EXPECT_EQ(s.Find('c'), 2);
  EXPECT_EQ(s.Find('c', 0, true), 5);
  // The "bc" at 1 lies before the start of 2, so the one at 4 is found.
  EXPECT_EQ(s.Find(ZdString("bc"), 2), 4);
}

TEST_F(ZdStringTest, BeginsAndEndsWith) {
  ZdString s("abcd");
  EXPECT_TRUE(s.BeginsWith(""));
  EXPECT_TRUE(s.BeginsWith("ab"));
  // A text longer than the string has to give false without reading past the end; EndsWith below
  // has the same case.
  EXPECT_FALSE(s.BeginsWith("abcde"));
  EXPECT_FALSE(s.BeginsWith("b"));
  EXPECT_TRUE(s.EndsWith("cd"));
  EXPECT_TRUE(s.EndsWith("abcd"));
  EXPECT_FALSE(s.EndsWith("xabcd"));
  EXPECT_TRUE(s.EndsWith('d'));
  EXPECT_FALSE(s.EndsWith('c'));
  EXPECT_FALSE(ZdString().EndsWith('x'));
}

TEST_F(ZdStringTest, Equality) {
  ZdString s("ab");
  EXPECT_TRUE(s == "ab");
  EXPECT_FALSE(s == "abc");
  EXPECT_FALSE(s == "a");
  EXPECT_TRUE(s == ZdString("ab"));
  EXPECT_TRUE(s != "AB");
  // Comparing with null is merely unequal and doesn't throw, unlike passing null to Append or
  // Find.
  EXPECT_FALSE(s == static_cast<const char*>(nullptr));
  const std::string same("ab");
  EXPECT_TRUE(same.c_str() == s);  // texts compared, not pointers
  EXPECT_FALSE("AB" == s);
}

TEST_F(ZdStringTest, ElementAccess) {
  const ZdString c("abcd");
  // Index 3 is the last one a const string accepts. Reading its terminator at 4 throws, while the
  // writable access below allows that.
  EXPECT_EQ(c[3], 'd');
  ZdString s("abcd");
  EXPECT_EQ(s[4], '\0');  // writable access reaches the terminator
  s[1] = 'X';
  EXPECT_STREQ(s.GetCString(), "aXcd");
  // A terminator written through the reference shortens the string, and GetLength has to follow
  // although no method was told of the change.
  s[2] = '\0';
  EXPECT_STREQ(s.GetCString(), "aX");
  EXPECT_EQ(s.GetLength(), 2u);
}

TEST_F(ZdStringTest, GetSubstring) {
  struct Row {
    uint32_t start;
    int32_t count;
    const char* expected;
  };
  // A count of -1 means up to the end. A start equal to the length gives an empty piece instead of
  // an error; one further throws.
  const Row rows[] = {{4, -1, ""}, {1, 3, "bcd"},  {1, -1, "bcd"},
                      {0, 0, ""},  {0, 4, "abcd"}, {2, 1, "c"}};
  const ZdString s("abcd");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    EXPECT_STREQ(s.GetSubstring(row.start, row.count).GetCString(), row.expected);
  }
  // The piece keeps the capacity its own growth gave it (40 appended: 96).
  const ZdString long_text(std::string(50, 'z').c_str());
  EXPECT_EQ(long_text.GetSubstring(10).GetCapacity(), 96u);
}

// --- modification ------------------------------------------------------------

TEST_F(ZdStringTest, InsertRemoveTruncate) {
  struct Row {
    const char* name;
    void (*edit)(ZdString&);
    const char* expected;
  };
  // Position 4, the length, is still valid for Insert, Truncate and a Remove of 0 characters. In
  // the upper-case row Append returns the string itself, so the two calls can be chained.
  const Row rows[] = {
      {"insert at end", [](ZdString& s) { s.Insert("xy", 4); }, "abcdxy"},
      {"insert at front", [](ZdString& s) { s.Insert("xy", 0); }, "xyabcd"},
      {"insert inside", [](ZdString& s) { s.Insert("xy", 2); }, "abxycd"},
      {"insert empty", [](ZdString& s) { s.Insert("", 2); }, "abcd"},
      {"remove nothing at end", [](ZdString& s) { s.Remove(4, 0); }, "abcd"},
      {"remove middle", [](ZdString& s) { s.Remove(1, 2); }, "ad"},
      {"remove all", [](ZdString& s) { s.Remove(0, 4); }, ""},
      {"truncate at end", [](ZdString& s) { s.Truncate(4); }, "abcd"},
      {"truncate at 0", [](ZdString& s) { s.Truncate(0); }, ""},
      {"truncate at 2", [](ZdString& s) { s.Truncate(2); }, "ab"},
      {"to upper", [](ZdString& s) { s.Append("-e1").ToUpper(); }, "ABCD-E1"},
      {"clear", [](ZdString& s) { s.Clear(); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZdString s("abcd");
    row.edit(s);
    EXPECT_STREQ(s.GetCString(), row.expected);
    // None of these edits outgrows the first buffer, and removing text must not shrink it either.
    EXPECT_EQ(s.GetCapacity(), 32u);
  }
}

TEST_F(ZdStringTest, InsertGrowsAFullString) {
  const std::string text(30, 'a');
  ZdString s(text.c_str());
  // 30 + 10 characters and the terminator need 41 bytes. Insert adds just the inserted length to
  // the capacity, 32 + 10 = 42, and rounds up to 64; appending the same text would have given 96.
  s.Insert("0123456789", 15);
  EXPECT_EQ(std::string(s.GetCString()), text.substr(0, 15) + "0123456789" + text.substr(15));
  EXPECT_EQ(s.GetCapacity(), 64u);  // size 32 + 10 -> 64
}

TEST_F(ZdStringTest, Replace) {
  struct Row {
    const char* string;
    const char* old_text;
    const char* new_text;
    bool all;
    const char* expected;
  };
  // The search goes on behind the text just put in. Otherwise replacing "a" by "aa" would never
  // end. An empty old text matches at position 0, so a single replacement puts the new text in
  // front.
  const Row rows[] = {
      {"abab", "ab", "x", true, "xx"}, {"abab", "ab", "x", false, "xab"},
      {"aa", "a", "aa", true, "aaaa"},  // replaced text is not searched again
      {"abc", "x", "y", true, "abc"},  {"abc", "b", "", true, "ac"},
      {"abc", "abc", "", true, ""},    {"ab", "", "x", false, "xab"},
      {"ab", "", "x", true, "xaxbx"},  // an empty text before every character and at the end
      {"", "", "x", true, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.string) + " / " + row.old_text + " / " + row.new_text);
    ZdString s(row.string);
    s.Replace(row.old_text, row.new_text, row.all);
    EXPECT_STREQ(s.GetCString(), row.expected);
  }
}

TEST_F(ZdStringTest, ReplaceGrowsTheBufferAndReadsOwnText) {
  ZdString s(std::string(40, 'a').c_str());  // capacity 72
  // 80 characters don't fit into 72 bytes, so the buffer has to be replaced before the work is
  // done.
  s.Replace("a", "bb", true);
  EXPECT_EQ(std::string(s.GetCString()), std::string(80, 'b'));
  EXPECT_EQ(s.GetCapacity(), 96u);  // size 80 -> 96
  ZdString path("C:\\dir\\f.txt");
  path.Replace("\\", "/", true);
  EXPECT_STREQ(path.GetCString(), "C:/dir/f.txt");
  ZdString own("abab");
  // The old text is itself part of the string being changed. It has to be kept apart before the
  // first replacement, or the second "ab" would be compared with text already shifted.
  own.Replace(own.GetCString() + 2, "x", true);  // "ab" read from its own buffer
  EXPECT_STREQ(own.GetCString(), "xx");
}

// --- errors ------------------------------------------------------------------

TEST_F(ZdStringTest, ErrorsCarryMessageModuleAndCallPath) {
  struct Row {
    const char* name;
    void (*call)();
    const char* message;
    const char* call_path;
  };
  // Static, so that the lambdas can use it without a capture; only then do they convert to the
  // plain function pointers of the table.
  static ZdString abcd;
  abcd = "abcd";
  // Index errors leave the call path empty, while the methods add their names. For Remove(1,
  // 0xFFFFFFFF) the sum of start and count wraps to 0 in 32 bits, so comparing that sum with the
  // length would let it pass. The `+=` row shows the path of Append, which does the work.
  const Row rows[] = {
      {"const read past end", [] { (void)static_cast<const ZdString&>(abcd)[4]; },
       "Invalid index to ZdString element", ""},
      {"negative read", [] { (void)static_cast<const ZdString&>(abcd)[-1]; },
       "Invalid index to ZdString element", ""},
      {"write past end", [] { (void)abcd[5]; }, "Invalid index to ZdString element", ""},
      {"append null", [] { abcd.Append(static_cast<const char*>(nullptr)); },
       "Invalid string (null) passed to Append", "Append(char *) of ZdString"},
      {"append null via +=", [] { abcd += static_cast<const char*>(nullptr); },
       "Invalid string (null) passed to Append", "Append(char *) of ZdString"},
      {"begins null", [] { abcd.BeginsWith(nullptr); }, "Invalid parameter in BeginsWith()",
       "BeginsWith() of ZdString"},
      {"ends null", [] { abcd.EndsWith(static_cast<const char*>(nullptr)); },
       "Invalid parameter in EndsWith()", "EndsWith() of ZdString"},
      {"find null", [] { abcd.Find(static_cast<const char*>(nullptr)); },
       "Invalid parameter (null) passed to Find()", "Find() of ZdString"},
      {"find start 5", [] { abcd.Find("a", 5); }, "Start position is longer than string",
       "Find() of ZdString"},
      {"find char start 5", [] { abcd.Find('a', 5); }, "Start position is longer than string",
       "Find() of ZdString"},
      {"substring 1,4", [] { abcd.GetSubstring(1, 4); },
       "Invalid parameter passed to GetSubstring()", "GetSubstring() of ZdString"},
      {"substring 5", [] { abcd.GetSubstring(5); }, "Invalid parameter passed to GetSubstring()",
       "GetSubstring() of ZdString"},
      {"insert null", [] { abcd.Insert(nullptr, 0); }, "Invalid string (null) passed to Insert",
       "Insert() of ZdString"},
      {"insert at 5", [] { abcd.Insert("xy", 5); }, "Invalid Insert past end of string",
       "Insert() of ZdString"},
      {"remove 3,2", [] { abcd.Remove(3, 2); }, "Invalid parameter passed to Remove()",
       "Remove() of ZdString"},
      {"remove overflow", [] { abcd.Remove(1, 0xFFFFFFFFu); },
       "Invalid parameter passed to Remove()", "Remove() of ZdString"},
      {"replace null old", [] { abcd.Replace(nullptr, "x"); },
       "Invalid parameter passed to Replace()", "Replace() of ZdString"},
      {"replace null new", [] { abcd.Replace("a", nullptr, true); },
       "Invalid parameter passed to Replace()", "Replace() of ZdString"},
      {"truncate 5", [] { abcd.Truncate(5); }, "Invalid parameter passed to Truncate()",
       "Truncate() of ZdString"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZdException error = Caught(row.call);
    EXPECT_STREQ(error.GetErrorMessage(), row.message);
    EXPECT_STREQ(error.GetModuleName(), "ZdString");
    EXPECT_STREQ(error.GetCallPath(), row.call_path);
    EXPECT_STREQ(abcd.GetCString(), "abcd");  // a failed call changes nothing
    // Parameters have to be checked before the buffer is touched, so neither text nor capacity may
    // differ after a refusal.
    EXPECT_EQ(abcd.GetCapacity(), 32u);
  }
}

// --- allocation --------------------------------------------------------------

TEST_F(ZdStringTest, ZdAllocSizesAndReserve) {
  // A request for 0 bytes gives a real block, which the caller frees with delete[] like the
  // others.
  char* empty = ZdAlloc(0);
  EXPECT_NE(empty, nullptr);
  delete[] empty;
  EXPECT_TRUE(ZdGetIsAllocReserveHeld());

  try {
    ZdAlloc(-1);
    ADD_FAILURE() << "no error";
  } catch (const ZdMemoryException& error) {
    EXPECT_STREQ(error.GetErrorMessage(),
                 "Bad memory allocation request - tried to allocate -1 bytes.");
    EXPECT_STREQ(error.GetModuleName(), "");
    EXPECT_STREQ(error.GetCallPath(), "");
  }
  // A failed request gives up the reserve, even when just the size was wrong. The next successful
  // one takes it again.
  EXPECT_FALSE(ZdGetIsAllocReserveHeld());

  char* block = ZdAlloc(10);
  EXPECT_EQ(block[0], '\0');
  delete[] block;
  EXPECT_TRUE(ZdGetIsAllocReserveHeld());  // taken again

  // A countdown of 1 makes the very next allocation fail, 2 the one after it.
  ZdSetAllocFailureCountdownForTesting(1);
  try {
    ZdAlloc(10);
    ADD_FAILURE() << "no error";
  } catch (const std::bad_alloc& error) {  // a ZdMemoryException is also a bad_alloc
    const auto* zd = dynamic_cast<const ZdMemoryException*>(&error);
    ASSERT_NE(zd, nullptr);
    EXPECT_STREQ(zd->GetErrorMessage(), "Out of memory - tried to allocate 10 bytes.");
  }
  EXPECT_FALSE(ZdGetIsAllocReserveHeld());
  // Releasing a reserve that is not held is allowed and leaves it that way.
  ZdReleaseAllocReserve();
  EXPECT_FALSE(ZdGetIsAllocReserveHeld());
}

TEST_F(ZdStringTest, FailedGrowthEmptiesTheStringAndNamesThePath) {
  ZdString s(std::string(31, 'a').c_str());
  ZdSetAllocFailureCountdownForTesting(1);
  // "12345" doesn't fit behind 31 characters. The request is 32 + 32 = 64, rounded to 96, as the
  // message says. Each method the exception passes on its way out adds its name to the path.
  ZdException error = Caught([&] { s.Append(12345); });
  EXPECT_STREQ(error.GetErrorMessage(), "Out of memory - tried to allocate 96 bytes.");
  EXPECT_STREQ(error.GetCallPath(),
               "Reallocate() of ZdString\r\nAppend(char *) of ZdString\r\nAppend(int) of ZdString");
  EXPECT_TRUE(s.GetIsEmpty());
  // Growth that fails gives up the old text and leaves an empty string of capacity 1. Callers
  // can't count on the content after such an exception, but the object still works.
  EXPECT_EQ(s.GetCapacity(), 1u);
  s.Append("again");  // usable afterwards
  EXPECT_STREQ(s.GetCString(), "again");
}

TEST_F(ZdStringTest, FailedConstructionNamesInitOrCopy) {
  ZdSetAllocFailureCountdownForTesting(1);
  ZdException init = Caught([] { ZdString s("x"); });
  EXPECT_STREQ(init.GetCallPath(), "Init() of ZdString");

  const std::string long_text(40, 'l');
  // The first allocation, the starting buffer, succeeds. The second, for the 40 characters, fails,
  // so the path names the copy and not Init.
  ZdSetAllocFailureCountdownForTesting(2);
  ZdException copy = Caught([&] { ZdString s(long_text.c_str()); });
  EXPECT_STREQ(copy.GetCallPath(), "ZdCopyString of ZdAlloc\r\ncopy() of ZdString");

  ZdString kept("kept");
  // `kept` was built beforehand, so the first allocation counted is the one for the new text. It
  // must succeed before the old buffer is released.
  ZdSetAllocFailureCountdownForTesting(1);
  Caught([&] { kept = long_text.c_str(); });
  EXPECT_STREQ(kept.GetCString(), "kept");  // the old buffer survives a failed copy
}

// --- free functions ----------------------------------------------------------

TEST_F(ZdStringTest, ZdCopyString) {
  char* owned = nullptr;
  // A null source counts as an empty text, and the last argument is extra room: 0 characters + 5
  // extra + 1 terminator = 6 bytes.
  ZdCopyString(&owned, nullptr, 5);
  ASSERT_NE(owned, nullptr);
  EXPECT_STREQ(owned, "");
  std::memcpy(owned, "12345", 6);  // six bytes of room (checked by the sanitizer build)

  char* before = owned;
  // Copying a buffer onto itself leaves the pointer as it is; freeing and copying would read
  // released memory.
  ZdCopyString(&owned, owned, 0);
  EXPECT_EQ(owned, before);

  // The source points into the old block, so that block may be freed only after "345" has been
  // copied.
  ZdCopyString(&owned, owned + 2, 1);  // a text from the buffer being replaced
  EXPECT_STREQ(owned, "345");
  delete[] owned;

  ZdException error = Caught([] { ZdCopyString(nullptr, "x", 0); });
  EXPECT_STREQ(error.GetErrorMessage(), "Invalid destination pointer");
  EXPECT_STREQ(error.GetModuleName(), "ZdAlloc");
  EXPECT_STREQ(error.GetCallPath(), "ZdCopyString of ZdAlloc");
}

TEST_F(ZdStringTest, ZdDeblank) {
  struct Row {
    const char* text;
    bool leading;
    bool trailing;
    const char* expected;
  };
  // Control characters count as blanks too, and blanks inside the text stay. Bytes from 128 up are
  // negative where char is signed, so the test for blanks must hold for both kinds of char. The
  // octal escape ends after three digits, while a hex one would swallow the following "ab".
  const Row rows[] = {
      {"  ab \t", true, true, "ab"},
      {"  ab \t", true, false, "ab \t"},
      {"  ab \t", false, true, "  ab"},
      {"  ab \t", false, false, "  ab \t"},
      {"\240ab\240", true, true, "ab"},  // bytes from 128 up count as blanks
      {"\x01\x1F a b\xFF", true, true, "a b"},
      {" \t \r\n", true, true, ""},
      {"", true, true, ""},
      {"!x~", true, true, "!x~"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // A writable copy is needed, since ZdDeblank works in place and a string literal must not be
    // changed.
    std::string buffer(row.text);
    // The same pointer comes back even when leading blanks go: the text moves to the front, so the
    // result can stand for the original buffer.
    EXPECT_EQ(ZdDeblank(&buffer[0], row.leading, row.trailing), &buffer[0]);
    EXPECT_STREQ(buffer.c_str(), row.expected);
  }
  ZdString s(" \tpadded  ");
  EXPECT_STREQ(s.Deblank().GetCString(), "padded");

  ZdException error = Caught([] { ZdDeblank(nullptr, true, true); });
  EXPECT_STREQ(error.GetErrorMessage(), "Invalid (null) pointer passed to ZdDeblank");
  EXPECT_STREQ(error.GetModuleName(), "ZdDeblank");
  EXPECT_STREQ(error.GetCallPath(), "");
}

TEST_F(ZdStringTest, PrependAndPadLeft) {
  // These functions write into the caller's buffer without being told its size. "head-tail" takes
  // 10 of the 16 bytes; the caller must provide that room.
  char buffer[16] = "tail";
  EXPECT_EQ(ZdPrependString(buffer, "head-"), buffer);
  EXPECT_STREQ(buffer, "head-tail");
  char digits[16] = "42";
  // The number is how many characters to add, not the final width: "42" with 3 becomes "00042".
  // Zero or a negative number adds nothing.
  EXPECT_STREQ(ZdPadLeft(digits, '0', 3), "00042");
  EXPECT_STREQ(ZdPadLeft(digits, '0', 0), "00042");
  EXPECT_STREQ(ZdPadLeft(digits, '0', -2), "00042");
  char empty[8] = "";
  EXPECT_STREQ(ZdPrependString(empty, ""), "");
}

}  // namespace
