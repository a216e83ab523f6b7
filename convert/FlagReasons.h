// The conversion in words, for people: the review list's reason column and
// the command line's "code --explain".
#ifndef CONVERT_FLAGREASONS_H_
#define CONVERT_FLAGREASONS_H_

#include <string>
#include <vector>

struct TCodeBytes;

// The reasons behind a conversion's result, for the texts `site`,
// `histology` and `behaviour` the conversion saw and the `flags` (four
// '0'/'1' characters) it gave: first every rule that acted on the triple
// (ConversionRules.h), in the order the conversion applies them, whether or
// not it asks review; then one sentence per invalid flag, in flag order,
// naming the code it is about. For the histology flag it tells a code that
// is not an ICD-O-3 histology code from one that has no ICD-O-2 equivalent.
// Empty when no rule acted and no flag is set. `looked_up`, when given, are
// the codes the conversion looked up where the format read them into that
// form (TFlaggedRecord::looked_up): the rules are those of these codes, the
// sentences on invalid codes name the codes as given.
std::vector<std::string> FlagReasons(const std::string& site, const std::string& histology,
                                     const std::string& behaviour, const std::string& flags,
                                     const TCodeBytes* looked_up = nullptr);

// The names of the four flags, in flag order, as the help and the review
// list's header call them.
extern const char* const kFlagNames[4];

#endif  // CONVERT_FLAGREASONS_H_
