#include "convert/TConvertLookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/TConvert.h"

namespace {

// Four code bytes as a record holds them (NUL bytes allowed).
std::string Code(const char* text) {
  std::string code(text, std::strlen(text));
  code.resize(4, '\0');
  return code;
}

// Compares TConvertLookup::Find with TConvert::Convert on the texts a record's
// bytes make, counting mismatches and describing the first few. Kept free of
// gtest assertions in the loop: the exhaustive cases call it millions of times.
class Comparer {
 public:
  void Compare(const std::string& site, const std::string& histology, char behaviour) {
    char site_text[5] = {};
    char histology_text[5] = {};
    std::memcpy(site_text, site.data(), 4);
    std::memcpy(histology_text, histology.data(), 4);
    const char behaviour_text[2] = {behaviour, '\0'};
    char histology_out[5] = "9999";
    char behaviour_out[2] = "9";
    char flags[5] = "0000";
    TConvert::Convert(site_text, histology_text, behaviour_text, histology_out, behaviour_out,
                      flags);
    const unsigned outcome =
        (std::strcmp(histology_out, "9999") == 0 ? TConvertLookup::kOutcomeNotConverted : 0) |
        (flags[0] == '1' ? TConvertLookup::kOutcomeReview : 0) |
        (flags[1] == '1' ? TConvertLookup::kOutcomeInvalidSite : 0) |
        (flags[2] == '1' ? TConvertLookup::kOutcomeInvalidHistology : 0) |
        (flags[3] == '1' ? TConvertLookup::kOutcomeInvalidBehaviour : 0);

    const TConversionResult& got = lookup_.Find(site.data(), histology.data(), behaviour);
    ++compared_;
    if (std::memcmp(got.histology, histology_out, 4) == 0 && got.behaviour == behaviour_out[0] &&
        std::memcmp(got.flags, flags, 4) == 0 && got.outcome == outcome) {
      return;
    }
    if (mismatches_.size() < 10) {
      mismatches_.push_back(
          testing::PrintToString(site) + " / " + testing::PrintToString(histology) + " / " +
          testing::PrintToString(behaviour) + ": Convert gives " + histology_out + " " +
          behaviour_out + " " + flags + " (outcome " + std::to_string(outcome) + "), the table " +
          std::string(got.histology, 4) + " " + got.behaviour + " " + std::string(got.flags, 4) +
          " (outcome " + std::to_string(got.outcome) + ")");
    }
    ++mismatch_count_;
  }

  void ExpectNoMismatch() const {
    EXPECT_EQ(mismatch_count_, 0u) << "of " << compared_ << " triples";
    for (const std::string& m : mismatches_) ADD_FAILURE() << m;
  }

