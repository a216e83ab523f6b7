// Saving a settings file under injected system failures: whichever call
// fails, or after whichever call the process dies, the save says so and the
// file reads back either as it was or as saved.
#include <gtest/gtest.h>

#include <string>

#include "settings/ConversionSettings.h"
#include "tests/faultloop.h"
#include "tests/testutil.h"

namespace {

TConversionSettings Settings(const std::string& input) {
  TConversionSettings s;
  s.input_file = input;
  s.output_file = "out.txt";
  s.report_file = "report.txt";
  s.site_col = "21";
  s.hist_col = "25";
  s.beh_col = "29";
  s.in_length = "40";
  s.icd2_hist_col = "41";
  s.icd2_beh_col = "45";
  s.flags_col = "46";
  s.out_length = "49";
  return s;
}

TEST(ConversionSettingsFaultsTest, SaveLeavesTheOldFileOrTheNewOne) {
  testutil::TempDir dir;
  const std::string path = dir.File("run.cvt");
  faultloop::ExpectBeforeOrAfter([&] { WriteConversionSettings(path, Settings("old.txt")); },
                                 [&] { WriteConversionSettings(path, Settings("new.txt")); },
                                 [&] {
                                   const TConversionSettings read = ReadConversionSettings(path);
                                   return read.input_file + "|" + read.output_file + "|" +
                                          read.out_length + "|" + testutil::ReadFile(path);
                                 });
}

}  // namespace
