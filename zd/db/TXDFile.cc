/*
 * Keeps records in a text file of equal-sized lines, each a blank-padded body followed by CR, LF
 * or both, with the layout held in a separate structure file. A TXDRec holds one line and converts
 * fields to and from text; a TXDFile turns record numbers into byte offsets and moves whole lines.
 * Open comes first, as it settles line length, line-end type, record count and cipher. Changes run
 * through ChangeLocked, which locks and recounts. Inserts between records, deletes and password
 * changes also use ChangeUnderJournal, so that the next Open can undo an interrupted one.
 */
#include "zd/db/TXDFile.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zd/db/ZdBlobFile.h"
#include "zd/ZdException.h"
#include "zd/ZdIniFile.h"
#include "zd/db/ZdPassword.h"
#include "zd/db/ZdRollbackJournal.h"

namespace {

constexpr const char* kRecModule = "TXDRec";
constexpr const char* kFileModule = "TXDFile";
constexpr int32_t kIniReadMode = 769;
// A blob's number takes the first 8 characters of its field, left-justified, followed by the data
// or a preview of it. PutBLOB, GetBLOB and GetBLOBIndex share this width, so another value would
// make stored fields unreadable.
constexpr size_t kBlobNumberWidth = 8;

// Bytes a fixed-width text record can not hold: CR and LF end a line, NUL ends
// the field's text.
bool IsLineBreakingByte(char c) { return c == '\r' || c == '\n' || c == '\0'; }

bool HasLineBreakingByte(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (IsLineBreakingByte(bytes[i])) return true;
  }
  return false;
}

// Adds function and module to the call path of a ZdException on its way out and rethrows the same
// object. Rec and File fix the module. Nested calls stack up, innermost first: a field offset
// refused during PutLong passes PutBlank(), PutAlpha() and PutLong().
template <class Body>
auto NamedIn(const char* function, const char* module, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (ZdException& e) {
    e.AddCallPath(function, module);
    throw;
  }
}

template <class Body>
auto Rec(const char* function, Body body) -> decltype(body()) {
  return NamedIn(function, kRecModule, body);
}

template <class Body>
auto File(const char* function, Body body) -> decltype(body()) {
  return NamedIn(function, kFileModule, body);
}

size_t TerminatorLength(int16_t eol_type) {
  switch (eol_type) {
    case kTXDEolCR:
    case kTXDEolLF:
      return 1;
    case kTXDEolCRLF:
      return 2;
    default:
      // A type outside the three makes TXDRec build an image without a line end.
      return 0;
  }
}

// Removes blanks at both ends of a formatted number.
std::string Strip(const char* text) {
  const char* begin = text;
  while (*begin == ' ') ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && end[-1] == ' ') --end;
  return std::string(begin, end);
}

}  // namespace

// --- TXDRec --------------------------------------------------------------------

TXDRec::TXDRec(const ZdFieldArray* fields, ZdBlobFile* blob_file, int16_t slot_length,
               int16_t eol_type)
    : ZdFileRecord(fields, blob_file),
      image_(slot_length > 0 ? static_cast<size_t>(slot_length) : 0, ' '),
      terminator_length_(0) {
  // The slot is the whole line, its end included: a slot of 22 with CR LF gives 20 blanks and then
  // "\r\n". A slot of zero or less gives an empty image.
  const size_t terminator = TerminatorLength(eol_type);
  if (image_.size() < terminator) return;  // no room for a terminator
  terminator_length_ = terminator;
  if (eol_type == kTXDEolCR) image_.back() = '\r';
  if (eol_type == kTXDEolLF) image_.back() = '\n';
  if (eol_type == kTXDEolCRLF) {
    image_[image_.size() - 2] = '\r';
    image_.back() = '\n';
  }
}

std::unique_ptr<ZdFileRecord> TXDRec::Clone() const { return std::make_unique<TXDRec>(*this); }

void TXDRec::Clear() {
  // Walks back over the line end to find where the body stops, so that the fill leaves the
  // terminator in place.
  size_t end = image_.size();
  while (end > 0 && (image_[end - 1] == '\r' || image_[end - 1] == '\n')) --end;
  std::fill(image_.begin(), image_.begin() + static_cast<long>(end), ' ');
}

size_t TXDRec::FieldLength(uint16_t field) const {
  const int16_t length = FieldAt(field).GetLength();
  // A negative length counts as 0; cast to size_t it would become an enormous one.
  return length > 0 ? static_cast<size_t>(length) : 0;
}

const char* TXDRec::FieldStart(uint16_t field) const {
  const ZdField& f = FieldAt(field);
  // The end is one past the last byte and is held against the body alone. In a slot of 22 with CR
  // LF, a field at offset 15 with length 5 ends on 20 and passes; length 6 ends on 21 and raises.
  const size_t end = static_cast<size_t>(f.GetByteOffset()) + FieldLength(field);
  // A field reaching into the terminator or past the image would break the
  // line structure or the memory around the image.
  if (end > GetBodyLength()) {
    RaiseZdException("Field %d ends on %d, beyond the record length %d", kRecModule,
                     static_cast<int>(field), static_cast<int>(end),
                     static_cast<int>(GetBodyLength()));
  }
  return image_.data() + f.GetByteOffset();
}

char* TXDRec::FieldStart(uint16_t field) {
  // Borrows the range check of the const overload. Casting const away is allowed because this
  // object is not const here.
  return const_cast<char*>(static_cast<const TXDRec*>(this)->FieldStart(field));
}

void TXDRec::GetAlpha(uint16_t field, char* buffer, size_t buffer_length, bool trim) const {
  Rec("GetAlpha()", [&] {
    const size_t length = FieldLength(field);
    // Asks for room for the full field plus the NUL, even when the trimmed text would be shorter,
    // so whether a buffer suffices does not depend on the data.
    if (buffer_length < length + 1) {
      RaiseZdException("Buffer %d too small in GetAlpha() of TXDRec; need buffer length of %d",
                       kRecModule, static_cast<int>(buffer_length), static_cast<int>(length + 1));
    }
    std::memcpy(buffer, FieldStart(field), length);
    buffer[length] = '\0';
    if (trim) {
      // A NUL byte inside the field ends the text before trimming starts. Blanks at the front
      // stay.
      size_t end = std::strlen(buffer);
      while (end > 0 && buffer[end - 1] == ' ') --end;
      buffer[end] = '\0';
    }
  });
}

std::string TXDRec::TrimmedText(uint16_t field, size_t buffer_size) const {
  // The size also limits the field: with 32, as the integer getters pass, a field of 31 characters
  // is read and a longer one raises in GetAlpha.
  std::vector<char> buffer(buffer_size);
  GetAlpha(field, buffer.data(), buffer_size, true);
  return buffer.data();
}

bool TXDRec::GetIsBlank(uint16_t field) const {
  return Rec("GetIsBlank()", [&] {
    const char* start = FieldStart(field);
    for (size_t i = 0; i < FieldLength(field); ++i) {
      if (start[i] != ' ') return false;
    }
    return true;
  });
}

