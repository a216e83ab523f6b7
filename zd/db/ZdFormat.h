// ZdFormat: a named display format for the values of one field type letter.
// A record converts a field's binary form (ZdFieldType.h) to shown text
// through the field's format and, the other way, shown text back to the
// binary form. The base class knows no conversion and answers both with a
// negative result, on which the record falls back to its plain conversion;
// concrete formats derive from it.
//
// A format that converts Timestamp values gives and takes the 17-character
// text form (8 date then 9 time characters), not the 19-byte binary form.
//
// ZdFormatLib: a set of formats found by name and type letter. It owns its
// formats; a field that looks one up only borrows it, so the library must
// outlive such fields (the global library of the start-up lives until the
// shut-down). Neither class locks.
#ifndef ZD_DB_ZDFORMAT_H_
#define ZD_DB_ZDFORMAT_H_

#include <memory>
#include <string>
#include <vector>

class ZdFormat {
 public:
  // Null name reads as "".
  ZdFormat(const char* name, char type);
  ZdFormat(const ZdFormat&) = default;
  ZdFormat& operator=(const ZdFormat&) = default;
  virtual ~ZdFormat() = default;

  // A new format of the same class with the same settings; the caller owns it.
  virtual std::unique_ptr<ZdFormat> Clone() const;

  const char* GetName() const { return name_.c_str(); }
  // The field type letter this format is for.
  char GetType() const { return type_; }

  // Replaces the binary form in `buffer` (of field type `type`) by its shown
  // text, NUL-terminated within `buffer_length` bytes. Returns the length of
  // the text, or a negative number when there is no conversion (the buffer
  // is then unchanged). The base class has none.
  virtual int FormatField(char* buffer, int buffer_length, char type) const;

  // Converts shown `text` to the binary form of `type` in `buffer` (at most
  // `buffer_length` bytes). Returns 0 or more on success, a negative number
  // when there is no conversion. The base class has none.
  virtual int UnformatField(const char* text, char* buffer, int buffer_length, char type) const;

 private:
  std::string name_;
  char type_;
};

class ZdFormatLib {
 public:
  // The dictionary name is kept for callers that ask; no dictionary file is
  // read, so a new library is empty until formats are added. `flags` is kept
  // likewise (the start-up passes 1).
  explicit ZdFormatLib(const char* dictionary_name = nullptr, int flags = 1);
  ZdFormatLib(const ZdFormatLib&) = delete;
  ZdFormatLib& operator=(const ZdFormatLib&) = delete;
  ~ZdFormatLib() = default;  // deletes every format

  // Takes ownership. A format with the same name (ignoring case) and type
  // letter is replaced and deleted, which leaves fields that borrowed it
  // dangling: only replace formats no field uses. REQUIRES: format not null.
  void AddFormat(std::unique_ptr<ZdFormat> format);

  // The format named `name` (ignoring case) for type letter `type`, or null
  // when there is none or the name is null or empty. Borrowed: the library
  // keeps owning it.
  ZdFormat* GetFormat(const char* name, char type) const;

  size_t GetCount() const { return formats_.size(); }
  const char* GetDictionaryName() const { return dictionary_name_.c_str(); }
  int GetFlags() const { return flags_; }

 private:
  std::string dictionary_name_;
  int flags_;
  std::vector<std::unique_ptr<ZdFormat>> formats_;
};

#endif  // ZD_DB_ZDFORMAT_H_
