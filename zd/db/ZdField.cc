/*
 * Carries a field between memory and its section of a structure file, and implements the list that
 * owns such fields. An ordinary field is filled by Read; a mapped field is filled by Read from its
 * base's section and then by ReadMappedField from its own, which overrides what it names. Write
 * goes the other way and ends by putting back the keys set aside at reading. IsFieldKey and
 * IsMappedFieldKey decide which keys those are, so they must agree with what is read and written.
 * A format known by name is looked up only when GetFormat needs it.
 */
#include "zd/db/ZdField.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "zd/ZdException.h"
#include "zd/db/ZdFilter.h"
#include "zd/db/ZdFormat.h"
#include "zd/ZdIniFile.h"
#include "zd/db/ZdLibrary.h"

namespace {

constexpr const char* kModule = "ZdField";

// Keys of a field section.
constexpr const char* kFieldNameKey = "FieldName";
constexpr const char* kMappedToKey = "MappedTo";
constexpr const char* kTypeKey = "Type";
constexpr const char* kLengthKey = "Length";
constexpr const char* kByteOffsetKey = "ByteOffset";
constexpr const char* kPrecisionKey = "Precision";
constexpr const char* kDescriptionKey = "Description";
constexpr const char* kFormatOptionKey = "FormatOption";
constexpr const char* kIndexKey = "Index";
constexpr const char* kUserDefinedKey = "UserDefined";
constexpr const char* kCategoryKey = "Category";
constexpr const char* kFilterTypeKey = "FilterType";
constexpr const char* kFormatKey = "Format";
constexpr const char* kHiddenKey = "Hidden";
constexpr const char* kFlagsKey = "Flags";
constexpr const char* kUserFlagsKey = "UserFlags";

// An empty value removes the key's line, so an older value cannot linger.
void RemoveKey(ZdIniSection& section, const char* key) { section.SetString(key, ""); }

// The bits `flag_type` sets in its flag word according to its key. A
// multi-bit value is held to the flag's own bits so that a value too large
// for its width cannot spill into a neighbouring flag.
uint32_t ReadFlagValue(ZdIniSection& section, const ZdFlagType& flag_type) {
  if (flag_type.GetIsSingleBit()) {
    return section.GetBool(flag_type.GetName(), false) ? flag_type.GetMask() : 0;
  }
  const uint32_t value = static_cast<uint32_t>(section.GetInt(flag_type.GetName(), 0));
  // With bit 4 and mask 0x30, a value of 2 gives 0x20; a value of 5 gives 0x50, which the mask
  // cuts to 0x10.
  return (value << flag_type.GetBit()) & flag_type.GetMask();
}

// Writes the value `flag_type` holds in `*remaining` under its name (or
// removes the key when it is 0) and clears the flag's bits from `*remaining`.
void WriteFlagValue(ZdIniSection& section, const ZdFlagType& flag_type, uint32_t* remaining) {
  // With bit 4, mask 0x30 and 0x21 remaining, the value written is 2, and 0x01 is left for the
  // next flag type or for the caller's leftover key.
  const uint32_t value = (*remaining & flag_type.GetMask()) >> flag_type.GetBit();
  if (value == 0) {
    RemoveKey(section, flag_type.GetName());
  } else if (flag_type.GetIsSingleBit()) {
    section.SetBool(flag_type.GetName(), true);
  } else {
    section.SetInt(flag_type.GetName(), static_cast<int32_t>(value));
  }
  *remaining &= ~flag_type.GetMask();
}

bool SameKey(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// True when `key` names one of `flag_types` (keys compare without case, as
// the section's lookups do).
template <class List>
bool NamesAFlagType(const char* key, const List* flag_types) {
  // Serves both the global registry and a file's own list, as both offer GetCount and Get. A null
  // list names nothing.
  for (size_t i = 0; flag_types != nullptr && i < flag_types->GetCount(); ++i) {
    if (SameKey(key, flag_types->Get(i)->GetName())) return true;
  }
  return false;
}

// Keys beginning with "Filter" belong to the field's filter.
bool IsFilterKey(const char* key) { return strncasecmp(key, "Filter", 6) == 0; }

// The lines `filter` writes, as "key=value" lines.
std::string FilterLines(const ZdFilter& filter) {
  // Writing into a scratch section turns the settings into text that can be compared without
  // touching the field's real section.
  ZdIniSection scratch("Filter");
  filter.Write(scratch);
  std::string lines;
  for (int32_t i = 0; i < scratch.GetNumLines(); ++i) {
    const ZdIniLine* line = scratch.GetLine(i);
    lines += std::string(line->GetKey()) + "=" + line->GetValue() + "\n";
  }
  return lines;
}

// True when both filters are absent, or of one type with the same settings.
bool SameFilter(const ZdFilter* a, const ZdFilter* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // The type is compared separately because the field, not the filter lines gathered here,
  // supplies the FilterType key.
  return a->GetType() == b->GetType() && FilterLines(*a) == FilterLines(*b);
}

}  // namespace

void ZdUnreadKeys::Take(const ZdIniSection& section, const IsReadKey& is_read) {
  lines_.clear();
  for (int32_t i = 0; i < section.GetNumLines(); ++i) {
    const ZdIniLine* line = section.GetLine(i);
    // Lines without a key are passed over, so they are not among the lines that Put restores.
    if (line->GetKey() == nullptr || is_read(line->GetKey())) continue;
    lines_.emplace_back(line->GetKey(), line->GetValue() != nullptr ? line->GetValue() : "");
  }
}

void ZdUnreadKeys::Put(ZdIniSection& section, const IsReadKey& is_read) const {
  // Decided before any line is added, so that duplicates all go in.
  std::vector<bool> wanted;
  for (const auto& [key, value] : lines_) {
    // `is_read` is asked again because the flag types at writing may differ from those at reading:
    // a key that was unknown then may name a flag now, and the flag's own value must decide it.
    wanted.push_back(!is_read(key.c_str()) && section.FindKey(key.c_str()) < 0);
  }
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (wanted[i]) section.AddLine(lines_[i].first.c_str(), lines_[i].second.c_str());
  }
}

