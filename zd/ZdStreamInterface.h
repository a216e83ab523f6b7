// The library's streams: ZdInputStreamInterface (something bytes are read
// from), ZdOutputStreamInterface (something bytes are written to) and
// ZdStreamInterface (both). Arrays, INI files and record files read and write
// through these; ZdIO (ZdIO.h) is the file implementation.
//
// On top of the one virtual Read or Write each interface offers typed values
// in a fixed stored form: little-endian, 1, 2, 4 or 8 bytes, whatever the
// machine. Texts are written with a 4-byte count that includes the NUL.
//
// Errors: ZdException and its subclasses. Every typed function adds its own
// name with "()" under "ZdInputStreamInterface" or "ZdOutputStreamInterface"
// to any ZdException passing through it; ReadLine adds "ReadLine()" under
// "ZdInputStreamInterface" and then under "ZDInputStreamInterface".
// Threads: a stream is used by one thread at a time.
#ifndef ZD_ZDSTREAMINTERFACE_H_
#define ZD_ZDSTREAMINTERFACE_H_

#include <cstdint>

class ZdString;

class ZdInputStreamInterface {
 public:
  ZdInputStreamInterface() = default;
  ZdInputStreamInterface(const ZdInputStreamInterface&) = default;
  ZdInputStreamInterface& operator=(const ZdInputStreamInterface&) = default;
  virtual ~ZdInputStreamInterface() = default;

  // Fills `name` with the stream's name (a file's name, for example).
  virtual void GetName(ZdString& name) const = 0;
  // Reads up to `count` bytes into `buffer` and returns how many it delivered.
  // With `required`, delivering fewer than `count` is an error (raised after
  // the bytes that could be read are in `buffer`).
  virtual int32_t Read(void* buffer, int32_t count, bool required) = 0;

  // Every typed read passes `required` set: a short stream is an error.
  bool ReadBool();      // 1 byte, true when not 0
  int16_t ReadShort();  // 2 bytes
  int32_t ReadInt();    // 4 bytes
  int32_t ReadLong();   // 4 bytes
  double ReadDouble();  // 8 bytes, IEEE 754
  // Reads a count n (ReadInt), then n bytes into a new block of n + 1 bytes
  // from ZdAlloc that ends with a NUL. Frees the old `*text` (delete[]) and
  // stores the new block there; the caller owns it. A negative count, or
  // 2^31 - 1 (no room for the NUL), raises ZdMemoryException ("Bad memory
  // allocation request ...") before anything is read; a count the stream
  // cannot back raises the required-read error without taking that memory.
  void ReadCString(char*& text);
  // Reads a 4-byte type (ReadInt) whose low byte must equal `expected_type`,
  // else "Invalid header found" (module "ZdInputStreamInterface"); then
  // returns the 2-byte version (ReadShort).
  int16_t ReadZdHeader(char expected_type);
  // Reads one line into `line`, without its end. A line ends at LF or at CR
  // LF; the last line may lack an end. A CR not followed by LF (also as the
  // last byte) raises "Return character not followed by newline; unknown end
  // of line type" (module "ZdInputStreamInterface"). Returns the bytes
  // consumed, the end included: 0 only at the end of the stream. A NUL byte
  // inside a line cuts the text there (a ZdString cannot hold one).
  int32_t ReadLine(ZdString& line);
};

class ZdOutputStreamInterface {
 public:
  ZdOutputStreamInterface() = default;
  ZdOutputStreamInterface(const ZdOutputStreamInterface&) = default;
  ZdOutputStreamInterface& operator=(const ZdOutputStreamInterface&) = default;
  virtual ~ZdOutputStreamInterface() = default;

  virtual void GetName(ZdString& name) const = 0;
  // Writes `count` bytes; a failure is raised.
  virtual void Write(const void* bytes, int32_t count) = 0;

  void WriteBool(bool value);               // 1 byte
  void WriteShort(int16_t value);           // 2 bytes
  void WriteUnsignedShort(uint16_t value);  // 2 bytes
  void WriteInt(int32_t value);             // 4 bytes
  void WriteLong(int32_t value);            // 4 bytes
  void WriteUnsignedLong(uint32_t value);   // 4 bytes
  void WriteDouble(double value);           // 8 bytes
  // WriteInt of the length + 1 (0 for a null text), then the text with its
  // NUL (nothing more for null).
  void WriteCString(const char* text);
  // WriteInt of the type byte (sign-extended), then WriteShort of `version`.
  void WriteZdHeader(char type, int16_t version);
  // The text (null counts as empty), then CR LF.
  void WriteLine(const char* text);
};

// A stream that can be read and written.
class ZdStreamInterface : public virtual ZdInputStreamInterface,
                          public virtual ZdOutputStreamInterface {
 public:
  ~ZdStreamInterface() override = default;

  void GetName(ZdString& name) const override = 0;
  int32_t Read(void* buffer, int32_t count, bool required) override = 0;
  void Write(const void* bytes, int32_t count) override = 0;
};

#endif  // ZD_ZDSTREAMINTERFACE_H_
