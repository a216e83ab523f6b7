// The rule the registry formats (NAACCR XML, NAACCR flat records, CSV) follow
// for ICD-O-2 codes a record already holds. Records diagnosed before 2001
// often carry their original ICD-O-2 codes; writing converted codes over
// them would destroy real data, so a record's ICD-O-2 fields are written only
// where they are missing or blank, unless the user asks to replace them.
// The fixed format always writes its columns: the user names them.
#ifndef BATCH_FORMATS_EXISTINGCODES_H_
#define BATCH_FORMATS_EXISTINGCODES_H_

#include <string_view>

struct TConversionResult;

// The review list's reason for a record whose existing codes were kept and
// differ from the conversion's.
constexpr char kExistingCodesKept[] = "existing ICD-O-2 codes kept";

// What to do with one record's ICD-O-2 fields.
struct TIcd2Decision {
  bool write;  // write the conversion's histology and behaviour
  bool note;   // kept, and not what the conversion gives: list the record
};

// `histology` and `behaviour` are the record's ICD-O-2 fields as they stand
// (empty when missing). Both blank (empty or spaces only), or `replace`:
// write. Otherwise both are kept as they are, even where one is blank, and
// `note` tells whether they differ from the conversion's codes (blanks
// around a code do not count).
TIcd2Decision DecideIcd2(std::string_view histology, std::string_view behaviour,
                         const TConversionResult& result, bool replace);

#endif  // BATCH_FORMATS_EXISTINGCODES_H_
