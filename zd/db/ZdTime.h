// Dates, times and timestamps as the record-file library moves them: fixed
// text forms of digits, stored in records and caller buffers as they stand.
//
//   date       8 characters YYYYMMDD
//   time       9 characters HHMMSSmmm (hours, minutes, seconds, milliseconds)
//   timestamp  a date and a time; text form 17 characters (date then time),
//              binary form 19 bytes: date, one NUL separator byte, time, NUL
//
// Validity rules:
//   - A date is valid when it is exactly 8 decimal digits with year 0001-9999,
//     month 01-12 and a day that exists in that month of the Gregorian
//     calendar (29 February only in leap years: divisible by 4, and not by
//     100 unless by 400).
//   - A time is valid when it is exactly 9 decimal digits with hours 00-23,
//     minutes 00-59, seconds 00-59 and milliseconds 000-999. "000000000"
//     (midnight) is the blank time.
//   - A timestamp is valid when its time is valid and its date is valid or is
//     "00000000" (the blank timestamp's date).
//
// Parsing a time from text (ZdTime::Parse) strips blanks at both ends and
// accepts the 9-digit form or "HH:MM", "HH:MM:SS", "HH:MM:SS.mmm" (two digits
// each, three for the milliseconds); anything else, or a value out of range,
// raises ZdMalformedDataException "\"%s\" is not a valid time" with the letter
// 'T' (module "ZdTime"). Timestamps raise "\"%s\" is not a valid timestamp"
// with the letter '@'.
//
// Plain values: copy them freely; no sharing, no locks.
#ifndef ZD_DB_ZDTIME_H_
#define ZD_DB_ZDTIME_H_

#include <cstddef>

#include "zd/db/ZdFieldType.h"  // the length constants

// True when `text` (may be null) is a valid 8-character date text.
bool ZdIsValidDate(const char* text);
// True when `text` (may be null) is a valid 9-character time text.
bool ZdIsValidTime(const char* text);

class ZdTime {
 public:
  // Midnight, "000000000".
  ZdTime();

  // The time shown by `text` in one of the accepted forms. Throws
  // ZdMalformedDataException when the text is null, malformed or out of range.
  static ZdTime Parse(const char* text);

  // The 9-character form; valid until this object changes or goes.
  const char* GetText() const { return text_; }
  int GetHours() const;
  int GetMinutes() const;
  int GetSeconds() const;
  int GetMilliseconds() const;

  // Writes the binary form: 9 characters and a NUL (10 bytes).
  void ToBinary(char* buffer) const;

 private:
  friend class ZdTimestamp;
  char text_[kZdTimeLength + 1];  // always a valid time text
};

class ZdTimestamp {
 public:
  // The blank timestamp: date "00000000", time "000000000".
  ZdTimestamp();

  // From a date text and a time; throws ZdMalformedDataException when the
  // date is neither valid nor "00000000". Only the first 8 characters of
  // `date` are read. REQUIRES: date is not null.
  ZdTimestamp(const char* date, const ZdTime& time);

  // From the 17-character text form (date then time, read as they stand: the
  // first 8 characters and the 9 from position 8). Throws
  // ZdMalformedDataException for a null text, one shorter than 17
  // characters, or an invalid date or time.
  static ZdTimestamp FromText(const char* text);

  // From the 19-byte binary form. Throws as FromText.
  static ZdTimestamp FromBinary(const char* buffer);

  // The 8 date characters.
  const char* GetDate() const { return date_; }
  const ZdTime& GetTime() const { return time_; }

  // Writes the 19-byte binary form.
  void ToBinary(char* buffer) const;
  // Writes the 17-character text form and a NUL (18 bytes).
  void ToText(char* buffer) const;

 private:
  char date_[kZdDateLength + 1];
  ZdTime time_;
};

#endif  // ZD_DB_ZDTIME_H_
