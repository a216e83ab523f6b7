// The rule the registry formats (NAACCR XML, NAACCR flat records, CSV) follow
// for a record's ICD-O-2 fields. Records diagnosed before 2001 often carry
// their original ICD-O-2 codes; writing converted codes over them would
// destroy real data, so a record's ICD-O-2 fields are written only where
// they are missing or blank, unless the user asks to replace them. A record
// that is not converted gets no codes at all: "9999" and "9" are no ICD-O-2
// codes (NAACCR allows histologies 8000 to 9989), and a tumour without a
// valid ICD-O-3 code has none to give.
// The fixed format always writes its columns, 9999/9 included: the user
// names them.
#ifndef BATCH_FORMATS_EXISTINGCODES_H_
#define BATCH_FORMATS_EXISTINGCODES_H_

#include <string_view>

struct TConversionResult;

// The review list's reasons for a record whose existing codes were kept:
// codes that differ from the conversion's, and a pair of which only one
// half holds something.
inline constexpr char kExistingCodesKept[] = "existing ICD-O-2 codes kept";
inline constexpr char kIncompleteExistingCodes[] = "incomplete existing ICD-O-2 codes";

// What to do with one record's ICD-O-2 fields.
struct TIcd2Decision {
  bool write;          // write the conversion's histology and behaviour
  const char* reason;  // the fields are kept, and the review list says why; or null
};

// `histology` and `behaviour` are the record's ICD-O-2 fields as they stand
// (empty when missing); blanks (spaces, tabs) around them do not count.
// - A record not converted (`result`'s histology "9999"): nothing is
//   written, with `replace` too.
// - Otherwise both blank, or `replace`: write.
// - Otherwise both are kept as they are: one of them blank, with the reason
//   kIncompleteExistingCodes; both filled, with kExistingCodesKept when they
//   differ from the conversion's codes.
// Codes kept on a record not converted are listed as kept, whatever
// `replace` says: the review list shows them beside the record's flags.
TIcd2Decision DecideIcd2(std::string_view histology, std::string_view behaviour,
                         const TConversionResult& result, bool replace);

#endif  // BATCH_FORMATS_EXISTINGCODES_H_
