// Counts and invariants of the histology crosswalk and the behaviour
// substitution table, computed from the tables themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "convert/TConvert.h"
#include "convert/TConvertTables.h"

namespace {

// Codes in the table run from 8000 to 9999, so the text is four characters long and lines up with
// the first four characters of an entry.
std::string Code(int32_t h) { return std::to_string(h); }

// How often each character occurs in column `column` of the entries with an
// ICD-O-2 equivalent.
std::map<char, int> ColumnCounts(int column) {
  // The map gets a key just for characters that occur, so comparing it with an expected map also
  // fails on a character nobody expected.
  std::map<char, int> counts;
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const char* entry = HistologyCrosswalkEntry(h);
    // Without this test the 1235 entries that have no equivalent would all be counted under 'X'.
    if (std::strcmp(entry, kCrosswalkNoEquivalent) != 0) ++counts[entry[column]];
  }
  return counts;
}

TEST(HistologyCrosswalkTest, EntriesAreWellFormed) {
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const char* entry = HistologyCrosswalkEntry(h);
    SCOPED_TRACE(testing::Message() << h << " -> " << entry);
    // This has to stop the test on failure, because the checks below index positions 4 to 6 of the
    // entry.
    ASSERT_EQ(std::strlen(entry), kCrosswalkEntryLength);
    ASSERT_EQ(TConvert::CheckDigits(std::string(entry, 4).c_str(), 4), 0);
    // strchr also finds the terminating NUL of its search text, so a missing character would pass
    // here if the length had not been asserted first.
    EXPECT_NE(std::strchr("A0134X", entry[4]), nullptr);
    EXPECT_NE(std::strchr("0134X", entry[5]), nullptr);
    EXPECT_NE(std::strchr("0134X", entry[6]), nullptr);
    // No entry would send one behaviour both to a substitution and a site rule.
    if (entry[5] != 'X') {
      EXPECT_NE(entry[5], entry[6]);
    }
  }
}

// The three classes split the table, and 1235 + 506 + 259 gives its 2000 codes. The column counts
// below each add up to the 765 entries that have an equivalent, for example 22 + 17 + 8 + 718.
TEST(HistologyCrosswalkTest, Counts) {
  int no_equivalent = 0;
  int identity = 0;
  int other = 0;
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const std::string entry = HistologyCrosswalkEntry(h);
    // Tested before the identity case because code 9999 fits both: its entry is "9999XXX", and it
    // has to count as having no equivalent.
    if (entry == kCrosswalkNoEquivalent) {
      ++no_equivalent;
    } else if (entry == Code(h) + "XXX") {
      ++identity;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(no_equivalent, 1235);
  EXPECT_EQ(identity, 506);
  EXPECT_EQ(other, 259);

  EXPECT_EQ(ColumnCounts(4),
            (std::map<char, int>{{'A', 30}, {'3', 9}, {'1', 6}, {'0', 6}, {'X', 714}}));
  EXPECT_EQ(ColumnCounts(5), (std::map<char, int>{{'1', 22}, {'3', 17}, {'0', 8}, {'X', 718}}));
  EXPECT_EQ(ColumnCounts(6), (std::map<char, int>{{'3', 3}, {'1', 2}, {'0', 1}, {'X', 759}}));
}

TEST(HistologyCrosswalkTest, IcdO2CodesStayBelow9999) {
  // Both start values lie outside the possible results, so the first entry with an equivalent
  // replaces them.
  int lowest = 10000;
  int highest = 0;
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const char* entry = HistologyCrosswalkEntry(h);
    if (std::strcmp(entry, kCrosswalkNoEquivalent) == 0) continue;
    const int code = std::stoi(std::string(entry, 4));
    lowest = std::min(lowest, code);
    highest = std::max(highest, code);
  }
  EXPECT_EQ(lowest, 8000);
  EXPECT_EQ(highest, 9989);
}

