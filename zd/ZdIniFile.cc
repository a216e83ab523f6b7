/*
 * Parses INI text into an ordered list of sections holding key lines, answers typed lookups on
 * them, and writes the list back as a new file. Loading runs from the header scan in
 * SeekToNextSection through ReadHeader to ZdIniSection::LoadSection, which splits each line and
 * stops just before the next header, so the scan can carry on from there. The file position of
 * file_ is shared by these steps, so their order matters. A section's lines may be left unread at
 * first; its loaded flag tells GetSection and LoadUnLoadedSections whether to fetch them. Writing
 * checks every section, fills a replacement file, commits it and reopens file_ on the result.
 */
#include "zd/ZdIniFile.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zd/ZdException.h"
#include "zd/ZdFileName.h"
#include "zd/ZdReplaceFile.h"
#include "zd/ZdString.h"
#include "zd/os/ZdOsError.h"

namespace {

// Module names given to AddCallPath and to the raise functions, so an error shows which of the
// three classes it passed through.
constexpr const char kLineModule[] = "ZdIniLine";
constexpr const char kSectionModule[] = "ZdIniSection";
constexpr const char kFileModule[] = "ZdIniFile";

// A new ZdAlloc copy of `text` (null: the empty text).
std::unique_ptr<char[]> CopyText(const char* text) {
  char* copy = nullptr;
  ZdCopyString(&copy, text != nullptr ? text : "", 0);
  return std::unique_ptr<char[]>(copy);
}

// The blank test of ZdDeblank: a byte whose value as a signed 8-bit number is
// 32 or less.
bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

// The length test keeps a lone quote character from counting as both the opening and the closing
// one. SplitLine depends on it, as it subtracts 2 from the length.
bool IsEnclosedInQuotes(const char* text) {
  const size_t length = std::strlen(text);
  return length > 1 && text[0] == '"' && text[length - 1] == '"';
}

// Keys are stripped when set, so a key never begins or ends with a blank; the
// rule for them is the plain one. Values are read back stripped and unquoted,
// so they are quoted whenever either would change them.
bool KeyNeedsQuotes(const char* text) {
  const size_t length = std::strlen(text);
  return length > 0 && (text[0] == ' ' || text[length - 1] == ' ');
}

// Adds the one pair of quotes that SplitLine takes off again. A value "a" that already has its
// quotes is written as ""a"" and reads back as "a"; a value with a leading blank keeps it inside
// the quotes. The empty text needs none, and the length test also keeps text[length - 1] in range.
bool ValueNeedsQuotes(const char* text) {
  const size_t length = std::strlen(text);
  return length > 0 && (IsBlank(text[0]) || IsBlank(text[length - 1]) || IsEnclosedInQuotes(text));
}

void WriteText(ZdOutputStreamInterface& file, const char* text, bool quoted) {
  if (quoted) file.Write("\"", 1);
  file.Write(text, static_cast<int32_t>(std::strlen(text)));
  if (quoted) file.Write("\"", 1);
}

// Holds the READ lock over the whole file for one reading pass. Release()
// gives it back and reports a failure; a guard left by an error releases it
// quietly, so the error that is on its way is the one reported.
class ReadLockGuard {
 public:
  // If Lock throws, the constructor has not completed and the destructor does not run, so no
  // unlock is tried for a lock that was not obtained.
  explicit ReadLockGuard(ZdIO& file) : file_(file) {
    file_.Lock(ZdIOLock::kReadLock, 0, 0, 0, 0);
    held_ = true;
  }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;
  ~ReadLockGuard() {
    if (!held_) return;
    try {
      file_.UnLock(ZdIOLock::kReadLock, 0, 0, 0, 0);
    } catch (...) {
    }
  }

  void Release() {
    // Cleared before the call: if UnLock throws, the destructor runs during unwinding and must not
    // unlock a second time.
    held_ = false;
    file_.UnLock(ZdIOLock::kReadLock, 0, 0, 0, 0);
  }

 private:
  ZdIO& file_;
  bool held_ = false;
};

}  // namespace

// --- ZdIniLine -----------------------------------------------------------------

ZdIniLine::ZdIniLine(const char* line) {
  try {
    Init();
    if (line != nullptr) SetLine(line);
  } catch (ZdException& e) {
    // The pattern used throughout: catch by reference, add this method's name, and rethrow the
    // same object with a bare throw, so its dynamic type and earlier entries are kept. Exceptions
    // of other types pass without an entry.
    e.AddCallPath("Constructor(char *sLine)", kLineModule);
    throw;
  }
}

