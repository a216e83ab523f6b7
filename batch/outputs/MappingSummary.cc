/*
 * Turns a run's per-slot counts into CSV text. Add() only raises the count of a slot;
 * FormatSummary() later walks the slots, asks the lookup for the codes and result behind each used
 * one, and takes the site condition and rules of valid codes from ExplainConversion(). Slots that
 * look the same to a reader are merged into one row, and the rows are then sorted and written
 * through Field(). Formatting changes no count.
 */
#include "batch/outputs/MappingSummary.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "convert/ConversionRules.h"
#include "convert/FlagReasons.h"

namespace {

// One row of the summary; rows with the same key are one mapping.
struct TRow {
  unsigned invalid = 0;  // invalid flags (1 site, 2 histology, 4 behaviour); 0: valid codes
  int32_t histology = 0;
  char behaviour = 0;
  std::string site;  // condition
  std::string icd2_histology;
  char icd2_behaviour = 0;
  std::string flags;
  std::string rules;
  int64_t records = 0;

  // Leaves out `rules` and `records`: slots merge on these members alone, and the merged row keeps
  // the rules text of its first slot. The member order also settles ties in the sort, where
  // `invalid` 0 puts valid codes first.
  auto Key() const {
    return std::make_tuple(invalid, histology, behaviour, site, icd2_histology, icd2_behaviour,
                           flags);
  }
};

void Field(std::string* out, const std::string& text, bool last = false) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    *out += text;
  } else {
    *out += '"';
    for (char c : text) {
      if (c == '"') *out += '"';
      *out += c;
    }
    *out += '"';
  }
  *out += last ? "\r\n" : ",";
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

TMappingTally::TMappingTally() : lookup_(TConvertLookup::Get()), counts_(lookup_.Slots(), 0) {}

std::string TMappingTally::FormatSummary() const {
  std::map<decltype(TRow().Key()), size_t> index;  // rows by key
  std::vector<TRow> rows;
  for (size_t slot = 0; slot < counts_.size(); ++slot) {
    if (counts_[slot] == 0) continue;
    const TConvertLookup::TSlotCodes codes = lookup_.CodesOf(slot);
    const TConversionResult& result = lookup_.ResultOf(slot);
    TRow row;
    row.invalid = codes.invalid;
    row.icd2_histology.assign(result.histology, 4);
    row.icd2_behaviour = result.behaviour;
    row.flags.assign(result.flags, 4);
    row.records = counts_[slot];
    if (codes.invalid != 0) {
      std::vector<std::string> names;
      // Starts at 1 because flag 0 is hand review, which names no invalid code.
      for (int k = 1; k < 4; ++k) {
        if (result.flags[k] == '1') names.push_back(kFlagNames[k]);
      }
      row.rules = Joined(names);
    } else {
      row.histology = codes.histology;
      row.behaviour = codes.behaviour;
      char site[16] = "C000";  // room for any int, so that no compiler sees a truncation
      // Site 181 becomes "C181" and 7 becomes "C007"; a negative site keeps "C000".
      if (codes.site >= 0) std::snprintf(site, sizeof site, "C%03d", codes.site);
      const std::string histology = std::to_string(codes.histology);
      const char behaviour[2] = {codes.behaviour, '\0'};
      const TConversionExplanation explained =
          ExplainConversion(site, histology.c_str(), behaviour);
      row.site = explained.site_condition;
      std::vector<std::string> texts;
      for (const TAppliedRule& rule : explained.rules) texts.push_back(rule.text);
      if (result.flags[2] == '1') texts.push_back("no ICD-O-2 equivalent");
      row.rules = Joined(texts);
    }
    // emplace() leaves an existing entry alone, so `at` gives the position of the first row with
    // this key. For a new key, rows.size() is the position the push_back() below fills. Two slots
    // with equal keys and 3 and 5 records end as one row of 8.
    const auto [at, added] = index.emplace(row.Key(), rows.size());
    if (added) {
      rows.push_back(std::move(row));
    } else {
      rows[at->second].records += row.records;
    }
  }
  // Keys are distinct after the merge, so no two rows compare equal and the unstable sort still
  // gives one fixed order.
  std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    if (a.records != b.records) return a.records > b.records;
    return a.Key() < b.Key();
  });

  std::string text;
  for (const char* name :
       {"ICD-O-3 Histology", "ICD-O-3 Behaviour", "Site", "ICD-O-2 Histology", "ICD-O-2 Behaviour",
        "Hand Review", "Invalid Site", "Invalid Histology", "Invalid Behaviour", "Rules"}) {
    Field(&text, name);
  }
  Field(&text, "Records", true);
  for (const TRow& row : rows) {
    Field(&text, row.invalid != 0 ? "" : std::to_string(row.histology));
    Field(&text, row.invalid != 0 ? "" : std::string(1, row.behaviour));
    Field(&text, row.site);
    Field(&text, row.icd2_histology);
    Field(&text, std::string(1, row.icd2_behaviour));
    for (char flag : row.flags) Field(&text, std::string(1, flag));
    Field(&text, row.rules);
    Field(&text, std::to_string(row.records), true);
  }
  return text;
}