ZdField::ZdField() = default;

ZdField::ZdField(const ZdField& other) : ZdArrayPointerObject() {
  try {
    CopyFrom(other);
  } catch (ZdException& e) {
    e.AddCallPath("Copy Constructor", kModule);
    throw;
  }
}

ZdField::~ZdField() = default;

void ZdField::Copy(const ZdField& other) {
  try {
    CopyFrom(other);
  } catch (ZdException& e) {
    e.AddCallPath("Copy()", kModule);
    throw;
  }
}

// The number is not copied: the target keeps its own, and a new copy starts at kUnassignedNumber.
// Both SetFormat overloads drop the target's old filter, which is why the clone of the other
// filter is put in only after them and why no old filter remains when `other` has none.
void ZdField::CopyFrom(const ZdField& other) {
  // Copying a field onto itself must stop here, since SetFormat would delete the filter before it
  // could be cloned.
  if (&other == this) return;
  name_ = other.name_;
  description_ = other.description_;
  mapped_to_ = other.mapped_to_;
  type_ = other.type_;
  length_ = other.length_;
  precision_ = other.precision_;
  category_ = other.category_;
  byte_offset_ = other.byte_offset_;
  SetIndexCount(other.index_count_);
  user_defined_ = other.user_defined_;
  // An owned format may not be in the library at all, so it has to be cloned; a name alone would
  // not bring it back.
  if (other.GetOwnsFormat()) {
    SetFormat(other.owned_format_.get());
  } else {
    // A borrowed format is looked up again by name rather than cloned.
    SetFormat(other.format_option_, other.format_name_.GetCString(), nullptr);
  }
  if (other.filter_ != nullptr) filter_ = other.filter_->Clone();
  file_ = other.file_;
  system_flags_ = other.system_flags_;
  user_flags_ = other.user_flags_;
  file_flags_ = other.file_flags_;
  category_ = other.category_;
  unread_keys_ = other.unread_keys_;
  own_mapped_keys_ = other.own_mapped_keys_;
}

