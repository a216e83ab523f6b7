/*
 * Tests the conversion of a site, histology and behaviour triple, first as a whole and then
 * through its separate steps. Most whole conversions are rows of a table that ExpectCases runs one
 * by one, each with fresh output buffers, while a sweep over the crosswalk derives what it expects
 * from the entries themselves. Later tests call the digit check, the validity check, the
 * substitution lookup and the site rules directly. Output buffers must already hold text of the
 * right length when Convert is called, because it measures them and raises ICDException otherwise.
 */
#include "convert/TConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zd/ICDException.h"
#include "convert/TConvertTables.h"
#include "tests/testutil.h"

namespace {

// One conversion: inputs, and the three outputs and the result expected.
struct Case {
  const char* site;
  const char* histology;
  const char* behaviour;
  const char* histology_out;
  const char* behaviour_out;
  // Four characters, each '0' or '1': review wanted, invalid site, invalid histology, invalid
  // behaviour. "0111" means that all three codes were rejected.
  const char* flags;
  // 0 for a plain conversion, 1 when a code is invalid or has no equivalent, 2 when the result is
  // converted but needs review.
  int32_t result;
};

// The output buffers of one call, filled with text of the right lengths.
struct Outputs {
  // Convert checks the length of the text already in each buffer, so these must start with 4, 1
  // and 4 characters. The letter x does not occur in a result, so an output that was not written
  // shows up in the comparison.
  char histology[5] = "xxxx";
  char behaviour[2] = "x";
  char flags[5] = "xxxx";
};

// Passes the buffers on without resetting them, so a test can call it twice with the same Outputs
// to see what the first call leaves behind.
int32_t ConvertTriple(const char* site, const char* histology, const char* behaviour,
                      Outputs* out) {
  return TConvert::Convert(site, histology, behaviour, out->histology, out->behaviour, out->flags);
}

void ExpectCases(const Case* cases, size_t count) {
  for (size_t row = 0; row < count; ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(testing::Message() << "row " << row + 1 << ": " << c.site << " / " << c.histology
                                    << " / " << c.behaviour);
    // Created anew for each row, so that no row can pass on the output of the one before.
    Outputs out;
    const int32_t result = ConvertTriple(c.site, c.histology, c.behaviour, &out);
    EXPECT_STREQ(out.histology, c.histology_out);
    EXPECT_STREQ(out.behaviour, c.behaviour_out);
    EXPECT_STREQ(out.flags, c.flags);
    EXPECT_EQ(result, c.result);
  }
}

// Rows just inside and just outside a site range pin down its ends: C340 and C349 change 9133/3 to
// 9134/1, while C339 and C350 leave it alone. Rows with another behaviour show that a site rule
// needs both the site and the behaviour named in the entry, as 8240/3 stays unchanged even at
// C181.
TEST(TConvertTest, SiteRules) {
  static const Case kCases[] = {
      // 8240/1: carcinoid of the appendix stays, elsewhere it becomes 8241.
      {"C181", "8240", "1", "8240", "1", "1000", 2},
      {"c181", "8240", "1", "8240", "1", "1000", 2},
      {"C180", "8240", "1", "8241", "1", "0000", 0},
      {"C000", "8240", "1", "8241", "1", "0000", 0},
      {"C181", "8240", "3", "8240", "3", "0000", 0},
      // 8245/1: always 8240 with review; behaviour depends on the site.
      {"C181", "8245", "1", "8240", "1", "1000", 2},
      {"C000", "8245", "1", "8240", "3", "1000", 2},
      {"C809", "8245", "1", "8240", "3", "1000", 2},
      {"C181", "8245", "3", "8245", "3", "0000", 0},
      // 8249/3: benign behaviour in the appendix.
      {"C181", "8249", "3", "8240", "1", "0000", 0},
      {"C180", "8249", "3", "8240", "3", "0000", 0},
      {"C181", "8249", "1", "8240", "1", "0000", 0},
      // 9133/3 in the lung becomes 9134/1 with review.
      {"C340", "9133", "3", "9134", "1", "1000", 2},
      {"C349", "9133", "3", "9134", "1", "1000", 2},
      {"C339", "9133", "3", "9133", "3", "0000", 0},
      {"C350", "9133", "3", "9133", "3", "0000", 0},
      {"C340", "9133", "0", "9133", "0", "1000", 2},
      // 9160/0 always asks for review; in the skin it becomes 8724.
      {"C445", "9160", "0", "8724", "0", "1000", 2},
      {"C440", "9160", "0", "8724", "0", "1000", 2},
      {"C449", "9160", "0", "8724", "0", "1000", 2},
      {"C439", "9160", "0", "9160", "0", "1000", 2},
      {"C450", "9160", "0", "9160", "0", "1000", 2},
      {"C445", "9160", "3", "9160", "3", "1000", 2},
      // 9590/3 in the lymph nodes becomes 9594; 9590 is always reviewed.
      {"C710", "9590", "3", "9594", "3", "1000", 2},
      {"C719", "9590", "3", "9594", "3", "1000", 2},
      {"C709", "9590", "3", "9590", "3", "1000", 2},
      {"C720", "9590", "3", "9590", "3", "1000", 2},
      {"C715", "9590", "1", "9590", "1", "1000", 2},
      {"C000", "9590", "9", "9590", "9", "1000", 2},
  };
  // The count is taken from the array itself, so a new row is run without any other change.
  ExpectCases(kCases, sizeof kCases / sizeof kCases[0]);
}

// The first 47 rows match the 47 pairs of the substitution table. A substitution replaces the
// crosswalk code as well as the behaviour: 8728/1 becomes 8726/0, whereas 8728/3 has no row and
// keeps the crosswalk result 8720/3. The review flag is independent of it, as 8150/1 and 8330/1
// are both substituted but just the second asks for review.
TEST(TConvertTest, BehaviourSubstitutions) {
  // Every substitution pair, converted at a site no site rule looks at, and
  // a few of the same codes with a behaviour that has no substitution.
  static const Case kCases[] = {
      {"C000", "8150", "1", "8150", "0", "0000", 0},
      {"C000", "8152", "1", "8152", "0", "0000", 0},
      {"C000", "8155", "1", "8155", "3", "0000", 0},
      {"C000", "8156", "1", "8150", "0", "0000", 0},
      {"C000", "8157", "1", "8152", "0", "0000", 0},
      {"C000", "8261", "0", "8261", "1", "0000", 0},
      {"C000", "8330", "1", "8330", "0", "1000", 2},
      {"C000", "8361", "0", "8361", "1", "1000", 2},
      {"C000", "8402", "3", "8400", "3", "1000", 2},
      {"C000", "8442", "1", "8442", "3", "0000", 0},
      {"C000", "8451", "1", "8451", "3", "0000", 0},
      {"C000", "8462", "1", "8462", "3", "0000", 0},
      {"C000", "8463", "1", "8461", "3", "0000", 0},
      {"C000", "8472", "1", "8472", "3", "0000", 0},
      {"C000", "8473", "1", "8473", "3", "0000", 0},
      {"C000", "8580", "1", "8580", "0", "1000", 2},
      {"C000", "8640", "1", "8640", "0", "1000", 2},
      {"C000", "8642", "1", "8640", "0", "0000", 0},
      {"C000", "8728", "1", "8726", "0", "0000", 0},
      {"C000", "8761", "0", "8720", "0", "0000", 0},
      {"C000", "8823", "0", "8823", "1", "0000", 0},
      {"C000", "8824", "0", "8890", "0", "1000", 2},
      {"C000", "8857", "3", "8850", "3", "0000", 0},
      {"C000", "8931", "3", "8931", "1", "1000", 2},
      {"C000", "8959", "1", "8960", "3", "0000", 0},
      {"C000", "9055", "0", "9050", "0", "0000", 0},
      {"C000", "9161", "0", "9120", "0", "1000", 2},
      {"C000", "9393", "3", "9393", "1", "0000", 0},
      {"C000", "9421", "1", "9421", "3", "1000", 2},
      {"C000", "9506", "1", "9506", "0", "0000", 0},
      {"C000", "9514", "1", "9510", "3", "0000", 0},
      {"C000", "9538", "3", "9538", "1", "1000", 2},
      {"C000", "9539", "1", "9530", "0", "1000", 2},
      {"C000", "9571", "0", "9570", "0", "0000", 0},
      {"C000", "9831", "1", "9800", "3", "0000", 0},
      {"C000", "9950", "3", "9950", "1", "1000", 2},
      {"C000", "9960", "3", "9960", "1", "1000", 2},
      {"C000", "9961", "3", "9961", "1", "1000", 2},
      {"C000", "9962", "3", "9962", "1", "1000", 2},
      {"C000", "9980", "3", "9980", "1", "1000", 2},
      {"C000", "9982", "3", "9982", "1", "1000", 2},
      {"C000", "9983", "3", "9983", "1", "1000", 2},
      {"C000", "9984", "3", "9984", "1", "1000", 2},
      {"C000", "9985", "3", "9980", "1", "0000", 0},
      {"C000", "9986", "3", "9980", "1", "0000", 0},
      {"C000", "9987", "3", "9989", "1", "0000", 0},
      {"C000", "9989", "3", "9989", "1", "1000", 2},
      // Same codes, behaviours without a row.
      {"C000", "8150", "3", "8150", "3", "0000", 0},
      {"C000", "8402", "0", "8402", "0", "1000", 2},
      {"C000", "8402", "1", "8402", "1", "0000", 0},
      {"C000", "8728", "3", "8720", "3", "0000", 0},
      {"C000", "9950", "1", "9950", "1", "1000", 2},
      {"C000", "9571", "3", "9540", "3", "0000", 0},
  };
  ExpectCases(kCases, sizeof kCases / sizeof kCases[0]);
}

// The review column is compared with the behaviour of the triple. The entry of 8120 is "81201XX",
// so 8120/1 gives flags "1000" and result 2, while 8120/2 gives "0000" and 0.
TEST(TConvertTest, CrosswalkOnly) {
  static const Case kCases[] = {
      {"C000", "8000", "3", "8000", "3", "0000", 0},
      {"C000", "8005", "3", "8000", "3", "0000", 0},
      {"C000", "8120", "1", "8120", "1", "1000", 2},
      {"C000", "8120", "2", "8120", "2", "0000", 0},
      {"C000", "8345", "3", "8511", "3", "1000", 2},
      // Behaviours 6 and 9 are carried over and never match a digit column,
      // but an "A" asks for review whatever the behaviour.
      {"C000", "8120", "6", "8120", "6", "0000", 0},
      {"C000", "8150", "9", "8150", "9", "0000", 0},
      {"C000", "8240", "6", "8240", "6", "0000", 0},
      {"C000", "8345", "6", "8511", "6", "1000", 2},
  };
  ExpectCases(kCases, sizeof kCases / sizeof kCases[0]);
}

// Any invalid code gives 9999/9 and result 1. The three codes are checked without stopping at the
// first bad one, which is why D999 / 7000 / 5 yields "0111". The crosswalk is consulted after that
// and only for a valid triple: 8006 with behaviour 4 yields "0001" and not "0011", and 8345 with
// behaviour 4 gets no review flag despite the "A" in its entry.
TEST(TConvertTest, InvalidCodes) {
  static const Case kCases[] = {
      // Sites.
      {"c000", "8000", "3", "8000", "3", "0000", 0},
      {"C809", "8000", "3", "8000", "3", "0000", 0},
      {"C810", "8000", "3", "9999", "9", "0100", 1},
      {"C999", "8000", "3", "9999", "9", "0100", 1},
      {"D000", "8000", "3", "9999", "9", "0100", 1},
      {"C18", "8000", "3", "9999", "9", "0100", 1},
      {"C18A", "8000", "3", "9999", "9", "0100", 1},
      {"C1811", "8000", "3", "9999", "9", "0100", 1},
      {"C", "8000", "3", "9999", "9", "0100", 1},
      {"", "8000", "3", "9999", "9", "0100", 1},
      {" C000", "8000", "3", "9999", "9", "0100", 1},
      {"C-01", "8000", "3", "9999", "9", "0100", 1},
      // Histologies.
      {"C000", "7999", "3", "9999", "9", "0010", 1},
      {"C000", "10000", "3", "9999", "9", "0010", 1},
      {"C000", "800A", "3", "9999", "9", "0010", 1},
      {"C000", "800", "3", "9999", "9", "0010", 1},
      {"C000", "", "3", "9999", "9", "0010", 1},
      {"C000", "0800", "3", "9999", "9", "0010", 1},
      {"C000", "+800", "3", "9999", "9", "0010", 1},
      // Valid codes without ICD-O-2 equivalent.
      {"C000", "8006", "3", "9999", "9", "0010", 1},
      {"C000", "9999", "3", "9999", "9", "0010", 1},
      // Behaviours: only the first character counts.
      {"C000", "8000", "4", "9999", "9", "0001", 1},
      {"C000", "8000", "5", "9999", "9", "0001", 1},
      {"C000", "8000", "7", "9999", "9", "0001", 1},
      {"C000", "8000", "8", "9999", "9", "0001", 1},
      {"C000", "8000", "A", "9999", "9", "0001", 1},
      {"C000", "8000", "", "9999", "9", "0001", 1},
      {"C000", "8000", "31", "8000", "3", "0000", 0},
      {"C000", "8000", "43", "9999", "9", "0001", 1},
      // Another invalid code keeps the triple away from the crosswalk.
      {"C000", "8006", "4", "9999", "9", "0001", 1},
      {"C000", "8345", "4", "9999", "9", "0001", 1},
      {"C810", "8240", "1", "9999", "9", "0100", 1},
      // Several at once.
      {"D999", "7000", "5", "9999", "9", "0111", 1},
      {"C810", "8006", "3", "9999", "9", "0100", 1},
  };
  ExpectCases(kCases, sizeof kCases / sizeof kCases[0]);
}

// A null code sets the same flag as a malformed one and does not raise, unlike a null output
// buffer.
TEST(TConvertTest, NullInputsAreInvalidCodes) {
  Outputs out;
  EXPECT_EQ(ConvertTriple(nullptr, nullptr, nullptr, &out), 1);
  EXPECT_STREQ(out.histology, "9999");
  EXPECT_STREQ(out.behaviour, "9");
  EXPECT_STREQ(out.flags, "0111");
}

TEST(TConvertTest, OutputsAreOverwrittenOnEveryCall) {
  Outputs out;
  // Leaves the review flag set. If the second call did not reset the flags, they would end as
  // "1010". This is an ASSERT because the second call proves nothing unless the flag was set.
  ASSERT_EQ(ConvertTriple("C181", "8240", "1", &out), 2);
  EXPECT_EQ(ConvertTriple("C000", "8006", "3", &out), 1);
  EXPECT_STREQ(out.histology, "9999");
  EXPECT_STREQ(out.behaviour, "9");
  EXPECT_STREQ(out.flags, "0010");
}

// Every histology code with every valid behaviour at sites chosen to reach the
// site rules: checks properties of each result against its crosswalk entry.
TEST(TConvertTest, SweepOfAllHistologyCodes) {
  // C181, C345, C445 and C715 each lie in a range some site rule tests, while C000 and C809 are
  // the two ends of the valid sites.
  static const char* const kSites[] = {"C000", "C181", "C345", "C445", "C715", "C809"};
  // The valid behaviours. 4, 5, 7 and 8 are left out because they would be rejected before the
  // crosswalk is reached.
  static const char kBehaviours[] = "012369";
  int no_equivalent = 0;
  int converted = 0;
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const std::string code = std::to_string(h);
    const std::string entry = HistologyCrosswalkEntry(h);
    const bool identity = entry == code + "XXX";
    // Weaker than identity: the code may change, but no behaviour column holds anything. 8005 with
    // entry "8000XXX" is plain without being an identity.
    const bool plain = entry.compare(4, 3, "XXX") == 0;
    for (const char* site : kSites) {
      for (const char* b = kBehaviours; *b != '\0'; ++b) {
        const char behaviour[2] = {*b, '\0'};
        SCOPED_TRACE(testing::Message()
                     << site << " / " << code << " / " << behaviour << " entry " << entry);
        Outputs out;
        const int32_t result = ConvertTriple(site, code.c_str(), behaviour, &out);
        ASSERT_EQ(std::strlen(out.histology), 4u);
        ASSERT_EQ(TConvert::CheckDigits(out.histology, 4), 0);
        ASSERT_EQ(std::strlen(out.behaviour), 1u);
        // Relies on the length check above, since strchr would also accept an empty behaviour by
        // finding the terminating NUL.
        ASSERT_NE(std::strchr(kBehaviours, out.behaviour[0]), nullptr);
        // Site and behaviour are valid throughout the sweep, so these two flags must stay '0'. The
        // histology flag may be set, because a valid code can lack an equivalent.
        ASSERT_EQ(out.flags[1], '0');
        ASSERT_EQ(out.flags[3], '0');
        // Has to come before the identity check: the entry of 9999 has the identity form too, but
        // it must be reported as not converted.
        if (entry == kCrosswalkNoEquivalent) {
          ++no_equivalent;
          ASSERT_STREQ(out.histology, "9999");
          ASSERT_STREQ(out.behaviour, "9");
          ASSERT_STREQ(out.flags, "0010");
          ASSERT_EQ(result, 1);
          continue;
        }
        ++converted;
        const int out_code = std::stoi(out.histology);
        ASSERT_GE(out_code, 8000);
        ASSERT_LE(out_code, 9989);
        ASSERT_EQ(out.flags[2], '0');
        ASSERT_TRUE(out.flags[0] == '0' || out.flags[0] == '1');
        // Once a triple is converted, the result repeats the review flag, so a caller may rely on
        // either.
        ASSERT_EQ(result, out.flags[0] == '1' ? 2 : 0);
        if (identity) {
          ASSERT_EQ(code, out.histology);
        }
        // 6 and 9 do not occur in the behaviour columns of any entry, so with them neither a
        // substitution nor a site rule can apply.
        if (plain || *b == '6' || *b == '9') {
          // Nothing but the crosswalk code and an "A" can act.
          ASSERT_EQ(entry.substr(0, 4), out.histology);
          ASSERT_EQ(out.behaviour[0], *b);
          ASSERT_EQ(out.flags[0], entry[4] == 'A' ? '1' : '0');
        }
        // This holds in one direction only, because a site rule can ask for review as well: 8240/1
        // at C181 is flagged although the review column of "8240XX1" is X. It also shows that no
        // later step clears the flag.
        if (entry[4] == 'A' || entry[4] == *b) {
          ASSERT_EQ(out.flags[0], '1');
        }
      }
    }
  }
  // Six sites times six behaviours. With 1235 + 765 codes that makes 2000 * 36 = 72000
  // conversions, so the two counts show that no combination was skipped.
  const int calls_per_code = 6 * 6;
  EXPECT_EQ(no_equivalent, 1235 * calls_per_code);
  EXPECT_EQ(converted, 765 * calls_per_code);
}