ZdIniLine::ZdIniLine(const char* key, const char* value) {
  try {
    Init();
    SetKey(key);
    SetValue(value);
  } catch (ZdException& e) {
    e.AddCallPath("Constructor(char *sKey, char *sValue)", kLineModule);
    throw;
  }
}

ZdIniLine::ZdIniLine(const ZdIniLine& other) {
  try {
    Init();
    Copy(other);
  } catch (ZdException& e) {
    e.AddCallPath("Constructor(ZdIniLine &rhs)", kLineModule);
    throw;
  }
}

ZdIniLine::~ZdIniLine() = default;

ZdIniLine* ZdIniLine::Clone() const { return new ZdIniLine(*this); }

void ZdIniLine::Init() {
  key_.reset();
  value_.reset();
}

// Goes through the setters, which turn null into the empty text. A copy of a line whose value is
// null therefore returns "" from GetValue, not null.
void ZdIniLine::Copy(const ZdIniLine& other) {
  try {
    SetKey(other.GetKey());
    SetValue(other.GetValue());
  } catch (ZdException& e) {
    e.AddCallPath("Copy()", kLineModule);
    throw;
  }
}

void ZdIniLine::SetKey(const char* key) {
  try {
    // The new text is complete before key_ gives up the old one, so key may point into this line's
    // own key, and a failed copy leaves the old key in place.
    std::unique_ptr<char[]> copy = CopyText(key);
    ZdDeblank(copy.get(), true, true);
    key_ = std::move(copy);
  } catch (ZdException& e) {
    e.AddCallPath("SetKey()", kLineModule);
    throw;
  }
}

void ZdIniLine::SetValue(const char* value) {
  try {
    value_ = CopyText(value);
  } catch (ZdException& e) {
    e.AddCallPath("SetValue()", kLineModule);
    throw;
  }
}

void ZdIniLine::SetLine(const char* line) {
  try {
    // `line` may be one of this line's own texts, which the setters replace.
    std::unique_ptr<char[]> copy = CopyText(line);
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". For " a = b" the key is
    // stripped to "a" while the value keeps its leading blank, since SetValue does not strip.
    char* equals = std::strchr(copy.get(), '=');
    if (equals != nullptr) {
      *equals = '\0';
      SetValue(equals + 1);
    }
    SetKey(copy.get());
  } catch (ZdException& e) {
    e.AddCallPath("SetLine()", kLineModule);
    throw;
  }
}

// --- ZdIniSection --------------------------------------------------------------

ZdIniSection::ZdIniSection(const char* name) {
  try {
    Init();
    SetName(name);
  } catch (ZdException& e) {
    e.AddCallPath("Constructor()", kSectionModule);
    throw;
  }
}

ZdIniSection::ZdIniSection(const ZdIniSection& other) {
  try {
    // The lines are copied before Init runs. This order works because Init leaves lines_ alone; an
    // Init that cleared them would empty every copied section.
    lines_.InplaceCopy(other.lines_);
    Init();
    Copy(other);
  } catch (ZdException& e) {
    e.AddCallPath("Constructor(ZdIniSection &rhs)", kSectionModule);
    throw;
  }
}

ZdIniSection::~ZdIniSection() = default;

ZdIniSection* ZdIniSection::Clone() const { return new ZdIniSection(*this); }

// Gives loaded_ its first value, as the member has no initializer of its own.
void ZdIniSection::Init() {
  name_.reset();
  return_buffer_.reset();
  loaded_ = false;
}

void ZdIniSection::Copy(const ZdIniSection& other) {
  try {
    // SetName ignores null, so copying from a section without a name keeps the name this one
    // already has.
    SetName(other.GetName());
    loaded_ = other.loaded_;
  } catch (ZdException& e) {
    e.AddCallPath("Copy()", kSectionModule);
    throw;
  }
}

void ZdIniSection::SetName(const char* name) {
  try {
    if (name == nullptr || name == name_.get()) return;
    // Only the first character decides: "Field" becomes "[Field]", "[Field]" stays as it is, and
    // the empty text becomes "[]".
    if (name[0] == '[') {
      name_ = CopyText(name);
    } else {
      ZdString bracketed("[");
      bracketed << name << "]";
      name_ = CopyText(bracketed.GetCString());
    }
  } catch (ZdException& e) {
    e.AddCallPath("SetName()", kSectionModule);
    throw;
  }
}