int32_t TXDRec::GetLong(uint16_t field) const {
  return Rec("GetLong()", [&]() -> int32_t {
    const std::string text = TrimmedText(field, 32);
    // A blank field gives a marker value, which keeps "nothing entered" apart from a stored 0.
    // strtol itself skips leading blanks and stops at the first character that is not part of the
    // number, so "12 kg" reads as 12.
    if (text.empty()) return kZdBlankLong;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Matters where long has 64 bits: "3000000000" would lose its upper bits in the cast and come
    // out negative, and is held at 2147483647 instead.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
  });
}

int16_t TXDRec::GetShort(uint16_t field) const {
  return Rec("GetShort()", [&]() -> int16_t {
    const std::string text = TrimmedText(field, 32);
    if (text.empty()) return kZdBlankShort;
    return static_cast<int16_t>(std::strtol(text.c_str(), nullptr, 10));
  });
}

uint16_t TXDRec::GetUnsignedShort(uint16_t field) const {
  return Rec("GetUnsignedShort()", [&]() -> uint16_t {
    const std::string text = TrimmedText(field, 32);
    if (text.empty()) return kZdBlankUnsignedShort;
    return static_cast<uint16_t>(std::strtol(text.c_str(), nullptr, 10));
  });
}

uint32_t TXDRec::GetUnsignedLong(uint16_t field) const {
  return Rec("GetUnsignedLong()", [&]() -> uint32_t {
    const std::string text = TrimmedText(field, 32);
    if (text.empty()) return kZdBlankUnsignedLong;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    // The same limit for the unsigned range: "5000000000" reads as 4294967295.
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
  });
}

double TXDRec::GetNumber(uint16_t field) const {
  return Rec("GetNumber()", [&] {
    // The buffer is sized from the field, so numeric fields longer than 31 characters can be read
    // here.
    const std::string text = TrimmedText(field, FieldLength(field) + 1);
    if (text.empty()) return kZdBlankNumber;
    return std::strtod(text.c_str(), nullptr);
  });
}

bool TXDRec::GetBoolean(uint16_t field) const {
  return Rec("GetBoolean()", [&] {
    // Two bytes hold one character and the NUL, so a field longer than 1 raises in GetAlpha. A
    // blank field and "0" read as false, and the "1" that PutBoolean writes reads as true.
    const std::string text = TrimmedText(field, 2);
    return !(text.empty() || text == "0");
  });
}

void TXDRec::GetDate(uint16_t field, char* buffer) const {
  Rec("GetDate()", [&] {
    const std::string text = TrimmedText(field, kZdDateLength + 1);
    // The caller's buffer needs up to kZdDateLength + 1 bytes. A blank field gives an empty
    // string.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  });
}

void TXDRec::GetTime(uint16_t field, char* buffer) const {
  Rec("GetTime()", [&] {
    const std::string text = TrimmedText(field, FieldLength(field) + 1);
    ZdTime::Parse(text.c_str()).ToBinary(buffer);
  });
}

void TXDRec::GetTimestamp(uint16_t field, char* buffer) const {
  Rec("GetTimestamp()", [&] {
    const char* start = FieldStart(field);
    const size_t length = FieldLength(field);
    // The result has the date characters at the front and the time characters at
    // kZdTimestampTimeOffset, with zero bytes wherever nothing is copied. Both copies are capped
    // by the field's length, so a field with room for the date alone leaves the time zero.
    std::memset(buffer, 0, kZdTimestampBinarySize);
    std::memcpy(buffer, start, std::min(length, kZdDateLength));
    if (length > kZdDateLength) {
      std::memcpy(buffer + kZdTimestampTimeOffset, start + kZdDateLength,
                  std::min(length - kZdDateLength, kZdTimeLength));
    }
  });
}

int32_t TXDRec::GetBLOBIndex(uint16_t field) const {
  return Rec("GetBLOBIndex()", [&] {
    const std::string text = TrimmedText(field, FieldLength(field) + 1);
    // Cut to the number's width first, because digits in the data or preview behind an 8-digit
    // number would otherwise run on into it. A blank field gives 0.
    return static_cast<int32_t>(std::atol(text.substr(0, kBlobNumberWidth).c_str()));
  });
}

void TXDRec::GetBLOB(uint16_t field, ZdBlob& blob) const {
  Rec("GetBLOB()", [&] {
    if (GetBlobFile() == nullptr) RaiseZdException("No BLOB file pointer available.", kRecModule);
    const int32_t number = GetBLOBIndex(field);
    // Numbers from 1 up refer to the blob file; 0 stands for a blob held in the field itself, or
    // for no blob.
    if (number >= 1) {
      GetBlobFile()->Get(static_cast<uint32_t>(number), blob);
      return;
    }
    // A blob kept in the field follows its 8-character number: read back what
    // PutBLOB stored, not the number.
    const std::string text = TrimmedText(field, FieldLength(field) + 1);
    // Trailing blanks are already gone, so a text no longer than the number means that no data
    // follows it.
    if (text.size() <= kBlobNumberWidth) {
      blob.Clear();
    } else {
      const std::string data = text.substr(kBlobNumberWidth, 255);
      blob.SetData(data.data(), data.size());
    }
  });
}

void TXDRec::PutText(uint16_t field, const char* text, size_t length) {
  // Checked before the field is touched, because a line end inside the body would split the record
  // for whoever reads the file line by line.
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      RaiseZdException("TXD files do not support embedded returns in ALPHA fields", kRecModule);
    }
  }
  // Blanks the whole field first, so that a shorter text leaves nothing of the old one behind:
  // "ab" over "xyz  " gives "ab   ".
  PutBlank(field);
  const size_t field_length = FieldLength(field);
  if (length > field_length) {
    RaiseZdException("String \"%s\" of length %d too large in PutAlpha() of TXDRec; max length %d",
                     kRecModule, std::string(text, length).c_str(), static_cast<int>(length),
                     static_cast<int>(field_length));
  }
  std::memcpy(FieldStart(field), text, length);
}

void TXDRec::PutAlpha(uint16_t field, const char* text) {
  Rec("PutAlpha()", [&] {
    // A null text counts as an empty one and so blanks the field.
    if (text == nullptr) text = "";
    PutText(field, text, std::strlen(text));
  });
}

void TXDRec::PutBlank(uint16_t field) {
  Rec("PutBlank()", [&] { std::memset(FieldStart(field), ' ', FieldLength(field)); });
}

void TXDRec::PutFormatted(uint16_t field, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Goes through PutAlpha, so a number too wide for its field raises instead of being cut: 12345
  // is refused by a field of 4.
  PutAlpha(field, Strip(text).c_str());
}

void TXDRec::PutLong(uint16_t field, int32_t value) {
  Rec("PutLong()", [&] { PutFormatted(field, "%-10d", static_cast<int>(value)); });
}

void TXDRec::PutShort(uint16_t field, int16_t value) {
  Rec("PutShort()", [&] { PutFormatted(field, "%-6d", static_cast<int>(value)); });
}

