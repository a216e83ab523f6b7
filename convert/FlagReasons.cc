#include "convert/FlagReasons.h"

#include <cstring>

#include "convert/ConversionRules.h"
#include "convert/TConvertLookup.h"

const char* const kFlagNames[4] = {"hand review", "invalid site", "invalid histology",
                                   "invalid behaviour"};

namespace {

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The code as given, or a word for an empty one.
std::string Shown(const std::string& code) { return code.empty() ? "(empty)" : code; }

}  // namespace

std::vector<std::string> FlagReasons(const std::string& site, const std::string& histology,
                                     const std::string& behaviour, const std::string& flags,
                                     const TCodeBytes* looked_up) {
  std::vector<std::string> reasons;
  auto set = [&](size_t position) { return flags.size() > position && flags[position] == '1'; };
  bool review_told = false;
  TConversionExplanation explained;
  if (set(1) || set(2) || set(3)) {
    // A record with an invalid code is not converted: no rule acted on it.
  } else if (looked_up != nullptr) {
    // The bytes as texts, each up to its first NUL, as the lookup saw them.
    auto text = [](const char* bytes, size_t n) { return std::string(bytes, strnlen(bytes, n)); };
    explained =
        ExplainConversion(text(looked_up->site, 4).c_str(), text(looked_up->histology, 4).c_str(),
                          text(&looked_up->behaviour, 1).c_str());
  } else {
    explained = ExplainConversion(site.c_str(), histology.c_str(), behaviour.c_str());
  }
  for (const TAppliedRule& rule : explained.rules) {
    reasons.push_back(rule.text);
    review_told = review_told || rule.asks_review;
  }
  // Every rule that asks review has its words; this is for flags that came
  // from elsewhere.
  if (set(0) && !review_told) {
    reasons.push_back("hand review: the conversion is valid but a person should check it");
  }
  if (set(1)) {
    reasons.push_back("invalid site: " + Shown(site) +
                      " is not an ICD-O-3 topography code (C000 to C809)");
  }
  if (set(2)) {
    if (histology.size() == 4 && IsDigits(histology) && histology >= "8000") {
      reasons.push_back("invalid histology: " + Shown(histology) + " has no ICD-O-2 equivalent");
    } else {
      reasons.push_back("invalid histology: " + Shown(histology) +
                        " is not an ICD-O-3 histology code (8000 to 9999)");
    }
  }
  if (set(3)) {
    reasons.push_back("invalid behaviour: " + Shown(behaviour) +
                      " is not an ICD-O-3 behaviour code (0, 1, 2, 3, 6 or 9)");
  }
  return reasons;
}