int32_t ZdIniSection::GetNumLines() const {
  try {
    return lines_.GetNumElements();
  } catch (ZdException& e) {
    e.AddCallPath("GetNumLines()", kSectionModule);
    throw;
  }
}

ZdIniLine* ZdIniSection::GetLine(int32_t index) const {
  try {
    return lines_.GetElement(index);
  } catch (ZdException& e) {
    e.AddCallPath("GetLine()", kSectionModule);
    throw;
  }
}

// A linear search in list order. The key argument is not stripped here while stored keys are, so
// an argument with outer blanks finds nothing.
int32_t ZdIniSection::FindKey(const char* key) const {
  try {
    if (key == nullptr) return -1;
    for (int32_t i = 0; i < lines_.GetNumElements(); ++i) {
      const char* line_key = lines_.GetElement(i)->GetKey();
      if (line_key != nullptr && strcasecmp(line_key, key) == 0) return i;
    }
    return -1;
  } catch (ZdException& e) {
    e.AddCallPath("FindKey()", kSectionModule);
    throw;
  }
}

void ZdIniSection::AddLine(const char* line) {
  try {
    if (line == nullptr || line[0] == '\0') return;
    lines_.AddElement(new ZdIniLine(line));
  } catch (ZdException& e) {
    e.AddCallPath("AddLine(char *sLine)", kSectionModule);
    throw;
  }
}

// Does not look for an existing line with the same key. A second one is kept and written out, but
// FindKey stops at the first, so lookups do not see it; SetString is the call that replaces a
// value.
void ZdIniSection::AddLine(const char* key, const char* value) {
  try {
    lines_.AddElement(new ZdIniLine(key, value));
  } catch (ZdException& e) {
    e.AddCallPath("AddLine(char *sKeyName, char *sEntry)", kSectionModule);
    throw;
  }
}

void ZdIniSection::RemoveLine(int32_t index) {
  try {
    lines_.RemoveElement(index);
  } catch (ZdException& e) {
    e.AddCallPath("RemoveLine()", kSectionModule);
    throw;
  }
}

const char* ZdIniSection::GetString(const char* key, const char* default_value) {
  try {
    const int32_t index = FindKey(key);
    // The default applies to a missing key alone. A key that is present with an empty or null
    // value yields the empty text.
    const char* text = index >= 0 ? lines_.GetElement(index)->GetValue() : default_value;
    // `text` may be the return buffer itself (a default taken from an earlier
    // answer): copy before replacing.
    return_buffer_ = CopyText(text);
    return return_buffer_.get();
  } catch (ZdException& e) {
    e.AddCallPath("GetString(char *sKeyName, char *sDefault)", kSectionModule);
    throw;
  }
}

char* ZdIniSection::GetString(const char* key, const char* default_value, char* buffer,
                              int32_t size) {
  try {
    const char* text = GetString(key, default_value);
    if (buffer == nullptr || size <= 0) return buffer;
    // Copies at most size - 1 characters and pads a shorter text with NULs. With size 4, "abcdef"
    // becomes "abc" and the last byte takes the NUL set below, which strncpy does not add when the
    // text is too long.
    std::strncpy(buffer, text, static_cast<size_t>(size - 1));
    buffer[size - 1] = '\0';
    return buffer;
  } catch (ZdException& e) {
    e.AddCallPath("GetString(char *sKeyName, char *sDefault, char *sReturn)", kSectionModule);
    throw;
  }
}