void TXDRec::PutUnsignedShort(uint16_t field, uint16_t value) {
  Rec("PutUnsignedShort()", [&] { PutFormatted(field, "%-6d", static_cast<int>(value)); });
}

void TXDRec::PutUnsignedLong(uint16_t field, uint32_t value) {
  Rec("PutUnsignedLong()", [&] { PutFormatted(field, "%-10u", static_cast<unsigned>(value)); });
}

void TXDRec::PutNumber(uint16_t field, double value) {
  Rec("PutNumber()", [&] {
    const ZdField& f = FieldAt(field);
    const int precision = f.GetPrecision() > 0 ? f.GetPrecision() : 0;
    // The width is just printf's minimum, and the padding it causes is stripped again. Length 10
    // with precision 2 gives the format "%-8.2f", and 3.14159 is stored as "3.14".
    int width = f.GetLength() - precision;
    if (width < 1) width = 1;
    char format[32];
    std::snprintf(format, sizeof format, "%%-%d.%df", width, precision);
    PutFormatted(field, format, value);
  });
}

void TXDRec::PutBoolean(uint16_t field, bool value) {
  Rec("PutBoolean()", [&] { PutAlpha(field, value ? "1" : "0"); });
}

void TXDRec::PutDate(uint16_t field, const char* text) {
  Rec("PutDate()", [&] {
    // Tested before anything is written, so a refused date leaves the field's old content in
    // place.
    if (!ZdIsValidDate(text)) {
      RaiseZdException("\"%s\" is not a valid date.", kRecModule, text != nullptr ? text : "");
    }
    PutAlpha(field, text);
  });
}

void TXDRec::PutTime(uint16_t field, const ZdTime& time) {
  Rec("PutTime()", [&] {
    PutBlank(field);
    // Copies as much as the field can take: a field shorter than kZdTimeLength gets the leading
    // part of the time and raises nothing.
    std::memcpy(FieldStart(field), time.GetText(), std::min(FieldLength(field), kZdTimeLength));
  });
}

void TXDRec::PutTimestamp(uint16_t field, const ZdTimestamp& timestamp) {
  Rec("PutTimestamp()", [&] {
    char text[kZdTimestampLength + 1];
    timestamp.ToText(text);
    PutBlank(field);
    std::memcpy(FieldStart(field), text, std::min(FieldLength(field), kZdTimestampLength));
  });
}

// Takes the blob over and stores it in the field, as number 0 plus the data, or in the blob file,
// as its number there plus a preview. A field of 20 has 12 bytes of room: "hello" becomes a 0,
// seven blanks and "hello", while a 12-byte blob goes to the blob file, because the size has to be
// below the room.
void TXDRec::PutBLOB(uint16_t field, std::unique_ptr<ZdBlob> blob) {
  Rec("PutBLOB()", [&] {
    if (GetBlobFile() == nullptr) RaiseZdException("No BLOB file pointer available.", kRecModule);
    // A blob without data has to leave here, because the code below looks at its last byte.
    if (blob == nullptr || !blob->GetHasData()) {
      PutBlank(field);
      return;
    }
    const size_t length = FieldLength(field);
    const size_t room = length > kBlobNumberWidth ? length - kBlobNumberWidth : 0;
    const char* bytes = reinterpret_cast<const char*>(blob->GetData());
    char number[32];
    std::string text;
    // CR, LF or NUL inside a record would break the file's line structure, so
    // a blob holding one always goes to the blob file, where its bytes survive.
    // The field is padded with blanks, so a blob ending in one would read
    // back shorter: it goes to the blob file too.
    const bool ends_in_blank = bytes[blob->GetSize() - 1] == ' ';
    if (blob->GetSize() < room && !ends_in_blank && !HasLineBreakingByte(bytes, blob->GetSize())) {
      std::snprintf(number, sizeof number, "%-*d", static_cast<int>(kBlobNumberWidth), 0);
      text.assign(number);
      text.append(bytes, blob->GetSize());
    } else {
      const uint32_t stored = GetBlobFile()->Add(*blob);
      std::snprintf(number, sizeof number, "%-*u", static_cast<int>(kBlobNumberWidth), stored);
      text.assign(number);
      // The preview after the number is informative only (reading takes the
      // blob file), so bytes that would break the line become blanks.
      const size_t preview = std::min(room, blob->GetSize());
      for (size_t i = 0; i < preview; ++i) {
        text.push_back(IsLineBreakingByte(bytes[i]) ? ' ' : bytes[i]);
      }
    }
    // Calls PutText with a length of its own, without the strlen that PutAlpha would apply to the
    // text.
    PutText(field, text.data(), text.size());
  });
}

// The caller's block must hold a whole slot, line end included; that line end replaces the one in
// the image.
void TXDRec::SetRecordImage(const void* bytes) { std::memcpy(image_.data(), bytes, image_.size()); }

void TXDRec::GetRecordImage(void* buffer) const {
  std::memcpy(buffer, image_.data(), image_.size());
}

