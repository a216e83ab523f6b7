// ZdConvertValue: the library's strict conversions of text to numbers and
// booleans, used by records to turn a field's text into its binary form.
//
// Rules (each failure throws ZdMalformedDataException carrying `type` and the
// offending text, module "ZdConvertValue()" for numbers and "ZdConvertValue"
// for booleans):
//   double          the whole text must be consumed by strtod; with leading
//                   blanks not allowed, a first blank or tab fails.
//                   "\"%s\" is not a valid double"
//   long / short    optional leading blanks, tabs, CR, LF (when allowed), an
//                   optional + or -, then only decimal digits.
//                   "\"%s\" is not a valid long|short",
//                   "\"%s\" does not fit in a long|short"
//   unsigned long / optional leading blanks (when allowed), an optional +,
//   unsigned short  then only decimal digits.
//                   "\"%s\" is not a valid unsigned long|unsigned short",
//                   "\"%s\" does not fit in an unsigned long|unsigned short"
//   boolean         leading blank, tab, CR, LF skipped; true when the rest is
//                   "1", "Y", "YES", "T" or "TRUE" ignoring case, else false.
//                   With leading blanks not allowed, a first blank or tab
//                   fails: "No preceding whitespace permitted in \"%s\""
// Integer texts are range-checked as doubles; trailing blanks are never
// accepted by a numeric rule; a sign alone, or no digits, gives 0.
//
// REQUIRES: text is not null. Pure functions; safe from any thread.
#ifndef ZD_DB_ZDCONVERTVALUE_H_
#define ZD_DB_ZDCONVERTVALUE_H_

#include <cstdint>

double ZdConvertDouble(const char* text, bool allow_leading_blanks, char type);
int32_t ZdConvertLong(const char* text, bool allow_leading_blanks, char type);
int16_t ZdConvertShort(const char* text, bool allow_leading_blanks, char type);
uint32_t ZdConvertUnsignedLong(const char* text, bool allow_leading_blanks, char type);
uint16_t ZdConvertUnsignedShort(const char* text, bool allow_leading_blanks, char type);
bool ZdConvertBoolean(const char* text, bool allow_leading_blanks, char type);

#endif  // ZD_DB_ZDCONVERTVALUE_H_