int32_t ZdIniSection::GetInt(const char* key, int32_t default_value) {
  try {
    // The empty default makes a missing key and an empty value look the same, so one test covers
    // both.
    ZdString text(GetString(key, ""));
    if (text.GetIsEmpty()) return default_value;
    text.Deblank();
    const char* digits = text.GetCString();
    // strspn returns the index of the first character outside the set; a NUL there means the whole
    // text is made of digits and minus signs. "12a" stops at the "a" and goes on to the
    // hexadecimal test.
    if (digits[std::strspn(digits, "-0123456789")] == '\0') {
      // The leading decimal number; values beyond 32 bits are held at the
      // nearest limit instead of wrapping.
      const long long value = std::strtoll(digits, nullptr, 10);
      // strtoll holds numbers beyond its own range at the limits of long long, so even very long
      // digit strings arrive here with the right sign and are cut to the 32-bit limits.
      if (value > INT32_MAX) return INT32_MAX;
      if (value < INT32_MIN) return INT32_MIN;
      return static_cast<int32_t>(value);
    }
    if (text.BeginsWith("0x")) {
      // The hexadecimal digits after "0x" (none: 0), as the 32 bits a "%x"
      // scan stores; more digits than fit are held at 0xFFFFFFFF.
      uint64_t value = 0;
      for (const char* p = digits + 2;; ++p) {
        int nibble;
        if (*p >= '0' && *p <= '9') {
          nibble = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
          nibble = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
          nibble = *p - 'A' + 10;
        } else {
          // Leaves the digit loop at the first character that is not a hexadecimal digit, the
          // closing NUL included, so "0x1Fg" gives 31.
          break;
        }
        // "0x1F" runs 0, 1, then 1 * 16 + 15 = 31. The cap after each digit keeps value within 32
        // bits, so the next multiplication cannot overflow 64 bits however many digits follow.
        value = value * 16 + static_cast<uint64_t>(nibble);
        if (value > UINT32_MAX) value = UINT32_MAX;
      }
      // Keeps the bit pattern, so values from 0x80000000 up come out negative: "0xFFFFFFFF" gives
      // -1.
      return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    return default_value;
  } catch (ZdException& e) {
    e.AddCallPath("GetInt()", kSectionModule);
    throw;
  }
}

bool ZdIniSection::GetBool(const char* key, bool default_value) {
  try {
    ZdString text(GetString(key, ""));
    if (text.GetIsEmpty()) return default_value;
    text.Deblank();
    if (strcasecmp(text.GetCString(), "true") == 0 || strcasecmp(text.GetCString(), "yes") == 0) {
      return true;
    }
    // Text without a leading number converts to 0, so "false", "no" and "on" all give false, not
    // default_value. "1" and "01" give true, "2" gives false.
    return std::strtoll(text.GetCString(), nullptr, 10) == 1;
  } catch (ZdException& e) {
    e.AddCallPath("GetBool()", kSectionModule);
    throw;
  }
}

unsigned char* ZdIniSection::GetBinaryString(const char* key, unsigned char* buffer, uint16_t size,
                                             unsigned char fill) {
  try {
    ZdString text(GetString(key, ""));
    const int32_t length = static_cast<int32_t>(text.GetLength());
    // Done before any check, so after an error the buffer holds zeros plus whatever bytes were
    // decoded up to that point.
    std::memset(buffer, 0, size);
    if (length > 0) {
      // Leaves one byte beyond the decoded ones, which stays 0 from the memset. Eight digits
      // decode to 4 bytes and need a size of at least 5. A size of 0 gives -1 on the left and so
      // rejects every non-empty value.
      if (int32_t{size} - 1 < length / 2) {
        RaiseZdException("sReturn string not big enough", kSectionModule);
      }
      unsigned char high = 0;
      for (int32_t p = 0; p < length; ++p) {
        const char c = text.GetCString()[p];
        unsigned char nibble;
        if (c >= '0' && c <= '9') {
          nibble = static_cast<unsigned char>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
          // Capital letters only, which is what SetBinaryString produces; lowercase digits,
          // accepted by GetInt, end in the error below.
          nibble = static_cast<unsigned char>(c - 'A' + 10);
        } else {
          RaiseZdException("Invalid binary string", kSectionModule);
        }
        // Even positions hold the high half, which waits in high until its partner arrives. For
        // "4A", position 0 sets high to 4 and position 1 stores 0x4A in buffer[0].
        if (p % 2 == 0) {
          high = nibble;
        } else {
          buffer[p / 2] = static_cast<unsigned char>(high << 4 | nibble);
        }
      }
    } else if (size > 0) {
      // The last byte keeps its 0. The test on size matters because 0 - 1u would wrap to a huge
      // count.
      std::memset(buffer, fill, size - 1u);
    }
    return buffer;
  } catch (ZdException& e) {
    e.AddCallPath("GetBinaryString()", kSectionModule);
    throw;
  }
}

void ZdIniSection::SetString(const char* key, const char* value) {
  try {
    if (key == nullptr || value == nullptr) return;
    const int32_t index = FindKey(key);
    if (index < 0) {
      if (value[0] != '\0') AddLine(key, value);
    } else if (value[0] != '\0') {
      lines_.GetElement(index)->SetValue(value);
    } else {
      // Removes the first match only. If the key occurs again further down, that later line is
      // what the next lookup finds.
      lines_.RemoveElement(index);
    }
  } catch (ZdException& e) {
    e.AddCallPath("SetString()", kSectionModule);
    throw;
  }
}

void ZdIniSection::SetInt(const char* key, int32_t value) {
  try {
    // The longest text is "-2147483648", 11 characters plus the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    SetString(key, text);
  } catch (ZdException& e) {
    e.AddCallPath("SetInt()", kSectionModule);
    throw;
  }
}

void ZdIniSection::SetBool(const char* key, bool value) {
  try {
    // GetBool reads both words back: "true" by name, "false" because it has no leading number and
    // so converts to 0.
    SetString(key, value ? "true" : "false");
  } catch (ZdException& e) {
    e.AddCallPath("SetBool()", kSectionModule);
    throw;
  }
}

void ZdIniSection::SetBinaryString(const char* key, const unsigned char* bytes, uint16_t count) {
  try {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2u * count);
    for (uint16_t i = 0; i < count; ++i) {
      // The high half goes first, matching GetBinaryString: the byte 0x4A becomes "4A". The bytes
      // are unsigned, so both indexes stay within 0 to 15.
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 0x0F];
    }
    SetString(key, text.c_str());
  } catch (ZdException& e) {
    e.AddCallPath("SetBinaryString()", kSectionModule);
    throw;
  }
}