// CheckDigits returns 0 if the text consists of exactly n digits and 1 otherwise, so a longer text
// fails just as a shorter one does. The characters '/' and ':' are the neighbours of '0' and '9'
// in ASCII and catch a range comparison that is off by one.
TEST(TConvertTest, CheckDigits) {
  struct Row {
    const char* text;
    int32_t n;
    int32_t result;
  };
  static const Row kRows[] = {
      {"123", 3, 0},  {"000", 3, 0},  {"12", 3, 1},   {"1234", 3, 1}, {"12A", 3, 1},
      {"A23", 3, 1},  {"", 0, 0},     {"", 3, 1},     {" 12", 3, 1},  {"1 2", 3, 1},
      {"9999", 4, 0}, {"-123", 4, 1}, {"12/4", 4, 1}, {"12:4", 4, 1}, {"5", 1, 0},
  };
  for (size_t row = 0; row < sizeof kRows / sizeof kRows[0]; ++row) {
    EXPECT_EQ(TConvert::CheckDigits(kRows[row].text, kRows[row].n), kRows[row].result)
        << "row " << row + 1 << ": \"" << kRows[row].text << "\", " << kRows[row].n;
  }
  // Null fails even for length 0, where an empty text passes.
  EXPECT_EQ(TConvert::CheckDigits(nullptr, 0), 1);
  EXPECT_EQ(TConvert::CheckDigits("123", -1), 1);
}

