// The rule for ICD-O-2 codes a record already holds.
#include "batch/formats/ExistingCodes.h"

#include <gtest/gtest.h>

#include "convert/TConvertLookup.h"

namespace {

TEST(ExistingCodesTest, WritesOnlyWhereBlankUnlessReplacing) {
  // The conversion gives 8140/3.
  const TConversionResult result = {{'8', '1', '4', '0'}, '3', {'0', '0', '0', '0'}, 0, 0};
  const struct {
    const char* histology;
    const char* behaviour;
    bool replace;
    bool write;
    bool note;
  } cases[] = {
      {"", "", false, true, false},          // missing fields
      {"    ", " ", false, true, false},     // blank fields
      {"8140", "3", false, false, false},    // kept, the same
      {" 8140 ", "3", false, false, false},  // blanks around do not count
      {"8000", "3", false, false, true},     // kept, another histology
      {"8140", "2", false, false, true},     // kept, another behaviour
      {"8140", "", false, false, true},      // half filled: kept as it is
      {"", "3", false, false, true},        {"8000", "3", true, true, false},  // replacing
      {"", "", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.histology) + "/" + c.behaviour + (c.replace ? " replace" : ""));
    const TIcd2Decision d = DecideIcd2(c.histology, c.behaviour, result, c.replace);
    EXPECT_EQ(d.write, c.write);
    EXPECT_EQ(d.note, c.note);
  }
}

}  // namespace
