/*
 * Moves field values between three forms: the typed value a derived record class keeps, a binary
 * form in a caller's buffer, and text. Reading as text goes from GetField, which fills the buffer
 * through the typed getters, to a format, a filter or FieldToAlpha, each of which turns the same
 * buffer into text in place. Writing goes the other way: FieldPut converts text into a scratch
 * buffer and hands the result to the typed putter for the field's letter. The typed operations
 * here mostly raise, so a derived class overrides those its field letters need. The whole-record
 * operations are loops over these single-field paths or pass the raw image through a temporary
 * buffer. Failures travel up as one exception that collects the name of each operation it leaves.
 */
#include "zd/db/ZdFileRecord.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zd/db/ZdConvertValue.h"
#include "zd/ZdException.h"
#include "zd/db/ZdFilter.h"
#include "zd/db/ZdFormat.h"
#include "zd/ZdStreamInterface.h"

namespace {

constexpr const char* kModule = "ZdFileRecord";

// Room for any binary form but Binary, Alpha and Blob texts.
constexpr size_t kMinConvertBuffer = 64;

// Being noreturn lets the value-returning getters below consist of this call alone, without a
// dummy return value.
[[noreturn]] void RaiseNotSupported(const char* message) {
  // The message goes in as an argument of "%s", so a percent sign in it is never read as a
  // conversion.
  RaiseZdException("%s", kModule, message);
}

// Copies `text` into `buffer`, cut to buffer_length - 1 characters.
void CopyText(char* buffer, size_t buffer_length, const std::string& text) {
  // Must come before the subtraction below: with a length of 0, buffer_length - 1 would wrap to
  // the largest size_t and the cut would no longer limit the copy.
  if (buffer_length == 0) return;
  // One byte is held back for the terminator: "hello" into a 4-byte buffer gives n = min(5, 3) = 3
  // and leaves "hel" plus the NUL. The cut is silent, so callers get no sign that text was lost.
  const size_t n = std::min(text.size(), buffer_length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Printf-style formatting into a string of exactly the needed size. It formats twice: the first
// pass only measures, the second writes. A formatting error, reported as a negative size, gives
// the empty string.
std::string Formatted(const char* format, ...) ZD_PRINTF(1, 2);
std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it works on a copy and leaves `args` fresh
  // for the writing pass. Each va_start and va_copy needs its own va_end.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One character more than the measured size, because vsnprintf also writes a terminator; the
  // resize below drops it again. "%-6d" with 42 measures 6, allocates 7 and returns the 6
  // characters "42    ".
  std::string text(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return text;
}

// Reads a T out of raw bytes. Going through memcpy keeps this valid for a char buffer at any
// alignment, where a pointer cast would not be. T must be trivially copyable and has to be named
// by the caller.
template <class T>
T Load(const void* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof(value));
  return value;
}

// Counterpart of Load. T is deduced from the argument, so the type of the expression passed in
// decides how many bytes are written; it has to be the same type that Load later names for that
// field letter.
template <class T>
void Store(void* buffer, T value) {
  std::memcpy(buffer, &value, sizeof(value));
}

// The letters whose binary form is a double; FilterField and UnfilterField use this to treat both
// alike.
bool IsNumberLetter(char type) { return type == kZdFieldNumber || type == kZdFieldCurrency; }

// Must name the same letters that AlphaToField converts, Boolean included. FieldPut relies on this
// to decide whether raw text may be passed to the typed put: for these letters it would be read as
// binary bytes.
bool IsNumericLetter(char type) {
  return IsNumberLetter(type) || type == kZdFieldLong || type == kZdFieldShort ||
         type == kZdFieldUnsignedShort || type == kZdFieldUnsignedLong || type == kZdFieldBoolean;
}

// Bytes a caller buffer needs for the binary form of `field`.
size_t BinarySize(const ZdField& field) {
  // Alpha, Blob, Boolean and unknown letters fall to the default of 1, which is room for a
  // terminator or a flag and not for the whole text. So a buffer that passes the check in GetField
  // holds at least one byte, except for a Binary field whose length is not positive.
  switch (field.GetType()) {
    case kZdFieldNumber:
    case kZdFieldCurrency:
      return sizeof(double);
    case kZdFieldLong:
    case kZdFieldUnsignedLong:
      return sizeof(int32_t);
    case kZdFieldShort:
    case kZdFieldUnsignedShort:
      return sizeof(int16_t);
    case kZdFieldDate:
      return kZdDateLength + 1;
    case kZdFieldTime:
      return kZdTimeLength + 1;
    case kZdFieldTimestamp:
      return kZdTimestampBinarySize;
    case kZdFieldBinary:
      return field.GetLength() > 0 ? static_cast<size_t>(field.GetLength()) : 0;
    default:
      return 1;
  }
}

// A number read through a filter, held to the range of `type` before it is
// truncated (an out-of-range conversion would be undefined).
template <class T>
T CheckedTruncate(double value, double low, double high, const char* text, char type,
                  const char* article, const char* type_name) {
  // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
  // refused as well. For a short, 12.9 passes and becomes 12, while 32767.5 is above the upper
  // bound and raises even though its truncated value would fit.
  if (!(value >= low && value <= high)) {
    RaiseZdMalformedDataException("\"%s\" does not fit in %s%s", type, text, "ZdConvertValue()",
                                  text, article, type_name);
  }
  return static_cast<T>(value);
}

}  // namespace

ZdFileRecord::ZdFileRecord(const ZdFieldArray* fields, ZdBlobFile* blob_file)
    : fields_(fields), blob_file_(blob_file) {}

// Operations a record class may leave out.

void ZdFileRecord::Clear() { RaiseNotSupported("Clear function not supported"); }

// The defaults from here on ignore their arguments and raise. GetField, FieldPut and
// LoadFromFields choose the typed operation by field letter, so a derived class meets one of these
// only when its field list holds a letter it did not override.
void ZdFileRecord::GetAlpha(uint16_t, char*, size_t, bool) const {
  RaiseNotSupported("Retrieval of ALPHA not supported");
}
void ZdFileRecord::GetBinary(uint16_t, void*) const {
  RaiseNotSupported("Retrieval of BINARY not supported");
}
bool ZdFileRecord::GetBoolean(uint16_t) const {
  RaiseNotSupported("Retrieval of BOOL not supported");
}
void ZdFileRecord::GetDate(uint16_t, char*) const {
  RaiseNotSupported("Retrieval of DATE not supported");
}
int32_t ZdFileRecord::GetLong(uint16_t) const {
  RaiseNotSupported("Retrieval of LONG not supported");
}
void ZdFileRecord::GetBLOB(uint16_t, ZdBlob&) const {
  RaiseNotSupported("Retrieval of BLOB not supported");
}
// Unlike the getters around it, this one answers 0 instead of raising, so it can be called on a
// record class that has no blobs.
int32_t ZdFileRecord::GetBLOBIndex(uint16_t) const { return 0; }
double ZdFileRecord::GetNumber(uint16_t) const {
  RaiseNotSupported("Retrieval of NUMBER not supported");
}
int16_t ZdFileRecord::GetShort(uint16_t) const {
  RaiseNotSupported("Retrieval of SHORT not supported");
}
void ZdFileRecord::GetTime(uint16_t, char*) const {
  RaiseNotSupported("Retrieval of TIME not supported");
}
void ZdFileRecord::GetTimestamp(uint16_t, char*) const {
  RaiseNotSupported("Retrieval of TIMESTAMP not supported");
}
uint32_t ZdFileRecord::GetUnsignedLong(uint16_t) const {
  RaiseNotSupported("Retrieval of ULONG not supported");
}
uint16_t ZdFileRecord::GetUnsignedShort(uint16_t) const {
  RaiseNotSupported("Retrieval of USHORT not supported");
}

void ZdFileRecord::PutAlpha(uint16_t, const char*) {
  RaiseNotSupported("Storage of ALPHA not supported");
}
void ZdFileRecord::PutBinary(uint16_t, const void*) {
  RaiseNotSupported("Storage of BINARY not supported");
}
// FieldPut comes here for null or empty text and LoadFromFields for each blank source field, so a
// record class without an override cannot take blank values by either path.
void ZdFileRecord::PutBlank(uint16_t) { RaiseNotSupported("PutBlank not supported"); }
void ZdFileRecord::PutBoolean(uint16_t, bool) {
  RaiseNotSupported("Storage of BOOL not supported");
}
void ZdFileRecord::PutDate(uint16_t, const char*) {
  RaiseNotSupported("Storage of DATE not supported");
}
void ZdFileRecord::PutLong(uint16_t, int32_t) {
  RaiseNotSupported("Storage of LONG not supported");
}
void ZdFileRecord::PutBLOB(uint16_t, std::unique_ptr<ZdBlob>) {
  RaiseNotSupported("Storage of BLOB not supported");
}
void ZdFileRecord::PutNumber(uint16_t, double) {
  RaiseNotSupported("Storage of NUMBER not supported");
}
void ZdFileRecord::PutShort(uint16_t, int16_t) {
  RaiseNotSupported("Storage of SHORT not supported");
}
void ZdFileRecord::PutTime(uint16_t, const ZdTime&) {
  RaiseNotSupported("Storage of TIME not supported");
}
void ZdFileRecord::PutTimestamp(uint16_t, const ZdTimestamp&) {
  RaiseNotSupported("Storage of TIMESTAMP not supported");
}
void ZdFileRecord::PutUnsignedLong(uint16_t, uint32_t) {
  RaiseNotSupported("Storage of ULONG not supported");
}
void ZdFileRecord::PutUnsignedShort(uint16_t, uint16_t) {
  RaiseNotSupported("Storage of USHORT not supported");
}

// Binary and text forms.

void ZdFileRecord::GetField(size_t index, void* buffer, size_t buffer_length) const {
  // Asks GetIsBlank before each typed getter, so getters are not called for a blank field; most
  // letters then store a blank value in the buffer instead.
  try {
    const ZdField& field = FieldAt(index);
    const uint16_t number = field.GetNumber();
    const char type = field.GetType();
    // Checked before anything is written, since the cases below store the full binary width
    // without looking at the length again. A Number field needs sizeof(double) bytes even if the
    // caller only wants a short text.
    if (buffer_length < BinarySize(field)) {
      RaiseZdException("Buffer %u too small for field type '%c'", kModule,
                       static_cast<unsigned>(buffer_length), type);
    }
    char* text = static_cast<char*>(buffer);
    switch (type) {
      case kZdFieldNumber:
      case kZdFieldCurrency:
        // Store writes as many bytes as the type of this conditional expression has. In this and
        // the next cases the blank constant must therefore have the getter's own type; an int
        // constant beside an int16_t getter would widen the result and write more bytes than
        // BinarySize asked for.
        Store(buffer, GetIsBlank(number) ? kZdBlankNumber : GetNumber(number));
        break;
      case kZdFieldLong:
        Store(buffer, GetIsBlank(number) ? kZdBlankLong : GetLong(number));
        break;
      case kZdFieldShort:
        Store(buffer, GetIsBlank(number) ? kZdBlankShort : GetShort(number));
        break;
      case kZdFieldUnsignedShort:
        Store(buffer, GetIsBlank(number) ? kZdBlankUnsignedShort : GetUnsignedShort(number));
        break;
      case kZdFieldUnsignedLong:
        Store(buffer, GetIsBlank(number) ? kZdBlankUnsignedLong : GetUnsignedLong(number));
        break;
      case kZdFieldBoolean:
        // The && binds tighter than the ?:, so a blank Boolean gives 0, the same byte as false.
        // Callers that must tell the two apart have to ask GetIsBlank, as ZdFieldGet does.
        text[0] = !GetIsBlank(number) && GetBoolean(number) ? 1 : 0;
        break;
      case kZdFieldAlpha:
        // The terminator is set first so that a blank field leaves an empty string rather than the
        // buffer's earlier contents.
        text[0] = '\0';
        if (!GetIsBlank(number)) GetAlpha(number, text, buffer_length, true);
        break;
      case kZdFieldDate:
        text[0] = '\0';
        if (!GetIsBlank(number)) GetDate(number, text);
        break;
      case kZdFieldTime:
        if (GetIsBlank(number)) {
          ZdTime().ToBinary(text);
        } else {
          GetTime(number, text);
        }
        break;
      case kZdFieldTimestamp:
        if (GetIsBlank(number)) {
          ZdTimestamp().ToBinary(text);
        } else {
          GetTimestamp(number, text);
        }
        break;
      case kZdFieldBinary:
        if (!GetIsBlank(number)) GetBinary(number, buffer);
        break;
      case kZdFieldBlob:
        text[0] = '\0';
        if (!GetIsBlank(number)) {
          // The blob is fetched whole into a local object and then copied as far as it fits: 300
          // bytes into a 256-byte buffer keep the first 255. The size check above guarantees at
          // least one byte, so buffer_length - 1 cannot wrap.
          ZdBlob blob;
          GetBLOB(number, blob);
          // Keeps the terminator inside the buffer, after the copied bytes.
          const size_t n = std::min(blob.GetSize(), buffer_length - 1);
          if (n > 0) std::memcpy(text, blob.GetData(), n);
          text[n] = '\0';
        }
        break;
      default:
        RaiseZdException("Unknown field type", kModule);
    }
  } catch (ZdException& e) {
    // Each operation catches by reference, adds its own name and uses a bare throw. That rethrows
    // the same object, so a derived type such as ZdMalformedDataException survives, and the call
    // path grows from the inner operation outwards. Exceptions of other types pass through without
    // an entry.
    e.AddCallPath("GetField()", kModule);
    throw;
  }
}

// Converts in place: the binary value is loaded into a local, turned into a separate string, and
// only then copied over the buffer. The buffer must really hold the binary form of `type`, because
// the loads do not consult buffer_length.
void ZdFileRecord::FieldToAlpha(char* buffer, size_t buffer_length, char type) {
  std::string text;
  switch (type) {
    case kZdFieldNumber:
    case kZdFieldCurrency: {
      const double value = Load<double>(buffer);
      // The width in these formats only pads on the right, and the padding is stripped at the end:
      // 12.5 becomes "12.50     " and finally "12.50". Longer numbers are not cut by the width,
      // only by the buffer.
      if (value != kZdBlankNumber) text = Formatted("%-10.2f", value);
      break;
    }
    case kZdFieldLong: {
      const int32_t value = Load<int32_t>(buffer);
      if (value != kZdBlankLong) text = Formatted("%-8ld", static_cast<long>(value));
      break;
    }
    case kZdFieldShort: {
      const int16_t value = Load<int16_t>(buffer);
      if (value != kZdBlankShort) text = Formatted("%-6d", value);
      break;
    }
    case kZdFieldUnsignedShort: {
      const uint16_t value = Load<uint16_t>(buffer);
      if (value != kZdBlankUnsignedShort) text = Formatted("%-6d", value);
      break;
    }
    case kZdFieldUnsignedLong: {
      const uint32_t value = Load<uint32_t>(buffer);
      if (value != kZdBlankUnsignedLong) text = Formatted("%-8u", static_cast<unsigned>(value));
      break;
    }
    case kZdFieldBoolean:
      text = buffer[0] != 0 ? "True" : "False";
      break;
    case kZdFieldTime:
      // The bounded length stops at a NUL or at the full width, whichever comes first, so a short
      // or blank time does not draw in the bytes behind it.
      text.assign(buffer, strnlen(buffer, kZdTimeLength));
      break;
    case kZdFieldTimestamp:
      text.assign(buffer, strnlen(buffer, kZdDateLength));
      // Date and time are joined with no separator. The time part is read from its fixed offset,
      // not from where the date text ended, so a shorter date does not shift it.
      text.append(buffer + kZdTimestampTimeOffset,
                  strnlen(buffer + kZdTimestampTimeOffset, kZdTimeLength));
      break;
    // Letters already held as text, and unknown ones, return before the copy; going on would
    // overwrite the buffer with the empty string.
    default:
      return;
  }
  // Cutting comes before removing blanks. Padding lost to the cut does no harm, but a number
  // longer than the buffer loses its last digits: 12345678.9 in 8 bytes becomes "1234567".
  CopyText(buffer, buffer_length, text);
  if (buffer_length > 0) ZdDeblank(buffer, true, true);
}

// The one buffer serves twice, first for the binary form and then for the text, so it must satisfy
// GetField's size check as well as hold the text wanted.
void ZdFileRecord::ZdFieldGet(size_t index, char* buffer, size_t buffer_length,
                              bool apply_format) const {
  try {
    const ZdField& field = FieldAt(index);
    const char type = field.GetType();
    GetField(index, buffer, buffer_length);
    // Without apply_format the field's own option is ignored and the plain branch runs, even for a
    // field that has a format or filter attached.
    const int option = apply_format ? field.GetFormatOption() : kZdFormatOptionNone;
    switch (option) {
      case kZdFormatOptionFormat: {
        const ZdFormat* format = field.GetFormat();
        // A missing format or a negative result falls back to the plain text. The fallback reads
        // the buffer again as binary, so it depends on a failing FormatField having left the
        // binary form in place.
        if (format == nullptr ||
            format->FormatField(buffer, static_cast<int>(buffer_length), type) < 0) {
          FieldToAlpha(buffer, buffer_length, type);
        }
        break;
      }
      case kZdFormatOptionFilter:
        if (field.GetFilter() != nullptr) {
          FilterField(index, buffer, buffer_length);
        } else {
          FieldToAlpha(buffer, buffer_length, type);
        }
        break;
      case kZdFormatOptionNone:
        // The blank test matters most for Boolean: its blank byte equals false, so FieldToAlpha
        // alone would show "False" where this branch gives the empty text.
        if (!GetIsBlank(field.GetNumber())) {
          FieldToAlpha(buffer, buffer_length, type);
        } else if (buffer_length > 0) {
          buffer[0] = '\0';
        }
        break;
      default:
        RaiseZdException("Unknown format type", kModule);
    }
  } catch (ZdException& e) {
    e.AddCallPath("ZdFieldGet(char*)", kModule);
    throw;
  }
}

// Expects `buffer` to hold the field's binary form already, as GetField leaves it, and replaces it
// with text. The filter's concrete class is found by dynamic_cast, and that class decides how the
// buffer is read.
void ZdFileRecord::FilterField(size_t index, char* buffer, size_t buffer_length) const {
  try {
    const ZdField& field = FieldAt(index);
    const ZdFilter* filter = field.GetFilter();
    if (filter == nullptr) RaiseZdException("No filter for FilterField request", kModule);
    const char type = field.GetType();
    // Tested before the casts, so a filter of this kind shows the plain text whatever its class
    // is.
    if (filter->GetType() == ZdFilter::kNone) {
      FieldToAlpha(buffer, buffer_length, type);
    } else if (const auto* strings = dynamic_cast<const ZdStringFilter*>(filter)) {
      // The filter gets a copy of the text, so its input does not share storage with the buffer
      // that receives the result.
      CopyText(buffer, buffer_length, strings->Filter(std::string(buffer).c_str()));
    } else if (const auto* numbers = dynamic_cast<const ZdNumberFilter*>(filter)) {
      // A blank number shows as the empty text, as it does without a filter.
      std::string text;
      if (IsNumberLetter(type)) {
        const double value = Load<double>(buffer);
        if (value != kZdBlankNumber) text = numbers->Filter(value);
      } else if (type == kZdFieldLong) {
        const int32_t value = Load<int32_t>(buffer);
        if (value != kZdBlankLong) text = numbers->Filter(value);
      } else if (type == kZdFieldUnsignedLong) {
        text = numbers->Filter(Load<uint32_t>(buffer));
      } else if (type == kZdFieldShort) {
        const int16_t value = Load<int16_t>(buffer);
        if (value != kZdBlankShort) text = numbers->Filter(value);
      } else if (type == kZdFieldUnsignedShort) {
        text = numbers->Filter(Load<uint16_t>(buffer));
      } else {
        RaiseZdException("Unknown field type for numeric filter", kModule);
      }
      CopyText(buffer, buffer_length, text);
    } else if (const auto* dates = dynamic_cast<const ZdDateFilter*>(filter)) {
      CopyText(buffer, buffer_length, dates->Filter(std::string(buffer).c_str()));
    } else if (const auto* times = dynamic_cast<const ZdTimeFilter*>(filter)) {
      CopyText(buffer, buffer_length, times->Filter(ZdTime::Parse(buffer)));
    } else {
      RaiseZdException("Unknown filter type", kModule);
    }
  } catch (ZdException& e) {
    e.AddCallPath("FilterField", kModule);
    throw;
  }
}

// The return value tells "converted" from "not a letter handled here", while bad text is reported
// by an exception. On false the buffer is untouched, and the caller must use the text itself. The
// conversion finishes before Store runs, so a throw leaves the buffer unchanged too.
bool ZdFileRecord::AlphaToField(void* buffer, const char* text, char type) {
  try {
    switch (type) {
      case kZdFieldNumber:
      case kZdFieldCurrency:
        // The converter's return type sets how many bytes Store writes, and FieldPut loads the
        // value back by a type chosen from the same letter. The two must agree for each case here.
        Store(buffer, ZdConvertDouble(text, true, type));
        return true;
      case kZdFieldLong:
        Store(buffer, ZdConvertLong(text, true, type));
        return true;
      case kZdFieldBoolean:
        static_cast<char*>(buffer)[0] = ZdConvertBoolean(text, true, type) ? 1 : 0;
        return true;
      case kZdFieldShort:
        Store(buffer, ZdConvertShort(text, true, type));
        return true;
      case kZdFieldUnsignedShort:
        Store(buffer, ZdConvertUnsignedShort(text, true, type));
        return true;
      case kZdFieldUnsignedLong:
        Store(buffer, ZdConvertUnsignedLong(text, true, type));
        return true;
      default:
        return false;
    }
  } catch (ZdException& e) {
    e.AddCallPath("AlphaToField()", kModule);
    throw;
  }
}

bool ZdFileRecord::UnformatField(size_t index, void* buffer, size_t buffer_length,
                                 const char* text) const {
  try {
    const ZdField& field = FieldAt(index);
    const ZdFormat* format = field.GetFormat();
    // A null format and a negative result are treated alike: the text goes through the plain
    // conversion. For letters AlphaToField does not handle, such as Alpha or Date, this then
    // returns false and FieldPut stores the text as given.
    if (format != nullptr &&
        format->UnformatField(text, static_cast<char*>(buffer), static_cast<int>(buffer_length),
                              field.GetType()) >= 0) {
      return true;
    }
    return AlphaToField(buffer, text, field.GetType());
  } catch (ZdException& e) {
    e.AddCallPath("UnformatField()", kModule);
    throw;
  }
}

// Reverse of FilterField, with the same choice by filter class. The result is mostly a binary
// value, but for a string filter on a text letter it is the unfiltered text.
bool ZdFileRecord::UnfilterField(size_t index, void* buffer, size_t buffer_length,
                                 const char* text) const {
  try {
    const ZdField& field = FieldAt(index);
    const ZdFilter* filter = field.GetFilter();
    if (filter == nullptr) RaiseZdException("No filter for UnfilterField request", kModule);
    const char type = field.GetType();
    // Room for the binary form, and for the date and time forms a date or
    // time filter writes whatever the field's letter.
    if (buffer_length < std::max(BinarySize(field), kZdTimeLength + 1)) {
      RaiseZdException("Buffer %u too small for field type '%c'", kModule,
                       static_cast<unsigned>(buffer_length), type);
    }
    if (filter->GetType() == ZdFilter::kNone) return AlphaToField(buffer, text, type);
    if (const auto* strings = dynamic_cast<const ZdStringFilter*>(filter)) {
      const std::string stored = strings->Unfilter(text);
      // A numeric field needs the stored text in its binary form.
      if (AlphaToField(buffer, stored.c_str(), type)) return true;
      CopyText(static_cast<char*>(buffer), buffer_length, stored);
      return true;
    }
    if (const auto* numbers = dynamic_cast<const ZdNumberFilter*>(filter)) {
      const double value = numbers->Unfilter(text, type);
      if (IsNumberLetter(type)) {
        // The double is stored as it came from the filter; only the integer letters below need a
        // range check and lose their fraction.
        Store(buffer, value);
      } else if (type == kZdFieldLong) {
        Store(buffer, CheckedTruncate<int32_t>(value, -2147483648.0, 2147483647.0, text, type, "a ",
                                               "long"));
      } else if (type == kZdFieldUnsignedLong) {
        Store(buffer, CheckedTruncate<uint32_t>(value, 0, 4294967295.0, text, type, "an ",
                                                "unsigned long"));
      } else if (type == kZdFieldShort) {
        Store(buffer, CheckedTruncate<int16_t>(value, -32768, 32767, text, type, "a ", "short"));
      } else if (type == kZdFieldUnsignedShort) {
        Store(buffer,
              CheckedTruncate<uint16_t>(value, 0, 65535, text, type, "an ", "unsigned short"));
      } else {
        RaiseZdException("Unknown field type for numeric filter", kModule);
      }
      return true;
    }
    if (const auto* dates = dynamic_cast<const ZdDateFilter*>(filter)) {
      // Passes on the filter's own verdict. When it is false, FieldPut discards the buffer and
      // falls back to the original text.
      return dates->Unfilter(text, static_cast<char*>(buffer));
    }
    if (const auto* times = dynamic_cast<const ZdTimeFilter*>(filter)) {
      times->Unfilter(text).ToBinary(static_cast<char*>(buffer));
      return true;
    }
    RaiseZdException("Unknown filter type", kModule);
  } catch (ZdException& e) {
    e.AddCallPath("UnfilterField", kModule);
    throw;
  }
}

// Works in three steps: settle the mode, convert the text into a scratch buffer, then call the
// typed put for the letter. The record is not touched until the last step, so text that fails to
// convert leaves the field's old value in place.
void ZdFileRecord::FieldPut(size_t index, const char* text, int mode) {
  try {
    const ZdField& field = FieldAt(index);
    const uint16_t number = field.GetNumber();
    const char type = field.GetType();
    // Decided before the mode is looked at, so empty text blanks the field without reaching a
    // format or filter, and an unknown mode is not reported for it.
    if (text == nullptr || *text == '\0') {
      PutBlank(number);
      return;
    }
    // The field's option is used directly as a mode, so the format option values and the kZdPut
    // constants have to stay numerically in step.
    if (mode == kZdPutFormatOption) mode = field.GetFormatOption();
    const size_t text_size = std::strlen(text) + 1;
    const size_t field_size = field.GetLength() > 0 ? static_cast<size_t>(field.GetLength()) : 0;
    // Sized for each use that follows: a binary number, the text with its NUL, and the field's
    // declared bytes. "abc" for a Binary field of length 100 gives max(64, 4, 101) = 101, so
    // PutBinary can read 100 bytes although the text has only 3.
    std::vector<char> converted(std::max({kMinConvertBuffer, text_size, field_size + 1}), '\0');
    bool was_converted = false;
    switch (mode) {
      case kZdPutPlain:
        was_converted = AlphaToField(converted.data(), text, type);
        break;
      case kZdPutFormat:
        was_converted = UnformatField(index, converted.data(), converted.size(), text);
        break;
      case kZdPutFilter:
        was_converted = UnfilterField(index, converted.data(), converted.size(), text);
        break;
      default:
        RaiseZdException("Unknown format type", kModule);
    }
    // A numeric put needs a binary value even when a format passed on.
    if (!was_converted && IsNumericLetter(type)) {
      was_converted = AlphaToField(converted.data(), text, type);
    }
    if (!was_converted) {
      // The text itself, in a buffer long enough for the field's bytes.
      std::fill(converted.begin(), converted.end(), '\0');
      std::memcpy(converted.data(), text, text_size);
    }
    const char* value = converted.data();
    switch (type) {
      case kZdFieldNumber:
      case kZdFieldCurrency:
        PutNumber(number, Load<double>(value));
        break;
      case kZdFieldLong:
        PutLong(number, Load<int32_t>(value));
        break;
      case kZdFieldBoolean:
        PutBoolean(number, value[0] != 0);
        break;
      case kZdFieldShort:
        PutShort(number, Load<int16_t>(value));
        break;
      case kZdFieldUnsignedShort:
        PutUnsignedShort(number, Load<uint16_t>(value));
        break;
      case kZdFieldUnsignedLong:
        PutUnsignedLong(number, Load<uint32_t>(value));
        break;
      case kZdFieldAlpha:
        PutAlpha(number, value);
        break;
      case kZdFieldDate:
        PutDate(number, value);
        break;
      case kZdFieldBinary:
        PutBinary(number, value);
        break;
      case kZdFieldTimestamp:
        PutTimestamp(number, ZdTimestamp::FromText(value));
        break;
      case kZdFieldTime:
        PutTime(number, ZdTime::Parse(value));
        break;
      case kZdFieldBlob: {
        auto blob = std::make_unique<ZdBlob>();
        blob->SetText(value);
        PutBLOB(number, std::move(blob));
        break;
      }
      default:
        RaiseZdException("Invalid field type", kModule);
    }
  } catch (ZdException& e) {
    e.AddCallPath("FieldPut()", kModule);
    throw;
  }
}

// Whole records.

size_t ZdFileRecord::GetAllFields(char** buffers, size_t count, size_t first,
                                  size_t buffer_length) const {
  try {
    const size_t field_count = GetFieldCount();
    // A count of 0 means "to the end", so `first` equal to the field count fetches nothing and
    // returns that count.
    const size_t end = count == 0 ? field_count : first + count;
    // The second test catches a start beyond the last field when count is 0, and also a first +
    // count that wrapped around to a small value.
    if (end > field_count || first > end) {
      RaiseZdException("Attempt to GetFields past end of record", kModule);
    }
    // Buffers are picked by field index, not by position in the span: with first = 3 and count = 2
    // it fills buffers[3] and buffers[4].
    for (size_t i = first; i < end; ++i) ZdFieldGet(i, buffers[i], buffer_length, true);
    return end;
  } catch (ZdException& e) {
    e.AddCallPath("GetAllFields()", kModule);
    throw;
  }
}

void ZdFileRecord::PutAllFields(const char* const* texts, size_t count, size_t first) {
  try {
    const size_t field_count = GetFieldCount();
    const size_t end = count == 0 ? field_count : first + count;
    if (end > field_count || first > end) {
      RaiseZdException("Attempt to PutFields past end of record", kModule);
    }
    // Fields are stored one after another with no undo, so when field 2 fails, fields 0 and 1 keep
    // their new values.
    for (size_t i = first; i < end; ++i) FieldPut(i, texts[i], kZdPutFormatOption);
  } catch (ZdException& e) {
    e.AddCallPath("PutAllFields()", kModule);
    throw;
  }
}

bool ZdFileRecord::GetAllFieldsBlank() const {
  try {
    for (size_t i = 0; i < GetFieldCount(); ++i) {
      // Stops at the first field that holds a value, so the full scan happens only for a blank
      // record.
      if (!GetIsBlank(static_cast<uint16_t>(i))) return false;
    }
    return true;
  } catch (ZdException& e) {
    e.AddCallPath("GetAllFieldsBlank()", kModule);
    throw;
  }
}

// Copies by field position; names are not compared. The count is checked up front, but the letters
// are compared one field at a time inside the loop, so a mismatch at field 4 is found after fields
// 0 to 3 have been overwritten.
void ZdFileRecord::LoadFromFields(const ZdFileRecord& other) {
  try {
    const size_t count = GetFieldCount();
    if (other.GetFieldCount() != count) {
      RaiseZdException("Passed in record has %u fields; this record has %u", kModule,
                       static_cast<unsigned>(other.GetFieldCount()), static_cast<unsigned>(count));
    }
    for (size_t i = 0; i < count; ++i) {
      const uint16_t field = static_cast<uint16_t>(i);
      const char type = FieldAt(i).GetType();
      const char other_type = other.FieldAt(i).GetType();
      if (type != other_type) {
        RaiseZdException(
            "Field %hu has type '%c' locally, but passed in record has type '%c' for this field",
            kModule, field, type, other_type);
      }
      // Blank is carried over as a state, since a getter's value for a blank field need not read
      // as blank when put back.
      if (other.GetIsBlank(field)) {
        PutBlank(field);
        continue;
      }
      switch (type) {
        case kZdFieldAlpha: {
          char text[256];
          other.GetAlpha(field, text, sizeof(text), true);
          PutAlpha(field, text);
          break;
        }
        case kZdFieldBinary: {
          // The extra byte keeps data() a valid pointer even when the field's length gives a size
          // of 0.
          std::vector<char> bytes(BinarySize(FieldAt(i)) + 1, '\0');
          other.GetBinary(field, bytes.data());
          PutBinary(field, bytes.data());
          break;
        }
        case kZdFieldLong:
          PutLong(field, other.GetLong(field));
          break;
        case kZdFieldShort:
          PutShort(field, other.GetShort(field));
          break;
        case kZdFieldUnsignedShort:
          PutUnsignedShort(field, other.GetUnsignedShort(field));
          break;
        case kZdFieldUnsignedLong:
          PutUnsignedLong(field, other.GetUnsignedLong(field));
          break;
        case kZdFieldNumber:
        case kZdFieldCurrency:
          PutNumber(field, other.GetNumber(field));
          break;
        case kZdFieldBoolean:
          PutBoolean(field, other.GetBoolean(field));
          break;
        case kZdFieldDate: {
          char date[kZdDateLength + 1] = {};
          other.GetDate(field, date);
          PutDate(field, date);
          break;
        }
        case kZdFieldTime: {
          char time[kZdTimeLength + 1] = {};
          other.GetTime(field, time);
          // The getters deliver the binary form but the putters take objects, so times, and
          // timestamps below, are rebuilt from their bytes on the way. The zeroed array keeps the
          // text terminated.
          PutTime(field, ZdTime::Parse(time));
          break;
        }
        case kZdFieldTimestamp: {
          char timestamp[kZdTimestampBinarySize] = {};
          other.GetTimestamp(field, timestamp);
          PutTimestamp(field, ZdTimestamp::FromBinary(timestamp));
          break;
        }
        case kZdFieldBlob: {
          // The copy is made into a new object whose ownership moves to this record's PutBLOB, so
          // the two records do not share a blob object.
          auto blob = std::make_unique<ZdBlob>();
          other.GetBLOB(field, *blob);
          PutBLOB(field, std::move(blob));
          break;
        }
        default:
          RaiseZdException("Invalid field type '%c' for field %hu", kModule, type, field);
      }
    }
  } catch (ZdException& e) {
    e.AddCallPath("LoadFromFields()", kModule);
    throw;
  }
}

const char* ZdFileRecord::GetFieldName(size_t index) const { return FieldAt(index).GetName(); }

uint16_t ZdFileRecord::GetFieldNumber(const char* name) const {
  try {
    if (name == nullptr) RaiseZdException("Invalid parameter (null) in GetFieldNumber", "ZdFile");
    for (size_t i = 0; i < GetFieldCount(); ++i) {
      // A linear search in list order: when two names differ only in case, the lower index wins.
      if (strcasecmp((*fields_)[i]->GetName(), name) == 0) return static_cast<uint16_t>(i);
    }
    // Thrown inside the try block on purpose, so that the handler below adds the operation's name
    // to this exception too.
    throw ZdFieldNotFoundException(name);
  } catch (ZdException& e) {
    e.AddCallPath("GetFieldNumber()", kModule);
    throw;
  }
}

uint16_t ZdFileRecord::CalculateRecordLength(const ZdFieldArray& fields, uint16_t adjustment) {
  try {
    if (fields.GetCount() == 0) return 0;
    int32_t end = 0;
    for (size_t i = 0; i < fields.GetCount(); ++i) {
      const ZdField& field = *fields[i];
      // Takes the furthest end, not the sum of lengths or the last field, so fields may overlap or
      // stand in any order. Offsets 0 and 10 with lengths 12 and 4 give ends 12 and 14; with an
      // adjustment of 2 the result is 12. The sum is formed in 32 bits so that it does not wrap
      // before the comparison.
      end = std::max(end, static_cast<int32_t>(field.GetByteOffset()) + field.GetLength());
    }
    return static_cast<uint16_t>(end - adjustment);
  } catch (ZdException& e) {
    e.AddCallPath("CalculateRecordLength()", kModule);
    throw;
  }
}

void ZdFileRecord::ReadRecord(ZdInputStreamInterface& stream) {
  try {
    // The stream is read into a temporary image first. If the read throws, SetRecordImage has not
    // run and the record keeps its old contents.
    std::vector<char> image(GetRecordSize());
    stream.Read(image.data(), static_cast<int32_t>(image.size()), true);
    SetRecordImage(image.data());
  } catch (ZdException& e) {
    e.AddCallPath("ReadRecord()", kModule);
    throw;
  }
}

void ZdFileRecord::WriteRecord(ZdOutputStreamInterface& stream) const {
  try {
    // The image is copied out before the stream is touched, so a failure in GetRecordImage writes
    // nothing. The bytes go out raw, with no length in front, so a reader must use a record class
    // with the same record size.
    std::vector<char> image(GetRecordSize());
    GetRecordImage(image.data());
    stream.Write(image.data(), static_cast<int32_t>(image.size()));
  } catch (ZdException& e) {
    e.AddCallPath("WriteRecord()", kModule);
    throw;
  }
}
