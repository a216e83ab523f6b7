// TMappingTally: how often a run applied each mapping, and the summary of a
// run made from it: one CSV row per distinct mapping (ICD-O-3 histology and
// behaviour, the site condition where a site rule decided, ICD-O-2 histology
// and behaviour, the four flags, the rules that acted, and how many records
// it was given to), so that a registry can check a conversion by reading one
// small table.
//
// Counting costs one increment per record: the tally counts the slots of the
// lookup tables (TConvertLookup::Slot) and works out the words only when the
// summary is written. Invalid codes are counted per combination of invalid
// flags, not per code, so the table stays small whatever the input (at most
// a few thousand rows).
//
// Form: RFC 4180, UTF-8, CR LF, a header row:
//   ICD-O-3 Histology, ICD-O-3 Behaviour   empty for invalid codes
//   Site               the site condition, as the rule states it ("C181",
//                      "not C181", "C340–C349"); empty where no site rule
//                      decided
//   ICD-O-2 Histology, ICD-O-2 Behaviour
//   Hand Review, Invalid Site, Invalid Histology, Invalid Behaviour   0 or 1
//   Rules              the rules that acted, "; "-separated
//                      (ConversionRules.h); for invalid codes the invalid
//                      flags in words
//   Records            how many records got this mapping
// Rows: most records first; ties in code order (valid codes by histology,
// behaviour and site condition, then invalid codes by their flags), so the
// file is the same on every system.
//
// A tally is used by one run on one thread.
#ifndef BATCH_OUTPUTS_MAPPINGSUMMARY_H_
#define BATCH_OUTPUTS_MAPPINGSUMMARY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "convert/TConvertLookup.h"

class TMappingTally {
 public:
  // Throws std::bad_alloc when the lookup tables or the counts cannot be had.
  TMappingTally();
  TMappingTally(const TMappingTally&) = delete;
  TMappingTally& operator=(const TMappingTally&) = delete;

  // Counts one record converted to `result`. REQUIRES: `result` came from
  // TConvertLookup::Get().Find().
  void Add(const TConversionResult& result) { ++counts_[lookup_.Slot(result)]; }

  // The summary as the header describes it.
  std::string FormatSummary() const;

 private:
  const TConvertLookup& lookup_;
  std::vector<int64_t> counts_;  // by slot
};

#endif  // BATCH_OUTPUTS_MAPPINGSUMMARY_H_
