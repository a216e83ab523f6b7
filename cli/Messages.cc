/*
 * Words failures for the error stream. A library error raised inside Worded becomes a TUserError,
 * which PrintUserError later prints with or without its details. Command-line mistakes take
 * another path: UnknownOptionProblems compares the arguments with the options registered in the
 * CLI::App and suggests the nearest by EditDistance, and UsageError prints such a list of problems
 * and returns the exit status.
 */
#include "cli/Messages.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

#include "zd/ZdException.h"

namespace {

// Edits (insertions, deletions, replacements, swaps of neighbours) that turn
// `a` into `b`: how far a typed option lies from a real one.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
  // first row and column are pure insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours count as one edit instead of two, so "--ouptut" is 1 away from
      // "--output". The tests on i and j keep the i - 2 and j - 2 reads in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ReasonOf(const ZdException& error) {
  const std::string system_text = error.GetReason();
  return system_text.empty() ? error.GetErrorMessage() : system_text;
}

void Worded(const std::string& doing, const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ZdException& e) {
    // Only ZdException is reworded; anything else `operation` throws, a TUserError included,
    // passes through unchanged.
    throw TUserError{doing + ": " + ReasonOf(e), e.GetErrorMessage(), e.GetCallPath()};
  }
}

void PrintUserError(std::ostream& err, const TUserError& error, bool verbose) {
  err << "icdo3to2: " << error.sentence << "\n";
  if (!verbose) return;
  if (!error.detail.empty() && error.detail != error.sentence) {
    err << "  message: " << error.detail << "\n";
  }
  if (error.call_path.empty()) return;
  err << "  call path:\n";
  const std::string& path = error.call_path;
  // Splits at each CR LF; the last entry needs none after it, so a path without a separator prints
  // as one line.
  for (size_t start = 0;;) {
    const size_t end = path.find("\r\n", start);
    err << "    " << path.substr(start, end == std::string::npos ? end : end - start) << "\n";
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

int UsageError(std::ostream& err, const std::string& command_line,
               const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) err << "icdo3to2: " << problem << "\n";
  err << "Run \"" << command_line << " --help\" for the options.\n";
  return 2;
}

std::vector<std::string> UnknownOptionProblems(const CLI::App& command,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> known;  // with their dashes
  std::vector<std::string> taking_values;
  for (const CLI::Option* option : command.get_options()) {
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    known.insert(known.end(), names.begin(), names.end());
    // Options that need at least one value are remembered, so that the scan below can step over
    // that value even when it starts with a dash.
    if (option->get_items_expected_min() > 0) {
      taking_values.insert(taking_values.end(), names.begin(), names.end());
    }
  }
  auto contains = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  std::vector<std::string> problems;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    // "--input=a.txt" is looked up as "--input".
    const std::string name = arg.substr(0, arg.find('='));
    if (contains(known, name)) {
      // Its value follows unless given with "=".
      if (name.size() == arg.size() && contains(taking_values, name)) ++i;
      continue;
    }
    // A negative number is a value, never an option.
    if (name.find_first_not_of("-0123456789") == std::string::npos) continue;
    std::string closest;
    size_t best = std::string::npos;
    for (const std::string& candidate : known) {
      if (candidate.size() < 3) continue;  // "-h", "-q": too short to guess from
      const size_t distance = EditDistance(name, candidate);
      // Strictly less, so among equally close options the one registered first is suggested.
      if (distance < best) {
        best = distance;
        closest = candidate;
      }
    }
    // Close enough to be a slip of the keys, not another word.
    if (!closest.empty() && best <= std::max<size_t>(1, (name.size() - 2) / 3)) {
      problems.push_back(name + ": did you mean " + closest + "?");
    } else {
      problems.push_back(name + ": there is no such option");
    }
  }
  return problems;
}
