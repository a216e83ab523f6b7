// The rule for ICD-O-2 codes a record already holds, and for a record not
// converted, which gets no codes.
#include "batch/formats/ExistingCodes.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/TConvertLookup.h"

namespace {

TEST(ExistingCodesTest, WritesOnlyWhereBlankUnlessReplacingAndNeverANonCode) {
  // A conversion that gives 8140/3, and one that gives nothing.
  const TConversionResult converted = {{'8', '1', '4', '0'}, '3', {'0', '0', '0', '0'}, 0, 0};
  const TConversionResult not_converted = {
      {'9', '9', '9', '9'},
      '9',
      {'0', '1', '0', '0'},
      TConvertLookup::kOutcomeNotConverted | TConvertLookup::kOutcomeInvalidSite,
      0};
  const char* const kKept = kExistingCodesKept;
  const char* const kHalf = kIncompleteExistingCodes;
  const struct {
    const char* histology;
    const char* behaviour;
    bool converted;
    bool replace;
    bool write;
    const char* reason;
  } cases[] = {
      {"", "", true, false, true, nullptr},           // missing fields
      {"    ", " ", true, false, true, nullptr},      // blank fields
      {"\t", "", true, false, true, nullptr},         // a tab is a blank
      {"8140", "3", true, false, false, nullptr},     // kept, the same
      {" 8140\t", "3", true, false, false, nullptr},  // blanks around do not count
      {"8000", "3", true, false, false, kKept},       // kept, another histology
      {"8140", "2", true, false, false, kKept},       // kept, another behaviour
      {"8140", "", true, false, false, kHalf},        // half a pair: kept as it is
      {"", "3", true, false, false, kHalf},
      {"8140", " ", true, false, false, kHalf},
      {"8000", "3", true, true, true, nullptr},  // replacing
      {"8140", "", true, true, true, nullptr},
      {"", "", true, true, true, nullptr},
      // Not converted: nothing to write, replacing or not.
      {"", "", false, false, false, nullptr},
      {"", "", false, true, false, nullptr},
      {"8140", "3", false, false, false, kKept},
      {"8140", "3", false, true, false, kKept},
      {"8140", "", false, true, false, kHalf},
      {"9999", "9", false, false, false, nullptr},  // what earlier runs wrote: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.histology) + "/" + c.behaviour +
                 (c.converted ? "" : " not converted") + (c.replace ? " replace" : ""));
    const TIcd2Decision d =
        DecideIcd2(c.histology, c.behaviour, c.converted ? converted : not_converted, c.replace);
    EXPECT_EQ(d.write, c.write);
    EXPECT_EQ(std::string(d.reason != nullptr ? d.reason : ""),
              std::string(c.reason != nullptr ? c.reason : ""));
  }
}

}  // namespace
