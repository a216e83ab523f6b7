#include "convert/TConvert.h"

#include <cstring>

#include "zd/ICDException.h"
#include "convert/TConvertTables.h"

namespace {

constexpr char kModule[] = "TConvert";

constexpr int kFlagReview = 0;
constexpr int kFlagSite = 1;
constexpr int kFlagHistology = 2;
constexpr int kFlagBehaviour = 3;

constexpr char kValidBehaviours[] = "012369";
constexpr int32_t kLastSiteNumber = 809;

// Null inputs read as the empty text, so a careless caller gets invalid-code
// flags instead of a crash.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// True when `buffer` holds exactly `n` characters. Looks at no more than n + 1
// bytes, so an unterminated buffer is not scanned beyond its expected size.
bool HasLength(const char* buffer, size_t n) {
  return buffer != nullptr && strnlen(buffer, n + 1) == n;
}

// Value of the first `n` characters, which the caller has checked are digits.
int32_t DigitsValue(const char* text, int n) {
  int32_t value = 0;
  for (int i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The site number of "Cnnn"/"cnnn", or -1 when the site is not of that form.
int32_t SiteNumber(const char* site) {
  if (site[0] != 'C' && site[0] != 'c') return -1;
  if (TConvert::CheckDigits(site + 1, 3) != 0) return -1;
  return DigitsValue(site + 1, 3);
}

// A control column asks for action when it holds a behaviour digit equal to
// the behaviour; "X" (and anything else) never matches.
bool ColumnMatches(char column, char behaviour) {
  return column >= '0' && column <= '9' && column == behaviour;
}

bool AnyInvalid(const char* flags) {
  return flags[kFlagSite] != '0' || flags[kFlagHistology] != '0' || flags[kFlagBehaviour] != '0';
}

void SetText(char* out, const char* text, size_t n) {
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int32_t TConvert::Convert(const char* site, const char* histology, const char* behaviour,
                          char* histology_out, char* behaviour_out, char* flags) {
  try {
    // Each buffer is checked and reset before the next is looked at.
    if (!HasLength(histology_out, 4)) {
      RaiseICDException("ICD-O-2 Histology string is not length 4", kModule);
    }
    SetText(histology_out, "9999", 4);
    if (!HasLength(behaviour_out, 1)) {
      RaiseICDException("ICD-O-2 Behavior string is not length 1", kModule);
    }
    SetText(behaviour_out, "9", 1);
    if (!HasLength(flags, 4)) {
      RaiseICDException("Flags string is not length 4", kModule);
    }
    SetText(flags, "0000", 4);

    if (CheckInvalid(site, histology, behaviour, flags) == 0) {
      ConvertMorph(site, DigitsValue(histology, 4), behaviour, histology_out, behaviour_out, flags);
    }

    if (AnyInvalid(flags)) return 1;
    return flags[kFlagReview] == '1' ? 2 : 0;
  } catch (ICDException& e) {
    e.AddCallPath("Convert()", kModule);
    throw;
  }
}

int32_t TConvert::CheckInvalid(const char* site, const char* histology, const char* behaviour,
                               char* flags) {
  try {
    site = Text(site);
    histology = Text(histology);
    behaviour = Text(behaviour);

    const int32_t site_number = SiteNumber(site);
    if (site_number < 0 || site_number > kLastSiteNumber) flags[kFlagSite] = '1';

    if (CheckDigits(histology, 4) != 0) {
      flags[kFlagHistology] = '1';
    } else {
      const int32_t h = DigitsValue(histology, 4);
      if (h < kCrosswalkFirstCode || h > kCrosswalkLastCode) flags[kFlagHistology] = '1';
    }

    // strchr would also find the terminator of an empty text.
    if (behaviour[0] == '\0' || std::strchr(kValidBehaviours, behaviour[0]) == nullptr) {
      flags[kFlagBehaviour] = '1';
    }

    return AnyInvalid(flags) ? 1 : 0;
  } catch (ICDException& e) {
    e.AddCallPath("CheckInvalid()", kModule);
    throw;
  }
}

void TConvert::ConvertMorph(const char* site, int32_t histology_number, const char* behaviour,
                            char* histology_out, char* behaviour_out, char* flags) {
  try {
    site = Text(site);
    behaviour = Text(behaviour);
    const char b = behaviour[0];
    const char* entry = HistologyCrosswalkEntry(histology_number);

    if (std::strcmp(entry, kCrosswalkNoEquivalent) == 0) {
      flags[kFlagHistology] = '1';
      return;
    }
    SetText(histology_out, entry, 4);
    behaviour_out[0] = b;
    behaviour_out[1] = '\0';

    if (entry[4] == 'A' || ColumnMatches(entry[4], b)) flags[kFlagReview] = '1';
    // 8402/3 always needs review on top of its substitution.
    if (histology_number == 8402 && b == '3') flags[kFlagReview] = '1';
    if (ColumnMatches(entry[5], b)) {
      ConvertMorphSpec(histology_number, behaviour, histology_out, behaviour_out);
    }
    if (ColumnMatches(entry[6], b)) {
      ConvertSite(site, histology_number, behaviour, histology_out, behaviour_out, flags);
    }
  } catch (ICDException& e) {
    e.AddCallPath("ConvertMorph()", kModule);
    throw;
  }
}

int32_t TConvert::ConvertMorphSpec(int32_t histology_number, const char* behaviour,
                                   char* histology_out, char* behaviour_out) {
  try {
    behaviour = Text(behaviour);
    // Rows hold four-digit codes, so no other number can hit.
    if (histology_number < 1000 || histology_number > 9999) return 1;
    char code[4];
    for (int i = 3, n = histology_number; i >= 0; --i, n /= 10) {
      code[i] = static_cast<char>('0' + n % 10);
    }
    for (const auto& row : kBehaviourSubstitutions) {
      if (std::memcmp(row, code, 4) == 0 && row[4] == behaviour[0]) {
        SetText(histology_out, row + 5, 4);
        SetText(behaviour_out, row + 9, 1);
        return 0;
      }
    }
    return 1;
  } catch (ICDException& e) {
    e.AddCallPath("ConvertMorphSpec()", kModule);
    throw;
  }
}

void TConvert::ConvertSite(const char* site, int32_t histology_number, const char* behaviour,
                           char* histology_out, char* behaviour_out, char* flags) {
  try {
    const int32_t s = SiteNumber(Text(site));
    const char b = Text(behaviour)[0];
    const int32_t h = histology_number;

    if (h == 8240 && b == '1') {
      if (s == 181) {
        flags[kFlagReview] = '1';
      } else {
        SetText(histology_out, "8241", 4);
      }
    }
    if (h == 8245 && b == '1') {
      SetText(histology_out, "8240", 4);
      flags[kFlagReview] = '1';
      SetText(behaviour_out, s == 181 ? "1" : "3", 1);
    }
    if (h == 8249 && b == '3' && s == 181) {
      SetText(behaviour_out, "1", 1);
    }
    if (h == 9133 && b == '3' && s >= 340 && s <= 349) {
      SetText(histology_out, "9134", 4);
      SetText(behaviour_out, "1", 1);
      flags[kFlagReview] = '1';
    }
    if (h == 9160 && b == '0') {
      flags[kFlagReview] = '1';
      if (s >= 440 && s <= 449) SetText(histology_out, "8724", 4);
    }
    if (h == 9590 && b == '3' && s >= 710 && s <= 719) {
      SetText(histology_out, "9594", 4);
      flags[kFlagReview] = '1';
    }
  } catch (ICDException& e) {
    e.AddCallPath("ConvertSite()", kModule);
    throw;
  }
}

int32_t TConvert::CheckDigits(const char* text, int32_t n) {
  if (text == nullptr || n < 0) return 1;
  const size_t want = static_cast<size_t>(n);
  // Bounded so that a long text is not scanned to its end just to say "no".
  int32_t result = strnlen(text, want + 1) != want ? 1 : 0;
  for (size_t i = 0; i < want && result == 0; ++i) {
    if (text[i] < '0' || text[i] > '9') result = 1;
  }
  return result;
}
