// TConvertLookup: TConvert::Convert for the code bytes of a fixed-width
// record, answered by a few table loads instead of the checks, the crosswalk
// and the rules.
//
// TConvert is a pure function of its three texts, and a valid triple's result
// depends only on the histology number, the behaviour digit and, for the few
// pairs whose crosswalk entry names a site rule, on the site number. The
// tables are filled once per process by calling TConvert::Convert for every
// valid histology and behaviour, for every site of the site-rule pairs, and
// for each combination of invalid codes, so they cannot drift from the rules.
//
// Thread-safe: the tables are built on first use and never written after.
#ifndef CONVERT_TCONVERTLOOKUP_H_
#define CONVERT_TCONVERTLOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The code bytes of one record as TConvertLookup::Find takes them.
struct TCodeBytes {
  char site[4];
  char histology[4];
  char behaviour;
};

// The outputs of one conversion, and what the results report counts of it.
struct TConversionResult {
  char histology[4];   // ICD-O-2 histology, no terminator
  char behaviour;      // ICD-O-2 behaviour
  char flags[4];       // conversion flags "0"/"1", no terminator
  uint8_t outcome;     // TConvertLookup::kOutcome... bits
  uint16_t site_rule;  // for the tables' own use
};

class TConvertLookup final {
 public:
  // Bits of TConversionResult::outcome.
  static constexpr unsigned kOutcomeNotConverted = 1;       // histology "9999"
  static constexpr unsigned kOutcomeReview = 2;             // flag [0]
  static constexpr unsigned kOutcomeInvalidSite = 4;        // flag [1]
  static constexpr unsigned kOutcomeInvalidHistology = 8;   // flag [2]
  static constexpr unsigned kOutcomeInvalidBehaviour = 16;  // flag [3]
  static constexpr unsigned kOutcomes = 32;                 // number of distinct outcome values

  TConvertLookup(const TConvertLookup&) = delete;
  TConvertLookup& operator=(const TConvertLookup&) = delete;

  // The process's tables (about 550 KiB), built on the first call.
  // Throws std::bad_alloc when they cannot be had.
  static const TConvertLookup& Get();

  // What TConvert::Convert gives for the site text made of the 4 bytes at
  // `site`, the histology text made of the 4 bytes at `histology` and the
  // behaviour text made of `behaviour`, each followed by a terminator (so a
  // NUL byte ends a code early, as in a record). The result lives as long as
  // the process.
  const TConversionResult& Find(const char* site, const char* histology, char behaviour) const {
    return FindPairs(Pair(site), Pair(site + 2), Pair(histology), Pair(histology + 2), behaviour);
  }

  // The 4 code bytes at `p` as one number, the first in the lowest 8 bits:
  // what FindWords() takes.
  static uint32_t Word(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
  }
  // Find() for the site and histology as Word() gives them, for callers
  // that assemble the codes in registers (a code text with a dot): bytes
  // stored apart and loaded again as one stall the processor.
  const TConversionResult& FindWords(uint32_t site, uint32_t histology, char behaviour) const {
    return FindPairs(site & 0xFFFF, site >> 16, histology & 0xFFFF, histology >> 16, behaviour);
  }

  // Every result the tables hold has a number of its own, its slot, below
  // Slots(), so that a run can count how often each was given (the summary
  // of a run). REQUIRES: `result` came from Find().
  size_t Slot(const TConversionResult& result) const {
    const std::less<const TConversionResult*> before;
    if (!before(&result, valid_) && before(&result, valid_ + kValid)) {
      return kInvalidSlots + static_cast<size_t>(&result - valid_);
    }
    if (!before(&result, invalid_) && before(&result, invalid_ + kInvalidSlots)) {
      return static_cast<size_t>(&result - invalid_);
    }
    return kInvalidSlots + kValid + static_cast<size_t>(&result - site_rules_.data());
  }
  size_t Slots() const { return kInvalidSlots + kValid + site_rules_.size(); }

  // What the codes of a slot's records were. The slots of the histology and
  // behaviour pairs whose result a site decides are never given: their
  // records land in the slots of their sites.
  struct TSlotCodes {
    // Slots of invalid triples stand for all triples with the same invalid
    // flags: 1 site, 2 histology, 4 behaviour. 0 for a valid triple.
    unsigned invalid;
    int32_t histology;  // valid triples: 8000..9999
    char behaviour;     // valid triples: one of "012369"
    int32_t site;       // valid triples whose result the site decides: 0..809; else -1
  };
  TSlotCodes CodesOf(size_t slot) const;
  const TConversionResult& ResultOf(size_t slot) const;

 private:
  static constexpr unsigned kLastSite = 809;
  static constexpr unsigned kSites = kLastSite + 1;
  static constexpr unsigned kHistologies = 2000;    // 8000..9999
  static constexpr unsigned kBehaviourColumns = 6;  // "012369"
  static constexpr uint16_t kNoSiteRule = 0xFFFF;
  static constexpr size_t kInvalidSlots = 8;
  static constexpr size_t kValid = kHistologies * kBehaviourColumns;

  TConvertLookup();

  // Each pair of code bytes is looked up as one 16-bit number (Pair()); a
  // pair that is not what its place needs gives kBadPair, which no sum of
  // two pair values can hide.
  const TConversionResult& FindPairs(unsigned site_first, unsigned site_digits,
                                     unsigned histology_first, unsigned histology_digits,
                                     char behaviour) const {
    const unsigned s = site_first_pair_[site_first] + digit_pair_[site_digits];
    const unsigned h = histology_first_pair_[histology_first] + digit_pair_[histology_digits];
    const unsigned b = behaviour_column_[static_cast<unsigned char>(behaviour)];
    const unsigned invalid =
        (s < kSites ? 0u : 1u) | (h < kHistologies ? 0u : 2u) | (b < kBehaviourColumns ? 0u : 4u);
    if (invalid != 0) return invalid_[invalid];
    const TConversionResult& result = valid_[h * kBehaviourColumns + b];
    if (result.site_rule == kNoSiteRule) return result;
    return site_rules_[result.site_rule * kSites + s];
  }

  // Two code bytes as the low or high half of a Word().
  static unsigned Pair(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return unsigned{u[0]} | unsigned{u[1]} << 8;
  }

  static constexpr unsigned kPairs = 1u << 16;
  static constexpr uint16_t kBadPair = 0x4000;

  // The tables are arrays inside the object, so that a caller writing
  // through char pointers between look-ups does not make the compiler load
  // their addresses again.
  // By the pairs of Word(): "C0".."C8" and "c0".."c8" give 0, 100, .., 800.
  uint16_t site_first_pair_[kPairs];
  // By the pairs of Word(): "80".."99" give 0, 100, .., 1900 (histology - 8000).
  uint16_t histology_first_pair_[kPairs];
  // By the pairs of Word(): "00".."99" give 0..99.
  uint16_t digit_pair_[kPairs];
  // Column of each behaviour byte in valid_, kBehaviourColumns when invalid.
  uint8_t behaviour_column_[256];
  // Indexed by the invalid bits (1 site, 2 histology, 4 behaviour); [0] unused.
  TConversionResult invalid_[8];
  // A valid triple's result by histology - 8000 and behaviour column; where
  // site_rule is set, the result is in site_rules_ instead.
  TConversionResult valid_[kHistologies * kBehaviourColumns];
  // kSites results for each (histology, behaviour) pair that has a site rule.
  std::vector<TConversionResult> site_rules_;
  // The index in valid_ of each such pair, in the order of site_rules_.
  std::vector<size_t> site_rule_pairs_;
};

#endif  // CONVERT_TCONVERTLOOKUP_H_
