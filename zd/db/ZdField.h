// ZdField: one field of a record file: its name, type letter (ZdFieldType.h),
// length, byte offset in the record, precision, flags, category, index count,
// display format or filter, and the owning file.
//
// A field reads itself from, and writes itself to, one "Field%d" section of a
// structure file. A field is either formatted (format option 1: a display
// format, looked up lazily by name) or filtered (format option 2: one owned
// ZdFilter), never both. It is a mapped field exactly when its mapped-to name
// is not empty.
//
// Ownership: a field owns its filter, and its format object only when that
// was cloned into it (GetOwnsFormat); a format found by name is borrowed from
// the global format library, which must outlive the field. The owning file is
// not owned. A field is owned by its file's ZdFieldArray.
//
// A field keeps the keys of its section that it does not read (ZdUnreadKeys)
// and writes them back, so a structure file read and written again loses
// none of its keys.
//
// Errors: every operation that can fail throws ZdException (or a subclass)
// after adding its own name and the module "ZdField" to the call path. No
// locks: a field belongs to one thread at a time.
#ifndef ZD_DB_ZDFIELD_H_
#define ZD_DB_ZDFIELD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zd/ZdArray.h"  // ZdArrayPointerObject
#include "zd/db/ZdFlagType.h"
#include "zd/ZdString.h"

class ZdFile;
class ZdFilter;
class ZdFormat;
class ZdIniSection;

// The key lines of a structure-file section that the library does not read
// (keys a user added, say), in file order: kept so that writing the section
// again loses none of them. No locks.
class ZdUnreadKeys {
 public:
  // True for a key the library reads (and writes) itself.
  using IsReadKey = std::function<bool(const char* key)>;

  // Keeps the lines of `section` whose key `is_read` does not claim,
  // replacing what was kept before.
  void Take(const ZdIniSection& section, const IsReadKey& is_read);
  // Appends the kept lines whose key `is_read` does not claim and `section`
  // does not hold yet, so that putting them into a section that already has
  // them adds nothing. Duplicates kept from one section stay duplicates.
  void Put(ZdIniSection& section, const IsReadKey& is_read) const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;  // key, value
};

// Values of the format option.
constexpr uint8_t kZdFormatOptionNone = 0;
constexpr uint8_t kZdFormatOptionFormat = 1;
constexpr uint8_t kZdFormatOptionFilter = 2;

class ZdField : public ZdArrayPointerObject {
 public:
  static constexpr uint16_t kUnassignedNumber = 0xFFFF;
  static constexpr int16_t kNoCategory = -1;
  static constexpr int16_t kMaxIndexCount = 32;
  static constexpr uint32_t kHiddenMask = 1;  // in the system flags

  ZdField();
  // Copies as Copy() does ("Copy Constructor" in the call path).
  ZdField(const ZdField& other);
  ZdField& operator=(const ZdField&) = delete;  // use Copy
  // Deletes the filter and an owned format.
  ~ZdField() override;

  // Copies `other` into this field: texts, type, sizes, category, byte
  // offset, index count, format (an owned format is cloned; a borrowed one is
  // looked up again by name), a clone of the filter, the owning file and the
  // three flag words. Throws ZdException ("Copy()"); the field is then left
  // as far as it got.
  void Copy(const ZdField& other);
  // A new field copied from this one; the caller owns it ("Clone()").
  virtual std::unique_ptr<ZdField> Clone() const;

  // Reads an ordinary field from its section (keys FieldName, Type, Length,
  // ByteOffset, Precision, Description, FormatOption, Index, UserDefined,
  // Category, FilterType and the filter's keys, Format, and the flags); the
  // section's other keys are kept for Write. `file_flag_types` may be null.
  // Throws ZdException ("Read()") on an index count outside 0..32, a section
  // with both FilterType and Format ("Field %d can not be both filtered and
  // formatted."), an unknown filter type, or a format while no format
  // library exists.
  virtual void Read(uint16_t number, ZdIniSection& section,
                    const ZdFlagTypeList* file_flag_types = nullptr);
  // Completes a mapped field already read with Read from the base field's
  // section: takes number, FieldName, MappedTo and, when present, Hidden,
  // Category, FilterType and Format from its own section, remembering which
  // of those it held; the section's other keys are kept for Write. Throws as
  // Read ("ReadMappedField()").
  virtual void ReadMappedField(uint16_t number, ZdIniSection& section);
  // Writes the field into its section. The description is written too, so
  // that Read gets it back; a filtered field writes no "Format" key, so that
  // its section can be read. Keys this field does not produce for its
  // current values (a zero precision, an unset flag, ...) are removed from
  // the section, so a section written over an older one reads back as this
  // field. A mapped field writes FieldName and MappedTo, then the keys of
  // WriteMappedKeys that its own section held when read. Last come the
  // section's keys that the field did not read. Throws ZdException
  // ("Write").
  virtual void Write(ZdIniSection& section, const ZdFlagTypeList* file_flag_types = nullptr) const;
  // The keys by which a mapped field overrides `base`, the field it is mapped
  // onto: Hidden, Category, and its filter (FilterType and the filter's
  // keys) or Format, each where its own section held it when read or where
  // it differs from `base`'s (null: unknown, only the former). Write calls
  // it without a base; a record file writing its fields calls it again with
  // the base, so that the mapped field reads back as it is. Throws
  // ZdException ("WriteMappedKeys()").
  void WriteMappedKeys(ZdIniSection& section, const ZdField* base) const;

