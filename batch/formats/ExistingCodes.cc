#include "batch/formats/ExistingCodes.h"

#include "convert/TConvertLookup.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

TIcd2Decision DecideIcd2(std::string_view histology, std::string_view behaviour,
                         const TConversionResult& result, bool replace) {
  const std::string_view h = Trimmed(histology);
  const std::string_view b = Trimmed(behaviour);
  if (replace || (h.empty() && b.empty())) return {true, false};
  const bool same =
      h == std::string_view(result.histology, 4) && b == std::string_view(&result.behaviour, 1);
  return {false, !same};
}
