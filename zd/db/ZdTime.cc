/*
 * Checks and converts dates and times that are kept as digit text. Parse and FromText bring their
 * input into the fixed digit form, check it, and copy it into an object only when it holds.
 * FromBinary goes through FromText, so both forms obey the same rules. The getters and writers do
 * no checks of their own and rely on those made when the value was built.
 */
#include "zd/db/ZdTime.h"

#include <cctype>
#include <cstring>
#include <string>

#include "zd/ZdException.h"

namespace {

bool AllDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Does not check the characters: callers run AllDigits first or pass text already validated. "045"
// goes through 0 and 4 to 45.
int Number(const char* text, size_t count) {
  int value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsTimestampDate(const char* date) {
  return ZdIsValidDate(date) || std::strncmp(date, kZdBlankTimestampDate, kZdDateLength) == 0;
}

[[noreturn]] void RaiseBadTimestamp(const char* text) {
  RaiseZdMalformedDataException("\"%s\" is not a valid timestamp", kZdFieldTimestamp, text,
                                "ZdTime", text);
}

}  // namespace

bool ZdIsValidDate(const char* text) {
  if (text == nullptr || std::strlen(text) != kZdDateLength || !AllDigits(text, kZdDateLength)) {
    return false;
  }
  const int year = Number(text, 4);
  const int month = Number(text + 4, 2);
  const int day = Number(text + 6, 2);
  // The month range is tested before DaysInMonth runs, because that indexes its table with month -
  // 1; month 0 or 13 would read outside it.
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool ZdIsValidTime(const char* text) {
  if (text == nullptr || std::strlen(text) != kZdTimeLength || !AllDigits(text, kZdTimeLength)) {
    return false;
  }
  // Milliseconds need no test, since three digits cannot exceed 999.
  return Number(text, 2) <= 23 && Number(text + 2, 2) <= 59 && Number(text + 4, 2) <= 59;
}

ZdTime::ZdTime() { std::memcpy(text_, kZdBlankTime, sizeof(text_)); }

ZdTime ZdTime::Parse(const char* text) {
  const char* shown = text != nullptr ? text : "";
  std::string trimmed(shown);
  const size_t begin = trimmed.find_first_not_of(" \t\r\n");
  const size_t end = trimmed.find_last_not_of(" \t\r\n");
  trimmed = begin == std::string::npos ? std::string() : trimmed.substr(begin, end - begin + 1);

  // Stays empty when no accepted form matches, and the empty text then fails ZdIsValidTime below.
  std::string digits;
  const char* t = trimmed.c_str();
  const size_t n = trimmed.size();
  if (n == kZdTimeLength) {
    digits = trimmed;
  } else if ((n == 5 || n == 8 || n == 12) && t[2] == ':' && (n == 5 || t[5] == ':') &&
             (n != 12 || t[8] == '.')) {
    // Drops the punctuation and fills missing parts with zeros: "07:45" becomes "07", "45", "00"
    // and "000", so "074500000".
    digits.append(t, 2).append(t + 3, 2);
    digits.append(n >= 8 ? std::string(t + 6, 2) : "00");
    digits.append(n == 12 ? std::string(t + 9, 3) : "000");
  }
  if (text == nullptr || !ZdIsValidTime(digits.c_str())) {
    RaiseZdMalformedDataException("\"%s\" is not a valid time", kZdFieldTime, shown, "ZdTime",
                                  shown);
  }
  ZdTime time;
  std::memcpy(time.text_, digits.c_str(), kZdTimeLength + 1);
  return time;
}

int ZdTime::GetHours() const { return Number(text_, 2); }
int ZdTime::GetMinutes() const { return Number(text_ + 2, 2); }
int ZdTime::GetSeconds() const { return Number(text_ + 4, 2); }
int ZdTime::GetMilliseconds() const { return Number(text_ + 6, 3); }

void ZdTime::ToBinary(char* buffer) const { std::memcpy(buffer, text_, kZdTimeLength + 1); }

ZdTimestamp::ZdTimestamp() { std::memcpy(date_, kZdBlankTimestampDate, kZdDateLength + 1); }

ZdTimestamp::ZdTimestamp(const char* date, const ZdTime& time) : time_(time) {
  // strncpy writes no NUL when `date` has 8 or more characters, so the buffer is zeroed first. A
  // shorter date stays short and fails the check.
  std::memset(date_, 0, sizeof(date_));
  std::strncpy(date_, date, kZdDateLength);
  if (!IsTimestampDate(date_)) {
    RaiseZdMalformedDataException("\"%s\" is not a valid date", kZdFieldTimestamp, date_, "ZdTime",
                                  date_);
  }
}

ZdTimestamp ZdTimestamp::FromText(const char* text) {
  if (text == nullptr || std::strlen(text) < kZdTimestampLength) {
    RaiseBadTimestamp(text != nullptr ? text : "");
  }
  char date[kZdDateLength + 1] = {};
  char time[kZdTimeLength + 1] = {};
  std::memcpy(date, text, kZdDateLength);
  std::memcpy(time, text + kZdDateLength, kZdTimeLength);
  if (!IsTimestampDate(date) || !ZdIsValidTime(time)) RaiseBadTimestamp(text);
  ZdTimestamp timestamp;
  std::memcpy(timestamp.date_, date, sizeof(date));
  std::memcpy(timestamp.time_.text_, time, sizeof(time));
  return timestamp;
}

ZdTimestamp ZdTimestamp::FromBinary(const char* buffer) {
  // Joins date and time without the separator byte, which is not looked at. A NUL inside either
  // part makes the text shorter than 17 characters, so FromText rejects it.
  char text[kZdTimestampLength + 1] = {};
  std::memcpy(text, buffer, kZdDateLength);
  std::memcpy(text + kZdDateLength, buffer + kZdTimestampTimeOffset, kZdTimeLength);
  return FromText(text);
}

void ZdTimestamp::ToBinary(char* buffer) const {
  std::memcpy(buffer, date_, kZdDateLength);
  buffer[kZdDateLength] = '\0';
  time_.ToBinary(buffer + kZdTimestampTimeOffset);
}

void ZdTimestamp::ToText(char* buffer) const {
  std::memcpy(buffer, date_, kZdDateLength);
  // The extra byte is the time's own NUL, which ends the whole text.
  std::memcpy(buffer + kZdDateLength, time_.GetText(), kZdTimeLength + 1);
}
