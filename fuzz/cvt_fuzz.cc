// Conversion settings files: the input is the text of a .cvt file. When it
// reads, saving the entries and reading the saved file gives the same
// entries, but for what the reading rules take from a text saved as it
// stands: blanks at its ends, then one pair of enclosing double quotes. The
// saved file is the twelve CR LF lines of the format, and one more for each
// of the four later entries that is not a new window's.
#include <cstdint>
#include <string>

#include "settings/ConversionSettings.h"
#include "fuzz/FuzzSupport.h"
#include "zd/ZdException.h"
#include "zd/ZdString.h"

namespace {

// What reading makes of a value line holding `text`: blanks at both ends
// stripped (the library's blank), then one pair of enclosing quotes removed.
std::string AsReadBack(const std::string& text) {
  ZdString stripped(text.c_str());
  stripped.Deblank();
  std::string value = stripped.GetCString();
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

int CountLines(const std::string& text) {
  int lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::ScratchFile("in.cvt");
  const std::string saved = fuzz::ScratchFile("saved.cvt");
  fuzz::WriteWholeFile(input, std::string(reinterpret_cast<const char*>(data), size));
  TConversionSettings read;
  try {
    read = ReadConversionSettings(input);
  } catch (const ZdException&) {
    return 0;  // refused input
  }
  WriteConversionSettings(saved, read);
  const std::string text = fuzz::ReadWholeFile(saved);
  const TConversionSettings defaults;
  const int later = (read.format != defaults.format) + !read.review_file.empty() +
                    !read.summary_file.empty() + (read.replace_icdo2 != defaults.replace_icdo2);
  FUZZ_CHECK(CountLines(text) == 12 + later && text.size() >= 2 &&
                 text.compare(text.size() - 2, 2, "\r\n") == 0,
             "twelve CR LF lines and " + std::to_string(later) + " more:\n" + text);

  const TConversionSettings back = ReadConversionSettings(saved);
  const struct {
    const char* name;
    const std::string& first;
    const std::string& again;
    bool text;
  } entries[] = {
      {"input file", read.input_file, back.input_file, true},
      {"output file", read.output_file, back.output_file, true},
      {"report file", read.report_file, back.report_file, true},
      {"site column", read.site_col, back.site_col, false},
      {"histology column", read.hist_col, back.hist_col, false},
      {"behaviour column", read.beh_col, back.beh_col, false},
      {"input length", read.in_length, back.in_length, false},
      {"ICD-O-2 histology column", read.icd2_hist_col, back.icd2_hist_col, false},
      {"ICD-O-2 behaviour column", read.icd2_beh_col, back.icd2_beh_col, false},
      {"flags column", read.flags_col, back.flags_col, false},
      {"output length", read.out_length, back.out_length, false},
      {"review list", read.review_file, back.review_file, true},
      {"summary", read.summary_file, back.summary_file, true},
  };
  for (const auto& entry : entries) {
    const std::string expected = entry.text ? AsReadBack(entry.first) : entry.first;
    FUZZ_CHECK(entry.again == expected, std::string(entry.name) + ": read <" + entry.first +
                                            ">, saved and read back <" + entry.again + ">");
  }

  FUZZ_CHECK(back.format == read.format && back.replace_icdo2 == read.replace_icdo2,
             "the format or the replacing of codes changed on the way back:\n" + text);
  return 0;
}
