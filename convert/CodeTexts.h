// How a tumour's codes given as texts (a CSV field, a NAACCR XML Item, the
// arguments of the `code` command, the strings a binding is handed) become
// the codes the conversion looks up. Every reader of code texts goes through
// here, so that all of them read the same text as the same code.
// Fixed-length columns are bytes at their places and are read as they stand
// (TConvertLookup::Find), blanks included.
//
// - Blanks (spaces and tabs) around a code are not part of it: " C181 " is
//   C181. Other white space (a line end) is part of the text, which is then
//   no code.
// - "C18.1" stands for "C181": the dot some registries write after the
//   site's third character (not in NAACCR XML, whose primarySite is four
//   characters by definition).
// - A site or histology of another length than 4 characters, or a behaviour
//   of another length than 1, is invalid: never cut or padded into a valid
//   code. ("12" is no behaviour code, though TConvert alone reads only its
//   first character.)
// - Where there is no behaviour text at all, the histology text may hold
//   both, "8240/1".
#ifndef CONVERT_CODETEXTS_H_
#define CONVERT_CODETEXTS_H_

#include <cstring>
#include <string_view>

#include "convert/TConvertLookup.h"

// The three code texts of a tumour as read: blanks around each dropped,
// otherwise as given ("C18.1" keeps its dot; the bytes are CodeBytes()).
// The views point into the texts given.
struct TCodeTexts {
  std::string_view site;
  std::string_view histology;
  std::string_view behaviour;
};

// `text` without the spaces and tabs at its start and end.
inline std::string_view TrimBlanks(std::string_view text) {
  // Most texts have no blanks around them: two looks.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (text.empty() || (!blank(text.front()) && !blank(text.back()))) return text;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A site, a histology and a behaviour text.
inline TCodeTexts ReadCodeTexts(std::string_view site, std::string_view histology,
                                std::string_view behaviour) {
  return TCodeTexts{TrimBlanks(site), TrimBlanks(histology), TrimBlanks(behaviour)};
}
// A site text and a histology text that may hold the behaviour after a slash
// ("8240/1", blanks allowed around either part); without a slash the
// behaviour is empty (invalid).
TCodeTexts ReadCodeTexts(std::string_view site, std::string_view histology_and_behaviour);

// The 4 + 4 + 1 bytes TConvertLookup::Find takes for `codes`: the site
// "C18.1" as "C181" (unless `dotted_site` is false: a format whose site is
// four characters by definition, as NAACCR XML's, reads it as invalid); a
// code of the wrong length as NUL bytes, which Find (and TConvert, through
// CodeStrings) flag as invalid, as they flag the empty text. (Inline, as the
// two above: a run reads every record's codes.)
inline TCodeBytes CodeBytes(const TCodeTexts& codes, bool dotted_site = true) {
  TCodeBytes bytes{};
  const std::string_view site = codes.site;
  if (dotted_site && site.size() == 5 && site[3] == '.') {
    std::memcpy(bytes.site, site.data(), 3);
    bytes.site[3] = site[4];
  } else if (site.size() == 4) {
    std::memcpy(bytes.site, site.data(), 4);
  }
  if (codes.histology.size() == 4) std::memcpy(bytes.histology, codes.histology.data(), 4);
  if (codes.behaviour.size() == 1) bytes.behaviour = codes.behaviour[0];
  return bytes;
}

// lookup.Find() of CodeBytes(codes, dotted_site), the codes kept in
// registers on the way: what a reader of code texts calls for each record.
inline const TConversionResult& FindCodes(const TConvertLookup& lookup, const TCodeTexts& codes,
                                          bool dotted_site = true) {
  const std::string_view site = codes.site;
  uint32_t site_word = 0;
  if (dotted_site && site.size() == 5 && site[3] == '.') {
    site_word = (TConvertLookup::Word(site.data()) & 0x00FFFFFFu) |
                uint32_t{static_cast<unsigned char>(site[4])} << 24;
  } else if (site.size() == 4) {
    site_word = TConvertLookup::Word(site.data());
  }
  const uint32_t histology_word =
      codes.histology.size() == 4 ? TConvertLookup::Word(codes.histology.data()) : 0;
  const char behaviour = codes.behaviour.size() == 1 ? codes.behaviour[0] : '\0';
  return lookup.FindWords(site_word, histology_word, behaviour);
}

// The same codes as the NUL-terminated texts TConvert::Convert takes (each
// ends at its first NUL byte), so that a caller of TConvert gets what
// TConvertLookup::Find gives for CodeBytes().
struct TCodeStrings {
  char site[5];
  char histology[5];
  char behaviour[2];
};
TCodeStrings CodeStrings(const TCodeBytes& bytes);

#endif  // CONVERT_CODETEXTS_H_
