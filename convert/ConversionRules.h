// The conversion's rules in words: which of them acted on a code triple, as a
// registrar would say it. The review list's reasons, `icdo3to2 code
// --explain` and the summary of a run all take their words from here, so
// they cannot tell different stories.
//
// The rules are those of TConvert (TConvert.h) and its tables
// (TConvertTables.h): the crosswalk's review column ("A": always; a digit:
// for that behaviour), the fixed review of 8402 with behaviour 3, the
// behaviour substitutions, and the six site rules. The words are worked out
// on demand, never during a run's conversion of records that are not listed.
//
// Stateless; safe from any thread.
#ifndef CONVERT_CONVERSIONRULES_H_
#define CONVERT_CONVERSIONRULES_H_

#include <string>
#include <vector>

// One rule that acted on a triple.
struct TAppliedRule {
  enum Kind {
    kCrosswalkAlwaysReview,     // the crosswalk asks review for the histology
    kCrosswalkBehaviourReview,  // ... for the histology with this behaviour
    kFixedReview,               // 8402 with behaviour 3
    kBehaviourSubstitution,     // a row of the substitution table
    kSiteRule,                  // one of the six site rules
  };
  Kind kind;
  int site_rule;     // 1 to 6 for kSiteRule, else 0
  bool asks_review;  // the rule set the hand-review flag
  std::string text;  // the rule in words, such as "behaviour substitution: 8150/1 becomes 8150/0"
};

// What acted on one triple.
struct TConversionExplanation {
  // The rules that acted, in the order the conversion applies them. Empty
  // for an invalid triple and for one the crosswalk maps alone.
  std::vector<TAppliedRule> rules;
  // Where a site rule decided the result, the site condition that held, as
  // the rule states it: "C181", "not C181", "C340–C349", "not C340–C349",
  // ...; empty otherwise.
  std::string site_condition;
};

// Explains what TConvert::Convert does with the triple (texts as Convert
// takes them; null reads as empty).
TConversionExplanation ExplainConversion(const char* site, const char* histology,
                                         const char* behaviour);

#endif  // CONVERT_CONVERSIONRULES_H_
