/*
 * Explains a conversion by running TConvert::Convert and then repeating its decisions in words.
 * The outputs of that run only tell whether the triple was converted; the rules are found again
 * from the crosswalk entry, the substitution rows and the site rule table here. The checks follow
 * the order of ConvertMorph, so the rules are listed in the order they act. A changed rule in
 * TConvert needs the same change here, or the words no longer match the result.
 */
#include "convert/ConversionRules.h"

#include <cstring>

#include "convert/TConvert.h"
#include "convert/TConvertTables.h"

namespace {

// A site rule: the histology and behaviour it is for, the site range where it
// changes the result (or asks review), and its words either side of it.
struct TSiteRule {
  int number;
  int32_t histology;
  char behaviour;
  // Both ends are inclusive and leave out the letter: C340 to C349 is 340 to 349.
  int32_t first_site, last_site;  // the range of the site numbers it names
  const char* inside;             // its condition, as the rule states it
  const char* outside;
  // What it does inside and outside the range; null where it does nothing.
  const char* text_inside;
  const char* text_outside;
  bool review_inside, review_outside;
};

// The six site rules of TConvert::ConvertSite, in its order.
const TSiteRule kSiteRules[] = {
    {1, 8240, '1', 181, 181, "C181", "not C181",
     "site rule 1: 8240/1 in the appendix (C181) stays 8240 and needs review",
     "site rule 1: 8240/1 outside the appendix (not C181) becomes 8241", true, false},
    {2, 8245, '1', 181, 181, "C181", "not C181",
     "site rule 2: 8245/1 in the appendix (C181) becomes 8240/1 and needs review",
     "site rule 2: 8245/1 outside the appendix (not C181) becomes 8240/3 and needs review", true,
     true},
    {3, 8249, '3', 181, 181, "C181", "not C181",
     "site rule 3: 8249/3 in the appendix (C181) gets behaviour 1", nullptr, false, false},
    {4, 9133, '3', 340, 349, "C340\u2013C349", "not C340\u2013C349",
     "site rule 4: 9133/3 of the lung (C340\u2013C349) becomes 9134/1 and needs review", nullptr,
     true, false},
    {5, 9160, '0', 440, 449, "C440\u2013C449", "not C440\u2013C449",
     "site rule 5: 9160/0 of the skin (C440\u2013C449) becomes 8724 and needs review",
     "site rule 5: 9160/0 outside the skin (not C440\u2013C449) needs review", true, true},
    {6, 9590, '3', 710, 719, "C710\u2013C719", "not C710\u2013C719",
     "site rule 6: 9590/3 of the brain (C710\u2013C719) becomes 9594 and needs review", nullptr,
     true, false},
};

// Checks nothing: the callers pass digits only, either codes Convert has accepted or the start of
// a table row, which needs no terminator after the digits.
int32_t Digits(const char* text, int n) {
  int32_t value = 0;
  for (int i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

std::string Code(int32_t histology, char behaviour) {
  return std::to_string(histology) + "/" + behaviour;
}

}  // namespace

TConversionExplanation ExplainConversion(const char* site, const char* histology,
                                         const char* behaviour) {
  TConversionExplanation explanation;
  // Convert throws unless these hold exactly 4, 1 and 4 characters on entry, so they must start
  // filled.
  char histology_out[5] = "9999";
  char behaviour_out[2] = "9";
  char flags[5] = "0000";
  TConvert::Convert(site, histology, behaviour, histology_out, behaviour_out, flags);
  // Invalid codes and codes without equivalent: no rule acts.
  if (std::strcmp(histology_out, "9999") == 0) return explanation;

  // From here the texts are known to be non-null and well formed, since Convert flags a null text
  // as invalid and leaves "9999".
  const int32_t h = Digits(histology, 4);
  const char b = behaviour[0];
  const int32_t s = Digits(site + 1, 3);
  const char* entry = HistologyCrosswalkEntry(h);
  auto add = [&](TAppliedRule::Kind kind, int site_rule, bool review, std::string text) {
    explanation.rules.push_back(TAppliedRule{kind, site_rule, review, std::move(text)});
  };

  // "A" covers every behaviour, while a digit covers one. As b is one of "012369" here, a column
  // holding "X" cannot match it.
  if (entry[4] == 'A') {
    add(TAppliedRule::kCrosswalkAlwaysReview, 0, true,
        "the crosswalk always asks review for histology " + std::to_string(h));
  } else if (entry[4] == b) {
    add(TAppliedRule::kCrosswalkBehaviourReview, 0, true,
        "the crosswalk asks review for histology " + std::to_string(h) + " with behaviour " + b);
  }
  if (h == 8402 && b == '3') {
    add(TAppliedRule::kFixedReview, 0, true, "8402 with behaviour 3 always needs review");
  }
  if (entry[5] == b) {
    for (const auto& row : kBehaviourSubstitutions) {
      // A row is histology, behaviour, new histology and new behaviour without separators:
      // "8150181500" reads as 8150/1 becomes 8150/0.
      if (Digits(row, 4) == h && row[4] == b) {
        add(TAppliedRule::kBehaviourSubstitution, 0, false,
            "behaviour substitution: " + Code(h, b) + " becomes " + std::string(row + 5, 4) + "/" +
                row[9]);
      }
    }
  }
  if (entry[6] == b) {
    for (const TSiteRule& rule : kSiteRules) {
      if (rule.histology != h || rule.behaviour != b) continue;
      const bool inside = s >= rule.first_site && s <= rule.last_site;
      // Set even where the rule does nothing on that side: 9133/3 at C345 gives "C340–C349" and
      // rule 4, at C500 "not C340–C349" and no rule.
      explanation.site_condition = inside ? rule.inside : rule.outside;
      const char* text = inside ? rule.text_inside : rule.text_outside;
      if (text != nullptr) {
        add(TAppliedRule::kSiteRule, rule.number, inside ? rule.review_inside : rule.review_outside,
            text);
      }
    }
  }
  return explanation;
}
