// The conversion's rules in words, held against TConvert and its tables.
#include "convert/ConversionRules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "convert/TConvert.h"
#include "convert/TConvertTables.h"

namespace {

// Checks that the explanation of a conversion names the rules that really acted. The first test
// compares rule texts and site conditions with a table of chosen codes. The second runs TConvert
// and ExplainConversion side by side over the whole crosswalk range and holds the two against each
// other and against the crosswalk entry. It also gathers which site rules and substitutions turned
// up, so that the sweep cannot pass without reaching them. The function here reduces an
// explanation to its texts, in order, for the table comparison.
std::vector<std::string> Texts(const TConversionExplanation& e) {
  std::vector<std::string> texts;
  for (const TAppliedRule& rule : e.rules) texts.push_back(rule.text);
  return texts;
}

TEST(ConversionRulesTest, NamesEachRuleThatActed) {
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  const struct {
    const char *site, *histology, *behaviour;
    // Order counts: what the crosswalk asks comes first, then a substitution or a site rule. For
    // 8402/3 the review text precedes the change to 8400/3.
    std::vector<std::string> rules;
    // Tells on which side of a site rule the site fell, even when no rule acted: 8249/3 at C180
    // has no rules but still gives "not C181". It is empty where the site makes no difference, as
    // for 9133/0.
    const char* site_condition;
  } cases[] = {
      {"C000", "8140", "3", {}, ""},
      {"C000", "8005", "3", {}, ""},  // the crosswalk alone changes the code
      {"D000", "8345", "3", {}, ""},  // invalid: nothing acts
      {"C000", "8006", "3", {}, ""},  // no equivalent
      {"C000", "8345", "3", {"the crosswalk always asks review for histology 8345"}, ""},
      {"C000", "8120", "1", {"the crosswalk asks review for histology 8120 with behaviour 1"}, ""},
      {"C000", "8120", "3", {}, ""},
      {"C000",
       "8402",
       "3",
       {"8402 with behaviour 3 always needs review",
        "behaviour substitution: 8402/3 becomes 8400/3"},
       ""},
      {"C000", "8402", "0", {"the crosswalk asks review for histology 8402 with behaviour 0"}, ""},
      {"C000", "8150", "1", {"behaviour substitution: 8150/1 becomes 8150/0"}, ""},
      {"C181",
       "8240",
       "1",
       {"site rule 1: 8240/1 in the appendix (C181) stays 8240 and needs review"},
       "C181"},
      {"C180",
       "8240",
       "1",
       {"site rule 1: 8240/1 outside the appendix (not C181) becomes 8241"},
       "not C181"},
      {"c181",
       "8245",
       "1",
       {"the crosswalk asks review for histology 8245 with behaviour 1",
        "site rule 2: 8245/1 in the appendix (C181) becomes 8240/1 and needs review"},
       "C181"},
      {"C181",
       "8249",
       "3",
       {"site rule 3: 8249/3 in the appendix (C181) gets behaviour 1"},
       "C181"},
      {"C180", "8249", "3", {}, "not C181"},
      {"C340",
       "9133",
       "3",
       {"site rule 4: 9133/3 of the lung (C340\u2013C349) becomes 9134/1 and needs review"},
       "C340\u2013C349"},
      {"C350", "9133", "3", {}, "not C340\u2013C349"},
      {"C340", "9133", "0", {"the crosswalk asks review for histology 9133 with behaviour 0"}, ""},
      {"C445",
       "9160",
       "0",
       {"the crosswalk always asks review for histology 9160",
        "site rule 5: 9160/0 of the skin (C440\u2013C449) becomes 8724 and needs review"},
       "C440\u2013C449"},
      {"C450",
       "9160",
       "0",
       {"the crosswalk always asks review for histology 9160",
        "site rule 5: 9160/0 outside the skin (not C440\u2013C449) needs review"},
       "not C440\u2013C449"},
      {"C710",
       "9590",
       "3",
       {"the crosswalk always asks review for histology 9590",
        "site rule 6: 9590/3 of the brain (C710\u2013C719) becomes 9594 and needs review"},
       "C710\u2013C719"},
      {"C720",
       "9590",
       "3",
       {"the crosswalk always asks review for histology 9590"},
       "not C710\u2013C719"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " " + c.histology + "/" + c.behaviour);
    const TConversionExplanation e = ExplainConversion(c.site, c.histology, c.behaviour);
    EXPECT_EQ(Texts(e), c.rules);
    EXPECT_EQ(e.site_condition, c.site_condition);
  }
}

// Every valid triple, at every site where a site rule can turn: the hand
// review flag is set exactly when a rule that asks review acted, and every
// change from what the crosswalk alone gives is told by a substitution or a
// site rule, so no entry, row or rule can act without its words.
TEST(ConversionRulesTest, WordsCoverEveryRuleThatCanAct) {
  // Both ends of each site range with the neighbours just outside: C339 and C350 around C340 to
  // C349, for example, and C180 and C182 around the single code C181. A new site rule needs its
  // own edges here.
  const char* const sites[] = {"C000", "C180", "C181", "C182", "C339", "C340",
                               "C349", "C350", "C439", "C440", "C449", "C450",
                               "C709", "C710", "C719", "C720", "C809"};
  std::set<int> site_rules_seen;
  std::set<std::string> substitutions_seen;
  for (int32_t h = kCrosswalkFirstCode; h <= kCrosswalkLastCode; ++h) {
    const std::string histology = std::to_string(h);
    const char* entry = HistologyCrosswalkEntry(h);
    for (const char b : std::string("012369")) {
      const std::string behaviour(1, b);
      for (const char* site : sites) {
        // Set afresh for each triple, so nothing carries over from the one before. Each array has
        // room for the terminator that the string conversions below rely on.
        char out_h[5] = "9999", out_b[2] = "9", flags[5] = "0000";
        TConvert::Convert(site, histology.c_str(), behaviour.c_str(), out_h, out_b, flags);
        const TConversionExplanation e =
            ExplainConversion(site, histology.c_str(), behaviour.c_str());
        SCOPED_TRACE(std::string(site) + " " + histology + "/" + behaviour);
        bool asks_review = false, changes = false;
        for (const TAppliedRule& rule : e.rules) {
          asks_review = asks_review || rule.asks_review;
          if (rule.kind == TAppliedRule::kBehaviourSubstitution) {
            changes = true;
            // The key leaves the site out, so a substitution met at all the sites counts once;
            // 8402 with behaviour 3 gives "84023".
            substitutions_seen.insert(histology + behaviour);
          }
          if (rule.kind == TAppliedRule::kSiteRule) {
            changes = true;
            site_rules_seen.insert(rule.site_rule);
          }
        }
        // Works both ways: a flag that no rule explains fails, and so does a rule that asks review
        // without the flag.
        ASSERT_EQ(flags[0] == '1', asks_review);
        // No ICD-O-2 equivalent, as for 8006. No rule may be told then, and with the check above
        // this also means no review flag. The entry is read only past this point.
        if (std::string(out_h) == "9999") {
          ASSERT_TRUE(e.rules.empty());
          continue;
        }
        // The reverse is not demanded, since a site rule can act and change nothing: 8240/1 at
        // C181 stays 8240/1 and only asks review.
        if (std::string(out_h) != std::string(entry, 4) || out_b[0] != b) ASSERT_TRUE(changes);
        // The entry's character at index 6 is the behaviour for which the site matters. A
        // condition must be given for exactly that behaviour, whichever side of the rule the site
        // is on.
        ASSERT_EQ(!e.site_condition.empty(), entry[6] == b);
      }
    }
  }
  // Guards the sweep itself: without C181 among the sites, for instance, rule 3 would never act
  // and the set would fall short.
  EXPECT_EQ(site_rules_seen, (std::set<int>{1, 2, 3, 4, 5, 6}));
  // Every substitution row must have been met, each under its own histology and behaviour.
  EXPECT_EQ(substitutions_seen.size(), static_cast<size_t>(kBehaviourSubstitutionRows));
}

}  // namespace
