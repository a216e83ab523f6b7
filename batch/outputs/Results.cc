/*
 * Lays out the results report as fixed-width text, one table entry for each line after the title.
 */
#include "batch/outputs/Results.h"

#include <cinttypes>
#include <cstdio>

std::string FormatReport(const TConversionCounts& counts) {
  struct Line {
    const char* label;
    int64_t count;
  };
  const Line lines[] = {
      {"Records read from input file:", counts.records_read},
      {"Records written to converted file:", counts.records_written},
      {"Records not converted:", counts.not_converted},
      {nullptr, 0},
      {"Hand review:", counts.hand_review},
      {"ICD-O-3 Site code Out of Range:", counts.invalid_site},
      {"Invalid ICD-O-3 Histology codes:", counts.invalid_histology},
      {"Invalid ICD-O-3 Behavior codes:", counts.invalid_behaviour},
  };
  std::string text = "             Conversion Program Results\r\n";
  for (const Line& line : lines) {
    // The entry with a null label is the empty line: it gets only the line end.
    if (line.label != nullptr) {
      // A usual line takes 39 + 10 = 49 characters; a 20-character count makes it 59, which still
      // fits.
      char buffer[96];
      std::snprintf(buffer, sizeof buffer, "%-39s%10" PRId64, line.label, line.count);
      text += buffer;
    }
    text += "\r\n";
  }
  return text;
}