// The result depends on the flags as they stand after the call, not on this triple alone. That is
// why the last call returns 1 for a valid triple, and why a caller must clear the flags before
// checking a new one.
TEST(TConvertTest, CheckInvalidOnlySetsFlags) {
  // Starts with the review flag set, to show that it is kept and does not make a valid triple
  // count as invalid.
  char flags[5] = "1000";
  EXPECT_EQ(TConvert::CheckInvalid("C000", "8000", "3", flags), 0);
  EXPECT_STREQ(flags, "1000");
  EXPECT_EQ(TConvert::CheckInvalid("C000", "8000", "4", flags), 1);
  EXPECT_STREQ(flags, "1001");
  // A flag already set stays set even when this triple is valid.
  EXPECT_EQ(TConvert::CheckInvalid("C000", "8000", "3", flags), 1);
  EXPECT_STREQ(flags, "1001");
}

// Returns 0 when the pair has a row and 1 when it has none. On a miss both buffers keep their
// text, so the caller's earlier result survives.
TEST(TConvertTest, ConvertMorphSpecHitAndMiss) {
  char histology[5] = "1111";
  char behaviour[2] = "2";
  EXPECT_EQ(TConvert::ConvertMorphSpec(8150, "3", histology, behaviour), 1);
  EXPECT_STREQ(histology, "1111");
  EXPECT_STREQ(behaviour, "2");
  // The digits of 81501 equal the row key of 8150/1, so a lookup that compared just the leading
  // characters would wrongly find a row. Together with -8150 this shows that the whole number must
  // match.
  EXPECT_EQ(TConvert::ConvertMorphSpec(81501, "1", histology, behaviour), 1);
  EXPECT_EQ(TConvert::ConvertMorphSpec(-8150, "1", histology, behaviour), 1);
  EXPECT_STREQ(histology, "1111");
  EXPECT_EQ(TConvert::ConvertMorphSpec(8728, "1", histology, behaviour), 0);
  EXPECT_STREQ(histology, "8726");
  EXPECT_STREQ(behaviour, "0");
}