void ZdIniSection::LoadSection(ZdIOInterface& file) {
  try {
    // The start of the line about to be read, moved on after each line, so that a header can be
    // given back once it has been recognised.
    uint32_t position = file.Tell();
    ZdString line;
    while (file.ReadLine(line) != 0) {
      line.Deblank();
      const char* text = line.GetCString();
      if (text[0] == '[') {
        // Goes back to the start of the header line. Without this the caller's next
        // SeekToNextSection would begin after it and miss that section.
        file.Seek(static_cast<int32_t>(position), 0);
        break;
      }
      if (text[0] != '\0' && text[0] != ';') {
        // Both must start as null because SplitLine frees what they point to. The owners below
        // then release the new texts even if AddLine throws.
        char* key = nullptr;
        char* value = nullptr;
        SplitLine(text, &key, &value);
        std::unique_ptr<char[]> key_owner(key);
        std::unique_ptr<char[]> value_owner(value);
        // The two-argument form stores the value as SplitLine left it, stripped and unquoted;
        // passing the raw line instead would keep blanks and quotes. Lines are added to those
        // already present, which is why ZdIniFile tests IsLoaded before loading a listed section.
        AddLine(key, value);
      }
      position = file.Tell();
    }
    loaded_ = true;
  } catch (ZdException& e) {
    e.AddCallPath("LoadSection()", kSectionModule);
    throw;
  }
}

void ZdIniSection::SplitLine(const char* line, char** key, char** value) {
  try {
    std::unique_ptr<char[]> key_text = CopyText(line);
    std::unique_ptr<char[]> value_text;
    char* equals = std::strchr(key_text.get(), '=');
    if (equals != nullptr) {
      *equals = '\0';
      value_text = CopyText(equals + 1);
      ZdDeblank(value_text.get(), true, true);
    } else {
      value_text = CopyText("");
    }
    ZdDeblank(key_text.get(), true, true);
    // Unquoting comes after stripping, so blanks outside the quotes go and blanks inside them
    // stay.
    if (IsEnclosedInQuotes(value_text.get())) {
      const size_t length = std::strlen(value_text.get());
      // Source and target overlap, hence memmove. A quoted ab has length 4: two characters move
      // down and the NUL lands at index 2. For a bare pair of quotes nothing moves and the value
      // becomes empty.
      std::memmove(value_text.get(), value_text.get() + 1, length - 2);
      value_text[length - 2] = '\0';
    }
    // The old buffers are freed only once both new texts are ready, so an error leaves the
    // caller's pointers as they were.
    delete[] * key;
    *key = key_text.release();
    delete[] * value;
    *value = value_text.release();
  } catch (ZdException& e) {
    e.AddCallPath("SplitLine()", kSectionModule);
    throw;
  }
}