std::unique_ptr<ZdField> ZdField::Clone() const {
  try {
    return std::make_unique<ZdField>(*this);
  } catch (ZdException& e) {
    e.AddCallPath("Clone()", kModule);
    throw;
  }
}

void ZdField::SetName(const char* name, const char* description, const char* mapped_to,
                      int16_t category) {
  try {
    name_ = name;
    description_ = description;
    mapped_to_ = mapped_to;
    if (category >= 0) category_ = category;
  } catch (ZdException& e) {
    e.AddCallPath("SetName()", kModule);
    throw;
  }
}

void ZdField::SetIndexCount(int32_t count) {
  try {
    // The range is tested on the 32-bit value, before narrowing: 65537 would otherwise become 1
    // and pass.
    if (count < 0 || count > kMaxIndexCount) {
      RaiseZdException("Invalid parameter for index count.", kModule);
    }
    index_count_ = static_cast<int16_t>(count);
  } catch (ZdException& e) {
    e.AddCallPath("SetIndexCount()", kModule);
    throw;
  }
}

void ZdField::SetFormat(const ZdFormat* format) {
  try {
    // Clone first: `format` may be the object this field owns.
    std::unique_ptr<ZdFormat> clone = format->Clone();
    // The name is copied before ReleaseFormat, because `format` may be the owned object that is
    // deleted there and its name would go with it.
    ZdString name(format->GetName());
    ReleaseFormat();
    filter_.reset();
    format_option_ = kZdFormatOptionFormat;
    format_name_ = name;
    owned_format_ = std::move(clone);
    format_ = owned_format_.get();
  } catch (ZdException& e) {
    e.AddCallPath("SetFormat()", kModule);
    throw;
  }
}

void ZdField::SetFormat(uint8_t option, const char* format_name, ZdFilter* filter) {
  // Owns the new filter until it is in place, so a failure cannot leak it.
  std::unique_ptr<ZdFilter> new_filter(filter != filter_.get() ? filter : nullptr);
  try {
    // Tested before any member changes, so this failure leaves the field's format, option and
    // filter as they were. An empty name needs no library.
    if (format_name != nullptr && *format_name != '\0' && GetGlobalFormatLib() == nullptr) {
      RaiseZdException("No format library set", kModule);
    }
    format_name_ = format_name;
    ReleaseFormat();
    format_option_ = option;
    // When the caller passes the filter already held, `new_filter` is empty, and moving it in
    // would delete that very filter.
    if (filter != filter_.get()) filter_ = std::move(new_filter);
  } catch (ZdException& e) {
    e.AddCallPath("SetFormat()", kModule);
    throw;
  }
}

void ZdField::ReleaseFormat() const {
  // The pointer is cleared together with the owner: it may point into the object just deleted, and
  // a null pointer is what makes GetFormat look the name up again.
  owned_format_.reset();
  format_ = nullptr;
}

ZdFormat* ZdField::GetFormat() const {
  // The result is cached in a mutable member, so this const method can change the field. While no
  // library exists or the lookup gives null, nothing is cached and the next call tries again.
  if (format_ == nullptr && !format_name_.GetIsEmpty()) {
    // Record files keep no format library of their own, so a field with an
    // owning file looks in the same global library as one without.
    const ZdFormatLib* library = GetGlobalFormatLib();
    if (library != nullptr) {
      owned_format_.reset();
      format_ = library->GetFormat(format_name_.GetCString(), type_);
    }
  }
  return format_;
}

void ZdField::SetInfo(uint16_t number, char type, int16_t length, int16_t precision,
                      int16_t category) {
  number_ = number;
  type_ = type;
  if (length > 0) length_ = length;
  if (precision >= 0) precision_ = precision;
  category_ = category;
}