// Calls ConvertMorph directly, so codes outside the table reach it without the validity check that
// Convert makes first. It must report them as histologies without an equivalent and leave 9999/9
// in the buffers.
TEST(TConvertTest, ConvertMorphOutsideTheTableHasNoEquivalent) {
  for (int32_t h : {0, 7999, 10000, -1}) {
    char histology[5] = "9999";
    char behaviour[2] = "9";
    char flags[5] = "0000";
    TConvert::ConvertMorph("C000", h, "3", histology, behaviour, flags);
    EXPECT_STREQ(histology, "9999") << h;
    EXPECT_STREQ(behaviour, "9") << h;
    EXPECT_STREQ(flags, "0010") << h;
  }
}

// Every crosswalk entry that names a site behaviour reaches a site rule that
// acts for at least one valid site, and only the site decides.
TEST(TConvertTest, EverySiteColumnReachesARule) {
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const char* entry = HistologyCrosswalkEntry(h);
    if (entry[6] == 'X') continue;
    // Taken from the site column of the entry, so the rule is tried with the behaviour it is meant
    // for.
    const char behaviour[2] = {entry[6], '\0'};
    int acted = 0;
    // Runs through all 810 valid sites, C000 to C809.
    for (int s = 0; s <= 809; ++s) {
      char site[5];
      std::snprintf(site, sizeof site, "C%03d", s);
      // Markers that no rule writes, so any change by ConvertSite is visible. A rule that sets
      // nothing but a flag still counts as having acted.
      char histology[5] = "hhhh";
      char out_behaviour[2] = "b";
      char flags[5] = "0000";
      TConvert::ConvertSite(site, h, behaviour, histology, out_behaviour, flags);
      if (std::strcmp(histology, "hhhh") != 0 || std::strcmp(out_behaviour, "b") != 0 ||
          std::strcmp(flags, "0000") != 0) {
        ++acted;
      }
    }
    EXPECT_GT(acted, 0) << h << " with behaviour " << behaviour;
  }
}

