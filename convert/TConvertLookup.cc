/*
 * Works out the results of TConvert::Convert in advance, so that a result can be fetched by its
 * place in a table. The constructor fills small tables that turn character pairs into numbers,
 * then one result per combination of invalid codes, one per histology and behaviour, and a block
 * of one per site where the site rules run. Slots number these three groups in that order; CodesOf
 * leads from a slot back to its codes and ResultOf to its result.
 */
#include "convert/TConvertLookup.h"

#include <cstring>

#include "convert/TConvert.h"
#include "convert/TConvertTables.h"

namespace {

// The position in this text is the column number in every table here, so '6' is column 4; CodesOf
// reads it back the same way.
constexpr char kValidBehaviours[] = "012369";

// Runs TConvert::Convert on the texts and keeps its outputs.
TConversionResult ConvertTexts(const char* site, const char* histology, const char* behaviour) {
  char histology_out[5] = "9999";
  char behaviour_out[2] = "9";
  char flags[5] = "0000";
  TConvert::Convert(site, histology, behaviour, histology_out, behaviour_out, flags);
  // The site_rule stays zero here; the constructor sets it for the valid codes.
  TConversionResult result = {};
  std::memcpy(result.histology, histology_out, 4);
  result.behaviour = behaviour_out[0];
  std::memcpy(result.flags, flags, 4);
  result.outcome = static_cast<uint8_t>(
      (std::memcmp(histology_out, "9999", 4) == 0 ? TConvertLookup::kOutcomeNotConverted : 0) |
      (flags[0] == '1' ? TConvertLookup::kOutcomeReview : 0) |
      (flags[1] == '1' ? TConvertLookup::kOutcomeInvalidSite : 0) |
      (flags[2] == '1' ? TConvertLookup::kOutcomeInvalidHistology : 0) |
      (flags[3] == '1' ? TConvertLookup::kOutcomeInvalidBehaviour : 0));
  return result;
}

// Writes `value` as `n` decimal digits and a terminator.
void PutDigits(char* out, unsigned value, int n) {
  // Filled from the right, which keeps leading zeros: 7 in three digits is "007".
  for (int i = n - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  out[n] = '\0';
}

}  // namespace

const TConvertLookup& TConvertLookup::Get() {
  // Built by the first call; the language lets concurrent first callers wait until it is complete.
  static const TConvertLookup lookup;
  return lookup;
}

TConvertLookup::TConvertLookup() {
  // Whatever the loops below do not fill stays marked as bad.
  for (unsigned pair = 0; pair < kPairs; ++pair) {
    site_first_pair_[pair] = kBadPair;
    histology_first_pair_[pair] = kBadPair;
    digit_pair_[pair] = kBadPair;
  }
  // The entries are scaled so that two of them add up to an index: "8240" is 200 + 40 = 240, and
  // "C181" is 100 + 81 = 181.
  for (unsigned tens = 0; tens < 10; ++tens) {
    for (unsigned ones = 0; ones < 10; ++ones) {
      const char pair[2] = {static_cast<char>('0' + tens), static_cast<char>('0' + ones)};
      digit_pair_[Pair(pair)] = static_cast<uint16_t>(tens * 10 + ones);
      if (tens >= 8)
        histology_first_pair_[Pair(pair)] = static_cast<uint16_t>((tens * 10 + ones - 80) * 100);
    }
    for (char letter : {'C', 'c'}) {
      const char pair[2] = {letter, static_cast<char>('0' + tens)};
      // This limits only the hundreds of the site number, not its last two digits.
      if (tens <= kLastSite / 100) site_first_pair_[Pair(pair)] = static_cast<uint16_t>(tens * 100);
    }
  }
  std::memset(behaviour_column_, kBehaviourColumns, sizeof behaviour_column_);
  for (unsigned column = 0; column < kBehaviourColumns; ++column) {
    behaviour_column_[static_cast<unsigned char>(kValidBehaviours[column])] =
        static_cast<uint8_t>(column);
  }

  // One text of each kind for every combination of invalid codes.
  for (unsigned invalid = 1; invalid < 8; ++invalid) {
    // Bit 1 stands for the site, 2 for the histology and 4 for the behaviour: 5 converts D000,
    // 8000 and 4.
    invalid_[invalid] = ConvertTexts(invalid & 1 ? "D000" : "C000", invalid & 2 ? "7999" : "8000",
                                     invalid & 4 ? "4" : "3");
  }
  invalid_[0] = invalid_[7];  // never used

  for (unsigned h = 0; h < kHistologies; ++h) {
    char histology[5];
    PutDigits(histology, 8000 + h, 4);
    const char* entry = HistologyCrosswalkEntry(static_cast<int32_t>(8000 + h));
    for (unsigned column = 0; column < kBehaviourColumns; ++column) {
      const char behaviour[2] = {kValidBehaviours[column], '\0'};
      TConversionResult& result = valid_[h * kBehaviourColumns + column];
      // C000 can stand for every site unless the site column matches, because ConvertMorph uses
      // the site only in ConvertSite.
      result = ConvertTexts("C000", histology, behaviour);
      result.site_rule = kNoSiteRule;
      // The crosswalk's site column names the behaviour for which the site
      // rules run; only then can the site change the result.
      if (entry[6] != behaviour[0]) continue;
      // Taken before the block is appended, so it is the block's own number: with two blocks
      // stored, the third gets 2. The pair pushed next has the same index in site_rule_pairs_.
      result.site_rule = static_cast<uint16_t>(site_rules_.size() / kSites);
      site_rule_pairs_.push_back(h * kBehaviourColumns + column);
      for (unsigned s = 0; s < kSites; ++s) {
        char site[5] = "C";
        PutDigits(site + 1, s, 3);
        site_rules_.push_back(ConvertTexts(site, histology, behaviour));
        site_rules_.back().site_rule = kNoSiteRule;
      }
    }
  }
}

TConvertLookup::TSlotCodes TConvertLookup::CodesOf(size_t slot) const {
  // An invalid slot is itself the bit mask of the invalid codes; it has no histology, behaviour or
  // site.
  if (slot < kInvalidSlots) return TSlotCodes{static_cast<unsigned>(slot), 0, '\0', -1};
  slot -= kInvalidSlots;
  size_t pair = slot;
  int32_t site = -1;
  if (slot >= kValid) {
    slot -= kValid;
    pair = site_rule_pairs_[slot / kSites];
    // Without a block the site stays -1, as the slot belongs to no single site.
    site = static_cast<int32_t>(slot % kSites);
  }
  return TSlotCodes{0, static_cast<int32_t>(8000 + pair / kBehaviourColumns),
                    kValidBehaviours[pair % kBehaviourColumns], site};
}

const TConversionResult& TConvertLookup::ResultOf(size_t slot) const {
  if (slot < kInvalidSlots) return invalid_[slot];
  slot -= kInvalidSlots;
  if (slot < kValid) return valid_[slot];
  // The slot must lie within the three groups; no bound is checked here.
  return site_rules_[slot - kValid];
}