int ZdField::Compare(const ZdField& a, const ZdField& b) {
  // Numbers above 32767 count as negative, so kUnassignedNumber (0xFFFF) becomes -1 and sorts
  // before 0: against field 3 the result is -4. The subtraction is done in int and cannot
  // overflow.
  return static_cast<int16_t>(a.number_) - static_cast<int16_t>(b.number_);
}

void ZdField::SetDescription(const char* description) { description_ = description; }
void ZdField::SetMappedTo(const char* mapped_to) { mapped_to_ = mapped_to; }
void ZdField::SetUserDefined(const char* user_defined) { user_defined_ = user_defined; }

void ZdField::SetHidden(bool hidden) {
  if (hidden) {
    system_flags_ |= kHiddenMask;
  } else {
    system_flags_ &= ~kHiddenMask;
  }
}

void ZdField::ReadFilter(long type, ZdIniSection& section) {
  filter_.reset();
  // The new filter is held locally until it has read its keys; if Read throws, it is deleted and
  // the field is left with no filter. When no filter is made, the format option stays as it was.
  std::unique_ptr<ZdFilter> filter = ZdFilter::Instantiate(type);
  if (filter != nullptr) {
    filter->Read(section);
    filter_ = std::move(filter);
    format_option_ = kZdFormatOptionFilter;
  }
}

// Every key that Write may remove has to be claimed here. If "Precision" were not, a precision set
// to 0 would have its key removed by Write, and the kept old line would then be put back.
bool ZdField::IsFieldKey(const char* key, const ZdFlagTypeList* file_flag_types) {
  for (const char* name : {kFieldNameKey, kMappedToKey, kTypeKey, kLengthKey, kByteOffsetKey,
                           kPrecisionKey, kDescriptionKey, kFormatOptionKey, kIndexKey,
                           kUserDefinedKey, kCategoryKey, kFormatKey, kFlagsKey, kUserFlagsKey}) {
    if (SameKey(key, name)) return true;
  }
  // FilterType is missing from the list above because the "Filter" prefix test covers it.
  return IsFilterKey(key) || NamesAFlagType(key, GetFlagTypeRegistry()) ||
         NamesAFlagType(key, file_flag_types);
}

bool ZdField::IsMappedFieldKey(const char* key) {
  // Hidden is listed here because ReadMappedField reads it directly; for an ordinary field it is
  // claimed only through a flag type of that name.
  for (const char* name : {kFieldNameKey, kMappedToKey, kHiddenKey, kCategoryKey, kFormatKey}) {
    if (SameKey(key, name)) return true;
  }
  return IsFilterKey(key);
}

void ZdField::Read(uint16_t number, ZdIniSection& section, const ZdFlagTypeList* file_flag_types) {
  try {
    // These bits describe a mapped field's own section, so they start empty until ReadMappedField
    // sets them.
    own_mapped_keys_ = 0;
    unread_keys_.Take(
        section, [file_flag_types](const char* key) { return IsFieldKey(key, file_flag_types); });
    number_ = number;
    // SetName with its defaults also empties the description and the mapped-to name. It must
    // therefore run before the description is read, and it leaves the field unmapped even if the
    // section has a MappedTo key.
    SetName(section.GetString(kFieldNameKey, ""));
    ReadFlagsFromIni(section, file_flag_types);
    // A missing key yields an empty text, whose first character is the terminator, so the type
    // becomes '\0'.
    type_ = section.GetString(kTypeKey, "")[0];
    length_ = static_cast<int16_t>(section.GetInt(kLengthKey, 0));
    byte_offset_ = static_cast<uint16_t>(section.GetInt(kByteOffsetKey, 0));
    precision_ = static_cast<int16_t>(section.GetInt(kPrecisionKey, 0));
    description_ = section.GetString(kDescriptionKey, "");
    // Only a starting value: a filter or a named format found further down sets the option to
    // match itself.
    format_option_ = static_cast<uint8_t>(section.GetInt(kFormatOptionKey, 0));
    SetIndexCount(section.GetInt(kIndexKey, 0));
    user_defined_ = section.GetString(kUserDefinedKey, "");
    category_ = static_cast<int16_t>(section.GetInt(kCategoryKey, kNoCategory));
    // The presence of the keys counts, not their values, so even an empty Format line beside
    // FilterType is refused.
    if (section.FindKey(kFilterTypeKey) >= 0 && section.FindKey(kFormatKey) >= 0) {
      RaiseZdException("Field %d can not be both filtered and formatted.", kModule,
                       static_cast<int>(number_));
    }
    ReadFilter(section.GetInt(kFilterTypeKey, ZdFilter::kNone), section);
    const std::string format_name = section.GetString(kFormatKey, "");
    if (!format_name.empty()) {
      format_option_ = kZdFormatOptionFormat;
      SetFormat(kZdFormatOptionFormat, format_name.c_str(), nullptr);
    }
  } catch (ZdException& e) {
    e.AddCallPath("Read()", kModule);
    throw;
  }
}

