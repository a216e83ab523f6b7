/*
 * Blanks are trimmed first, so the tests for empty and equal fields ignore padding, and the order
 * of those tests settles which rule wins.
 */
#include "batch/formats/ExistingCodes.h"

#include "convert/CodeTexts.h"
#include "convert/TConvertLookup.h"

TIcd2Decision DecideIcd2(std::string_view histology, std::string_view behaviour,
                         const TConversionResult& result, bool replace) {
  const std::string_view h = TrimBlanks(histology);
  const std::string_view b = TrimBlanks(behaviour);
  const bool converted = (result.outcome & TConvertLookup::kOutcomeNotConverted) == 0;
  if (h.empty() && b.empty()) return {converted, nullptr};
  if (replace && converted) return {true, nullptr};
  if (h.empty() || b.empty()) return {false, kIncompleteExistingCodes};
  // The result's histology is read as exactly four characters, so it needs no terminator.
  const bool same =
      h == std::string_view(result.histology, 4) && b == std::string_view(&result.behaviour, 1);
  return {false, same ? nullptr : kExistingCodesKept};
}
