/*
 * Defines the twelve built-in field types as constants inside one function and gives access to
 * them by position or by letter. GetBuiltIn and FindBuiltIn both go through BuiltInTypes, whose
 * first call constructs the objects; later calls return the same pointer table. Callers therefore
 * share the objects and may compare their addresses.
 */
#include "zd/db/ZdFieldType.h"

#include <cfloat>

#include "zd/ZdException.h"

ZdFieldType::ZdFieldType(bool numeric, char letter, const char* name, double minimum,
                         double maximum, bool last_flag)
    : numeric_(numeric),
      letter_(letter),
      minimum_(minimum),
      maximum_(maximum),
      last_flag_(last_flag) {
  try {
    name_ = name;
  } catch (ZdException& e) {
    e.AddCallPath("ZdFieldType()", "ZdFieldType");
    throw;
  }
}

namespace {

// Built on first use, so no other static object can see them half-made.
const ZdFieldType* const* BuiltInTypes() {
  static const ZdFieldType alpha(false, kZdFieldAlpha, "Alpha", 0, 255, true);
  static const ZdFieldType binary(false, kZdFieldBinary, "Binary", 0, 255, true);
  static const ZdFieldType long_type(true, kZdFieldLong, "Long", -2147483648.0, 2147483647.0, true);
  static const ZdFieldType short_type(true, kZdFieldShort, "Short", -32768, 32767, true);
  static const ZdFieldType unsigned_short(true, kZdFieldUnsignedShort, "Unsigned Short", 0, 65535,
                                          true);
  static const ZdFieldType unsigned_long(true, kZdFieldUnsignedLong, "Unsigned Long", 0,
                                         4294967295.0, true);
  // The smallest positive normal double, not the most negative one.
  static const ZdFieldType number(true, kZdFieldNumber, "Number", DBL_MIN, DBL_MAX, true);
  // Equal minimum and maximum mark a fixed length. The timestamp's 17 counts the date and time
  // text only; its binary form takes 19 bytes with the separator and the NUL.
  static const ZdFieldType date(false, kZdFieldDate, "Date", 8, 8, true);
  static const ZdFieldType time(false, kZdFieldTime, "Time", 9, 9, true);
  static const ZdFieldType timestamp(false, kZdFieldTimestamp, "Timestamp", 17, 17, true);
  static const ZdFieldType boolean(true, kZdFieldBoolean, "Boolean", 0, 1, false);
  static const ZdFieldType blob(false, kZdFieldBlob, "Blob", 0, 4294967295.0, true);
  // The order here is what GetBuiltIn's index means. A missing entry would leave a null pointer at
  // the end, which both lookups would dereference.
  static const ZdFieldType* const types[ZdFieldType::kBuiltInCount] = {
      &alpha,  &binary, &long_type, &short_type, &unsigned_short, &unsigned_long,
      &number, &date,   &time,      &timestamp,  &boolean,        &blob};
  return types;
}

}  // namespace

const ZdFieldType& ZdFieldType::GetBuiltIn(int index) { return *BuiltInTypes()[index]; }

const ZdFieldType* ZdFieldType::FindBuiltIn(char letter) {
  for (int i = 0; i < kBuiltInCount; ++i) {
    // The match is case-sensitive: 'A' finds Alpha, 'a' finds nothing.
    if (BuiltInTypes()[i]->GetLetter() == letter) return BuiltInTypes()[i];
  }
  return nullptr;
}