void ZdField::ReadMappedField(uint16_t number, ZdIniSection& section) {
  try {
    // The base field's other keys are the base field's to keep.
    unread_keys_.Take(section, IsMappedFieldKey);
    number_ = number;
    // SetName empties the mapped-to name, so MappedTo can only be read after it.
    SetName(section.GetString(kFieldNameKey, ""));
    mapped_to_ = section.GetString(kMappedToKey, "");
    const bool has_hidden = section.FindKey(kHiddenKey) >= 0;
    if (has_hidden) SetHidden(section.GetBool(kHiddenKey, false));
    const bool has_category = section.FindKey(kCategoryKey) >= 0;
    // The default is the value taken over from the base, so a missing key leaves it alone.
    category_ = static_cast<int16_t>(section.GetInt(kCategoryKey, category_));
    const bool has_filter = section.FindKey(kFilterTypeKey) >= 0;
    const bool has_format = section.FindKey(kFormatKey) >= 0;
    // Remembered so that Write, which does not know the base, still writes the overrides this
    // section held. With Hidden and Format present the bits are 1 | 8 = 9.
    own_mapped_keys_ =
        static_cast<uint8_t>((has_hidden ? kOwnHidden : 0) | (has_category ? kOwnCategory : 0) |
                             (has_filter ? kOwnFilter : 0) | (has_format ? kOwnFormat : 0));
    if (has_filter && has_format) {
      RaiseZdException("Field %d can not be both filtered and formatted.", kModule,
                       static_cast<int>(number_));
    }
    // ReadFilter drops the base's filter first, so the section's own filter replaces it rather
    // than adding to it.
    if (has_filter) ReadFilter(section.GetInt(kFilterTypeKey, ZdFilter::kNone), section);
    if (has_format) {
      const std::string format_name = section.GetString(kFormatKey, "");
      if (!format_name.empty()) format_option_ = kZdFormatOptionFormat;
      // Called for an empty name too: that clears the format name and the filter taken over from
      // the base, which is how a mapped field says it wants neither.
      SetFormat(format_option_, format_name.c_str(), nullptr);
    }
  } catch (ZdException& e) {
    e.AddCallPath("ReadMappedField()", kModule);
    throw;
  }
}