void TXDRec::ReadRecord(ZdInputStreamInterface& stream, const ZdRecordCipher* cipher) {
  Rec("ReadRecord()", [&] {
    std::vector<char> bytes(image_);  // the terminator stands in for bytes the file lacks
    const int32_t read = stream.Read(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    // Fewer bytes than asked for are accepted, which is how a last line without its line end
    // arrives. Nothing at all means that the record does not exist.
    if (read <= 0 && !bytes.empty()) {
      RaiseZdException("Record missing at the end of the file", kRecModule);
    }
    for (size_t i = static_cast<size_t>(read); i < GetBodyLength(); ++i) bytes[i] = ' ';
    if (cipher != nullptr) {
      // Deciphers the body alone, the counterpart of GetStoredImage. Line ends therefore stay
      // readable in a protected file, and CheckLineEnds can do its work before Open has made the
      // cipher.
      cipher->Decrypt(reinterpret_cast<unsigned char*>(bytes.data()), GetBodyLength());
    }
    // Swapped in as the last step, so a failed read or decryption leaves the record's earlier
    // image as it was.
    image_.swap(bytes);
  });
}

std::vector<char> TXDRec::GetStoredImage(const ZdRecordCipher* cipher) const {
  return Rec("GetStoredImage()", [&] {
    // Encrypts a copy. The record in memory stays plain, so its fields can still be read and it
    // can be stored again, under another key if need be.
    std::vector<char> bytes(image_);
    if (cipher != nullptr) {
      cipher->Encrypt(reinterpret_cast<unsigned char*>(bytes.data()), GetBodyLength());
    }
    return bytes;
  });
}

void TXDRec::WriteRecord(ZdOutputStreamInterface& stream, const ZdRecordCipher* cipher) const {
  Rec("WriteRecord()", [&] {
    const std::vector<char> bytes = GetStoredImage(cipher);
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  });
}

// --- TXDFileType ---------------------------------------------------------------

std::unique_ptr<ZdFileType> TXDFileType::Clone() const {
  return std::make_unique<TXDFileType>(*this);
}

void TXDFileType::GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const {
  ZdAppendFieldTypes("ABLDINSUW", types);
}

std::unique_ptr<ZdFile> TXDFileType::Instantiate() const { return std::make_unique<TXDFile>(); }

const TXDFileType& GetTXDFileType() {
  // One instance, built on the first call and shared by later callers.
  static const TXDFileType type;
  return type;
}

// --- TXDFile --------------------------------------------------------------------

TXDFile::TXDFile(const char* file_name, uint32_t open_mode, const char* password,
                 const char* alternate_zds) {
  File("Constructor", [&] {
    // Set ahead of the test for a file name, so that an object made without a file carries the
    // password over to a later Open.
    if (password != nullptr && *password != '\0') SetPassword("", password);
    if (file_name != nullptr && *file_name != '\0') {
      Open(file_name, open_mode, password, alternate_zds, nullptr);
    }
  });
}

TXDFile::~TXDFile() {
  try {
    // An exception leaving a destructor would end the program, so a failure to close is dropped.
    // Callers who need to know of it have to call Close themselves.
    TXDFile::Close();
  } catch (...) {
  }
}

uint16_t TXDFile::CalculateRecordLength(const ZdFieldArray& fields) {
  return ZdFileRecord::CalculateRecordLength(fields, 0);
}

int32_t TXDFile::CountRecords(uint32_t size) const {
  if (size == 0 || slot_length_ <= 0) return 0;
  const uint32_t slot = static_cast<uint32_t>(slot_length_);
  // The 2 makes a last line count even when its line end is missing: with slot 22, a file of 64
  // bytes is 66 / 22 = 3 records, and a complete one of 66 bytes is also 3. In very short slots
  // the 2 would weigh too much: at slot 2 it would add a record that is not there.
  return static_cast<int32_t>(slot > 4 ? (size + 2) / slot : size / slot);
}

uint32_t TXDFile::SlotOffset(uint32_t number) const {
  // Records count from 1: with slot 22, record 3 starts at byte 44. Number 0 would wrap to a huge
  // offset, so numbers handed in from outside are checked beforehand.
  return (number - 1) * static_cast<uint32_t>(slot_length_);
}

void TXDFile::Open(const char* file_name, uint32_t open_mode, const char* password,
                   const char* alternate_zds, ZdIniFile* ini) {
  try {
    // Without a password argument, one set beforehand (SetPassword) is used.
    const std::string earlier = GetPassword();
    Close();
    // An operation interrupted by a crash is undone before anything is read.
    RecoverInterrupted(file_name);
    SetPassword("", password != nullptr ? password : earlier.c_str());
    OpenSetup(file_name, open_mode & ~ZdIO::kText, alternate_zds, ini);
    // Collects the positions of the blob fields; the blob file is opened when there is at least
    // one.
    blob_field_map_.clear();
    for (size_t i = 0; i < GetNumFields(); ++i) {
      if (GetFields()[i]->GetType() == kZdFieldBlob) {
        blob_field_map_.push_back(static_cast<uint16_t>(i));
      }
    }
    if (!blob_field_map_.empty()) OpenBlobFile(nullptr, open_mode & ~ZdIO::kText);
    const uint16_t needed = CalculateRecordLength(GetFields());
    const auto check_fields_fit = [&] {
      if (slot_length_ < needed) {
        RaiseZdFileException("TXD record length is %d, but last record ends on %d", kFileModule,
                             file_name, static_cast<int>(slot_length_), static_cast<int>(needed));
      }
    };
    // Checked against the structure file alone, so an impossible layout is refused before the data
    // file is opened.
    check_fields_fit();
    data_file_.Open(GetFullName(), open_mode);
    const uint32_t size = data_file_.GetExactLength();
    // An empty file has no line end to look at, so the type named in the structure file stands.
    if (size > 0) {
      CheckLineEnds(GetFullName());
      // A one-byte line end found in the data shortens the slot, which may
      // leave the last fields reaching into the next record.
      check_fields_fit();
    }
    // Counted after CheckLineEnds, which may have shortened the slot that the count is divided by.
    record_count_ = CountRecords(size);
    // Without a password hash cipher_ stays null, and records are read and written as plain text.
    if (!GetPasswordHash().empty()) {
      cipher_ = std::make_unique<ZdRecordCipher>(GetPassword(), GetPasswordHash().c_str());
      // Blobs of a protected file are sealed under a key of their own.
      if (GetBlobFile() != nullptr) GetBlobFile()->SetCipher(cipher_->MakeBlobCipher());
    }
    OpenFinish();
  } catch (ZdException& e) {
    // Leave nothing half open.
    try {
      // Close may raise as well. That error is dropped, so the caller learns why opening failed
      // and not why tidying up did.
      Close();
    } catch (...) {
    }
    e.AddCallPath("Open()", kFileModule);
    throw;
  }
}

// Compares the line ends in the data with those the structure file promised and adopts what the
// data shows. It reads up to three slots, judges the end of the first, verifies the second and
// then looks for line ends inside a record. Bytes that were not read stay zero and so match
// neither CR nor LF.
void TXDFile::CheckLineEnds(const char* file_name) {
  int32_t slot = slot_length_;
  std::vector<unsigned char> text(static_cast<size_t>(slot) * 3 + 1, 0);
  data_file_.Seek(0, 0);
  const int32_t read = data_file_.Read(text.data(), slot * 3, false);

  int16_t found = 0;
  // Looks at the last two bytes of the first slot. The flags for CR and LF combine to kTXDEolCRLF
  // when both are there.
  for (int32_t back = 1; back <= 2 && slot - back >= 0; ++back) {
    if (text[static_cast<size_t>(slot - back)] == '\n') found |= kTXDEolLF;
    if (text[static_cast<size_t>(slot - back)] == '\r') found |= kTXDEolCR;
  }
  if (found == 0) {
    RaiseZdFileException(
        "Line termination character not found in first record of %s with record length %d.",
        kFileModule, file_name, file_name, static_cast<int>(slot));
  }
  if (found != eol_type_) {
    // The structure file said CR LF, but the data has a single byte. For a body of 20 the expected
    // slot is 22; the LF shows up at offset 20, the last but one, so the real slot is 21. Between
    // two one-byte types the length stays the same.
    if (eol_type_ == kTXDEolCRLF) --slot_length_;
    eol_type_ = found;
    slot = slot_length_;
  }

  // The second record is checked only as far as it was read: a file whose
  // last record lacks its terminator still opens.
  if (read > slot && read >= 2 * slot) {
    const unsigned char last = text[static_cast<size_t>(2 * slot - 1)];
    bool matches = false;
    switch (eol_type_) {
      case kTXDEolCR:
        matches = last == '\r';
        break;
      case kTXDEolLF:
        matches = last == '\n';
        break;
      case kTXDEolCRLF:
        matches = last == '\n' && text[static_cast<size_t>(2 * slot - 2)] == '\r';
        break;
      default:
        RaiseZdFileException("Unknown EOL type", kFileModule, file_name);
    }
    if (!matches) {
      RaiseZdFileException(
          "Line termination character not found in second record of %s with record length %d.",
          kFileModule, file_name, file_name, static_cast<int>(slot));
    }
  }

  const auto first = [&](unsigned char c) -> long {
    for (int32_t i = 0; i < read; ++i) {
      if (text[static_cast<size_t>(i)] == c) return i;
    }
    return -1;
  };
  const long m = first('\r');
  const long o = first('\n');
  // A line end belongs in the last two bytes of the slot. With slot 22, a first CR at offset 20
  // gives a difference of 2 and passes; one at offset 5 gives 17 and raises. A character that does
  // not occur is -1, which the tests for m > 0 and o > 0 leave out.
  if ((slot - m > 2 && m > 0) || (slot - o > 2 && o > 0)) {
    RaiseZdFileException("CR or LF found embedded in record.", kFileModule, file_name);
  }
}

void TXDFile::Close() {
  File("Close()", [&] {
    ZdFile::Close();
    // Open and the destructor call this on objects that may have no data file open, hence the
    // test.
    if (data_file_.GetIsOpen()) data_file_.Close();
    cipher_.reset();
    record_count_ = 0;
    blob_field_map_.clear();
    blob_positions_.clear();
  });
}

void TXDFile::ReadStructure(ZdIniFile* ini) {
  File("ReadStructure()", [&] {
    std::unique_ptr<ZdIniFile> own;
    // Without a structure passed in, the data file's own one is loaded, and `own` keeps it alive
    // until the fields have been read.
    if (ini == nullptr) {
      own = GetIniFile(GetFullName());
      ini = own.get();
    }
    ZdFile::ReadStructure(ini);
    ZdIniSection* info = ini->GetSection("FileInfo");
    field_count_ = static_cast<int16_t>(info->GetInt("NumberOfFields", 0));
    const int32_t record_length = info->GetInt("RecordLength", 0);
    const int32_t starting_column = info->GetInt("StartingCol", 0);
    const char use_cr = info->GetString("Use CR", "Y")[0];
    const char use_lf = info->GetString("Use LF", "Y")[0];
    eol_type_ =
        static_cast<int16_t>((use_cr == 'Y' ? kTXDEolCR : 0) | (use_lf == 'Y' ? kTXDEolLF : 0));
    const int32_t terminator = eol_type_ == kTXDEolCRLF ? 2 : 1;
    // Every offset into a record follows from the slot length, so a length
    // that a 16-bit slot cannot hold must not be cut down to one that it can.
    const int32_t longest = INT16_MAX - terminator;
    if (record_length < 0 || record_length > longest) {
      RaiseZdFileException("RecordLength %ld in %s is outside 0 to %ld", kFileModule, GetFullName(),
                           static_cast<long>(record_length), ini->GetFileName(),
                           static_cast<long>(longest));
    }
    // RecordLength is the body without its line end: 20 with CR LF gives a slot of 22. The check
    // above lets at most 32765 through for CR LF and 32766 for a single byte, so the sum fits 16
    // bits.
    slot_length_ = static_cast<int16_t>(record_length + terminator);
    if (starting_column != 0) {
      for (size_t i = 0; i < GetNumFields(); ++i) {
        ZdField* field = GetFields()[i];
        // Offsets in the structure file may count from another column than 0. With StartingCol 1,
        // the offsets 1 and 6 become 0 and 5, which is what FieldStart needs.
        field->SetByteOffset(static_cast<uint16_t>(field->GetByteOffset() - starting_column));
      }
    }
  });
}

bool TXDFile::GetIsStructureKey(const char* key) const {
  // These are the keys that WriteTxdKeys sets, compared without regard to case; a key added there
  // belongs in this list too. Other names are left to ZdFile to judge.
  for (const char* name : {"NumberOfFields", "RecordLength", "StartingCol", "Use CR", "Use LF"}) {
    if (strcasecmp(key, name) == 0) return true;
  }
  return ZdFile::GetIsStructureKey(key);
}

void TXDFile::WriteTxdKeys(ZdIniFile& ini, long field_count, long record_length) {
  ZdIniSection* info = ini.GetSection("FileInfo");
  info->SetInt("NumberOfFields", static_cast<int32_t>(field_count));
  info->SetInt("RecordLength", static_cast<int32_t>(record_length));
  // ReadStructure has already moved the field offsets to count from 0, so the old starting column
  // must not be written back: it would be subtracted a second time on the next read.
  info->SetString("StartingCol", "0");
  // Both line-end keys are written as "Y" whatever the data uses. When the data has one-byte line
  // ends, CheckLineEnds finds that out at the next Open and shortens the slot.
  info->SetString("Use CR", "Y");
  info->SetString("Use LF", "Y");
}

void TXDFile::WriteStructure(ZdIniFile* ini) {
  File("WriteStructure()", [&] {
    // Reverses the sum in ReadStructure: a slot of 22 with CR LF is written as 20, and one of 21
    // with a single byte as 20 too.
    const long record_length = slot_length_ - (eol_type_ == kTXDEolCRLF ? 2 : 1);
    if (ini != nullptr) {
      ZdFile::WriteStructure(ini);
      WriteTxdKeys(*ini, field_count_, record_length);
      return;
    }
    const std::string data_name = GetFullName();
    // An object without a file name has no structure file to write.
    if (data_name.empty()) return;
    // Built in memory and put in place whole: a failure leaves the old
    // structure file as it was.
    ZdIniFile fresh;
    ZdFile::WriteStructure(&fresh);
    WriteTxdKeys(fresh, field_count_, record_length);
    fresh.WriteFile(StructureFileName(data_name.c_str()).c_str());
  });
}

void TXDFile::Create(const char* file_name, const ZdFieldArray& fields,
                     uint16_t primary_key_field_count, bool build_indexes) {
  File("Create()", [&] {
    const std::string zds = StructureFileName(file_name);
    if (ZdIOInterface::GetFileExists(zds.c_str())) {
      RaiseZdFileException("Header file \"%s\" already exists", kFileModule, file_name,
                           zds.c_str());
    }
    // Checked before anything is written, so a refused create leaves no
    // structure file behind.
    const std::string data = ReplaceExtension(file_name, GetTXDFileType().GetFileExtension());
    if (ZdIOInterface::GetFileExists(data.c_str())) {
      RaiseZdFileException("Data file \"%s\" already exists", kFileModule, file_name, data.c_str());
    }
    if (build_indexes) BuildEmptyIndexes(file_name);
    {
      ZdIniFile ini;
      WriteStructureTo(ini, data.c_str(), fields, primary_key_field_count);
      WriteTxdKeys(ini, static_cast<long>(fields.GetCount()), CalculateRecordLength(fields));
      ini.WriteFile(zds.c_str());
    }
    // The data file is created last and left empty. Until the first append it has no line end to
    // inspect, so Open relies on the structure file for the type.
    ZdIOInterface::Create(data.c_str());
  });
}

TXDRec& TXDFile::RecordOrCurrent(ZdFileRecord* record) {
  ZdFileRecord* chosen = record != nullptr ? record : GetCurrentRecord();
  auto* txd = dynamic_cast<TXDRec*>(chosen);
  // A record built for another slot length would make WriteSlot reach into the next line or leave
  // part of the old one, so it is refused. dynamic_cast turns a null pointer into null, so a
  // missing current record ends here as well.
  if (txd == nullptr || txd->GetSlotLength() != slot_length_) {
    RaiseZdException("Record does not belong to a text record file of this layout", kFileModule);
  }
  return *txd;
}

void TXDFile::CheckRecordNumber(uint32_t number) const {
  if (number == 0 || number > static_cast<uint32_t>(record_count_)) {
    RaiseZdException("Record %u is not in the file; it has %d records", kFileModule, number,
                     static_cast<int>(record_count_));
  }
}

// Tells a number that has just become invalid from one that was wrong all along. With 10 records
// counted earlier and 8 now, record 9 is reported as changed by others, and record 12 as not in
// the file. With `or_next`, the position just behind the last record is allowed too, as an insert
// needs it.
void TXDFile::CheckCountedRecord(uint32_t number, int32_t counted_before, bool or_next) const {
  const uint32_t extra = or_next ? 1 : 0;
  const uint32_t last = static_cast<uint32_t>(record_count_) + extra;
  if (number != 0 && number <= last) return;
  if (number != 0 && number <= static_cast<uint32_t>(counted_before) + extra) {
    RaiseZdFileException(
        "Record %u is no longer in \"%s\"; another user or program changed the file, which now "
        "has %d records",
        kFileModule, GetFullName(), number, GetFullName(), static_cast<int>(record_count_));
  }
  // Reached when the number is 0 or above the present count, so this call raises.
  CheckRecordNumber(number);
}

void TXDFile::CompleteLastRecord() {
  const uint32_t needed =
      static_cast<uint32_t>(record_count_) * static_cast<uint32_t>(slot_length_);
  const uint32_t size = data_file_.GetExactLength();
  if (size >= needed || record_count_ == 0) return;
  TXDRec blank(&GetFields(), nullptr, slot_length_, eol_type_);
  std::vector<char> image(static_cast<size_t>(slot_length_));
  blank.GetRecordImage(image.data());
  // Writes the tail of a blank record behind the short last line. With slot 22 and 3 records, a
  // file of 64 bytes lacks 2 of 66, and the last 2 bytes of the blank image are its CR and LF.
  const uint32_t missing = needed - size;
  data_file_.WriteTo(size, image.data() + image.size() - missing, static_cast<int32_t>(missing));
}

void TXDFile::WriteSlot(uint32_t number, ZdFileRecord& record) {
  TXDRec& txd = RecordOrCurrent(&record);
  // One write of the whole slot, straight to the file: nothing else of the
  // file is written back with it.
  const std::vector<char> image = txd.GetStoredImage(cipher_.get());
  data_file_.WriteTo(SlotOffset(number), image.data(), static_cast<int32_t>(image.size()));
}

void TXDFile::MoveSlots(uint32_t to, uint32_t from, uint32_t count) {
  if (to == from || count == 0) return;
  const uint32_t slot = static_cast<uint32_t>(slot_length_);
  // A step moves as many whole slots as fit into 8192 bytes: 372 at slot 22. A slot above 8192
  // bytes would give 0 and the loop would never advance, hence the minimum of 1.
  const uint32_t per_step = std::max<uint32_t>(1, 8192 / slot);
  std::vector<char> block(static_cast<size_t>(per_step) * slot);
  // Moving up goes from the end backwards, moving down from the start, so
  // that no slot is overwritten before it has moved.
  const bool up = to > from;
  for (uint32_t done = 0; done < count;) {
    const uint32_t chunk = std::min(per_step, count - done);
    // Moving 1000 slots up at 372 a step takes the slots from 628 on first, then from 256, then
    // the 256 left at the start. Moving down takes them in file order.
    const uint32_t first = up ? count - done - chunk : done;
    const int32_t bytes = static_cast<int32_t>(chunk * slot);
    data_file_.ReadFrom(SlotOffset(from + first), block.data(), bytes, true);
    data_file_.WriteTo(SlotOffset(to + first), block.data(), bytes);
    done += chunk;
  }
}

void TXDFile::SetDataSize(uint32_t size) {
  const uint32_t length = data_file_.GetExactLength();
  // Truncate is handed the surplus, not the wanted size. A file that is already as short or
  // shorter is left alone.
  if (length > size) data_file_.Truncate(static_cast<int32_t>(length - size));
}

std::string TXDFile::JournalName(const char* data_file_name) {
  return ReplaceExtension(data_file_name, ".txj");
}

void TXDFile::RecoverInterrupted(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return;
  const std::string data = ZdFileName(file_name).GetFullPath();
  const std::string journal = JournalName(data.c_str());
  if (!ZdIOInterface::GetFileExists(journal.c_str())) return;
  // A journal is live while its writer holds the data file's write lock;
  // one left by a crash has no holder.
  ZdIO guard;
  if (ZdIOInterface::GetFileExists(data.c_str())) {
    guard.Open(data.c_str(), ZdIO::kRead | ZdIO::kReadWrite);
    // `guard` is declared outside this block and lives until the function ends, so the lock covers
    // the recovery below. The attempt does not wait: a journal whose writer is still at work makes
    // this Open fail instead of undoing that work.
    if (!guard.TryLock(ZdIO::kWriteLock)) {
      RaiseZdFileException("Text record file \"%s\" is being changed by another user", kFileModule,
                           data.c_str(), data.c_str());
    }
  }
  ZdRollbackJournal::Recover(journal);
}

// Runs a change with the write lock held and the record count fresh. It may be entered again from
// within a change, as when DataInsert hands an insert at the end to DataAppend; each level then
// takes the lock and gives it back for itself.
void TXDFile::ChangeLocked(const std::function<void()>& change) {
  if ((data_file_.GetFlags() & ZdIO::kReadWrite) == 0) {
    RaiseZdException("Attempt to write to a read-only file", "ZdIO");
  }
  if (!data_file_.TryLock(ZdIO::kWriteLock)) {
    RaiseZdFileException("Text record file \"%s\" is locked by another user", kFileModule,
                         GetFullName(), GetFullName());
  }
  // Gives the lock back on each way out, including a throw from SyncWithDisk or from the change.
  // Its destructor drops errors because it may run while another exception is on its way.
  struct Unlock {
    ZdIO& io;
    ~Unlock() {
      try {
        io.UnLock(ZdIO::kWriteLock);
      } catch (...) {
      }
    }
  } unlock{data_file_};
  // Others may have changed the file since this object last counted; under
  // the lock they cannot until the change is done.
  SyncWithDisk();
  change();
}

void TXDFile::ChangeUnderJournal(uint32_t keep_from, bool keep_structure,
                                 const std::function<void()>& change,
                                 const std::function<void()>& undo_in_memory) {
  // Fills up the last line first, so that the journal and the moves that follow deal in whole
  // slots.
  CompleteLastRecord();
  ZdRollbackJournal journal(JournalName(GetFullName()));
  // Bytes of the data file ahead of `keep_from` are not kept, so `change` must not write there.
  journal.Keep(GetFullName(), keep_from);
  if (keep_structure) {
    journal.Keep(StructureFileName(GetFullName()), 0);
    if (GetBlobFile() != nullptr) journal.Keep(GetBlobFile()->GetFileName(), 0);
  }
  // Has to come before the first write: once the old bytes are overwritten, there is nothing left
  // to keep.
  journal.Begin();
  try {
    change();
    // The data has to reach the disk before Commit ends the journal. In the opposite order, a
    // crash in between could leave half-written records with nothing to restore them from.
    data_file_.SyncToDisk();
    journal.Commit();
  } catch (...) {
    // Put the files back as they were; when even that fails the journal
    // stays and the next Open does it.
    try {
      journal.Restore();
    } catch (...) {
    }
    try {
      // Buffered bytes and the count may still reflect the failed change, so both are taken anew
      // from the restored file.
      data_file_.Invalidate();
      record_count_ = CountRecords(data_file_.GetExactLength());
    } catch (...) {
    }
    try {
      // Runs after the files have been restored, so that it can reopen or reread them in their old
      // state.
      if (undo_in_memory) undo_in_memory();
    } catch (...) {
    }
    // The errors caught above have been dealt with by now, so this rethrows the one that stopped
    // the change.
    throw;
  }
}

void TXDFile::GotoRecord(uint32_t number, ZdFileRecord* record) {
  File("GotoRecord()", [&] {
    CheckRecordNumber(number);
    TXDRec& target = RecordOrCurrent(record);
    data_file_.Seek(static_cast<int32_t>(SlotOffset(number)), 0);
    target.ReadRecord(data_file_, cipher_.get());
    SetCurrentRecordNumber(number);
    // Reading into a record of the caller's own moves the record number but does not mark the
    // current record as filled, since its image was not touched.
    if (&target == GetCurrentRecord()) SetCurrentRecordValid(true);
  });
}

uint32_t TXDFile::DataAppend(ZdFileRecord& record) {
  return File("DataAppend()", [&] {
    RecordOrCurrent(&record);
    uint32_t number = 0;
    ChangeLocked([&] {
      // Taken before the last line is completed, so cutting back to it after a failure also
      // removes a line end added for this append.
      const uint32_t size = data_file_.GetExactLength();
      // Worked out under the lock and after the recount, so two programs that append in turn get
      // different numbers.
      number = static_cast<uint32_t>(record_count_) + 1;
      try {
        CompleteLastRecord();
        WriteSlot(number, record);
      } catch (...) {
        // A part written before the disk ran full must not count as a record.
        try {
          SetDataSize(size);
        } catch (...) {
        }
        throw;
      }
      // Raised after the write has succeeded; a failed append leaves the count as it was.
      ++record_count_;
    });
    SetCurrentRecordNumber(number);
    return number;
  });
}

uint32_t TXDFile::DataInsert(uint32_t number, ZdFileRecord& record) {
  return File("DataInsert()", [&] {
    RecordOrCurrent(&record);
    const int32_t counted_before = record_count_;
    ChangeLocked([&] {
      CheckCountedRecord(number, counted_before, true);
      // The place behind the last record is a plain append with no lines to move and no journal.
      // DataAppend has already raised the count, so this path must return before the increment
      // below.
      if (number == static_cast<uint32_t>(record_count_) + 1) {
        DataAppend(record);
        return;
      }
      const uint32_t count = static_cast<uint32_t>(record_count_);
      ChangeUnderJournal(
          SlotOffset(number), false,
          [&] {
            // The file grows first (a copy of the last record behind it), so
            // a full disk stops the insert before any record has moved.
            MoveSlots(count + 1, count, 1);
            // Inserting at 3 among 5 records: record 5 has been copied to slot 6, now 3 and 4 move
            // to 4 and 5, and slot 3 is free for the new one. At the last record the count here is
            // 0 and nothing moves.
            MoveSlots(number + 1, number, count - number);
            WriteSlot(number, record);
          },
          nullptr);
      ++record_count_;
    });
    SetCurrentRecordNumber(number);
    return number;
  });
}

void TXDFile::DataDelete(uint32_t number, ZdFileRecord* record) {
  File("DataDelete()", [&] {
    const int32_t counted_before = record_count_;
    ChangeLocked([&] {
      CheckCountedRecord(number, counted_before, false);
      // Reads the record before it disappears, so the caller's record, or the current one, holds
      // the deleted content afterwards.
      GotoRecord(number, record);
      const uint32_t count = static_cast<uint32_t>(record_count_);
      ChangeUnderJournal(
          SlotOffset(number), false,
          [&] {
            // Closes the gap from the front: deleting 2 of 5 moves records 3 to 5 into slots 2 to
            // 4. The file is then cut at the start of slot 5, which held a second copy of the last
            // record.
            MoveSlots(number, number + 1, count - number);
            SetDataSize(SlotOffset(count));
          },
          nullptr);
      --record_count_;
    });
    // The number now belongs to the record that followed, or to none, so there is no current
    // record until the next positioning.
    SetCurrentRecordNumber(0);
    SetCurrentRecordValid(false);
  });
}

uint32_t TXDFile::DataModify(uint32_t number, ZdFileRecord& record) {
  return File("DataModify()", [&] {
    // With a blob file, just the record the file is positioned on can be modified, so a caller has
    // to go to it first.
    if (GetBlobFile() != nullptr && number != GetCurrentRecordNumber()) {
      RaiseZdException("TXD file can not handle out-of-place modifies when BLOBs are used",
                       kFileModule);
    }
    const int32_t counted_before = record_count_;
    ChangeLocked([&] {
      CheckCountedRecord(number, counted_before, false);
      // Rewrites a single slot in place: no other line moves, the count stays, and no journal is
      // written.
      WriteSlot(number, record);
    });
    return number;
  });
}

std::unique_ptr<ZdFileRecord> TXDFile::GetNewRecord() {
  // Uses the slot length and line-end type as they stand now, which CheckLineEnds may have
  // corrected. A record made under an earlier layout can therefore be refused by RecordOrCurrent.
  return std::make_unique<TXDRec>(&GetFields(), GetBlobFile(), slot_length_, eol_type_);
}

void TXDFile::Empty() {
  File("Empty()", [&] {
    ChangeLocked([&] {
      if (GetBlobFile() != nullptr) GetBlobFile()->Empty();
      data_file_.Truncate(0);
      record_count_ = 0;
    });
    // The current record, the sets and the indexes refer to record numbers that no longer exist,
    // so all of them are reset along with the data.
    SetCurrentRecordNumber(0);
    SetCurrentRecordValid(false);
    ResetSets(0);
    ClearIndexes();
  });
}

void TXDFile::WritePendingData() {
  if (data_file_.GetIsOpen()) data_file_.Sync();
}

void TXDFile::SyncWithDisk() {
  if (!data_file_.GetIsOpen()) return;
  // Drops what is buffered before measuring, so that the count and later reads reflect what others
  // have written.
  data_file_.Invalidate();
  record_count_ = CountRecords(data_file_.GetExactLength());
}

void TXDFile::Refresh() {
  File("Refresh()", [&] {
    SyncWithDisk();
    ZdFile::Refresh();
  });
}

void TXDFile::Rename(const char* old_name, const char* new_name, const char*) {
  File("Rename()", [&] {
    const char* extension = GetTXDFileType().GetFileExtension();
    ZdIOInterface::Rename(ReplaceExtension(new_name, extension).c_str(),
                          ReplaceExtension(old_name, extension).c_str());
    ZdIOInterface::Rename(StructureFileName(new_name).c_str(), StructureFileName(old_name).c_str());
    RenameBlobFile(old_name, new_name);
  });
}

void TXDFile::Lock(uint32_t mode) {
  File("Lock()", [&] {
    // The data file's lock comes before ZdFile registers it, so when locking raises, the lock
    // count there is not touched.
    data_file_.Lock((mode & kWriteLock) != 0 ? ZdIO::kWriteLock : ZdIO::kReadLock);
    // Others may have changed the file before the lock was granted.
    SyncWithDisk();
    ZdFile::Lock(mode);
  });
}

bool TXDFile::TryLock(uint32_t mode) {
  return File("TryLock()", [&] {
    const bool locked =
        data_file_.TryLock((mode & kWriteLock) != 0 ? ZdIO::kWriteLock : ZdIO::kReadLock);
    // Without the lock nothing is registered or recounted, and the caller may simply try again.
    if (locked) {
      SyncWithDisk();
      ZdFile::Lock(mode);
    }
    return locked;
  });
}

bool TXDFile::Unlock(uint32_t mode) {
  return File("Unlock()", [&] {
    // Release the kind of lock ZdFile::Unlock will count down.
    int32_t type = (mode & kWriteLock) != 0 ? ZdIO::kWriteLock : ZdIO::kReadLock;
    // Decided before ZdFile::Unlock changes the counts. A write unlock when no write lock is
    // counted, but a shared one is, gives back the shared lock.
    if (type == ZdIO::kWriteLock && GetWriteLockCount() == 0 && GetSharedLockCount() != 0) {
      type = ZdIO::kReadLock;
    }
    const bool io_released = data_file_.UnLock(type);
    const bool file_released = ZdFile::Unlock(mode);
    // The two layers count locks separately. A difference means that one of them still believes a
    // lock is held, which is raised at once instead of surfacing later as a file that stays
    // locked.
    if (io_released != file_released) {
      RaiseZdException("ZdIO and ZdFile lock counts do not match", kFileModule);
    }
    return file_released;
  });
}

void TXDFile::Read(ZdInputStreamInterface&) {
  File("Read()", [&] { RaiseZdException("TXDFile is not streamable", kFileModule); });
}

void TXDFile::Write(ZdOutputStreamInterface&) {
  File("Write()", [&] { RaiseZdException("TXDFile is not streamable", kFileModule); });
}

void TXDFile::PackFields(ZdFieldArray& fields) {
  uint16_t offset = 0;
  for (size_t i = 0; i < fields.GetCount(); ++i) {
    fields[i]->SetByteOffset(offset);
    // Places the fields one after another without gaps: lengths 5, 8 and 2 give the offsets 0, 5
    // and 13.
    offset = static_cast<uint16_t>(offset + fields[i]->GetLength());
  }
}

void TXDFile::SetRecordLengthToOriginal() {
  File("SetRecordLengthToOriginal()", [&] {
    std::unique_ptr<ZdIniFile> ini = GetIniFile(GetFullName());
    const int32_t count = ini->GetSection("FileInfo")->GetInt("NumberOfFields", 0);
    char name[32];
    std::snprintf(name, sizeof name, "Field%d", static_cast<int>(count));
    ZdIniSection* last = ini->GetSection(name);
    slot_length_ = static_cast<int16_t>(last->GetInt("ByteOffset", 0) + last->GetInt("Length", 0));
  });
}

// Nothing to do here: Open makes the cipher itself once the password hash is known.
void TXDFile::ReadPasswordHook(const char*) {}

void TXDFile::WritePasswordHook(const char* password) {
  File("WritePasswordHook()", [&] {
    // With no data file open there are no records to convert, and the new password simply applies
    // from then on.
    if (!data_file_.GetIsOpen()) return;  // nothing stored yet under the old key
    // Every record there is now moves to the new key, also one another
    // opener added since this object last counted.
    ChangeLocked([&] { MoveRecordsToPassword(password); });
  });
}

// Converts the records, the blobs and the structure file from the old key to a new one. It expects
// to run under ChangeLocked, which has just recounted the records. cipher_ stays the old key
// throughout, because both passes read with it.
void TXDFile::MoveRecordsToPassword(const char* password) {
  std::unique_ptr<ZdRecordCipher> next;
  // A null or empty password leaves `next` null, which makes GetStoredImage return plain bytes:
  // this is how protection is removed.
  if (password != nullptr && *password != '\0') {
    next = std::make_unique<ZdRecordCipher>(password, MakePasswordHash().c_str());
  }
  std::unique_ptr<ZdFileRecord> record = GetNewRecord();
  TXDRec& txd = RecordOrCurrent(record.get());
  const uint32_t records = static_cast<uint32_t>(record_count_);
  // Every record is read and encrypted once before any is written: a record
  // that cannot move (a return inside it, a damaged one) must stop the
  // change while all records are still under the old key.
  for (uint32_t number = 1; number <= records; ++number) {
    data_file_.Seek(static_cast<int32_t>(SlotOffset(number)), 0);
    txd.ReadRecord(data_file_, cipher_.get());
    // The result is thrown away; the call is made for the exceptions it may raise.
    txd.GetStoredImage(next.get());
  }
  // Records, blobs and the structure file's password change together: the
  // journal brings all three back should any step fail or the process die.
  ChangeUnderJournal(
      0, true,
      [&] {
        // The blob file checks every blob before it replaces itself.
        if (GetBlobFile() != nullptr) {
          GetBlobFile()->Reseal(next != nullptr ? next->MakeBlobCipher() : nullptr);
        }
        for (uint32_t number = 1; number <= records; ++number) {
          data_file_.Seek(static_cast<int32_t>(SlotOffset(number)), 0);
          // Each record is read with the old key and written back to its own slot with the new
          // one, so memory holds one record at a time however large the file is.
          txd.ReadRecord(data_file_, cipher_.get());
          const std::vector<char> image = txd.GetStoredImage(next.get());
          data_file_.WriteTo(SlotOffset(number), image.data(), static_cast<int32_t>(image.size()));
        }
        WriteStructure();
      },
      [&] {
        // The blob file on disk is the old one again.
        if (GetBlobFile() != nullptr) {
          OpenBlobFile(nullptr, data_file_.GetFlags() & ~ZdIO::kText);
          // The reopened blob file needs the old key again; without a cipher the file was not
          // protected and its blobs are read as they are.
          if (cipher_ != nullptr) GetBlobFile()->SetCipher(cipher_->MakeBlobCipher());
        }
      });
  // Reached when the journal has been committed. After a failure the exception passes this line
  // by, and cipher_ still matches the restored records.
  cipher_ = std::move(next);
}