// The three length checks, in order, each leaving the buffers before it reset.
TEST(TConvertTest, WrongBufferLengthsRaise) {
  struct Row {
    std::string histology;
    std::string behaviour;
    std::string flags;
    const char* message;
    const char* histology_after;
    const char* behaviour_after;
    const char* flags_after;
  };
  const Row kRows[] = {
      {"123", "x", "xxxx", "ICD-O-2 Histology string is not length 4", "123", "x", "xxxx"},
      {"12345", "", "", "ICD-O-2 Histology string is not length 4", "12345", "", ""},
      {"", "x", "xxxx", "ICD-O-2 Histology string is not length 4", "", "x", "xxxx"},
      {"xxxx", "", "xxxx", "ICD-O-2 Behavior string is not length 1", "9999", "", "xxxx"},
      {"xxxx", "xy", "", "ICD-O-2 Behavior string is not length 1", "9999", "xy", ""},
      {"xxxx", "x", "xxx", "Flags string is not length 4", "9999", "9", "xxx"},
      {"xxxx", "x", "xxxxx", "Flags string is not length 4", "9999", "9", "xxxxx"},
  };
  for (size_t row = 0; row < sizeof kRows / sizeof kRows[0]; ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row + 1);
    const Row& r = kRows[row];
    // Copies, because Convert writes into the buffers it is given and the rows are const.
    std::string histology = r.histology;
    std::string behaviour = r.behaviour;
    std::string flags = r.flags;
    // The checks in the handler do not run if nothing is thrown, so this flag is what makes a
    // missing exception fail the test.
    bool caught = false;
    try {
      // The triple itself is valid, which leaves the buffers as the sole reason to raise.
      TConvert::Convert("C000", "8000", "3", histology.data(), behaviour.data(), flags.data());
    } catch (const ICDException& e) {
      caught = true;
      EXPECT_STREQ(e.GetErrorMessage(), r.message);
      EXPECT_STREQ(e.GetModuleName(), "TConvert");
      EXPECT_STREQ(e.GetCallPath(), "Convert() of TConvert");
      EXPECT_EQ(e.GetLevel(), 0);
    }
    EXPECT_TRUE(caught);
    EXPECT_STREQ(histology.c_str(), r.histology_after);
    EXPECT_STREQ(behaviour.c_str(), r.behaviour_after);
    EXPECT_STREQ(flags.c_str(), r.flags_after);
  }
}

// One buffer is null in each call, so each has to be detected by itself. Sharing the Outputs works
// because a buffer reset to "9999" or "9" by an earlier call still has the right length for the
// next one.
TEST(TConvertTest, NullOutputBuffersRaise) {
  Outputs out;
  EXPECT_THROW_MODULE(TConvert::Convert("C000", "8000", "3", nullptr, out.behaviour, out.flags),
                      ICDException, "TConvert");
  EXPECT_THROW_MODULE(TConvert::Convert("C000", "8000", "3", out.histology, nullptr, out.flags),
                      ICDException, "TConvert");
  EXPECT_THROW_MODULE(TConvert::Convert("C000", "8000", "3", out.histology, out.behaviour, nullptr),
                      ICDException, "TConvert");
}

}  // namespace
