// ZdFilter: converts the values of one field between their stored form and
// the text shown to the user. A field owns at most one filter, made from the
// "FilterType" number of its structure-file section; each filter kind keeps
// its settings in keys of that same section:
//
//   type  class            keys (written only when not at their default)
//   1     (no filter)      -
//   2     ZdStringFilter   "FilterValueCount" n, then "FilterStored%d" and
//                          "FilterShown%d" for 1..n: stored text <-> shown text
//   3     ZdNumberFilter   "FilterDecimals" (default 0): digits after the point
//   4     ZdDateFilter     "FilterDatePattern" (default "MM/DD/YYYY"): YYYY, MM
//                          and DD stand for the date's digits, every other
//                          character stands for itself
//   5     ZdTimeFilter     "FilterMilliseconds" (default false): show
//                          "HH:MM:SS.mmm" instead of "HH:MM:SS"
//
// Filters are plain values owned by their field; no locks.
#ifndef ZD_DB_ZDFILTER_H_
#define ZD_DB_ZDFILTER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zd/db/ZdTime.h"

class ZdIniSection;

class ZdFilter {
 public:
  // Filter type numbers of the "FilterType" key.
  static constexpr int kNone = 1;
  static constexpr int kString = 2;
  static constexpr int kNumber = 3;
  static constexpr int kDate = 4;
  static constexpr int kTime = 5;

  ZdFilter() = default;
  ZdFilter(const ZdFilter&) = default;
  ZdFilter& operator=(const ZdFilter&) = default;
  virtual ~ZdFilter() = default;

  // A new filter of type `type` with default settings, or null for kNone.
  // Throws ZdException "Unknown filter type %d" (module ZdField, call path
  // "Instantiate()" of ZdFilter) for any number outside 1..5.
  static std::unique_ptr<ZdFilter> Instantiate(long type);

  // A new filter of the same kind and settings; the caller owns it.
  virtual std::unique_ptr<ZdFilter> Clone() const = 0;
  // One of kString..kTime.
  virtual int GetType() const = 0;
  // Reads this filter's keys from a field's section (absent keys: defaults).
  // Throws what the section throws.
  virtual void Read(ZdIniSection& section) = 0;
  // Writes this filter's keys into a field's section. Throws what the
  // section throws.
  virtual void Write(ZdIniSection& section) const = 0;
};

class ZdStringFilter final : public ZdFilter {
 public:
  std::unique_ptr<ZdFilter> Clone() const override;
  int GetType() const override { return kString; }
  // Takes the pairs numbered 1..FilterValueCount whose keys the section
  // holds (a missing key reads as ""); the work follows the keys present,
  // never the count.
  void Read(ZdIniSection& section) override;
  void Write(ZdIniSection& section) const override;

  // Adds a pair; the first pair that matches wins.
  void AddValue(const char* stored, const char* shown);
  size_t GetValueCount() const { return values_.size(); }

  // The shown text of `stored` (matched exactly), or `stored` itself.
  std::string Filter(const char* stored) const;
  // The stored text of `shown` (matched ignoring case), or `shown` itself.
  std::string Unfilter(const char* shown) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;  // stored, shown
};

class ZdNumberFilter final : public ZdFilter {
 public:
  std::unique_ptr<ZdFilter> Clone() const override;
  int GetType() const override { return kNumber; }
  void Read(ZdIniSection& section) override;
  void Write(ZdIniSection& section) const override;

  int GetDecimals() const { return decimals_; }
  // Values outside 0..15 are held at the nearer end.
  void SetDecimals(int decimals);

  // `value` with the set number of decimals ("%.*f").
  std::string Filter(double value) const;
  // The number shown by `text` (leading blanks allowed). Throws
  // ZdMalformedDataException "\"%s\" is not a valid double" carrying `type`.
  double Unfilter(const char* text, char type) const;

 private:
  int decimals_ = 0;
};

class ZdDateFilter final : public ZdFilter {
 public:
  ZdDateFilter();
  std::unique_ptr<ZdFilter> Clone() const override;
  int GetType() const override { return kDate; }
  void Read(ZdIniSection& section) override;
  void Write(ZdIniSection& section) const override;

  const char* GetPattern() const { return pattern_.c_str(); }
  // Null or empty: the default pattern.
  void SetPattern(const char* pattern);

  // The shown text of an 8-character stored date; an empty text stays empty,
  // a text that is not a valid date is returned unchanged.
  std::string Filter(const char* stored) const;
  // When `shown` matches the pattern and gives a valid date, writes the
  // 8-character stored date and a NUL to `stored` (9 bytes) and returns true;
  // otherwise returns false and leaves `stored` unchanged.
  bool Unfilter(const char* shown, char* stored) const;

 private:
  std::string pattern_;
};

class ZdTimeFilter final : public ZdFilter {
 public:
  std::unique_ptr<ZdFilter> Clone() const override;
  int GetType() const override { return kTime; }
  void Read(ZdIniSection& section) override;
  void Write(ZdIniSection& section) const override;

  bool GetShowMilliseconds() const { return show_milliseconds_; }
  void SetShowMilliseconds(bool show) { show_milliseconds_ = show; }

  // "HH:MM:SS", or "HH:MM:SS.mmm" when milliseconds are shown.
  std::string Filter(const ZdTime& time) const;
  // ZdTime::Parse of the shown text (throws as that does).
  ZdTime Unfilter(const char* shown) const;

 private:
  bool show_milliseconds_ = false;
};

#endif  // ZD_DB_ZDFILTER_H_
