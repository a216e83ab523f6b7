// Codes given as texts: blanks around dropped, "C18.1" as C181, a code of
// the wrong length invalid, "8240/1" split where there is no behaviour; the
// bytes looked up and the texts handed to TConvert give the same result.
#include "convert/CodeTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/TConvert.h"
#include "convert/TConvertLookup.h"

namespace {

// What TConvert gives for the texts as a person means them: blanks around
// dropped, "C18.1" as "C181", a behaviour of more than one character none.
std::string Meant(std::string site, std::string histology, std::string behaviour) {
  auto trim = [](std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    text = first == std::string::npos
               ? ""
               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
  };
  trim(site);
  trim(histology);
  trim(behaviour);
  if (site.size() == 5 && site[3] == '.') site.erase(3, 1);
  if (behaviour.size() != 1) behaviour.clear();
  char h[5] = "9999", b[2] = "9", flags[5] = "0000";
  TConvert::Convert(site.c_str(), histology.c_str(), behaviour.c_str(), h, b, flags);
  return std::string(h) + b + flags;
}

std::string Found(const TCodeBytes& bytes) {
  const TConversionResult& r =
      TConvertLookup::Get().Find(bytes.site, bytes.histology, bytes.behaviour);
  return std::string(r.histology, 4) + r.behaviour + std::string(r.flags, 4);
}

std::string Converted(const TCodeBytes& bytes) {
  const TCodeStrings s = CodeStrings(bytes);
  char h[5] = "9999", b[2] = "9", flags[5] = "0000";
  TConvert::Convert(s.site, s.histology, s.behaviour, h, b, flags);
  return std::string(h) + b + flags;
}

// A site or histology that is not 4 characters once its blanks are dropped
// is invalid, never cut or padded into a valid one; the lookup and TConvert
// agree on every text.
TEST(CodeTextsTest, CodesOfAnyLengthAndBlanksAgreeWithTConvert) {
  const char* const sites[] = {"",       "C",     "C1",    "C18",      "C181",    "C18.1", "C1811",
                               "C18.11", "C18 ",  " C181", "\tC181\t", "c181",    "C809",  "C810",
                               "C18.",   "C.181", "D181",  "C 181",    " C18.1 ", "C181\n"};
  const char* const histologies[] = {"",      "8",     "82",   "824",  "8240",  "82401",
                                     "8240 ", " 8240", "8006", "800A", "82 40", "\t8240"};
  for (const char* site : sites) {
    for (const char* histology : histologies) {
      for (const char* behaviour : {"", "1", "3", "4", " 3", "3\t", "12", "3 3"}) {
        SCOPED_TRACE(std::string(site) + "|" + histology + "|" + behaviour);
        const TCodeTexts texts = ReadCodeTexts(site, histology, behaviour);
        const TCodeBytes bytes = CodeBytes(texts);
        const std::string meant = Meant(site, histology, behaviour);
        EXPECT_EQ(Found(bytes), meant);
        EXPECT_EQ(Converted(bytes), meant);
        // The readers' shortcut finds the very same result, dotted sites
        // allowed or not.
        const TConvertLookup& lookup = TConvertLookup::Get();
        EXPECT_EQ(&FindCodes(lookup, texts),
                  &lookup.Find(bytes.site, bytes.histology, bytes.behaviour));
        const TCodeBytes undotted = CodeBytes(texts, false);
        EXPECT_EQ(&FindCodes(lookup, texts, false),
                  &lookup.Find(undotted.site, undotted.histology, undotted.behaviour));
      }
    }
  }
  EXPECT_EQ(Found(CodeBytes(ReadCodeTexts(" C18.1 ", "\t8240 ", " 1"))), "824011000");
  EXPECT_EQ(Found(CodeBytes(ReadCodeTexts("C181", "8240", "12"))), "999990001")
      << "a behaviour of two characters is none, never its first digit";
}

TEST(CodeTextsTest, AHistologyTextMayHoldTheBehaviour) {
  const struct {
    const char* histology;
    const char* want_histology;
    const char* want_behaviour;
  } cases[] = {
      {"8240/1", "8240", "1"},
      {" 8240 / 1 ", "8240", "1"},
      {"8240", "8240", ""},
      {"8240/", "8240", ""},
      {"/1", "", "1"},
      {"8240/1/2", "8240", "1/2"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.histology);
    const TCodeTexts texts = ReadCodeTexts(" C181", c.histology);
    EXPECT_EQ(texts.site, "C181");
    EXPECT_EQ(texts.histology, c.want_histology);
    EXPECT_EQ(texts.behaviour, c.want_behaviour);
  }
  EXPECT_EQ(Found(CodeBytes(ReadCodeTexts("C18.1", "8240/1"))), "824011000");
}

TEST(CodeTextsTest, TrimBlanksDropsSpacesAndTabsOnly) {
  EXPECT_EQ(TrimBlanks(" \t C181 \t"), "C181");
  EXPECT_EQ(TrimBlanks("\nC181\r"), "\nC181\r");
  EXPECT_EQ(TrimBlanks("C1 81"), "C1 81");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks("C181\t"), "C181");
  EXPECT_EQ(TrimBlanks(" C181"), "C181");
  EXPECT_EQ(TrimBlanks("C"), "C");
  EXPECT_EQ(TrimBlanks(""), "");
}

}  // namespace
