/*
 * Implements the format-independent base of a record file: it reads and writes the .zds structure
 * file and keeps the fields, selection, locks, transaction, password and index slots, while
 * records move through calls such as GotoRecord, DataAppend and DataModify. OpenSetup closes the
 * previous file and loads the structure; OpenFinish comes after it, because its records and sets
 * depend on the field list and the record count. Record numbers start at 1, with 0 meaning no
 * record. Field numbers start at 0, but their sections start at Field1. AppendRecord and
 * SaveRecord demand the current transaction and hand each change to the secondary index methods.
 */
#include "zd/db/ZdFile.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zd/db/ZdBlobFile.h"
#include "zd/ZdException.h"
#include "zd/db/ZdFileCheckPoint.h"
#include "zd/db/ZdFileRecord.h"
#include "zd/db/ZdFileType.h"
#include "zd/ZdIO.h"
#include "zd/db/ZdIndex.h"
#include "zd/ZdIniFile.h"
#include "zd/db/ZdLibrary.h"
#include "zd/db/ZdPassword.h"
#include "zd/db/ZdStringTokenizer.h"
#include "zd/db/ZdTransaction.h"

namespace {

constexpr const char* kModule = "ZdFile";
constexpr int32_t kIniReadMode = 769;
constexpr size_t kValueBufferSize = 256;  // GetField's 255 bytes and a guard byte

// Runs `body`; a library error passing through gets `function` of ZdFile in
// its call path.
template <class Body>
auto Named(const char* function, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (ZdException& e) {
    e.AddCallPath(function, kModule);
    // The bare throw passes on the same exception object, so its dynamic type and the entry just
    // added both survive. Nested Named calls thus build the path from the innermost method
    // outwards.
    throw;
  }
}

// The format must contain exactly one conversion for a long. Format("Category%ld", 3) gives
// "Category3"; a result over 63 characters is cut.
std::string Format(const char* format, long number) {
  char text[64];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// Equality of two binary forms of field type `type`.
bool SameValue(char type, const unsigned char* a, const unsigned char* b) {
  switch (type) {
    case 'N':
    case '$':
      // Doubles match by bit pattern, not by value. The blank -1e30 therefore matches itself
      // exactly, while 0.0 and -0.0 count as different.
      return std::memcmp(a, b, sizeof(double)) == 0;
    case 'I':
    case 'W':
      return std::memcmp(a, b, 4) == 0;
    case 'S':
    case 'U':
      return std::memcmp(a, b, 2) == 0;
    case 'L':
      // Each nonzero byte counts as true, so 1 and 255 are equal here.
      return (a[0] != 0) == (b[0] != 0);
    case '@':
      // The blank form has a NUL after its eight date characters, where a string compare would
      // stop before the time. Comparing the full 19 bytes covers the date, the separator and the
      // time.
      return std::memcmp(a, b, kZdTimestampBinarySize) == 0;
    default:
      // Bytes behind the NUL are ignored, so both buffers must contain one. FieldValue ensures
      // that for the values it fetches.
      return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
  }
}

// True when `key` is `stem` followed by a decimal number (without case, as
// the section's lookups compare keys).
bool IsNumbered(const char* key, const char* stem) {
  const size_t length = std::strlen(stem);
  // A bare stem does not count as numbered. With the stem "Category", "category12" passes, while
  // "Category" and "CategoryX" fail.
  if (strncasecmp(key, stem, length) != 0 || key[length] == '\0') return false;
  for (const char* p = key + length; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

}  // namespace

ZdFile::ZdFile() { Init(); }

ZdFile::~ZdFile() noexcept {
  // A destructor must not throw; the file is going whatever its listeners or
  // storage say.
  try {
    // Listeners are told first, while the name and fields are still in place; Close clears both.
    listeners_.FLDestroy(*this);
  } catch (...) {
  }
  try {
    // The derived part of the object no longer exists at this point, so virtual calls made from
    // here reach the versions known to ZdFile, not a format's overrides.
    ZdFile::Close();
  } catch (...) {
  }
  fields_.Clear();
}

// Gives a new object its starting counters and flags. Close does its own resets and leaves
// indexing_enabled_ alone, so that setting lasts from one opened file to the next.
void ZdFile::Init() {
  current_record_number_ = 0;
  current_record_valid_ = false;
  selection_count_ = 0;
  reserved_state_ = 0;
  write_lock_count_ = 0;
  shared_lock_count_ = 0;
  input_layout_number_ = 0;
  relate_field_count_ = 0;
  primary_key_field_count_ = 0;
  indexing_enabled_ = true;
  transaction_holds_lock_ = false;
  transaction_ = nullptr;
  owns_transaction_ = false;
}

// --- names -------------------------------------------------------------------

std::string ZdFile::ReplaceExtension(const char* data_file_name, const char* extension) {
  ZdFileName name(data_file_name);
  name.SetExtension(extension);
  return name.GetFullPath();
}

std::string ZdFile::StructureFileName(const char* data_file_name) {
  return ReplaceExtension(data_file_name, ".zds");
}

const char* ZdFile::GetDataFileExtension() const { return GetFileType().GetFileExtension(); }

const char* ZdFile::GetFileTypeDescription() const { return GetFileType().GetDescription(); }

const char* ZdFile::GetBaseName() const { return file_name_.GetFileName(); }

// Looks for the structure file named after the data file and then for a shared default. For
// orders.dat it tries orders.zds, then default.zds on the same path, and raises an error naming
// the data file if neither exists.
std::unique_ptr<ZdIniFile> ZdFile::GetIniFile(const char* data_file_name) {
  return Named("GetIniFile()", [&] {
    std::string zds = StructureFileName(data_file_name);
    if (!ZdIOInterface::GetFileExists(zds.c_str())) {
      ZdFileName fallback(data_file_name);
      fallback.SetFileName("default");
      fallback.SetExtension(".zds");
      zds = fallback.GetFullPath();
      if (!ZdIOInterface::GetFileExists(zds.c_str())) {
        RaiseZdFileException("Unable to open .ZDS for %s", kModule, data_file_name, data_file_name);
      }
    }
    return std::make_unique<ZdIniFile>(zds.c_str(), true, false, kIniReadMode);
  });
}

std::string ZdFile::IndexGetFileName(uint16_t field_number) const {
  return Named("IndexGetFileName()", [&] {
    const ZdField* field = fields_.GetField(field_number);
    unsigned number = field_number;
    // A mapped field uses the index file of the field it is mapped to, so the number of the first
    // field with exactly that name replaces its own. If no name matches, its own number stays.
    if (field->GetIsMapped()) {
      for (size_t i = 0; i < fields_.GetCount(); ++i) {
        if (std::strcmp(fields_[i]->GetName(), field->GetMappedTo()) == 0) {
          number = static_cast<unsigned>(i);
          break;
        }
      }
    }
    char extension[16];
    // The extension is the field number padded to three digits: field 12 gets ".012". The number
    // starts at 0, so the field of section Field1 gets ".000".
    std::snprintf(extension, sizeof extension, ".%03u", number % 1000);
    return ReplaceExtension(file_name_.GetFullPath(), extension);
  });
}

// Names compare without case here, and the first match wins. An unknown name throws
// ZdFieldNotFoundException instead of returning a special number, since each uint16_t value could
// be a field number.
uint16_t ZdFile::GetFieldNumber(const char* name) const {
  return Named("GetFieldNumber()", [&]() -> uint16_t {
    if (name == nullptr) RaiseZdException("Invalid parameter (null) in GetFieldNumber", kModule);
    for (size_t i = 0; i < fields_.GetCount(); ++i) {
      if (strcasecmp(fields_[i]->GetName(), name) == 0) return static_cast<uint16_t>(i);
    }
    throw ZdFieldNotFoundException(name);
  });
}

// --- structure file ------------------------------------------------------------

ZdIniSection* ZdFile::FindFieldByName(ZdIniFile& ini, const char* name, uint16_t* number) {
  return Named("FindFieldByName()", [&]() -> ZdIniSection* {
    for (int32_t n = 1;; ++n) {
      const std::string section_name = Format("Field%ld", n);
      const int32_t index = ini.GetSectionIndex(section_name.c_str(), 0, false);
      // The numbering must have no gaps. With Field1, Field2 and Field4 present, the search ends
      // at the missing Field3 and never looks at Field4. ReadFieldArray stops by the same rule.
      if (index < 0) return nullptr;
      ZdIniSection* section = ini.GetSection(index);
      if (std::strcmp(section->GetString("FieldName", ""), name != nullptr ? name : "") == 0) {
        // The section number becomes a field number: a match in Field3 stores 2. On failure the
        // caller's variable is left untouched, so the returned null is the only sign.
        if (number != nullptr) *number = static_cast<uint16_t>(n - 1);
        return section;
      }
    }
  });
}

// With a null argument the structure file is located by name, and `own` keeps it alive until
// reading ends. A caller's ini is only read from and stays the caller's.
void ZdFile::ReadStructure(ZdIniFile* ini) {
  try {
    std::unique_ptr<ZdIniFile> own;
    if (ini == nullptr) {
      own = GetIniFile(file_name_.GetFullPath());
      ini = own.get();
    }
    ReadStructureFrom(*ini);
  } catch (ZdException& e) {
    e.AddCallPath("ReadStructure", kModule);
    throw;
  }
}

// The order matters towards the end. The primary key count and the user flags must be loaded
// before ReadFieldArray, which uses the count to give key fields an index and passes the flag
// types to each field.
void ZdFile::ReadStructureFrom(ZdIniFile& ini) {
  // Reading again replaces the description rather than adding to it.
  fields_.Clear();
  categories_.clear();
  relate_fields_.clear();

  ZdIniSection* info = ini.GetSection("FileInfo");
  const std::string full_name = file_name_.GetFullPath();
  title_ = info->GetString("Title", full_name.c_str());
  information_ = info->GetString("Information", "");
  input_layout_ = info->GetString("InputLayout", "");
  input_layout_number_ = static_cast<int16_t>(info->GetInt("InputLayoutNumber", 0));
  primary_key_field_count_ = static_cast<uint16_t>(info->GetInt("PrimaryKeyFields", 0));
  relate_field_count_ = static_cast<uint16_t>(info->GetInt("Number of Relate Fields", 0));
  // Relate fields are numbered from 0, unlike categories, user flags and field sections, which
  // start at 1. A missing entry is kept as an empty string, so positions still agree with the
  // stored numbers.
  for (long n = 0; n < relate_field_count_; ++n) {
    relate_fields_.emplace_back(info->GetString(Format("Relate Field%ld", n).c_str(), ""));
  }

  // The stored form is a salted hash: the password is checked against it,
  // never recovered from it.
  const std::string stored_hex = info->GetString("Password", "");
  if (!stored_hex.empty()) {
    unsigned char stored[kValueBufferSize];
    info->GetBinaryString("Password", stored, sizeof stored, 0);
    const char* stored_text = reinterpret_cast<const char*>(stored);
    // No password given: nothing can match, and nothing need be hashed.
    if (password_.GetIsEmpty()) {
      RaiseZdFileException("Invalid password", kModule, full_name.c_str());
    }
    // Verifying costs what the stored text asks for, so a crafted text asking
    // for hours is refused before any work is done.
    ZdPasswordCost cost;
    // This check covers only text whose cost can be parsed. Other text goes on to
    // ZdVerifyPassword, and a failure there raises the same error as a wrong password.
    if (ZdGetPasswordCost(stored_text, &cost) && !ZdPasswordCostAllowed(cost)) {
      const char* zds = ini.GetFileName() != nullptr ? ini.GetFileName() : full_name.c_str();
      RaiseZdFileException(
          "The password hash in %s asks for more work than allowed (t=%llu, m=%llu KiB, p=%llu; "
          "at most t=%llu, m=%llu KiB, p=%llu)",
          kModule, full_name.c_str(), zds, static_cast<unsigned long long>(cost.passes),
          static_cast<unsigned long long>(cost.memory_kib),
          static_cast<unsigned long long>(cost.lanes),
          static_cast<unsigned long long>(kZdMaxPasswordCost.passes),
          static_cast<unsigned long long>(kZdMaxPasswordCost.memory_kib),
          static_cast<unsigned long long>(kZdMaxPasswordCost.lanes));
    }
    if (!ZdVerifyPassword(stored_text, password_.GetCString())) {
      RaiseZdFileException("Invalid password", kModule, full_name.c_str());
    }
    // The verified hash is kept so that writing the structure later stores it again, without
    // making a new hash of the same password.
    password_hash_ = stored_text;
  } else {
    // A file without a password stays plain, whatever the caller offered.
    password_.Clear();
    password_hash_.clear();
  }

  // The first missing or empty entry ends the list, so anything numbered after a gap is not loaded
  // as a category.
  for (long n = 1;; ++n) {
    const std::string category = info->GetString(Format("Category%ld", n).c_str(), "");
    if (category.empty()) break;
    categories_.push_back(category);
  }

  ReadUserFlags(*info, true);
  ReadFieldArray(ini, fields_, nullptr);
  // This runs last, after the known content has been read, and saves what the base class does not
  // understand for PutUnread to restore.
  KeepUnread(ini);
}

// Decides which FileInfo keys belong to this class. KeepUnread and PutUnread both use it as their
// filter, so a key newly read or written by this class must be added here too, or it would also be
// treated as foreign.
bool ZdFile::GetIsStructureKey(const char* key) const {
  for (const char* name :
       {"FileName", "Title", "Information", "InputLayout", "InputLayoutNumber", "PrimaryKeyFields",
        "Password", "UserFlagCount", "Number of Relate Fields"}) {
    if (strcasecmp(key, name) == 0) return true;
  }
  return IsNumbered(key, "Category") || IsNumbered(key, "UserFlag") ||
         IsNumbered(key, "Relate Field");
}

void ZdFile::KeepUnread(ZdIniFile& ini) {
  unread_info_keys_.Take(*ini.GetSection("FileInfo"),
                         [this](const char* key) { return GetIsStructureKey(key); });
  unread_sections_.clear();
  for (int32_t i = 0; i < ini.GetNumSections(); ++i) {
    // Names keep their brackets.
    const char* bracketed = ini.GetSectionName(i);
    // Two characters are the least a bracketed name can have. Anything shorter would make the
    // length below wrap around, as it is an unsigned subtraction.
    if (bracketed == nullptr || std::strlen(bracketed) < 2) continue;
    const std::string name(bracketed + 1, std::strlen(bracketed) - 2);
    // Only numbered field sections are skipped: "Field3" was handled by ReadFieldArray, but a
    // section called "FieldNotes" is kept as foreign.
    if (strcasecmp(name.c_str(), "FileInfo") == 0 || IsNumbered(name.c_str(), "Field")) continue;
    // The clone makes the copy independent of the ini, which ReadStructure may destroy as soon as
    // reading is done.
    unread_sections_.emplace_back(ini.GetSection(i)->Clone());
  }
}

void ZdFile::PutUnread(ZdIniFile& ini) const {
  unread_info_keys_.Put(*ini.GetSection("FileInfo"),
                        [this](const char* key) { return GetIsStructureKey(key); });
  for (const std::unique_ptr<ZdIniSection>& section : unread_sections_) {
    // A section already in the target wins over the saved copy. Another clone is added because
    // this object keeps its own for the next write.
    if (ini.GetSectionIndex(section->GetName()) < 0) ini.AddSection(section->Clone());
  }
}

// Loads flag definitions of the form name;"description";mask;width and packs them into one 32-bit
// word, each starting at the bit where the previous one ended. Passing false for clear_first adds
// to the existing list, but bit positions still start again at 0.
void ZdFile::ReadUserFlags(ZdIniSection& section, bool clear_first) {
  Named("ReadUserFlags()", [&] {
    if (clear_first) file_flag_types_.Clear();
    const int32_t count = section.GetInt("UserFlagCount", 0);
    uint32_t bit = 0;
    for (long n = 1; n <= count; ++n) {
      // Bits 0 to 31 are available. Once the widths read so far add up to 32 or more, another
      // entry raises this error.
      if (bit > 31) {
        RaiseZdFileException("Too many unknown flags", kModule, file_name_.GetFullPath());
      }
      const std::string value = section.GetString(Format("UserFlag%ld", n).c_str(), "");
      std::unique_ptr<ZdStringTokenizer> parts;
      try {
        parts = std::make_unique<ZdStringTokenizer>(value.c_str(), ";", '"');
      } catch (ZdStringTokenizerException&) {
        // A string the tokenizer rejects is treated like one with the wrong number of parts, so
        // both end in the same message, which shows the offending text.
        parts.reset();
      }
      if (parts == nullptr || parts->GetNumTokens() != 4) {
        RaiseZdException("Bad UserFlag string \"%s\"", kModule, value.c_str());
      }
      const uint64_t value_mask = std::strtoul(parts->GetToken(2), nullptr, 10);
      // The file stores the mask as if the flag began at bit 0, and it is moved into place here.
      // With bit at 4, a stored mask of 3 becomes 0x30; a width of 2 then puts the next flag at
      // bit 6.
      const uint32_t mask = static_cast<uint32_t>(value_mask << bit);
      auto flag_type =
          std::make_unique<ZdFlagType>(parts->GetToken(0), parts->GetToken(1), mask, false);
      const ZdFlagTypeRegistry* registry = GetFlagTypeRegistry();
      // A flag the registry already knows takes no bits from the file's own range and is not added
      // to the list. WriteUserFlags writes such flags from the registry, so skipping them here
      // also prevents duplicate lines.
      if (registry != nullptr && registry->Find(parts->GetToken(0)) != nullptr) continue;
      file_flag_types_.Add(std::move(flag_type));
      bit += static_cast<uint32_t>(std::strtoul(parts->GetToken(3), nullptr, 10));
    }
  });
}

void ZdFile::WriteUserFlags(ZdIniSection& section) const {
  Named("WriteUserFlags()", [&] {
    // Old UserFlag lines go first so the section holds exactly what is
    // written now.
    for (int32_t i = section.GetNumLines() - 1; i >= 0; --i) {
      const char* key = section.GetLine(i)->GetKey();
      // Going backwards keeps the indexes of the unvisited lines valid after a removal. The
      // eight-character prefix also matches UserFlagCount, which is set again at the end.
      if (key != nullptr && strncasecmp(key, "UserFlag", 8) == 0) section.RemoveLine(i);
    }
    long lines = 0;
    auto write = [&](const ZdFlagType& flag_type) {
      char value[1024];
      // Shifting the mask down by the flag's first bit undoes the shift made in ReadUserFlags:
      // 0x30 at bit 4 is written as 3. The position itself is not stored; reading derives it from
      // the widths.
      std::snprintf(value, sizeof value, "%s;\"%s\";%u;%u", flag_type.GetName(),
                    flag_type.GetDescription(), flag_type.GetMask() >> flag_type.GetBit(),
                    static_cast<unsigned>(flag_type.GetWidth()));
      section.SetString(Format("UserFlag%ld", ++lines).c_str(), value);
    };
    if (const ZdFlagTypeRegistry* registry = GetFlagTypeRegistry()) {
      for (size_t i = 0; i < registry->GetCount(); ++i) {
        // System flags are left out, so the count written below covers only the lines really
        // produced.
        if (!registry->Get(i)->GetIsSystem()) write(*registry->Get(i));
      }
    }
    for (size_t i = 0; i < file_flag_types_.GetCount(); ++i) write(*file_flag_types_.Get(i));
    section.SetInt("UserFlagCount", static_cast<int32_t>(lines));
  });
}

// Builds one field per section Field1, Field2 and so on until a number is missing. New fields are
// added to those already in `fields`, so a caller wanting a fresh list must clear it first, as
// ReadStructureFrom does.
void ZdFile::ReadFieldArray(ZdIniFile& ini, ZdFieldArray& fields,
                            const ZdFlagTypeList* flag_types) {
  Named("ReadFieldArray()", [&] {
    const ZdFlagTypeList* types = flag_types != nullptr ? flag_types : &file_flag_types_;
    for (long n = 1;; ++n) {
      const int32_t index = ini.GetSectionIndex(Format("Field%ld", n).c_str(), 0, false);
      if (index < 0) break;
      ZdIniSection* section = ini.GetSection(index);
      const uint16_t number = static_cast<uint16_t>(n - 1);
      std::unique_ptr<ZdField> owned = GetNewField();
      ZdField* field = owned.get();
      // Ownership passes to the array before the field is read, and `field` goes on pointing to
      // the same object. If reading throws, the unfinished field stays in the array.
      fields.Add(std::move(owned));
      const std::string mapped_to = section->GetString("MappedTo", "");
      if (!mapped_to.empty()) {
        uint16_t base_number = 0;
        ZdIniSection* base = FindFieldByName(ini, mapped_to.c_str(), &base_number);
        if (base == nullptr) {
          RaiseZdException("Field %d is mapped to \"%s\", which is not in the file", kModule,
                           static_cast<int>(number), mapped_to.c_str());
        }
        // A mapped field first takes the full description of its base and then applies the
        // settings of its own section. In the other order, the base would overwrite them.
        field->Read(base_number, *base, types);
        field->ReadMappedField(number, *section);
      } else {
        field->Read(number, *section, types);
      }
      // The primary key consists of the first fields. With a count of 2, fields 0 and 1 get an
      // index count of 1 if their sections gave none; a higher count is left alone.
      if (number < primary_key_field_count_ && field->GetIndexCount() == 0) {
        field->SetIndexCount(1);
      }
    }
  });
}

// Writes field i to section Field(i+1), the numbering ReadFieldArray expects. A mapped field also
// gets its mapping keys, written with its base field at hand; if no field bears the base's name,
// those keys are not written.
void ZdFile::WriteFieldArray(const ZdFieldArray& fields, ZdIniFile& ini,
                             const ZdFlagTypeList* flag_types) const {
  Named("WriteFieldArray()", [&] {
    const ZdFlagTypeList* types = flag_types != nullptr ? flag_types : &file_flag_types_;
    for (size_t i = 0; i < fields.GetCount(); ++i) {
      ZdIniSection* section = ini.GetSection(Format("Field%ld", static_cast<long>(i + 1)).c_str());
      const ZdField& field = *fields[i];
      field.Write(*section, types);
      if (!field.GetIsMapped()) continue;
      // Reading finds the base field by name, the first with that name.
      for (size_t j = 0; j < fields.GetCount(); ++j) {
        if (std::strcmp(fields[j]->GetName(), field.GetMappedTo()) == 0) {
          field.WriteMappedKeys(*section, fields[j]);
          break;
        }
      }
    }
  });
}

// Hashes only when a password is set and no hash is cached. The hash is salted, so making it anew
// would give a different text for the same password; caching keeps repeated writes alike.
// SetPassword clears the cache when the password changes.
const std::string& ZdFile::MakePasswordHash() {
  if (password_hash_.empty() && !password_.GetIsEmpty()) {
    password_hash_ = ZdHashPassword(password_.GetCString());
  }
  return password_hash_;
}

// Fields and key count come in as parameters, while title, categories, flags and password come
// from this object. A structure with another field list can thus be written without changing the
// open file.
void ZdFile::WriteStructureTo(ZdIniFile& ini, const char* data_file_name,
                              const ZdFieldArray& fields, uint16_t primary_key_field_count) {
  ZdIniSection* info = ini.GetSection("FileInfo");
  ZdFileName name(data_file_name);
  info->SetString("FileName", name.GetFileNameWithExtension());
  info->SetString("Title", title_.GetCString());
  info->SetString("Information", information_.GetCString());
  info->SetString("InputLayout", input_layout_.GetCString());
  info->SetInt("InputLayoutNumber", input_layout_number_);
  info->SetInt("PrimaryKeyFields", primary_key_field_count);
  if (!password_.GetIsEmpty()) {
    const std::string& hash = MakePasswordHash();
    info->SetBinaryString("Password", reinterpret_cast<const unsigned char*>(hash.data()),
                          static_cast<uint16_t>(hash.size()));
  } else {
    info->SetString("Password", "");  // removes a stale key
  }
  for (size_t i = 0; i < categories_.size(); ++i) {
    info->SetString(Format("Category%ld", static_cast<long>(i + 1)).c_str(),
                    categories_[i].c_str());
  }
  // The flag lines go out before the fields, from the same file_flag_types_ list that
  // WriteFieldArray receives below.
  WriteUserFlags(*info);
  // Written back as read, so that a rewrite keeps them.
  if (relate_field_count_ > 0) {
    info->SetInt("Number of Relate Fields", relate_field_count_);
    for (size_t n = 0; n < relate_fields_.size(); ++n) {
      info->SetString(Format("Relate Field%ld", static_cast<long>(n)).c_str(),
                      relate_fields_[n].c_str());
    }
  }
  WriteFieldArray(fields, ini, &file_flag_types_);
}

// Given an ini, this only fills it and leaves saving to the caller. Without one, it writes the
// structure file named after the data file. PutUnread follows the regular content in both cases,
// so saved sections cannot displace current ones.
void ZdFile::WriteStructure(ZdIniFile* ini) {
  try {
    if (ini != nullptr) {
      WriteStructureTo(*ini, file_name_.GetFullPath(), fields_, primary_key_field_count_);
      PutUnread(*ini);
      return;
    }
    const std::string data_name = file_name_.GetFullPath();
    if (data_name.empty()) return;  // nothing to name the structure file after
    // Built in memory and put in place whole: a failure leaves the old
    // structure file as it was.
    ZdIniFile fresh;
    WriteStructureTo(fresh, data_name.c_str(), fields_, primary_key_field_count_);
    PutUnread(fresh);
    fresh.WriteFile(StructureFileName(data_name.c_str()).c_str());
  } catch (ZdException& e) {
    e.AddCallPath("WriteStructure", kModule);
    throw;
  }
}

// --- opening and closing -------------------------------------------------------

void ZdFile::OpenSetup(const char* file_name, uint32_t open_mode, const char* alternate_zds,
                       ZdIniFile* ini) {
  Named("OpenSetup()", [&] {
    // The order below is deliberate: the old file is closed completely before the new name is set,
    // because Close clears the name. The structure is read after that, since locating it and
    // reporting errors both need the new name.
    ClearIndexes();
    // The caller sets the password before opening; Close must not lose it.
    const ZdString password(password_);
    Close();
    password_ = password;
    file_name_.Set(file_name);
    categories_.clear();
    current_record_.reset();
    work_record_.reset();
    if (ini != nullptr) {
      ReadStructure(ini);
    } else if (alternate_zds != nullptr && *alternate_zds != '\0') {
      // A named alternate must exist. There is no fallback to the usual structure file, because
      // that one could describe another layout.
      if (!ZdIOInterface::GetFileExists(alternate_zds)) {
        RaiseZdFileException("Alternate .ZDS file \"%s\" not found", kModule,
                             file_name_.GetFullPath(), alternate_zds);
      }
      ZdIniFile alternate(alternate_zds, true, false, kIniReadMode);
      ReadStructure(&alternate);
    } else {
      ReadStructure(nullptr);
    }
    index_slots_.clear();
    // One slot per field, empty until LoadIndexes fills it. The slot position is the field number,
    // so the vector is sized only after the fields are known.
    index_slots_.resize(fields_.GetCount());
    // Index file names are derived from field numbers and mappings, so deletion has to wait for
    // the structure.
    if ((open_mode & kDeleteIndexes) != 0) DeleteIndexes();
  });
}

void ZdFile::OpenFinish() {
  Named("OpenFinish()", [&] {
    for (size_t i = 0; i < fields_.GetCount(); ++i) {
      // Fields that already refer to a file keep it; only unattached ones are tied to this object.
      if (fields_[i]->GetFile() == nullptr) fields_[i]->SetFile(this);
    }
    // Both records are made after the fields are complete. SaveRecord later uses work_record_ for
    // the old contents, while current_record_ is the default source and target.
    current_record_ = GetNewRecord();
    work_record_ = GetNewRecord();
    const uint32_t count = GetNumRecords();
    // The sets must match the record count before FirstRecord, which picks its record from the
    // selection.
    ResetSets(count);
    if (count > 0) FirstRecord();
    listeners_.FLOpen(*this);
  });
}

// Marks records 1 to count as both selected and present, which drops an earlier selection.
void ZdFile::ResetSets(uint32_t count) {
  selection_.Reset(count, true);
  presence_.Reset(count, true);
  RefreshSelectionCount();
}

void ZdFile::Close() {
  Named("Close()", [&] {
    // The transaction ends first, since doing so may release the write lock and notify listeners,
    // and both need the counters and the file still intact. Everything after this line tears that
    // state down.
    if (transaction_ != nullptr) EndTransaction(transaction_);
    // Listeners hear of the close before the fields and name are cleared, so they can still ask
    // for them.
    listeners_.FLClose(*this);
    ClearIndexes();
    index_slots_.clear();
    fields_.Clear();
    file_flag_types_.Clear();
    categories_.clear();
    relate_fields_.clear();
    unread_info_keys_.Clear();
    unread_sections_.clear();
    current_record_number_ = 0;
    current_record_valid_ = false;
    selection_count_ = 0;
    reserved_state_ = 0;
    write_lock_count_ = 0;
    shared_lock_count_ = 0;
    input_layout_number_ = 0;
    relate_field_count_ = 0;
    primary_key_field_count_ = 0;
    selection_.Reset(0, false);
    presence_.Reset(0, false);
    file_name_ = ZdFileName();
    input_layout_.Clear();
    title_.Clear();
    information_.Clear();
    password_.Clear();
    password_hash_.clear();
    blob_file_.reset();
    current_record_.reset();
    work_record_.reset();
  });
}

// Goes to the first record of the selection, which need not be record 1. With nothing selected it
// returns 0 and leaves the record and the current position as they were.
uint32_t ZdFile::FirstRecord(ZdFileRecord* record) {
  return Named("FirstRecord()", [&] {
    const uint32_t number = selection_.First();
    if (number != 0) {
      GotoRecord(number, record != nullptr ? record : current_record_.get());
      current_record_valid_ = true;
      RefreshSelectionCount();
    }
    return number;
  });
}

// Brings this object into line with a file whose record count has changed. A different count
// selects everything again; an equal count keeps the selection. Either way the position returns to
// the first selected record before listeners are told.
void ZdFile::Refresh() {
  Named("Refresh()", [&] {
    const uint32_t count = GetNumRecords();
    if (count != selection_.GetSize()) {
      ResetSets(count);
      current_record_valid_ = false;
    }
    RefreshSelectionCount();
    if (count > 0) FirstRecord();
    listeners_.FLRefresh(*this);
  });
}

void ZdFile::OpenBlobFile(const char* name, uint32_t mode) {
  Named("OpenBlobFile()", [&] {
    // A null name means the blob file beside the data file: orders.dat uses orders.zdb, the same
    // name that Rename, Copy and DeleteFile work with.
    const std::string blob_name =
        name != nullptr ? std::string(name) : ReplaceExtension(file_name_.GetFullPath(), ".zdb");
    blob_file_ = std::make_unique<ZdBlobFile>(blob_name.c_str(), mode);
  });
}

// --- records by key --------------------------------------------------------------

void ZdFile::FieldValue(const ZdFileRecord& record, uint16_t field, unsigned char* buffer) {
  // Clearing the full buffer and offering one byte less than its size leaves a final zero, so
  // SameValue can treat even a 255-byte text as a string. The buffer must hold kValueBufferSize
  // bytes.
  std::memset(buffer, 0, kValueBufferSize);
  record.GetField(field, buffer, kValueBufferSize - 1);
}

// Finds a record by searching once per key field and intersecting the results. If field 0 matches
// records 2 and 4 and field 1 matches 4 and 5, record 4 is left. Without a match it returns 0;
// without a primary key it raises an error.
uint32_t ZdFile::GetRecordNumberByKey(const ZdFileRecord& record) {
  return Named("GetRecordNumberByKey()", [&]() -> uint32_t {
    if (primary_key_field_count_ == 0) {
      RaiseZdException("No primary key defined for this file", kModule);
    }
    // Starts with each record as a candidate, so that every key field can only narrow the set.
    ZdSet candidates(GetNumRecords(), true);
    for (uint16_t field = 0; field < primary_key_field_count_; ++field) {
      unsigned char value[kValueBufferSize];
      FieldValue(record, field, value);
      ZdSet matches;
      Search(field, value, matches);
      candidates.Intersect(matches);
    }
    return candidates.First();
  });
}

// Returns 0 and leaves `target` unchanged if no record has these keys, so callers must test the
// result before using the record.
uint32_t ZdFile::GotoRecordByPrimaryKeys(const ZdFileRecord& key, ZdFileRecord* target) {
  return Named("GotoRecordByPrimaryKeys()", [&] {
    const uint32_t number = GetRecordNumberByKey(key);
    if (number != 0) GotoRecord(number, target);
    return number;
  });
}

// Appends only if no record has the same primary key. Because the lookup raises an error for a
// file without a primary key, such a file needs DataAppend instead.
uint32_t ZdFile::DataAdd(ZdFileRecord& record) {
  return Named("DataAdd()", [&] {
    const uint32_t existing = GetRecordNumberByKey(record);
    if (existing != 0) {
      RaiseZdException(
          "Attempting to add new record, but the primary keys match those of "
          "record %d",
          kModule, static_cast<int>(existing));
    }
    return DataAppend(record);
  });
}

// Only the key fields of `record` matter here; they select the record to delete. DataUpdate finds
// its record the same way but then stores the full contents.
void ZdFile::DataRemove(ZdFileRecord& record) {
  Named("DataRemove()", [&] {
    const uint32_t number = GetRecordNumberByKey(record);
    if (number == 0) RaiseZdException("Keys not found in file", kModule);
    DataDelete(number, nullptr);
  });
}

// The record is found by the keys it carries now, so this cannot change a primary key: a changed
// key would find another record or none. The number returned by DataModify may differ from the one
// found.
uint32_t ZdFile::DataUpdate(ZdFileRecord& record) {
  return Named("DataUpdate()", [&] {
    const uint32_t number = GetRecordNumberByKey(record);
    if (number == 0) RaiseZdException("Keys not found in file", kModule);
    return DataModify(number, record);
  });
}

// The requested position is ignored and the record goes wherever DataAppend puts it. Callers
// should use the returned number.
uint32_t ZdFile::DataInsert(uint32_t, ZdFileRecord& record) {
  return Named("DataInsert()", [&] { return DataAppend(record); });
}

// --- transactions -------------------------------------------------------------------

ZdTransaction* ZdFile::BeginTransaction(bool take_write_lock) {
  return Named("BeginTransaction()", [&] {
    if (transaction_ != nullptr) {
      RaiseZdException("Transaction already in process.  Only one transaction allowed at a time.",
                       kModule);
    }
    // Only a transaction that wants the write lock is refused under a shared lock. One begun
    // without it passes this check.
    if (take_write_lock && shared_lock_count_ != 0) {
      RaiseZdException("File is under a shared lock; no writes are allowed.", kModule);
    }
    if (take_write_lock) Lock(kWriteLock);
    // Remembering this lets EndTransaction release exactly the lock taken here, and not one that
    // the caller took separately.
    transaction_holds_lock_ = take_write_lock;
    transaction_ = new ZdTransaction(this);
    owns_transaction_ = true;
    LoadIndexes();
    listeners_.FLTransactionBegun(*this);
    return transaction_;
  });
}

void ZdFile::RegisterTransaction(ZdTransaction* transaction) {
  Named("RegisterTransaction()", [&] {
    // A second registration does nothing and raises no error; the transaction already in place
    // stays. Callers that need to know which one is active must check for themselves.
    if (transaction_ != nullptr) return;
    if (shared_lock_count_ != 0) {
      RaiseZdException("File is under a shared lock; no writes are allowed.", kModule);
    }
    transaction_ = transaction;
    // The transaction was made elsewhere and no lock was taken for it, so EndTransaction must
    // neither delete it nor unlock the file.
    owns_transaction_ = false;
    transaction_holds_lock_ = false;
    listeners_.FLTransactionBegun(*this);
  });
}

void ZdFile::EndTransaction(ZdTransaction* transaction) {
  Named("EndTransaction()", [&] {
    if (transaction_ == nullptr || transaction != transaction_) {
      RaiseZdException("No transaction in process.", kModule);
    }
    // Saved before the flag is reset, as it decides about the unlock below. By the time of that
    // unlock the transaction pointer is already null, so listeners called from there see no open
    // transaction.
    const bool held_lock = transaction_holds_lock_;
    // Only a transaction this file made is deleted here; an adopted one
    // belongs to whoever registered it.
    if (owns_transaction_ && transaction_->GetFile() == this) delete transaction_;
    transaction_ = nullptr;
    owns_transaction_ = false;
    transaction_holds_lock_ = false;
    if (held_lock) Unlock(kWriteLock);
    listeners_.FLTransactionEnded(*this);
  });
}

void ZdFile::CheckTransaction(ZdTransaction* transaction) const {
  // Null needs its own test: with no transaction open, transaction_ is null as well, and a plain
  // comparison would accept a null argument.
  if (transaction == nullptr || transaction != transaction_) {
    RaiseZdException("Invalid transaction pointer", kModule);
  }
}

// Stores a record, or the current one if none is given, and returns its number. With `notify`
// false the sets and listeners are not updated, so the selection stays shorter than the file until
// a Refresh notices the different count.
uint32_t ZdFile::AppendRecord(ZdTransaction* transaction, ZdFileRecord* record, bool notify) {
  return Named("AppendRecord()", [&] {
    CheckTransaction(transaction);
    ZdFileRecord* source = record != nullptr ? record : current_record_.get();
    const uint32_t number = DataAppend(*source);
    if (notify) {
      current_record_valid_ = false;
      const uint32_t count = GetNumRecords();
      // One record more than the sets know means that only this append happened, and the selection
      // can simply grow by one. With sets for 10 records, a count of 11 takes this path; a count
      // of 13 means other changes too, so the sets start afresh.
      if (count == selection_.GetSize() + 1) {
        selection_.AddMarked();
        presence_.AddMarked();
        RefreshSelectionCount();
        listeners_.FLRecordAdded(*this, number, source);
      } else {
        ResetSets(count);
        listeners_.FLRefresh(*this);
      }
    }
    SecondaryIndexAdd(number, *source);
    return number;
  });
}

uint32_t ZdFile::SaveRecord(ZdTransaction* transaction, ZdFileRecord* record) {
  try {
    CheckTransaction(transaction);
    ZdFileRecord* source = record != nullptr ? record : current_record_.get();
    const uint32_t old_number = current_record_number_;
    // The old contents must be fetched before DataModify replaces them. The index update and the
    // listeners below both need them.
    GotoRecord(old_number, work_record_.get());
    const uint32_t new_number = DataModify(old_number, *source);
    // A format may move a record when it is changed. If it stays in place, its index entries are
    // adjusted; if it moves from 7 to 12, the entries for 7 are removed using the old values and
    // those for 12 added using the new ones.
    if (new_number == old_number) {
      SecondaryIndexModify(new_number, *work_record_, *source);
    } else {
      SecondaryIndexDelete(old_number, *work_record_);
      SecondaryIndexAdd(new_number, *source);
    }
    listeners_.FLRecordChanged(*this, old_number, work_record_.get(), new_number, source);
    return new_number;
  } catch (ZdException& e) {
    e.AddCallPath("SaveRecord", kModule);
    throw;
  }
}

// --- locks -----------------------------------------------------------------------

void ZdFile::Lock(uint32_t mode) {
  Named("Lock()", [&] {
    // Locks are counted, so each Lock needs its own Unlock. Any mode without the write bit counts
    // as shared. The base class only keeps these counts and informs listeners.
    if ((mode & kWriteLock) != 0) {
      ++write_lock_count_;
    } else {
      ++shared_lock_count_;
    }
    listeners_.FLLock(*this, mode);
  });
}

// Returns true when no lock of the released kind is left, so with two write locks held the first
// call gives false and the second true. With no lock held it returns true without telling
// listeners.
bool ZdFile::Unlock(uint32_t mode) {
  return Named("Unlock()", [&] {
    if ((mode & kWriteLock) != 0 && write_lock_count_ != 0) {
      --write_lock_count_;
      if (write_lock_count_ == 0) {
        // Listeners are switched on again before the refresh is sent, so that those silenced
        // during the lock learn of the changes. This happens only when the last write lock goes.
        ActivateListeners(false);
        listeners_.FLRefresh(*this);
      }
      listeners_.FLUnlock(*this, mode);
      return write_lock_count_ == 0;
    }
    // A shared lock is released by an Unlock without the write-lock bit (or
    // with it, when no write lock is held).
    if (shared_lock_count_ != 0) {
      --shared_lock_count_;
      listeners_.FLUnlock(*this, mode);
      return shared_lock_count_ == 0;
    }
    return true;
  });
}

// --- listeners and checkpoints -----------------------------------------------------

void ZdFile::ActivateListeners(bool notify) {
  Named("ActivateListeners()", [&] {
    // Activation comes before the notice here, whereas DeactivateListeners sends its notice before
    // switching off. Both notices therefore go out while the list is active.
    listeners_.SetInactive(false);
    if (notify) listeners_.FLActivate(*this);
  });
}

void ZdFile::DeactivateListeners(bool notify) {
  Named("DeactivateListeners()", [&] {
    if (notify && !listeners_.GetIsInactive()) listeners_.FLDeactivate(*this);
    listeners_.SetInactive(true);
  });
}

void ZdFile::AddActionListener(ZdFileListener& listener) {
  try {
    listeners_.Add(listener);
  } catch (ZdException& e) {
    e.AddCallPath("AddActionListener", kModule);
    throw;
  }
}

void ZdFile::RemoveActionListener(ZdFileListener& listener) { listeners_.Remove(listener); }

// Captures the selection only, not record contents. The current record is marked invalid, so a
// caller that goes on afterwards has to position itself again.
std::unique_ptr<ZdFileCheckPoint> ZdFile::GetFileCheckPoint() {
  return Named("GetFileCheckPoint()", [&] {
    std::unique_ptr<ZdFileCheckPoint> checkpoint =
        std::make_unique<ZdPlainFCheckPoint>(this, selection_);
    current_record_valid_ = false;
    return checkpoint;
  });
}

void ZdFile::RestoreCheckPoint(const ZdFileCheckPoint& checkpoint) {
  Named("RestoreCheckPoint()", [&] {
    if (checkpoint.GetIsExpired()) {
      RaiseZdException("Cannot restore file state from an expired checkpoint.", kModule);
    }
    const auto* plain = dynamic_cast<const ZdPlainFCheckPoint*>(&checkpoint);
    if (plain == nullptr) return;  // a checkpoint without a set restores nothing
    selection_ = plain->GetSelection();
    const uint32_t count = GetNumRecords();
    if (selection_.GetSize() != count) {
      const long had = static_cast<long>(selection_.GetSize());
      // The restored selection is first fitted to the present record count and only then is the
      // mismatch reported. After the error, the set again covers records 1 to count and can be
      // used.
      selection_.SetSize(count, true);
      RefreshSelectionCount();
      RaiseZdException("Checkpoint had %ld records in set, but file contains %ld records", kModule,
                       had, static_cast<long>(count));
    }
    RefreshSelectionCount();
  });
}

// --- categories ----------------------------------------------------------------------

void ZdFile::AddCategory(const char* text) {
  Named("AddCategory()", [&] { categories_.emplace_back(text != nullptr ? text : ""); });
}

const char* ZdFile::GetCategory(int32_t number) const {
  return Named("GetCategory()", [&] {
    // Category numbers start at 1. In a field, 0 stands for no category, as RemoveCategory sets
    // it.
    if (number < 1 || static_cast<size_t>(number) > categories_.size()) {
      RaiseZdArrayBoundException("Array index %ld out of bounds", static_cast<long>(number));
    }
    return categories_[static_cast<size_t>(number - 1)].c_str();
  });
}

void ZdFile::RemoveCategory(int32_t number) {
  Named("RemoveCategory()", [&] {
    if (number < 1 || static_cast<size_t>(number) > categories_.size()) {
      RaiseZdArrayBoundException("Array index %ld out of bounds", static_cast<long>(number));
    }
    categories_.erase(categories_.begin() + (number - 1));
    for (size_t i = 0; i < fields_.GetCount(); ++i) {
      ZdField* field = fields_[i];
      // Later categories move down by one, and fields must follow. Removing category 2 turns a
      // field's 3 into 2, resets a 2 to 0 and leaves a 1 unchanged.
      if (field->GetCategory() > number) {
        field->SetCategory(static_cast<int16_t>(field->GetCategory() - 1));
      } else if (field->GetCategory() == number) {
        field->SetCategory(0);
      }
    }
  });
}

// --- passwords -----------------------------------------------------------------------

void ZdFile::SetPassword(const char* old_password, const char* new_password) {
  Named("SetPassword()", [&] {
    // Changes the password only if the caller knows the one held now, with null treated as empty.
    // The structure file is not written here; clearing the hash below makes the next structure
    // write produce a new one.
    if (std::strcmp(password_.GetCString(), old_password != nullptr ? old_password : "") != 0) {
      RaiseZdException("Invalid password modification attempted.", kModule);
    }
    const char* next = new_password != nullptr ? new_password : "";
    if (std::strcmp(password_.GetCString(), next) == 0) return;
    const ZdString old_text(password_);
    const std::string old_hash = password_hash_;
    password_ = next;
    password_hash_.clear();
    try {
      WritePasswordHook(next);
    } catch (...) {
      // The format could not move its data to the new password (a read-only
      // file, say): the old password still opens it.
      password_ = old_text;
      password_hash_ = old_hash;
      throw;
    }
  });
}

// Empty defaults, which a file format can replace if its data depends on the password. An
// exception from the write hook makes SetPassword restore the old password and hash.
void ZdFile::ReadPasswordHook(const char*) {}
void ZdFile::WritePasswordHook(const char*) {}

// --- files -----------------------------------------------------------------------------

void ZdFile::Rename(const char* old_name, const char* new_name, const char* password) {
  Named("Rename()", [&] {
    if (password != nullptr && *password != '\0') {
      RaiseZdFileException("ZdFile's Rename can not handle passwords", kModule, old_name);
    }
    // Only the base name of new_name counts, since the extension is replaced by the one of this
    // file type. The ZdIOInterface calls take the new name first and the old one second.
    const char* extension = GetDataFileExtension();
    ZdIOInterface::Rename(ReplaceExtension(new_name, extension).c_str(),
                          ReplaceExtension(old_name, extension).c_str());
    ZdIOInterface::Rename(StructureFileName(new_name).c_str(), StructureFileName(old_name).c_str());
    RenameBlobFile(old_name, new_name);
  });
}

void ZdFile::RenameBlobFile(const char* old_name, const char* new_name) {
  // Blob numbers in the records point into this file; left behind, the
  // renamed file would lose its blobs.
  const std::string old_blobs = ReplaceExtension(old_name, ".zdb");
  if (ZdIOInterface::GetFileExists(old_blobs.c_str())) {
    ZdIOInterface::Rename(ReplaceExtension(new_name, ".zdb").c_str(), old_blobs.c_str());
  }
}

// Copies whichever parts are requested; the blob file goes with the data, and only if there is
// one. CopyIndexes is called in every case and does nothing in this class.
void ZdFile::Copy(const char* source, const char* target, bool copy_structure, bool copy_data) {
  Named("Copy()", [&] {
    if (copy_structure) {
      ZdIOInterface::Copy(StructureFileName(target).c_str(), StructureFileName(source).c_str(),
                          nullptr);
    }
    if (copy_data) {
      const char* extension = GetDataFileExtension();
      ZdIOInterface::Copy(ReplaceExtension(target, extension).c_str(),
                          ReplaceExtension(source, extension).c_str(), nullptr);
      // The copied records name their blobs by number in this file.
      const std::string blobs = ReplaceExtension(source, ".zdb");
      if (ZdIOInterface::GetFileExists(blobs.c_str())) {
        ZdIOInterface::Copy(ReplaceExtension(target, ".zdb").c_str(), blobs.c_str(), nullptr);
      }
    }
    CopyIndexes(target);
  });
}

// Files that do not exist are skipped, so deleting twice or deleting a file without blobs is no
// error. Index files are not touched; DeleteIndexes removes those.
void ZdFile::DeleteFile(const char* name, bool delete_structure, bool delete_data) {
  Named("DeleteFile()", [&] {
    auto remove = [](const std::string& path) {
      if (ZdIOInterface::GetFileExists(path.c_str())) ZdIOInterface::Delete(path.c_str());
    };
    if (delete_structure) remove(StructureFileName(name));
    if (delete_data) {
      remove(ReplaceExtension(name, GetDataFileExtension()));
      remove(ReplaceExtension(name, ".zdb"));
    }
  });
}

// Creation depends on the storage format, so the base class refuses it. CreateFrom begins with
// this call and works only for a format that supplies its own Create, just as emptying a file
// needs its own Empty.
void ZdFile::Create(const char*, const ZdFieldArray&, uint16_t, bool) {
  Named("Create()", [&] { RaiseZdException("This driver can not create a new file.", kModule); });
}

void ZdFile::Empty() {
  Named("Empty()", [&] { RaiseZdException("Empty function not supported", kModule); });
}

// ReadFieldArray gets its fields from here, so a format with its own field class can have it used
// when a structure is read.
std::unique_ptr<ZdField> ZdFile::GetNewField() const { return std::make_unique<ZdField>(); }

// --- indexes ---------------------------------------------------------------------------

void ZdFile::BuildEmptyIndexes(const char*) {}

// Makes a new file with this file's fields and key count, opens it through a second object of the
// same type and appends each record in order. The selection plays no part: unselected records are
// copied too.
void ZdFile::CreateFrom(const char* file_name) {
  Named("CreateFrom()", [&] {
    Create(file_name, fields_, primary_key_field_count_, false);
    std::unique_ptr<ZdFile> target = GetFileType().Instantiate();
    target->Open(file_name, ZdIO::kRead | ZdIO::kReadWrite, password_.GetCString());
    std::unique_ptr<ZdFileRecord> source = GetNewRecord();
    std::unique_ptr<ZdFileRecord> copy = target->GetNewRecord();
    const uint32_t current = current_record_number_;
    for (uint32_t number = 1; number <= GetNumRecords(); ++number) {
      GotoRecord(number, source.get());
      // The same layout copies byte for byte; another one value by value.
      if (copy->GetRecordSize() == source->GetRecordSize()) {
        std::vector<char> image(source->GetRecordSize());
        source->GetRecordImage(image.data());
        copy->SetRecordImage(image.data());
      } else {
        copy->LoadFromFields(*source);
      }
      target->DataAppend(*copy);
    }
    // Reading each record moves the current position, so the number saved before the loop is put
    // back. The records used for copying are separate, which leaves current_record_ untouched.
    current_record_number_ = current;
  });
}

// Raises the field's index count and lets LoadIndexes fill the slot. While indexing is disabled,
// the count still goes up but no index object is made.
void ZdFile::AddIndex(uint16_t field_number) {
  Named("AddIndex()", [&] {
    ZdField* field = fields_.GetField(field_number);
    field->SetIndexCount(field->GetIndexCount() + 1);
    LoadIndexes();
  });
}

void ZdFile::RemoveIndex(const char* field_name) {
  Named("RemoveIndex()", [&] { RemoveIndex(GetFieldNumber(field_name)); });
}

void ZdFile::RemoveIndex(uint16_t field_number) {
  Named("RemoveIndex()", [&] {
    fields_.GetField(field_number)->SetIndexCount(0);
    // The index object is released before its file is deleted. The count was set to 0 above, so
    // LoadIndexes will not create the object again.
    if (field_number < index_slots_.size()) index_slots_[field_number].reset();
    const std::string name = IndexGetFileName(field_number);
    if (ZdIOInterface::GetFileExists(name.c_str())) ZdIOInterface::Delete(name.c_str());
  });
}

// Returns null both for a field number beyond the slots and for a field without a loaded index.
// The slot keeps ownership, so the pointer ends with RemoveIndex, ClearIndexes or Close.
ZdIndex* ZdFile::GetIndex(uint16_t field_number) const {
  return field_number < index_slots_.size() ? index_slots_[field_number].get() : nullptr;
}

bool ZdFile::GetIndexExists(uint16_t field_number) const {
  return ZdIOInterface::GetFileExists(IndexGetFileName(field_number).c_str());
}

// The base class maintains no index contents. AppendRecord and SaveRecord call these methods after
// storing a record, which is where a format with real indexes can update them.
void ZdFile::SecondaryIndexAdd(uint32_t, const ZdFileRecord&) {}
void ZdFile::SecondaryIndexDelete(uint32_t, const ZdFileRecord&) {}
void ZdFile::SecondaryIndexModify(uint32_t, const ZdFileRecord&, const ZdFileRecord&) {}
bool ZdFile::VerifyIndex(uint16_t) { return true; }
void ZdFile::CopyIndexes(const char*) {}

// Fills only empty slots, so indexes already loaded survive repeated calls, such as one at the
// start of each transaction. Resizing to the field count gives every field its slot.
void ZdFile::LoadIndexes() {
  Named("LoadIndexes()", [&] {
    if (!indexing_enabled_) return;
    index_slots_.resize(fields_.GetCount());
    for (size_t i = 0; i < fields_.GetCount(); ++i) {
      if (fields_[i]->GetIndexCount() > 0 && index_slots_[i] == nullptr) {
        index_slots_[i] = std::make_unique<ZdIndex>(static_cast<uint16_t>(i));
      }
    }
  });
}

// Frees the index objects but keeps the slots, so field numbers stay valid positions. The files on
// disk remain; DeleteIndexes is the one that removes them.
void ZdFile::ClearIndexes() {
  for (auto& slot : index_slots_) slot.reset();
}

void ZdFile::DeleteIndexes() {
  Named("DeleteIndexes()", [&] {
    for (size_t i = 0; i < fields_.GetCount(); ++i) {
      const std::string name = IndexGetFileName(static_cast<uint16_t>(i));
      // The existence test also handles mapped fields: they share the name of their base field's
      // index, so the file may already be gone when the second of them is reached.
      if (ZdIOInterface::GetFileExists(name.c_str())) ZdIOInterface::Delete(name.c_str());
    }
  });
}

// Marks each record whose field equals `value`, by reading the file from start to end. `value`
// must be in the binary form of the field's type, because SameValue reads as many bytes as that
// type needs. The selection is not consulted, so unselected records can match.
void ZdFile::Search(uint16_t field_number, const void* value, ZdSet& result) {
  Named("Search()", [&] {
    const uint32_t count = GetNumRecords();
    // Old marks are dropped and the set is sized to the file, so the caller may pass a set in any
    // state, as GetRecordNumberByKey does with a new one.
    result.Reset(count, false);
    const char type = fields_.GetField(field_number)->GetType();
    std::unique_ptr<ZdFileRecord> scratch = GetNewRecord();
    // Scanning moves through the file; the caller's current record stays.
    const uint32_t current = current_record_number_;
    for (uint32_t number = 1; number <= count; ++number) {
      GotoRecord(number, scratch.get());
      unsigned char candidate[kValueBufferSize];
      FieldValue(*scratch, field_number, candidate);
      if (SameValue(type, static_cast<const unsigned char*>(value), candidate)) {
        result.Mark(number);
      }
    }
    current_record_number_ = current;
  });
}