TEST(HistologyCrosswalkTest, NamedEntries) {
  // An entry is the new code followed by three behaviour columns: review, substitution and site
  // rule. "840203X" keeps 8402, asks for review with behaviour 0, sends behaviour 3 to the
  // substitution table and has no site rule.
  static const std::pair<int32_t, const char*> kEntries[] = {
      {8000, "8000XXX"}, {9999, "9999XXX"}, {8005, "8000XXX"}, {8012, "8012XXX"},
      {8013, "8012XXX"}, {8015, "8010XXX"}, {8120, "81201XX"}, {8345, "8511AXX"},
      {8150, "8150X1X"}, {8240, "8240XX1"}, {8245, "82451X1"}, {8402, "840203X"},
      {9160, "9160AX0"}, {9590, "9590AX3"}, {9989, "998933X"}, {9970, "9970XXX"},
  };
  for (const auto& [h, entry] : kEntries) EXPECT_STREQ(HistologyCrosswalkEntry(h), entry) << h;
  for (int32_t h : {8006, 8007, 8008, 8009, 8016, 8017, 8018, 8019}) {
    EXPECT_STREQ(HistologyCrosswalkEntry(h), "9999XXX") << h;
  }
  for (int32_t h = 9600; h <= 9649; ++h) EXPECT_STREQ(HistologyCrosswalkEntry(h), "9999XXX") << h;
}

TEST(HistologyCrosswalkTest, LookupOutsideTheTableHasNoEquivalent) {
  // 7999 and 10000 lie directly outside the table and catch a bound that is off by one.
  for (int32_t h : {-1, 0, 7999, 10000, 99999}) {
    EXPECT_STREQ(HistologyCrosswalkEntry(h), kCrosswalkNoEquivalent) << h;
  }
}

TEST(HistologyCrosswalkTest, SiteColumnNamesExactlyTheSiteRules) {
  std::map<int32_t, char> named;
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const char* entry = HistologyCrosswalkEntry(h);
    if (entry[6] != 'X') named[h] = entry[6];
  }
  EXPECT_EQ(named,
            (std::map<int32_t, char>{
                {8240, '1'}, {8245, '1'}, {8249, '3'}, {9133, '3'}, {9160, '0'}, {9590, '3'}}));
}

// A row is ten digits: histology and behaviour, then the new histology and new behaviour. The row
// that turns 8728/1 into 8726/0 reads 8728187260.
TEST(BehaviourSubstitutionsTest, RowsAreWellFormedAscendingAndUnique) {
  std::set<std::string> pairs;
  std::string previous;
  for (int row = 0; row < kBehaviourSubstitutionRows; ++row) {
    const char* text = kBehaviourSubstitutions[row];
    SCOPED_TRACE(testing::Message() << "row " << row + 1 << ": " << text);
    ASSERT_EQ(std::strlen(text), kBehaviourSubstitutionRowLength);
    EXPECT_EQ(TConvert::CheckDigits(text, 10), 0);
    const std::string histology(text, 4);
    // Texts of four digits sort like their numbers, and the empty start value sorts before them
    // all. Equal neighbours pass here, since a repeated pair is caught by the set below.
    EXPECT_LE(previous, histology);
    previous = histology;
    EXPECT_TRUE(pairs.insert(std::string(text, 5)).second) << "pair occurs twice";
    EXPECT_NE(std::string(text + 5, 4), "9999");
  }
}

// The crosswalk sends a behaviour to the substitution table exactly for the
// pairs the table holds, so every such lookup finds its row.
TEST(BehaviourSubstitutionsTest, MatchTheCrosswalkSubstitutionColumn) {
  // Both sets hold five-character keys such as "87281", so a pair present on one side alone makes
  // the comparison fail. The size of 47 is the sum of the digits counted in column 5: 22 + 17 + 8.
  std::set<std::string> from_crosswalk;
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const char* entry = HistologyCrosswalkEntry(h);
    if (entry[5] != 'X') from_crosswalk.insert(Code(h) + entry[5]);
  }
  std::set<std::string> from_table;
  for (const auto& row : kBehaviourSubstitutions) from_table.insert(std::string(row, 5));
  EXPECT_EQ(from_crosswalk.size(), 47u);
  EXPECT_EQ(from_crosswalk, from_table);

  for (const std::string& pair : from_crosswalk) {
    // The letters are not digits, so the digit check after the call fails if the histology was
    // left unwritten.
    char histology[5] = "xxxx";
    char behaviour[2] = "x";
    const char b[2] = {pair[4], '\0'};
    EXPECT_EQ(TConvert::ConvertMorphSpec(std::stoi(pair.substr(0, 4)), b, histology, behaviour), 0)
        << pair;
    EXPECT_EQ(TConvert::CheckDigits(histology, 4), 0) << pair;
  }
}

}  // namespace