void ZdField::ReadFlagsFromIni(ZdIniSection& section, const ZdFlagTypeList* file_flag_types) {
  try {
    system_flags_ = 0;
    user_flags_ = 0;
    if (const ZdFlagTypeRegistry* registry = GetFlagTypeRegistry()) {
      for (size_t i = 0; i < registry->GetCount(); ++i) {
        const ZdFlagType& flag_type = *registry->Get(i);
        uint32_t& target = flag_type.GetIsSystem() ? system_flags_ : user_flags_;
        target |= ReadFlagValue(section, flag_type);
      }
    }
    // The leftover bits are merged into the named flags, not assigned, so either source can set a
    // bit. Without a registry the whole word comes from this key.
    system_flags_ |= static_cast<uint32_t>(section.GetInt(kFlagsKey, 0));
    user_flags_ |= static_cast<uint32_t>(section.GetInt(kUserFlagsKey, 0));
    if (file_flag_types != nullptr) {
      // Cleared only when a list is given; otherwise there are no keys to refill the word from,
      // and its present value must stay.
      file_flags_ = 0;
      for (size_t i = 0; i < file_flag_types->GetCount(); ++i) {
        file_flags_ |= ReadFlagValue(section, *file_flag_types->Get(i));
      }
    }
  } catch (ZdException& e) {
    e.AddCallPath("ReadFlagsFromIni()", kModule);
    throw;
  }
}

void ZdField::WriteFlagsToIni(ZdIniSection& section, const ZdFlagTypeList* file_flag_types) const {
  try {
    // System flags first, then user flags, each followed by its leftover bits.
    const ZdFlagTypeRegistry* registry = GetFlagTypeRegistry();
    // If a registered flag has mask 1 and the word is 5, that flag goes out under its name and the
    // remaining 4 under "Flags"; reading joins them to 5 again. Without a registry the whole word
    // goes under the leftover key.
    for (const bool system : {true, false}) {
      uint32_t remaining = system ? system_flags_ : user_flags_;
      for (size_t i = 0; registry != nullptr && i < registry->GetCount(); ++i) {
        const ZdFlagType& flag_type = *registry->Get(i);
        if (flag_type.GetIsSystem() == system) WriteFlagValue(section, flag_type, &remaining);
      }
      const char* key = system ? kFlagsKey : kUserFlagsKey;
      if (remaining != 0) {
        section.SetInt(key, static_cast<int32_t>(remaining));
      } else {
        RemoveKey(section, key);
      }
    }
    if (file_flag_types != nullptr) {
      // Drawn from the file-flag word, the word ReadFlagsFromIni fills from
      // these keys, so that a field written and read back keeps its flags.
      uint32_t remaining_file = file_flags_;
      for (size_t i = 0; i < file_flag_types->GetCount(); ++i) {
        WriteFlagValue(section, *file_flag_types->Get(i), &remaining_file);
      }
    }
  } catch (ZdException& e) {
    e.AddCallPath("WriteFlagsToIni()", kModule);
    throw;
  }
}

void ZdField::Write(ZdIniSection& section, const ZdFlagTypeList* file_flag_types) const {
  try {
    section.SetString(kFieldNameKey, name_.GetCString());
    section.SetString(kMappedToKey, mapped_to_.GetCString());
    if (GetIsMapped()) {
      // With no base to compare with, this writes only the overrides that the field's own section
      // held when read.
      WriteMappedKeys(section, nullptr);
      unread_keys_.Put(section, IsMappedFieldKey);
      return;
    }
    // A filtered field's section must not also name a format, or it could
    // not be read back.
    section.SetString(kFormatKey, filter_ == nullptr ? format_name_.GetCString() : "");
    section.SetString(kUserDefinedKey, user_defined_.GetCString());
    // For a field without a type this is an empty text, which removes the key; Read then gets '\0'
    // back.
    const char type[2] = {type_, '\0'};
    section.SetString(kTypeKey, type);
    section.SetInt(kLengthKey, length_);
    section.SetInt(kByteOffsetKey, byte_offset_);
    // A key may be removed only for the value Read assumes when it is missing: 0 for precision,
    // format option and index count, kNoCategory for the category. Changing a default on one side
    // means changing it on the other.
    auto set_or_remove = [&section](const char* key, bool write, int32_t value) {
      if (write) {
        section.SetInt(key, value);
      } else {
        RemoveKey(section, key);
      }
    };
    set_or_remove(kPrecisionKey, precision_ != 0, precision_);
    set_or_remove(kFormatOptionKey, format_option_ != 0, format_option_);
    set_or_remove(kCategoryKey, category_ != kNoCategory, category_);
    set_or_remove(kIndexKey, index_count_ != 0, index_count_);
    // Read takes a description, so write it to keep it.
    section.SetString(kDescriptionKey, description_.GetCString());
    if (filter_ != nullptr) {
      section.SetInt(kFilterTypeKey, filter_->GetType());
      filter_->Write(section);
    } else {
      RemoveKey(section, kFilterTypeKey);
    }
    WriteFlagsToIni(section, file_flag_types);
    // This comes last because Put skips keys the section already holds, so it has to see
    // everything the field itself wrote.
    unread_keys_.Put(
        section, [file_flag_types](const char* key) { return IsFieldKey(key, file_flag_types); });
  } catch (ZdException& e) {
    e.AddCallPath("Write", kModule);
    throw;
  }
}

