// The dialog filter and default extension that every window shell applies.
#include "app/UiPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Descriptions and pattern lists alternate between "|", and ";" separates patterns. Blanks around
// a piece go, and so does the empty piece after a last ";": "Text | *.txt; *.dat ;" gives "Text"
// with "*.txt" and "*.dat". A description without patterns gives no entry.
TEST(UiPortTest, FilterSplitsIntoDescriptionsAndPatterns) {
  struct Case {
    std::string filter;
    std::vector<TFilterEntry> entries;
  };
  const Case cases[] = {
      {"All Files (*.*)|*.*", {{"All Files (*.*)", {"*.*"}}}},
      {"Conversion Settings (*.cvt)|*.cvt", {{"Conversion Settings (*.cvt)", {"*.cvt"}}}},
      {"Text | *.txt; *.dat ;|All Files (*.*)|*.*",
       {{"Text", {"*.txt", "*.dat"}}, {"All Files (*.*)", {"*.*"}}}},
      {"", {}},
      {"Lonely description", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::vector<TFilterEntry> entries = ParseDialogFilter(c.filter);
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].description, c.entries[i].description);
      EXPECT_EQ(entries[i].patterns, c.entries[i].patterns);
    }
  }
}

// "*.cvt", ".cvt" and "cvt" all come out as "cvt", and the match with the filter ignores case. An
// empty result means that no extension applies, as for the wildcard defaults "*" and "*.*".
TEST(UiPortTest, DefaultExtensionOnlyWhileTheFilterShowsIt) {
  struct Case {
    const char* filter;
    const char* default_ext;
    const char* extension;
  };
  const Case cases[] = {
      {"Conversion Settings (*.cvt)|*.cvt", "*.cvt", "cvt"},
      {"Conversion Settings (*.cvt)|*.cvt", ".cvt", "cvt"},
      {"Conversion Settings (*.cvt)|*.CVT", "cvt", "cvt"},
      // The Browse buttons share the save dialog: never a settings file's
      // extension for a record file.
      {"All Files (*.*)|*.*", "*.cvt", ""},
      {"Conversion Settings (*.cvt)|*.cvt", "", ""},
      {"Conversion Settings (*.cvt)|*.cvt", "*", ""},
      {"Conversion Settings (*.cvt)|*.cvt", "*.*", ""},
  };
  for (const Case& c : cases) {
    // Several rows share a filter, so the trace needs the default extension as well to tell them
    // apart.
    SCOPED_TRACE(std::string(c.filter) + " / " + c.default_ext);
    TFileDialog dialog;
    dialog.Filter = c.filter;
    dialog.DefaultExt = c.default_ext;
    EXPECT_EQ(DialogDefaultExtension(dialog), c.extension);
  }
}

}  // namespace
