/*
 * Splits a joined histology and behaviour text at its first slash, and turns the bytes of
 * looked-up codes into the NUL-terminated texts TConvert takes.
 */
#include "convert/CodeTexts.h"

#include <cstring>

TCodeTexts ReadCodeTexts(std::string_view site, std::string_view histology_and_behaviour) {
  const std::string_view both = TrimBlanks(histology_and_behaviour);
  const size_t slash = both.find('/');
  if (slash == std::string_view::npos) return TCodeTexts{TrimBlanks(site), both, {}};
  // Only the first slash divides: "8240/1/3" gives the behaviour "1/3", which CodeBytes turns into
  // NUL for its length.
  return TCodeTexts{TrimBlanks(site), TrimBlanks(both.substr(0, slash)),
                    TrimBlanks(both.substr(slash + 1))};
}

TCodeStrings CodeStrings(const TCodeBytes& bytes) {
  TCodeStrings strings;
  std::memcpy(strings.site, bytes.site, 4);
  strings.site[4] = '\0';
  std::memcpy(strings.histology, bytes.histology, 4);
  strings.histology[4] = '\0';
  strings.behaviour[0] = bytes.behaviour;
  strings.behaviour[1] = '\0';
  return strings;
}