  // Sets the system and user flags from the registry's flag keys, "Flags" and
  // "UserFlags"; with a list, also the file-flag word from the keys of those
  // flag types (without one the file-flag word stays). Throws ZdException
  // ("ReadFlagsFromIni()").
  void ReadFlagsFromIni(ZdIniSection& section, const ZdFlagTypeList* file_flag_types = nullptr);
  // Writes the non-zero flags under their names, leftover system bits as
  // "Flags" and leftover user bits as "UserFlags"; with a list, the values of
  // the file-defined flag types from the file-flag word. Throws ZdException
  // ("WriteFlagsToIni()").
  void WriteFlagsToIni(ZdIniSection& section,
                       const ZdFlagTypeList* file_flag_types = nullptr) const;

  // Sets the name; description and mapped-to name become the given texts or
  // empty; the category changes only when `category` is not negative.
  void SetName(const char* name, const char* description = nullptr, const char* mapped_to = nullptr,
               int16_t category = kNoCategory);
  // Throws ZdException "Invalid parameter for index count." unless
  // 0 <= count <= 32 ("SetIndexCount()").
  void SetIndexCount(int32_t count);
  // Format option 1 with an owned clone of `format` and its name. A filter
  // is deleted, as a field is never both formatted and filtered.
  // REQUIRES: format is not null.
  void SetFormat(const ZdFormat* format);
  // Sets the format option and name and makes `filter` (may be null) the
  // field's filter; the field takes ownership of it and deletes the previous
  // filter unless it is the same object. Any owned format is deleted and a
  // borrowed one forgotten, so the next GetFormat looks the new name up.
  // Throws ZdException "No format library set" when a non-empty name is
  // given and no global format library exists ("SetFormat()"); `filter` is
  // then deleted.
  void SetFormat(uint8_t option, const char* format_name, ZdFilter* filter);

  // The display format: when a name is set and no format is held yet, it is
  // looked up in the global format library (record files keep no format
  // library of their own) and borrowed. Null when there is none.
  ZdFormat* GetFormat() const;
  ZdFilter* GetFilter() const { return filter_.get(); }
  bool GetOwnsFormat() const { return owned_format_ != nullptr; }

  // Number, type, category always; length only when > 0; precision only
  // when >= 0.
  void SetInfo(uint16_t number, char type, int16_t length, int16_t precision, int16_t category);

  // Orders fields by number: the difference of the numbers as signed 16-bit
  // values.
  static int Compare(const ZdField& a, const ZdField& b);

  char GetType() const { return type_; }
  const char* GetName() const { return name_.GetCString(); }
  const char* GetDescription() const { return description_.GetCString(); }
  const char* GetMappedTo() const { return mapped_to_.GetCString(); }
  const char* GetUserDefined() const { return user_defined_.GetCString(); }
  int16_t GetLength() const { return length_; }
  int16_t GetPrecision() const { return precision_; }
  const char* GetFormatName() const { return format_name_.GetCString(); }
  uint8_t GetFormatOption() const { return format_option_; }
  uint16_t GetNumber() const { return number_; }
  int16_t GetCategory() const { return category_; }
  int16_t GetIndexCount() const { return index_count_; }
  uint16_t GetByteOffset() const { return byte_offset_; }
  uint32_t GetSystemFlags() const { return system_flags_; }
  uint32_t GetUserFlags() const { return user_flags_; }
  uint32_t GetFileFlags() const { return file_flags_; }
  ZdFile* GetFile() const { return file_; }
  bool GetIsMapped() const { return !mapped_to_.GetIsEmpty(); }
  bool GetIsHidden() const { return (system_flags_ & kHiddenMask) != 0; }

