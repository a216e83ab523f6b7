// The two constant tables of the code conversion engine: the histology
// crosswalk (one entry per ICD-O-3 histology code 8000..9999) and the
// behaviour substitution table. Both are fixed at build time, never written,
// and may be read from any thread.
#ifndef CONVERT_TCONVERTTABLES_H_
#define CONVERT_TCONVERTTABLES_H_

#include <cstddef>
#include <cstdint>

// Histology crosswalk: entry h - kCrosswalkFirstCode of kHistologyCrosswalk
// belongs to ICD-O-3 histology h. Each entry is seven characters plus a
// terminator: ICD-O-2 histology (4 digits), review column ("A", a behaviour
// digit or "X"), substitution column (digit or "X"), site column (digit or
// "X"). kCrosswalkNoEquivalent marks a code without ICD-O-2 equivalent.
constexpr int32_t kCrosswalkFirstCode = 8000;
constexpr int32_t kCrosswalkLastCode = 9999;
constexpr int32_t kCrosswalkEntries = kCrosswalkLastCode - kCrosswalkFirstCode + 1;
constexpr size_t kCrosswalkEntryLength = 7;
constexpr char kCrosswalkNoEquivalent[] = "9999XXX";

extern const char kHistologyCrosswalk[kCrosswalkEntries][kCrosswalkEntryLength + 1];

// The entry of ICD-O-3 histology `histology`; kCrosswalkNoEquivalent for any
// number outside 8000..9999. The result points into static storage.
inline const char* HistologyCrosswalkEntry(int32_t histology) {
  if (histology < kCrosswalkFirstCode || histology > kCrosswalkLastCode) {
    return kCrosswalkNoEquivalent;
  }
  return kHistologyCrosswalk[histology - kCrosswalkFirstCode];
}

// Behaviour substitution table: rows of ten characters plus a terminator,
// ICD-O-3 histology (4 digits), ICD-O-3 behaviour (1), ICD-O-2 histology (4),
// ICD-O-2 behaviour (1); ascending by ICD-O-3 histology, no pair twice.
constexpr int kBehaviourSubstitutionRows = 47;
constexpr size_t kBehaviourSubstitutionRowLength = 10;

extern const char kBehaviourSubstitutions[kBehaviourSubstitutionRows]
                                         [kBehaviourSubstitutionRowLength + 1];

#endif  // CONVERT_TCONVERTTABLES_H_
