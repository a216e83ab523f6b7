// INI files: the input is the text of an INI file. When it reads (a lone CR
// is refused with a library error), writing it and reading the written file
// gives the same sections that hold lines, in order, with the same keys and
// values; sections without lines are not written. Writing the file read back
// gives the same bytes again.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "zd/ZdException.h"
#include "zd/ZdIniFile.h"

namespace {

constexpr int32_t kReadMode = 769;

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> lines;
  bool operator==(const Section& other) const {
    return name == other.name && lines == other.lines;
  }
};

std::vector<Section> Sections(ZdIniFile& ini, bool only_with_lines) {
  std::vector<Section> sections;
  for (int32_t i = 0; i < ini.GetNumSections(); ++i) {
    ZdIniSection* section = ini.GetSection(i);
    if (only_with_lines && section->GetNumLines() == 0) continue;
    Section copy{section->GetName(), {}};
    for (int32_t j = 0; j < section->GetNumLines(); ++j) {
      const ZdIniLine* line = section->GetLine(j);
      copy.lines.emplace_back(line->GetKey() != nullptr ? line->GetKey() : "",
                              line->GetValue() != nullptr ? line->GetValue() : "");
    }
    sections.push_back(std::move(copy));
  }
  return sections;
}

std::string Describe(const std::vector<Section>& sections) {
  std::string text;
  for (const Section& section : sections) {
    text += section.name + "\n";
    for (const auto& line : section.lines) text += "  <" + line.first + ">=<" + line.second + ">\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::ScratchFile("fuzz.ini");
  fuzz::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size));
  std::vector<Section> read;
  {
    std::unique_ptr<ZdIniFile> ini;
    try {
      ini = std::make_unique<ZdIniFile>(path.c_str(), true, false, kReadMode);
    } catch (const ZdException&) {
      return 0;  // refused input
    }
    read = Sections(*ini, true);
    ini->Write(true, kReadMode);
  }
  const std::string written = fuzz::ReadWholeFile(path);
  ZdIniFile back(path.c_str(), true, false, kReadMode);
  const std::vector<Section> reread = Sections(back, false);
  FUZZ_CHECK(reread == read, "read:\n" + Describe(read) + "read back:\n" + Describe(reread));
  back.Write(true, kReadMode);
  FUZZ_CHECK(fuzz::ReadWholeFile(path) == written, "a second write gives the same bytes");
  return 0;
}