namespace {

bool HasLineBreak(const char* text) {
  return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

}  // namespace

// Kept separate from Write so that ZdIniFile::WriteFile can run it over all sections before it
// sets up the replacement file.
void ZdIniSection::CheckWritable() const {
  try {
    if (lines_.GetNumElements() == 0) return;  // not written at all
    if (HasLineBreak(name_.get())) {
      RaiseZdException("Section name %s holds a carriage return or line feed", kSectionModule,
                       name_.get());
    }
    for (int32_t i = 0; i < lines_.GetNumElements(); ++i) {
      const ZdIniLine* line = lines_.GetElement(i);
      if (HasLineBreak(line->GetKey()) || HasLineBreak(line->GetValue())) {
        RaiseZdException("Key \"%s\" of section %s holds a carriage return or line feed",
                         kSectionModule, line->GetKey() != nullptr ? line->GetKey() : "",
                         name_ != nullptr ? name_.get() : "");
      }
    }
  } catch (ZdException& e) {
    e.AddCallPath("CheckWritable()", kSectionModule);
    throw;
  }
}

void ZdIniSection::Write(ZdOutputStreamInterface& file) const {
  try {
    // Tested before the line count, so a section without a name raises here even when it has no
    // lines to write.
    if (name_ == nullptr) {
      RaiseZdException("Cannot write a section which does not have a name.", kSectionModule);
    }
    if (lines_.GetNumElements() == 0) return;
    // Repeated here because Write can also be called directly on a stream, without the pass that
    // WriteFile makes beforehand.
    CheckWritable();
    file.WriteLine(name_.get());
    for (int32_t i = 0; i < lines_.GetNumElements(); ++i) {
      const ZdIniLine* line = lines_.GetElement(i);
      const char* key = line->GetKey() != nullptr ? line->GetKey() : "";
      const char* value = line->GetValue() != nullptr ? line->GetValue() : "";
      WriteText(file, key, KeyNeedsQuotes(key));
      file.Write("=", 1);
      if (ValueNeedsQuotes(value)) {
        ZdString quoted("\"");
        quoted << value << "\"";
        file.WriteLine(quoted.GetCString());
      } else {
        file.WriteLine(value);
      }
    }
    file.WriteLine("");
  } catch (ZdException& e) {
    e.AddCallPath("Write()", kSectionModule);
    throw;
  }
}

// --- ZdIniFile -------------------------------------------------------------------

ZdIniFile::ZdIniFile() {
  try {
    file_name_.reset();
  } catch (ZdException& e) {
    e.AddCallPath("ZdIniFile()", kFileModule);
    throw;
  }
}

ZdIniFile::ZdIniFile(const char* file_name, bool load_contents, bool create_if_missing,
                     int32_t open_mode) {
  try {
    SetName(file_name, create_if_missing, open_mode);
    // Reads from the current position without seeking first, so it relies on SetName having just
    // opened the file.
    LoadSectionNames(load_contents);
  } catch (ZdException& e) {
    e.AddCallPath("Constructor()", kFileModule);
    throw;
  }
}

ZdIniFile::~ZdIniFile() {
  try {
    // An exception leaving a destructor would end the program, so a failing Close is dropped here.
    file_.Close();
  } catch (...) {
  }
}

void ZdIniFile::SetName(const char* file_name, bool create_if_missing, int32_t open_mode) {
  try {
    const char* given = file_name != nullptr ? file_name : "";
    ZdFileName name(given);
    // The absolute name is kept because Write reopens the file by it later, when the working
    // directory may have changed.
    file_name_ = CopyText(name.GetFullPath());
    if (!ZdIOInterface::GetFileExists(file_name_.get())) {
      if (!create_if_missing) {
        try {
          // Raised and caught on the spot so that a reason can be attached before it travels on.
          // The text comes from ENOENT itself, since errno need not hold that value after the
          // existence test.
          RaiseZdFileException("\"%s\" does not exist.", kFileModule, given, given);
        } catch (ZdException& missing) {
          missing.SetReason(ZdSystemErrorText(ENOENT));
          throw;
        }
      }
      ZdIOInterface::Create(file_name_.get());
    }
    file_.Open(file_name_.get(), open_mode);
  } catch (ZdException& e) {
    e.AddCallPath("SetName()", kFileModule);
    throw;
  }
}

int32_t ZdIniFile::GetNumSections() const {
  try {
    return sections_.GetNumElements();
  } catch (ZdException& e) {
    e.AddCallPath("GetNumSections()", kFileModule);
    throw;
  }
}

ZdIniSection* ZdIniFile::GetSection(const char* name) {
  try {
    if (name == nullptr || name[0] == '\0') return nullptr;
    const int32_t index = GetSectionIndex(name, 0, false);
    if (index >= 0) return GetSection(index);
    // Asking for an unknown name thus changes the list; GetSectionIndex tests for a name without
    // adding it. The new section appears in the written file only once it has lines.
    return AddSection(name);
  } catch (ZdException& e) {
    e.AddCallPath("GetSection(char *sSectionName)", kFileModule);
    throw;
  }
}

ZdIniSection* ZdIniFile::GetSection(int32_t index) {
  try {
    ZdIniSection* section = sections_.GetElement(index);
    if (!section->IsLoaded()) {
      if (file_name_ == nullptr) {
        RaiseZdException("Cannot load section %ld without a file", kFileModule,
                         static_cast<long>(index));
      }
      LoadSection(*section);
    }
    return section;
  } catch (ZdException& e) {
    e.AddCallPath("GetSection(long lIndex)", kFileModule);
    throw;
  }
}

ZdIniSection* ZdIniFile::operator[](int32_t index) {
  try {
    return GetSection(index);
  } catch (ZdException& e) {
    e.AddCallPath("GetSection()", kFileModule);
    throw;
  }
}

int32_t ZdIniFile::GetSectionIndex(const char* name, int32_t first_index, bool prefix_match) const {
  try {
    if (name == nullptr) return -1;
    std::string search;
    if (name[0] == '[') {
      search = name;
      // Dropping the closing bracket lets the name go on: "[Field1]" searches for "[Field1", which
      // matches "[Field1]" and "[Field10]". The exact search keeps the bracket and matches just
      // the first of these.
      if (prefix_match && !search.empty() && search.back() == ']') search.pop_back();
    } else {
      search = "[";
      search += name;
      if (!prefix_match) search += ']';
    }
    // A negative start counts as 0, and a start past the end gives -1. To walk through all
    // matches, pass the previous answer plus 1.
    for (int32_t i = first_index < 0 ? 0 : first_index; i < sections_.GetNumElements(); ++i) {
      const char* section_name = sections_.GetElement(i)->GetName();
      if (section_name == nullptr) continue;
      const bool match = prefix_match
                             ? strncasecmp(section_name, search.c_str(), search.size()) == 0
                             : strcasecmp(section_name, search.c_str()) == 0;
      if (match) return i;
    }
    return -1;
  } catch (ZdException& e) {
    e.AddCallPath("GetSectionIndex()", kFileModule);
    throw;
  }
}

const char* ZdIniFile::GetSectionName(int32_t index) const {
  try {
    return sections_.GetElement(index)->GetName();
  } catch (ZdException& e) {
    e.AddCallPath("GetSectionName()", kFileModule);
    throw;
  }
}

ZdIniSection* ZdIniFile::AddSection(ZdIniSection* section) {
  // Takes ownership before anything can fail, so a section refused as a duplicate is destroyed,
  // not leaked; the caller must not use or delete it after an error.
  std::unique_ptr<ZdIniSection> owner(section);
  try {
    if (section == nullptr) return nullptr;
    if (GetSectionIndex(section->GetName(), 0, false) >= 0) {
      RaiseZdException("Section already exists.", kFileModule);
    }
    // Its lines exist in memory alone. Unmarked, it would make GetSection(index) search the file
    // for it, or raise when no file is bound.
    section->SetLoaded(true);
    sections_.AddElement(owner.release());
    return section;
  } catch (ZdException& e) {
    e.AddCallPath("AddSection(ZdIniSection *pSection)", kFileModule);
    throw;
  }
}

ZdIniSection* ZdIniFile::AddSection(const char* name) {
  try {
    return AddSection(new ZdIniSection(name));
  } catch (ZdException& e) {
    e.AddCallPath("AddSection(char *sSectionName)", kFileModule);
    throw;
  }
}

void ZdIniFile::Clear() {
  try {
    // Section pointers handed out earlier, and the lines and texts reached through them, are
    // invalid after this.
    sections_.DeleteAllElements();
  } catch (ZdException& e) {
    e.AddCallPath("Clear()", kFileModule);
    throw;
  }
}

// On success the position is at the start of the header line, not after it. The caller must
// consume that line with ReadHeader, or the next call finds the same header again. At the end of
// the file it returns false.
bool ZdIniFile::SeekToNextSection() {
  try {
    if (file_name_ == nullptr) {
      RaiseZdException("Cannot find section without a file", kFileModule);
    }
    uint32_t position = file_.Tell();
    ZdString line;
    while (file_.ReadLine(line) != 0) {
      line.Deblank();
      if (!line.GetIsEmpty() && line.BeginsWith("[") && line.EndsWith(']')) {
        file_.Seek(static_cast<int32_t>(position), 0);
        return true;
      }
      position = file_.Tell();
    }
    return false;
  } catch (ZdException& e) {
    e.AddCallPath("SeekToNextSection()", kFileModule);
    throw;
  }
}

// The result of ReadLine needs no test, as SeekToNextSection has just found this line. Stripping
// gives the same form as the stored names, which the loaders compare with strcmp.
void ZdIniFile::ReadHeader(ZdString& header) {
  file_.ReadLine(header);
  header.Deblank();
}

void ZdIniFile::LoadSectionNames(bool load_contents) {
  try {
    ReadLockGuard lock(file_);
    ZdString header;
    while (SeekToNextSection()) {
      ReadHeader(header);
      std::unique_ptr<ZdIniSection> section(new ZdIniSection(header.GetCString()));
      // Stops before the next header, so the loop goes on from there. When contents are not
      // wanted, SeekToNextSection itself reads past the lines.
      if (load_contents) section->LoadSection(file_);
      // Added directly, not through AddSection: repeated headers in a file are kept instead of
      // raising, and the loaded flag stays as LoadSection left it.
      sections_.AddElement(section.release());
    }
    lock.Release();
  } catch (ZdException& e) {
    e.AddCallPath("LoadSectionNames()", kFileModule);
    throw;
  }
}

void ZdIniFile::LoadSection(ZdIniSection& section) {
  try {
    // The position may be anywhere after earlier reads, so the search starts over from the top.
    file_.Seek(0, 0);
    ReadLockGuard lock(file_);
    ZdString header;
    bool found = false;
    while (!found && SeekToNextSection()) {
      ReadHeader(header);
      found =
          section.GetName() != nullptr && std::strcmp(header.GetCString(), section.GetName()) == 0;
    }
    // If the header is no longer in the file, the section stays unloaded and without error, and
    // the next GetSection searches again.
    if (found) section.LoadSection(file_);
    lock.Release();
  } catch (ZdException& e) {
    e.AddCallPath("LoadSection()", kFileModule);
    throw;
  }
}

// Fills all unread sections in one pass, pairing headers with list entries in order, so it relies
// on sections_ being in file order with added sections at the end. Repeated names pair up
// correctly this way, the second "[A]" in the file with the second in the list. Headers that do
// not match the current entry are passed over.
void ZdIniFile::LoadUnLoadedSections() {
  try {
    ReadLockGuard lock(file_);
    file_.Seek(0, 0);
    const int32_t count = sections_.GetNumElements();
    ZdString header;
    for (int32_t i = 0; i < count && SeekToNextSection();) {
      ReadHeader(header);
      ZdIniSection* section = sections_.GetElement(i);
      if (section->GetName() != nullptr &&
          std::strcmp(header.GetCString(), section->GetName()) == 0) {
        // A loaded section is matched but not read again: that would append its lines a second
        // time beside any changes made in memory.
        if (!section->IsLoaded()) section->LoadSection(file_);
        ++i;
      }
    }
    lock.Release();
  } catch (ZdException& e) {
    e.AddCallPath("LoadUnLoadedSections()", kFileModule);
    throw;
  }
}

void ZdIniFile::WriteFile(const char* file_name) {
  try {
    const int32_t count = sections_.GetNumElements();
    for (int32_t i = 0; i < count; ++i) sections_.GetElement(i)->CheckWritable();
    ZdReplaceFile fresh(file_name);
    for (int32_t i = 0; i < count; ++i) sections_.GetElement(i)->Write(fresh.GetFile());
    // The step that puts the new file in place. An error in the loop above skips it and leaves the
    // target as it was.
    fresh.Commit();
  } catch (ZdException& e) {
    e.AddCallPath("WriteFile()", kFileModule);
    throw;
  }
}

void ZdIniFile::Write(bool load_unloaded, int32_t open_mode) {
  try {
    if (file_name_ == nullptr) {
      RaiseZdException("Cannot write without a file", kFileModule);
    }
    try {
      // Must come before Close, because it reads through file_, and before WriteFile, because the
      // old content is gone afterwards.
      if (load_unloaded) LoadUnLoadedSections();
      file_.Close();
      WriteFile(file_name_.get());
    } catch (...) {
      // Stay bound to the file, which is as it was; the error that stopped
      // the write is the one reported.
      try {
        // The error may have struck before or after Close, so the file is reopened only if it is
        // not still open.
        if (!file_.GetIsOpen()) file_.Open(file_name_.get(), open_mode);
      } catch (...) {
      }
      // The inner handler has ended by now, so this rethrows the error that stopped the write, not
      // one from reopening.
      throw;
    }
    // Opens the replaced file, since a handle from before the rename would still refer to the old
    // one. An error here is reported although the new content is already in place.
    file_.Open(file_name_.get(), open_mode);
  } catch (ZdException& e) {
    e.AddCallPath("Write()", kFileModule);
    throw;
  }
}
