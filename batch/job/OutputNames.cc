/*
 * Cuts the input's name into folder, base, extension and ".gz" and joins them again around a
 * suffix for each file, so "in/a.b.csv.gz" gives "in/a.b-icdo2.csv.gz" and "in/a.b-report.txt".
 */
#include "batch/job/OutputNames.h"

namespace {

bool EndsWithGz(const std::string& name) {
  if (name.size() < 4) return false;  // ".gz" alone is a hidden file's name
  const std::string tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] == 'g' || tail[1] == 'G') && (tail[2] == 'z' || tail[2] == 'Z');
}

}  // namespace

TProposedNames ProposedOutputNames(const std::string& input) {
  // The folder comes off first, so a dot in it, as in "v1.2/cases", is not taken for an extension.
  const size_t slash = input.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  if (base.empty() || input == "-") return {};
  std::string gz;
  if (EndsWithGz(base)) {
    // Taken before the extension, or "reg.xml.gz" would become "reg.xml-icdo2.gz"; its case is
    // kept as typed.
    gz = base.substr(base.size() - 3);
    base.erase(base.size() - 3);
  }
  // A dot that begins the name starts no extension (".profile").
  const size_t dot = base.find_last_of('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0) {
    extension = base.substr(dot);
    base.erase(dot);
  }
  const std::string stem = folder + base;
  return {stem + "-icdo2" + extension + gz, stem + "-report.txt", stem + "-review.csv",
          stem + "-summary.csv"};
}
