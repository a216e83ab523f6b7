// ZdFieldType: one of the twelve built-in field types of the record-file
// library, each known by its field type letter, and the binary forms that
// records exchange with their callers.
//
// Field type letters and binary forms (what a caller buffer holds for a field
// of that letter; the blank value stands for "no value"):
//
//   letter  type             binary form                               blank
//   A       Alpha            NUL-terminated text                       ""
//   Y       Binary           raw bytes                                 (untouched)
//   I       Long             int32_t                                   -2147483648
//   S       Short            int16_t                                   -32768
//   U       Unsigned Short   uint16_t                                  0
//   W       Unsigned Long    uint32_t                                  0
//   N       Number           IEEE double (8 bytes)                     -1e30
//   D       Date             8 characters YYYYMMDD and a NUL           ""
//   T       Time             9 characters HHMMSSmmm and a NUL          "000000000"
//   @       Timestamp        8 date chars, separator byte, 9 time      "00000000", NUL,
//                            chars, NUL (19 bytes)                     "000000000"
//   L       Boolean          one byte, 0 or 1                          0
//   B       Blob             the blob's bytes                          ""
//
// Records also accept '$' (currency), handled exactly like 'N'; it has no
// field type object. All numbers are little-endian in the machine's order.
//
// The built-in types are process-wide constants built on first use and never
// destroyed before exit; nothing owns or deletes them. Reading them from
// several threads is safe.
#ifndef ZD_DB_ZDFIELDTYPE_H_
#define ZD_DB_ZDFIELDTYPE_H_

#include <cstddef>
#include <cstdint>

#include "zd/ZdString.h"

// Field type letters.
constexpr char kZdFieldAlpha = 'A';
constexpr char kZdFieldBinary = 'Y';
constexpr char kZdFieldLong = 'I';
constexpr char kZdFieldShort = 'S';
constexpr char kZdFieldUnsignedShort = 'U';
constexpr char kZdFieldUnsignedLong = 'W';
constexpr char kZdFieldNumber = 'N';
constexpr char kZdFieldCurrency = '$';  // handled like kZdFieldNumber
constexpr char kZdFieldDate = 'D';
constexpr char kZdFieldTime = 'T';
constexpr char kZdFieldTimestamp = '@';
constexpr char kZdFieldBoolean = 'L';
constexpr char kZdFieldBlob = 'B';

// Blank values of the numeric binary forms.
constexpr double kZdBlankNumber = -1e30;
constexpr int32_t kZdBlankLong = INT32_MIN;
constexpr int16_t kZdBlankShort = INT16_MIN;
constexpr uint16_t kZdBlankUnsignedShort = 0;
constexpr uint32_t kZdBlankUnsignedLong = 0;

// Sizes of the date, time and timestamp forms.
constexpr size_t kZdDateLength = 8;                           // YYYYMMDD
constexpr size_t kZdTimeLength = 9;                           // HHMMSSmmm
constexpr size_t kZdTimestampLength = 17;                     // date and time text, no separator
constexpr size_t kZdTimestampTimeOffset = kZdDateLength + 1;  // in the binary form
constexpr size_t kZdTimestampBinarySize = kZdDateLength + 1 + kZdTimeLength + 1;  // 19
constexpr const char* kZdBlankTime = "000000000";
constexpr const char* kZdBlankTimestampDate = "00000000";

class ZdFieldType {
 public:
  // Throws ZdException (call path "ZdFieldType()" of ZdFieldType) when the name
  // cannot be stored.
  ZdFieldType(bool numeric, char letter, const char* name, double minimum, double maximum,
              bool last_flag);
  ZdFieldType(const ZdFieldType&) = delete;
  ZdFieldType& operator=(const ZdFieldType&) = delete;
  ~ZdFieldType() = default;

  bool GetIsNumeric() const { return numeric_; }
  char GetLetter() const { return letter_; }
  const char* GetName() const { return name_.GetCString(); }
  // Lowest value (numeric types) or shortest length (others).
  double GetMinimum() const { return minimum_; }
  // Highest value (numeric types) or longest length (others).
  double GetMaximum() const { return maximum_; }
  // True for every built-in type but Boolean; no operation reads it.
  bool GetLastFlag() const { return last_flag_; }

  // The built-in types in their fixed order: A Y I S U W N D T @ L B.
  static constexpr int kBuiltInCount = 12;
  // REQUIRES: 0 <= index < kBuiltInCount.
  static const ZdFieldType& GetBuiltIn(int index);
  // The built-in type of `letter`, or null when there is none ('$' has none).
  static const ZdFieldType* FindBuiltIn(char letter);

 private:
  const bool numeric_;
  const char letter_;
  ZdString name_;
  const double minimum_;
  const double maximum_;
  const bool last_flag_;
};

#endif  // ZD_DB_ZDFIELDTYPE_H_
