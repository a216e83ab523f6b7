/*
 * Converts field values between stored and shown form, and loads or saves the settings of each
 * conversion in an ini section. Instantiate() picks the class from a type number and leaves it at
 * its defaults; Read() then replaces those settings, after which Filter() gives the shown text and
 * Unfilter() goes back. Write() removes the key of a setting that is at its default, so a later
 * Read() reaches the same default from the missing key.
 */
#include "zd/db/ZdFilter.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <cstdio>
#include <cstring>

#include "zd/db/ZdConvertValue.h"
#include "zd/ZdException.h"
#include "zd/ZdIniFile.h"

namespace {

constexpr const char* kValueCountKey = "FilterValueCount";
constexpr const char* kDecimalsKey = "FilterDecimals";
constexpr const char* kDatePatternKey = "FilterDatePattern";
constexpr const char* kMillisecondsKey = "FilterMilliseconds";
constexpr const char* kDefaultDatePattern = "MM/DD/YYYY";
constexpr int kMaxDecimals = 15;

std::string NumberedKey(const char* stem, size_t number) {
  return std::string(stem) + std::to_string(number);
}

// The pair number n of a key "FilterStored<n>" or "FilterShown<n>" (any
// case, n written as "%d" writes it), with `shown` telling which; -1 for any
// other key.
int32_t PairNumber(const char* key, bool* shown) {
  if (key == nullptr) return -1;
  const char* digits = nullptr;
  if (strncasecmp(key, "FilterStored", 12) == 0) {
    digits = key + 12;
    *shown = false;
  } else if (strncasecmp(key, "FilterShown", 11) == 0) {
    digits = key + 11;
    *shown = true;
  } else {
    return -1;
  }
  // Refusing a leading zero keeps "FilterStored01" from counting as pair 1, because Write() does
  // not write numbers that way. A key with no digits ends here too.
  if (*digits < '1' || *digits > '9') return -1;
  int64_t number = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    number = number * 10 + (*p - '0');
    // Checked after each digit, so the 64-bit number cannot overflow however long the key is;
    // 2147483648 is already refused.
    if (number > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(number);
}

// Removes `key` from the section (an empty value removes the line).
void RemoveKey(ZdIniSection& section, const char* key) { section.SetString(key, ""); }

}  // namespace

std::unique_ptr<ZdFilter> ZdFilter::Instantiate(long type) {
  switch (type) {
    case kNone:
      return nullptr;
    case kString:
      return std::make_unique<ZdStringFilter>();
    case kNumber:
      return std::make_unique<ZdNumberFilter>();
    case kDate:
      return std::make_unique<ZdDateFilter>();
    case kTime:
      return std::make_unique<ZdTimeFilter>();
    default: {
      // The level typed as such: a plain 0 would also fit the constructor
      // taking a va_list where that is a char pointer (Windows).
      ZdException error("Unknown filter type %d", "ZdField", static_cast<signed char>(0),
                        static_cast<int>(type));
      error.AddCallPath("Instantiate()", "ZdFilter");
      throw error;
    }
  }
}

// String filter.

std::unique_ptr<ZdFilter> ZdStringFilter::Clone() const {
  return std::make_unique<ZdStringFilter>(*this);
}

void ZdStringFilter::Read(ZdIniSection& section) {
  values_.clear();
  const int32_t count = section.GetInt(kValueCountKey, 0);
  // The count is only a claim: the pairs come from the keys the section
  // holds, so a huge count costs nothing. A number without keys reads as a
  // pair of empty texts. Only the first such pair can ever match, and after
  // the last key one only maps "" to itself, as no pair at all does; so the
  // others are left out.
  struct Present {
    std::string stored, shown;
    bool has_stored = false, has_shown = false;
  };
  // Ordered by pair number, so the loop below sees the gaps and keeps the order in which pairs are
  // matched, whatever the order of the lines.
  std::map<int32_t, Present> present;
  for (int32_t i = 0; i < section.GetNumLines(); ++i) {
    const ZdIniLine* line = section.GetLine(i);
    bool shown = false;
    const int32_t number = PairNumber(line->GetKey(), &shown);
    if (number < 1 || number > count) continue;
    Present& pair = present[number];
    // Lookups by key take the first line of a key.
    bool& has = shown ? pair.has_shown : pair.has_stored;
    if (has) continue;
    has = true;
    (shown ? pair.shown : pair.stored) = line->GetValue() != nullptr ? line->GetValue() : "";
  }
  bool have_empty_pair = false;
  int32_t previous = 0;
  // With a count of 5, both keys of pair 2 ("A", "Alpha") and only a stored "B" for pair 5, the
  // gap at 1 gives ("", ""), then come ("A", "Alpha") and ("B", ""); the gap at 3 and 4 adds
  // nothing. The empty pair has to hold its place: ahead of a later pair that stores "", it makes
  // Filter("") return "".
  for (const auto& [number, pair] : present) {
    if (number > previous + 1 && !have_empty_pair) {
      values_.emplace_back();
      have_empty_pair = true;
    }
    const bool empty = pair.stored.empty() && pair.shown.empty();
    if (!empty || !have_empty_pair) values_.emplace_back(pair.stored, pair.shown);
    have_empty_pair = have_empty_pair || empty;
    previous = number;
  }
}

void ZdStringFilter::Write(ZdIniSection& section) const {
  if (values_.empty()) {
    RemoveKey(section, kValueCountKey);
    return;
  }
  // Numbers the pairs afresh from 1, so gaps left out by Read() close up. Keys left over from a
  // longer list lie above the new count, and Read() passes over them.
  section.SetInt(kValueCountKey, static_cast<int32_t>(values_.size()));
  for (size_t i = 0; i < values_.size(); ++i) {
    // An empty text removes its line, which Read() takes as "" again.
    section.SetString(NumberedKey("FilterStored", i + 1).c_str(), values_[i].first.c_str());
    section.SetString(NumberedKey("FilterShown", i + 1).c_str(), values_[i].second.c_str());
  }
}

void ZdStringFilter::AddValue(const char* stored, const char* shown) {
  values_.emplace_back(stored != nullptr ? stored : "", shown != nullptr ? shown : "");
}

std::string ZdStringFilter::Filter(const char* stored) const {
  const char* text = stored != nullptr ? stored : "";
  for (const auto& value : values_) {
    if (value.first == text) return value.second;
  }
  return text;
}

std::string ZdStringFilter::Unfilter(const char* shown) const {
  const char* text = shown != nullptr ? shown : "";
  for (const auto& value : values_) {
    // Ignoring case lets "yes" find "Yes"; if two shown texts differ only in case, the earlier
    // pair gives the result.
    if (strcasecmp(value.second.c_str(), text) == 0) return value.first;
  }
  return text;
}

// Number filter.

std::unique_ptr<ZdFilter> ZdNumberFilter::Clone() const {
  return std::make_unique<ZdNumberFilter>(*this);
}

void ZdNumberFilter::Read(ZdIniSection& section) { SetDecimals(section.GetInt(kDecimalsKey, 0)); }

void ZdNumberFilter::Write(ZdIniSection& section) const {
  if (decimals_ == 0) {
    RemoveKey(section, kDecimalsKey);
  } else {
    section.SetInt(kDecimalsKey, decimals_);
  }
}

void ZdNumberFilter::SetDecimals(int decimals) {
  decimals_ = decimals < 0 ? 0 : decimals > kMaxDecimals ? kMaxDecimals : decimals;
}

std::string ZdNumberFilter::Filter(double value) const {
  // The first call only measures, because the length has no small bound: 1e300 has 301 digits
  // before the point. For 1234.5 with 2 decimals it returns 7, the buffer gets 8 to fit the NUL,
  // and the resize cuts that off again.
  const int size = std::snprintf(nullptr, 0, "%.*f", decimals_, value);
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%.*f", decimals_, value);
  text.resize(static_cast<size_t>(size));
  return text;
}

double ZdNumberFilter::Unfilter(const char* text, char type) const {
  return ZdConvertDouble(text, true, type);
}

// Date filter.

ZdDateFilter::ZdDateFilter() : pattern_(kDefaultDatePattern) {}

std::unique_ptr<ZdFilter> ZdDateFilter::Clone() const {
  return std::make_unique<ZdDateFilter>(*this);
}

void ZdDateFilter::Read(ZdIniSection& section) {
  SetPattern(section.GetString(kDatePatternKey, ""));
}

void ZdDateFilter::Write(ZdIniSection& section) const {
  if (pattern_ == kDefaultDatePattern) {
    RemoveKey(section, kDatePatternKey);
  } else {
    section.SetString(kDatePatternKey, pattern_.c_str());
  }
}

void ZdDateFilter::SetPattern(const char* pattern) {
  pattern_ = pattern != nullptr && *pattern != '\0' ? pattern : kDefaultDatePattern;
}

std::string ZdDateFilter::Filter(const char* stored) const {
  const char* date = stored != nullptr ? stored : "";
  // Must come before the loop, which reads the date at fixed offsets 0, 4 and 6. With the default
  // pattern "20240315" becomes "03/15/2024".
  if (!ZdIsValidDate(date)) return date;
  std::string shown;
  for (size_t i = 0; i < pattern_.size();) {
    // A shorter run such as "YY" matches none of the tests and is copied as it stands.
    if (pattern_.compare(i, 4, "YYYY") == 0) {
      shown.append(date, 4);
      i += 4;
    } else if (pattern_.compare(i, 2, "MM") == 0) {
      shown.append(date + 4, 2);
      i += 2;
    } else if (pattern_.compare(i, 2, "DD") == 0) {
      shown.append(date + 6, 2);
      i += 2;
    } else {
      shown.push_back(pattern_[i++]);
    }
  }
  return shown;
}

bool ZdDateFilter::Unfilter(const char* shown, char* stored) const {
  if (shown == nullptr) return false;
  std::string year, month, day;
  const char* p = shown;
  // Moves p only when all the digits are there. A NUL is no digit, so the scan stops at the end of
  // a short text; the cast is needed because isdigit is undefined for most negative values.
  auto take_digits = [&p](size_t count, std::string* part) {
    for (size_t k = 0; k < count; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(p[k]))) return false;
    }
    part->assign(p, count);
    p += count;
    return true;
  };
  for (size_t i = 0; i < pattern_.size();) {
    if (pattern_.compare(i, 4, "YYYY") == 0) {
      if (!take_digits(4, &year)) return false;
      i += 4;
    } else if (pattern_.compare(i, 2, "MM") == 0) {
      if (!take_digits(2, &month)) return false;
      i += 2;
    } else if (pattern_.compare(i, 2, "DD") == 0) {
      if (!take_digits(2, &day)) return false;
      i += 2;
    } else {
      // A text that ends early fails here, as the pattern holds no NUL, so p does not pass the
      // end.
      if (*p != pattern_[i]) return false;
      ++p;
      ++i;
    }
  }
  // Put together in stored order whatever the pattern's order: "03/15/2024" gives "2024" + "03" +
  // "15". A part the pattern lacks stays empty and leaves the date short; a repeated part keeps
  // its last value.
  const std::string date = year + month + day;
  if (*p != '\0' || !ZdIsValidDate(date.c_str())) return false;
  std::memcpy(stored, date.c_str(), kZdDateLength + 1);
  return true;
}

// Time filter.

std::unique_ptr<ZdFilter> ZdTimeFilter::Clone() const {
  return std::make_unique<ZdTimeFilter>(*this);
}

void ZdTimeFilter::Read(ZdIniSection& section) {
  show_milliseconds_ = section.GetBool(kMillisecondsKey, false);
}

void ZdTimeFilter::Write(ZdIniSection& section) const {
  if (show_milliseconds_) {
    section.SetBool(kMillisecondsKey, true);
  } else {
    RemoveKey(section, kMillisecondsKey);
  }
}

std::string ZdTimeFilter::Filter(const ZdTime& time) const {
  char text[16];
  if (show_milliseconds_) {
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", time.GetHours(), time.GetMinutes(),
                  time.GetSeconds(), time.GetMilliseconds());
  } else {
    // The milliseconds are left out here, so a time shown this way and read back loses them.
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", time.GetHours(), time.GetMinutes(),
                  time.GetSeconds());
  }
  return text;
}

ZdTime ZdTimeFilter::Unfilter(const char* shown) const { return ZdTime::Parse(shown); }