void ZdField::WriteMappedKeys(ZdIniSection& section, const ZdField* base) const {
  try {
    // Reading takes from the base field whatever the section leaves out, so
    // a key is needed where the base says otherwise; one the section had
    // stays, as the user's own choice, even where it agrees.
    if ((own_mapped_keys_ & kOwnHidden) != 0 ||
        (base != nullptr && base->GetIsHidden() != GetIsHidden())) {
      // Written for either state: a visible field mapped onto a hidden one needs an explicit
      // false, or it would take over the base's flag on reading.
      section.SetBool(kHiddenKey, GetIsHidden());
    }
    if ((own_mapped_keys_ & kOwnCategory) != 0 ||
        (base != nullptr && base->category_ != category_)) {
      section.SetInt(kCategoryKey, category_);
    }
    // A filtered field writes no Format key here, as ReadMappedField refuses a section with both.
    // In the other branch the own-filter bit counts as well: a field whose section named a filter
    // that is now gone still needs a Format key to say so.
    if (filter_ != nullptr) {
      if ((own_mapped_keys_ & kOwnFilter) != 0 ||
          (base != nullptr && !SameFilter(base->filter_.get(), filter_.get()))) {
        section.SetInt(kFilterTypeKey, filter_->GetType());
        filter_->Write(section);
      }
    } else if ((own_mapped_keys_ & (kOwnFilter | kOwnFormat)) != 0 ||
               (base != nullptr && (base->filter_ != nullptr ||
                                    std::strcmp(base->GetFormatName(), GetFormatName()) != 0))) {
      // A "Format" key, even an empty one, also drops the base's filter.
      if (!format_name_.GetIsEmpty()) {
        section.SetString(kFormatKey, format_name_.GetCString());
      } else if (section.FindKey(kFormatKey) < 0) {
        // AddLine is used because SetString with an empty text would remove the key instead of
        // storing it. The check before it keeps a second call, this time with the base, from
        // adding the line twice.
        section.AddLine(kFormatKey, "");
      }
    }
  } catch (ZdException& e) {
    e.AddCallPath("WriteMappedKeys()", kModule);
    throw;
  }
}

void ZdFieldArray::Add(std::unique_ptr<ZdField> field) { fields_.push_back(std::move(field)); }

void ZdFieldArray::Remove(size_t index) {
  // Called only for its range check, which throws; erasing at an index outside the list would be
  // undefined behaviour.
  GetField(index);
  fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ZdFieldArray::SortByNumber() {
  std::stable_sort(fields_.begin(), fields_.end(),
                   [](const std::unique_ptr<ZdField>& a, const std::unique_ptr<ZdField>& b) {
                     return ZdField::Compare(*a, *b) < 0;
                   });
}

ZdField* ZdFieldArray::GetField(size_t index) const {
  if (index >= fields_.size()) {
    // For an empty list the message reads "from 0 to -1", as the size is converted to int before 1
    // is taken off.
    RaiseZdException("Index %d out of range; array is from %d to %d", "ZdVector",
                     static_cast<int>(index), 0, static_cast<int>(fields_.size()) - 1);
  }
  return fields_[index].get();
}