  void SetType(char type) { type_ = type; }
  void SetDescription(const char* description);
  void SetMappedTo(const char* mapped_to);
  void SetUserDefined(const char* user_defined);
  // A length that is not greater than 0 is ignored.
  void SetLength(int16_t length) {
    if (length > 0) length_ = length;
  }
  void SetPrecision(int16_t precision) { precision_ = precision; }
  void SetFormatOption(uint8_t option) { format_option_ = option; }
  void SetNumber(uint16_t number) { number_ = number; }
  void SetCategory(int16_t category) { category_ = category; }
  void SetByteOffset(uint16_t byte_offset) { byte_offset_ = byte_offset; }
  void SetSystemFlags(uint32_t flags) { system_flags_ = flags; }
  void SetUserFlags(uint32_t flags) { user_flags_ = flags; }
  void SetFileFlags(uint32_t flags) { file_flags_ = flags; }
  // REQUIRES: the file outlives the field.
  void SetFile(ZdFile* file) { file_ = file; }
  // Sets or clears bit value 1 of the system flags.
  void SetHidden(bool hidden);

 private:
  // Deletes an owned format and forgets a borrowed one.
  void ReleaseFormat() const;
  // Copy without a call-path entry of its own.
  void CopyFrom(const ZdField& other);
  // Replaces the filter by a new one of `type` that reads its keys from
  // `section`; option 2 when one was made.
  void ReadFilter(long type, ZdIniSection& section);
  // True for the keys Read takes from an ordinary field's section.
  static bool IsFieldKey(const char* key, const ZdFlagTypeList* file_flag_types);
  // True for the keys ReadMappedField takes from a mapped field's section.
  static bool IsMappedFieldKey(const char* key);

  // Keys of a mapped field's own section that ReadMappedField found.
  static constexpr uint8_t kOwnHidden = 1;
  static constexpr uint8_t kOwnCategory = 2;
  static constexpr uint8_t kOwnFilter = 4;
  static constexpr uint8_t kOwnFormat = 8;

  char type_ = '\0';
  ZdString name_;
  ZdString description_;
  ZdString mapped_to_;
  ZdString user_defined_;
  int16_t length_ = 0;
  int16_t precision_ = 0;
  ZdString format_name_;
  uint8_t format_option_ = kZdFormatOptionNone;
  // The format in use: owned_format_ when one was cloned into this field,
  // else borrowed from the format library (resolved lazily by GetFormat).
  mutable ZdFormat* format_ = nullptr;
  mutable std::unique_ptr<ZdFormat> owned_format_;
  std::unique_ptr<ZdFilter> filter_;
  uint16_t number_ = kUnassignedNumber;
  int16_t category_ = kNoCategory;
  int16_t index_count_ = 0;  // 0..32
  uint16_t byte_offset_ = 0;
  uint32_t system_flags_ = 0;
  uint32_t user_flags_ = 0;
  uint32_t file_flags_ = 0;
  ZdFile* file_ = nullptr;       // not owned
  ZdUnreadKeys unread_keys_;     // keys of the section that Read did not take
  uint8_t own_mapped_keys_ = 0;  // kOwn... bits of a mapped field's section
};

// An ordered list of fields that owns them: a record file's description. A
// field's position in the list is its index, which records use as the field
// number. No locks.
class ZdFieldArray {
 public:
  ZdFieldArray() = default;
  ZdFieldArray(const ZdFieldArray&) = delete;
  ZdFieldArray& operator=(const ZdFieldArray&) = delete;
  ~ZdFieldArray() = default;  // deletes every field

  // Appends and takes ownership. REQUIRES: field is not null.
  void Add(std::unique_ptr<ZdField> field);
  // Removes and deletes the field at `index`. Throws ZdException "Index %d
  // out of range; array is from %d to %d" (module "ZdVector").
  void Remove(size_t index);
  // Deletes every field.
  void Clear() { fields_.clear(); }
  // Sorts by field number (ZdField::Compare); equal numbers keep their order.
  void SortByNumber();

  size_t GetCount() const { return fields_.size(); }
  // Throws ZdException "Index %d out of range; array is from %d to %d"
  // (module "ZdVector") for an index outside the list.
  ZdField* GetField(size_t index) const;
  // REQUIRES: index < GetCount() (unchecked).
  ZdField* operator[](size_t index) const { return fields_[index].get(); }

 private:
  std::vector<std::unique_ptr<ZdField>> fields_;
};

#endif  // ZD_DB_ZDFIELD_H_
