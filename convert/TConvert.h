// TConvert: converts one tumour code triple (ICD-O-3 site, histology and
// behaviour) to an ICD-O-2 histology, an ICD-O-2 behaviour and four
// conversion flags.
//
// The class holds no state: every operation is a static function that reads
// its arguments and two constant tables (the histology crosswalk and the
// behaviour substitutions, see TConvertTables.h) and writes only into the
// buffers it is given. All operations are therefore reentrant and may be
// called from any thread.
//
// Texts are single-byte and NUL-terminated. Inputs are borrowed and only
// read; a null input text is read as the empty text (an invalid code). Output
// buffers are borrowed and overwritten in place; they must hold exactly 4
// (histology), 1 (behaviour) and 4 (flags) characters plus the terminator on
// entry to Convert, and keep those lengths on exit.
//
// Conversion flags, one "0"/"1" character each:
//   [0] hand review: valid conversion that a person should check
//   [1] site is not a valid ICD-O-3 topography code (C000..C809, "c" allowed)
//   [2] histology is not 8000..9999, or has no ICD-O-2 equivalent
//   [3] behaviour is not one of "012369"
// When any of [1]..[3] is set, the histology and behaviour outputs hold "9999"
// and "9" and [0] is "0".
//
// Invalid codes are never errors; they are reported through the flags. Only
// wrong output buffer lengths raise an ICDException (module "TConvert",
// level 0). Every operation except CheckDigits adds its own call-path entry
// ("Convert()", "CheckInvalid()", ... of "TConvert") to an ICDException that
// passes through it; other exceptions pass untouched.
#ifndef CONVERT_TCONVERT_H_
#define CONVERT_TCONVERT_H_

#include <cstdint>

class TConvert final {
 public:
  TConvert() = delete;

  // Converts the triple. Resets the outputs to "9999", "9" and "0000" (each
  // checked and reset in that order), runs CheckInvalid and, for a valid
  // triple only, ConvertMorph.
  // Returns 1 when any invalid flag ([1]..[3]) is set, else 2 when the
  // hand-review flag is set, else 0.
  // Throws ICDException (call path "Convert() of TConvert") with
  //   "ICD-O-2 Histology string is not length 4",
  //   "ICD-O-2 Behavior string is not length 1" or
  //   "Flags string is not length 4"
  // when an output buffer is null or does not hold exactly that many
  // characters; the outputs checked before the failing one are already reset.
  static int32_t Convert(const char* site, const char* histology, const char* behaviour,
                         char* histology_out, char* behaviour_out, char* flags);

  // Sets flags [1], [2] and [3] for an invalid site, histology and behaviour
  // (each check runs regardless of the others; it only ever writes "1").
  // Returns 1 when any of flags [1]..[3] is "1" afterwards, else 0.
  // REQUIRES: `flags` holds at least 4 characters.
  static int32_t CheckInvalid(const char* site, const char* histology, const char* behaviour,
                              char* flags);

  // The conversion proper of a valid triple: looks `histology_number` up in
  // the crosswalk, writes the ICD-O-2 histology and carries the behaviour
  // over, then applies the review column, the behaviour substitutions and the
  // site rules the entry names. A code without ICD-O-2 equivalent (also any
  // number outside 8000..9999) sets flag [2] and leaves the outputs alone.
  // REQUIRES: output buffers of at least 5, 2 and 4 bytes.
  static void ConvertMorph(const char* site, int32_t histology_number, const char* behaviour,
                           char* histology_out, char* behaviour_out, char* flags);

  // Looks the pair (histology_number, first character of `behaviour`) up in
  // the behaviour substitution table. On a hit overwrites both outputs with
  // the row's ICD-O-2 histology and behaviour and returns 0; otherwise leaves
  // them alone and returns 1.
  // REQUIRES: output buffers of at least 5 and 2 bytes.
  static int32_t ConvertMorphSpec(int32_t histology_number, const char* behaviour,
                                  char* histology_out, char* behaviour_out);

  // Applies the six site-dependent rules for histology 8240, 8245, 8249,
  // 9133, 9160 and 9590; changes nothing when no rule applies. A site that is
  // not "C"/"c" and three digits matches no site range.
  // REQUIRES: output buffers of at least 5, 2 and 4 bytes.
  static void ConvertSite(const char* site, int32_t histology_number, const char* behaviour,
                          char* histology_out, char* behaviour_out, char* flags);

  // Returns 0 when `text` is exactly `n` decimal digits, else 1 (also for a
  // null text). Never reads past the text's terminator.
  static int32_t CheckDigits(const char* text, int32_t n);
};

#endif  // CONVERT_TCONVERT_H_