 private:
  const TConvertLookup& lookup_ = TConvertLookup::Get();
  size_t compared_ = 0;
  size_t mismatch_count_ = 0;
  std::vector<std::string> mismatches_;
};

std::string Number(int value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04d", value);
  return text;
}

// Every valid site, a few invalid ones and lower-case letters, with every
// histology 8000-9999 and every behaviour digit.
TEST(TConvertLookupTest, EqualsConvertForEverySiteHistologyAndBehaviourDigit) {
  std::vector<std::string> sites;
  for (int s = 0; s <= 809; ++s) sites.push_back("C" + Number(s).substr(1));
  for (const char* site : {"c000", "c181", "c340", "c445", "c715", "c809", "C810", "C999", "c810",
                           "D181", "B181", "C18A", "C1 1", " 181", "CC18", "C18", "C", ""}) {
    sites.push_back(Code(site));
  }
  Comparer comparer;
  for (const std::string& site : sites) {
    for (int h = 8000; h <= 9999; ++h) {
      const std::string histology = Number(h);
      for (char b = '0'; b <= '9'; ++b) comparer.Compare(site, histology, b);
    }
  }
  comparer.ExpectNoMismatch();
}

// Every one of the 256 behaviour bytes, NUL and bytes above 127 included.
TEST(TConvertLookupTest, EqualsConvertForEveryBehaviourByte) {
  Comparer comparer;
  for (const char* site : {"C181", "C000", "C340", "C445", "C715", "c181", "D000"}) {
    for (int h = 8000; h <= 9999; ++h) {
      for (int b = 0; b < 256; ++b) comparer.Compare(Code(site), Number(h), static_cast<char>(b));
    }
  }
  comparer.ExpectNoMismatch();
}

// Every four-digit histology text, and every byte at each position of the
// site and histology of the site-rule cases and their neighbours.
TEST(TConvertLookupTest, EqualsConvertForEveryCodeByte) {
  const char* const sites[] = {"C181", "C341", "C445", "C715", "C000", "C809"};
  const char* const histologies[] = {"8240", "8245", "8249", "9133", "9160",
                                     "9590", "8000", "9999", "8150", "8402"};
  Comparer comparer;
  for (const char* site : sites) {
    for (int h = 0; h <= 9999; ++h) {
      for (char b : {'0', '1', '3', '9'}) comparer.Compare(Code(site), Number(h), b);
    }
  }
  for (const char* site : sites) {
    for (const char* histology : histologies) {
      for (char b : {'0', '1', '3'}) {
        for (int position = 0; position < 4; ++position) {
          for (int byte = 0; byte < 256; ++byte) {
            std::string changed_site = Code(site);
            changed_site[position] = static_cast<char>(byte);
            comparer.Compare(changed_site, Code(histology), b);
            std::string changed_histology = Code(histology);
            changed_histology[position] = static_cast<char>(byte);
            comparer.Compare(Code(site), changed_histology, b);
          }
        }
      }
    }
  }
  comparer.ExpectNoMismatch();
}

// Every combination of the bytes at the edges of the digits, of ASCII and of
// the letters, at all four positions at once: codes whose bytes are checked
// together must not let one bad byte hide another.
TEST(TConvertLookupTest, EqualsConvertForEveryMixOfEdgeBytes) {
  const char edges[] = {'\0',   '\x2F', '0',    '1',    '8', '9', '\x3A', '\x7F',
                        '\x80', '\xB9', '\xBA', '\xFF', 'C', 'c', 'S'};
  Comparer comparer;
  for (char a : edges) {
    for (char b : edges) {
      for (char c : edges) {
        for (char d : edges) {
          const std::string code = {a, b, c, d};
          comparer.Compare(code, "8240", '1');
          comparer.Compare("C181", code, '1');
        }
      }
    }
  }
  comparer.ExpectNoMismatch();
}

// Each slot stands for the codes CodesOf() gives: looking them up lands in
// that slot, with its result; slots of invalid codes stand for every triple
// with the same invalid flags.
TEST(TConvertLookupTest, SlotsNameTheirCodes) {
  const TConvertLookup& lookup = TConvertLookup::Get();
  size_t site_decided = 0, pairs_decided_by_site = 0;
  for (size_t slot = 1; slot < lookup.Slots(); ++slot) {
    const TConvertLookup::TSlotCodes codes = lookup.CodesOf(slot);
    std::string site = "C000", histology = "8000";
    char behaviour = '3';
    if (codes.invalid != 0) {
      if (codes.invalid & 1) site = "D000";
      if (codes.invalid & 2) histology = "7999";
      if (codes.invalid & 4) behaviour = '4';
    } else {
      histology = std::to_string(codes.histology);
      behaviour = codes.behaviour;
      if (codes.site >= 0) {
        char text[5];
        std::snprintf(text, sizeof text, "C%03d", codes.site);
        site = text;
        ++site_decided;
      }
    }
    const TConversionResult& found = lookup.Find(site.data(), histology.data(), behaviour);
    if (codes.invalid == 0 && codes.site < 0 && lookup.CodesOf(lookup.Slot(found)).site >= 0) {
      ++pairs_decided_by_site;  // its results lie in the slots of each site
      continue;
    }
    ASSERT_EQ(lookup.Slot(found), slot) << site << " " << histology << "/" << behaviour;
    ASSERT_EQ(&lookup.ResultOf(slot), &found);
  }
  // The six histology/behaviour pairs of the site rules, at every site.
  EXPECT_EQ(pairs_decided_by_site, 6u);
  EXPECT_EQ(site_decided, 6u * 810u);
}

}  // namespace
