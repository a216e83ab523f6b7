#include "zd/ZdStreamInterface.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "zd/ZdException.h"
#include "zd/ZdString.h"

namespace {

constexpr const char* kInput = "ZdInputStreamInterface";
constexpr const char* kOutput = "ZdOutputStreamInterface";

// The stored form is little-endian whatever the machine.
template <typename Unsigned>
void Encode(Unsigned value, unsigned char* bytes) {
  // Lowest byte first: the 16-bit value 0x1234 becomes 34 12.
  for (size_t i = 0; i < sizeof(Unsigned); ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

template <typename Unsigned>
Unsigned Decode(const unsigned char* bytes) {
  Unsigned value = 0;
  for (size_t i = 0; i < sizeof(Unsigned); ++i) {
    // Each byte is widened before the shift. As a plain int, a byte of a 64-bit value could not be
    // shifted by 32 or more.
    value = static_cast<Unsigned>(value | static_cast<Unsigned>(bytes[i]) << (8 * i));
  }
  return value;
}

template <typename Unsigned>
Unsigned ReadValue(ZdInputStreamInterface& stream) {
  unsigned char bytes[sizeof(Unsigned)];
  // The array starts unset. The required read raises on a short stream, so Decode is not reached
  // with missing bytes.
  stream.Read(bytes, sizeof bytes, true);
  return Decode<Unsigned>(bytes);
}

template <typename Unsigned>
void WriteValue(ZdOutputStreamInterface& stream, Unsigned value) {
  unsigned char bytes[sizeof(Unsigned)];
  Encode(value, bytes);
  stream.Write(bytes, sizeof bytes);
}

// Largest piece of a counted text read at once.
constexpr int32_t kTextPiece = 64 * 1024;

// Longest piece a line is assembled from before it goes to the string.
constexpr int kLinePiece = 1023;

}  // namespace

// --- input ---------------------------------------------------------------------

bool ZdInputStreamInterface::ReadBool() {
  try {
    return ReadValue<uint8_t>(*this) != 0;
  } catch (ZdException& e) {
    e.AddCallPath("ReadBool()", kInput);
    throw;
  }
}

int16_t ZdInputStreamInterface::ReadShort() {
  try {
    return static_cast<int16_t>(ReadValue<uint16_t>(*this));
  } catch (ZdException& e) {
    e.AddCallPath("ReadShort()", kInput);
    throw;
  }
}

int32_t ZdInputStreamInterface::ReadInt() {
  try {
    return static_cast<int32_t>(ReadValue<uint32_t>(*this));
  } catch (ZdException& e) {
    e.AddCallPath("ReadInt()", kInput);
    throw;
  }
}

int32_t ZdInputStreamInterface::ReadLong() {
  try {
    return static_cast<int32_t>(ReadValue<uint32_t>(*this));
  } catch (ZdException& e) {
    e.AddCallPath("ReadLong()", kInput);
    throw;
  }
}

double ZdInputStreamInterface::ReadDouble() {
  try {
    uint64_t bits = ReadValue<uint64_t>(*this);
    double value;
    // Copies the bit pattern; a cast would convert the number instead. 1.0 has the bits
    // 0x3FF0000000000000.
    std::memcpy(&value, &bits, sizeof value);
    return value;
  } catch (ZdException& e) {
    e.AddCallPath("ReadDouble()", kInput);
    throw;
  }
}

void ZdInputStreamInterface::ReadCString(char*& text) {
  try {
    const int32_t count = ReadInt();
    // The text and its NUL must fit a 32-bit allocation; a count that cannot
    // is refused like a negative one, before anything is read.
    if (count < 0 || count == INT32_MAX) {
      // As when ZdAlloc refuses a size, the reserve is given back first, leaving memory for
      // handling the error.
      ZdReleaseAllocReserve();
      throw ZdMemoryException("Bad memory allocation request - tried to allocate %d bytes.", count);
    }
    // Read in pieces, so a count the stream cannot back fails at the
    // stream's end instead of taking the memory it claims first.
    std::string bytes;
    while (static_cast<int32_t>(bytes.size()) < count) {
      // A count of 150000 is read as 65536, 65536 and 18928 bytes.
      const int32_t piece = std::min(kTextPiece, count - static_cast<int32_t>(bytes.size()));
      const size_t done = bytes.size();
      bytes.resize(done + static_cast<size_t>(piece));
      Read(&bytes[done], piece, true);
    }
    std::unique_ptr<char[]> block(ZdAlloc(count + 1));
    if (count > 0) std::memcpy(block.get(), bytes.data(), static_cast<size_t>(count));
    block[count] = '\0';
    // Reached only once all reads and the allocation have succeeded, so a failure leaves the
    // caller's old text valid. `text` must come in as null or as a new[] block.
    delete[] text;
    text = block.release();
  } catch (ZdException& e) {
    e.AddCallPath("ReadCString()", kInput);
    throw;
  }
}

int16_t ZdInputStreamInterface::ReadZdHeader(char expected_type) {
  try {
    int32_t type = ReadInt();
    // Comparing as unsigned char gives the same answer whether plain char is signed or not, and
    // ignores the sign extension WriteZdHeader puts in the upper three bytes.
    if (static_cast<unsigned char>(type & 0xFF) != static_cast<unsigned char>(expected_type)) {
      RaiseZdException("Invalid header found", kInput);
    }
    return ReadShort();
  } catch (ZdException& e) {
    e.AddCallPath("ReadZdHeader()", kInput);
    throw;
  }
}

int32_t ZdInputStreamInterface::ReadLine(ZdString& line) {
  try {
    line.Clear();
    char piece[kLinePiece + 1];
    int used = 0;
    int32_t consumed = 0;
    for (;;) {
      char c;
      // One byte at a time, because the interface cannot put bytes back: reading ahead would
      // swallow the start of the next line. Not required, since the stream's end is a normal way
      // to finish.
      if (Read(&c, 1, false) == 0) break;
      ++consumed;
      if (c == '\n') break;
      if (c == '\r') {
        char next;
        if (Read(&next, 1, false) == 0 || next != '\n') {
          RaiseZdException("Return character not followed by newline; unknown end of line type",
                           kInput);
        }
        ++consumed;
        break;
      }
      piece[used++] = c;
      // Full pieces go to the string at once, so a line has no length limit: 2500 characters
      // arrive as 1023, 1023 and 454.
      if (used == kLinePiece) {
        piece[used] = '\0';
        line.Append(piece);
        used = 0;
      }
    }
    piece[used] = '\0';
    line.Append(piece);
    return consumed;
  } catch (ZdException& e) {
    e.AddCallPath("ReadLine()", kInput);
    e.AddCallPath("ReadLine()", "ZDInputStreamInterface");
    throw;
  }
}

// --- output ----------------------------------------------------------------------

void ZdOutputStreamInterface::WriteBool(bool value) {
  try {
    // The explicit uint8_t fixes the width; deduced from the int expression, it would store four
    // bytes.
    WriteValue<uint8_t>(*this, value ? 1 : 0);
  } catch (ZdException& e) {
    e.AddCallPath("WriteBool()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteShort(int16_t value) {
  try {
    WriteValue(*this, static_cast<uint16_t>(value));
  } catch (ZdException& e) {
    e.AddCallPath("WriteShort()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteUnsignedShort(uint16_t value) {
  try {
    WriteValue(*this, value);
  } catch (ZdException& e) {
    e.AddCallPath("WriteUnsignedShort()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteInt(int32_t value) {
  try {
    WriteValue(*this, static_cast<uint32_t>(value));
  } catch (ZdException& e) {
    e.AddCallPath("WriteInt()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteLong(int32_t value) {
  try {
    WriteValue(*this, static_cast<uint32_t>(value));
  } catch (ZdException& e) {
    e.AddCallPath("WriteLong()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteUnsignedLong(uint32_t value) {
  try {
    WriteValue(*this, value);
  } catch (ZdException& e) {
    e.AddCallPath("WriteUnsignedLong()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteDouble(double value) {
  try {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteValue(*this, bits);
  } catch (ZdException& e) {
    e.AddCallPath("WriteDouble()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteCString(const char* text) {
  try {
    if (text == nullptr) {
      WriteInt(0);
      return;
    }
    // The count covers the NUL, so "abc" is stored as 4 and four bytes. ReadCString adds a NUL of
    // its own, and turns the 0 of a null text into an empty text, not a null pointer.
    int32_t count = static_cast<int32_t>(std::strlen(text)) + 1;
    WriteInt(count);
    Write(text, count);
  } catch (ZdException& e) {
    e.AddCallPath("WriteCString()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteZdHeader(char type, int16_t version) {
  try {
    // Going through signed char stores the same bytes on every platform: type 0xE9 becomes E9 FF
    // FF FF.
    WriteInt(static_cast<int32_t>(static_cast<signed char>(type)));
    WriteShort(version);
  } catch (ZdException& e) {
    e.AddCallPath("WriteZdHeader()", kOutput);
    throw;
  }
}

void ZdOutputStreamInterface::WriteLine(const char* text) {
  try {
    // The text goes out unchanged, so an LF inside it makes ReadLine see two lines.
    if (text != nullptr) Write(text, static_cast<int32_t>(std::strlen(text)));
    Write("\r\n", 2);
  } catch (ZdException& e) {
    e.AddCallPath("WriteLine()", kOutput);
    throw;
  }
}
