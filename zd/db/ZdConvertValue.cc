/*
 * Turns text into a double, a bounded integer or a boolean, and raises an exception carrying the
 * caller's `type` and the text when the form is wrong. The four integer conversions differ only in
 * the limits, sign rule and message words they pass to CheckedInteger, which has ParseInteger
 * check the form and then tests the range. The double and boolean conversions stand alone, and
 * nothing is kept between calls.
 */
#include "zd/db/ZdConvertValue.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "zd/ZdException.h"

namespace {

constexpr const char* kNumberModule = "ZdConvertValue()";
constexpr const char* kBooleanModule = "ZdConvertValue";

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The value of an integer text: optional skipped leading characters, an
// optional sign (minus only when `allow_minus`), then only digits. Returns
// false when the text breaks that form. A sign alone or no digits gives 0.
bool ParseInteger(const char* text, bool allow_leading_blanks, const char* skipped,
                  bool allow_minus, double* value) {
  const char* p = text;
  // The test for '\0' comes first because strchr also finds the terminator; without it the loop
  // would run past the end of the text.
  if (allow_leading_blanks) {
    while (*p != '\0' && std::strchr(skipped, *p) != nullptr) ++p;
  }
  // `number` stays on the sign so that strtod sees it, while the digit check starts after it:
  // "-12" gives -12, but for an unsigned type the '-' fails as a non-digit.
  const char* number = p;
  if (*p == '+' || (allow_minus && *p == '-')) ++p;
  for (const char* q = p; *q != '\0'; ++q) {
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  }
  *value = *p == '\0' ? 0.0 : std::strtod(number, nullptr);
  return true;
}

// Integer texts are range-checked as doubles, then truncated.
double CheckedInteger(const char* text, bool allow_leading_blanks, bool is_signed, double low,
                      double high, const char* type_name, const char* article, char type) {
  double value = 0;
  const char* skipped = is_signed ? " \t\r\n" : " ";
  if (!ParseInteger(text, allow_leading_blanks, skipped, is_signed, &value)) {
    RaiseZdMalformedDataException("\"%s\" is not a valid %s", type, text, kNumberModule, text,
                                  type_name);
  }
  // A digit string too long for a double becomes infinity and fails here too. Doubles hold 32-bit
  // integers exactly, so the limits are sharp: for a long, 2147483647 passes and 2147483648 does
  // not.
  if (value < low || value > high) {
    RaiseZdMalformedDataException("\"%s\" does not fit in %s%s", type, text, kNumberModule, text,
                                  article, type_name);
  }
  return value;
}

}  // namespace

double ZdConvertDouble(const char* text, bool allow_leading_blanks, char type) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // strtod skips leading white space by itself, so a forbidden blank has to be looked for
  // separately. Empty text passes and gives 0.
  if ((!allow_leading_blanks && IsBlankOrTab(*text)) || *end != '\0') {
    RaiseZdMalformedDataException("\"%s\" is not a valid double", type, text, kNumberModule, text);
  }
  return value;
}

int32_t ZdConvertLong(const char* text, bool allow_leading_blanks, char type) {
  return static_cast<int32_t>(CheckedInteger(text, allow_leading_blanks, true, -2147483648.0,
                                             2147483647.0, "long", "a ", type));
}

int16_t ZdConvertShort(const char* text, bool allow_leading_blanks, char type) {
  return static_cast<int16_t>(
      CheckedInteger(text, allow_leading_blanks, true, -32768, 32767, "short", "a ", type));
}

uint32_t ZdConvertUnsignedLong(const char* text, bool allow_leading_blanks, char type) {
  return static_cast<uint32_t>(CheckedInteger(text, allow_leading_blanks, false, 0, 4294967295.0,
                                              "unsigned long", "an ", type));
}

uint16_t ZdConvertUnsignedShort(const char* text, bool allow_leading_blanks, char type) {
  return static_cast<uint16_t>(
      CheckedInteger(text, allow_leading_blanks, false, 0, 65535, "unsigned short", "an ", type));
}

bool ZdConvertBoolean(const char* text, bool allow_leading_blanks, char type) {
  if (!allow_leading_blanks && IsBlankOrTab(*text)) {
    RaiseZdMalformedDataException("No preceding whitespace permitted in \"%s\"", type, text,
                                  kBooleanModule, text);
  }
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  static const char* const kTrueTexts[] = {"1", "Y", "YES", "T", "TRUE"};
  for (const char* word : kTrueTexts) {
    // The whole rest must match: "yes" is true, but "yes " with a trailing blank is false.
    if (strcasecmp(p, word) == 0) return true;
  }
  return false;
}
