// ZdString: the library's growable text, and the free functions on plain
// character buffers that the library shares (ZdAlloc, ZdCopyString,
// ZdDeblank, ZdPrependString, ZdPadLeft).
//
// A ZdString owns one heap buffer holding a single-byte, NUL-terminated text.
// The length is never stored: it is the position of the first NUL, found by
// scanning, so a ZdString cannot hold a NUL character. The buffer is never null
// and always at least `GetCapacity()` bytes long (terminator included); the
// capacity never shrinks except where a call says so.
//
// Growth: `Append` grows a full buffer by the larger of min(capacity, 1024) and
// n + min(n / 2, 1024) for an appended length n, rounded up to the next
// multiple of the 32-byte block strictly above the requested size. Assigning a
// text that does not fit gives capacity length + 32.
//
// Errors: bad arguments raise ZdException with module "ZdString"; memory
// failures raise ZdMemoryException from ZdAlloc. Every check happens before
// anything changes, so a failed call leaves the string as it was (except the
// failed reallocation noted at Reallocate). The functions that name themselves
// in a call path add "<entry> of ZdString" to any ZdException passing through:
// Append(text) "Append(char *)", the numeric appends "Append(int)" and so on,
// BeginsWith "BeginsWith()", EndsWith "EndsWith()", Find "Find()",
// GetSubstring "GetSubstring()", Insert "Insert()", Remove "Remove()",
// Replace "Replace()", Truncate "Truncate()", and the internal "Init()",
// "copy()", "Reallocate()". Element access, the operators, Append(ZdString),
// Append(char), Clear, Deblank, ToUpper and Clone add no entry.
//
// Texts passed in may point into this string's own buffer; they are read as
// they stood before the call.
//
// Threads: no lock; one object must not be used from two threads at once.
#ifndef ZD_ZDSTRING_H_
#define ZD_ZDSTRING_H_

#include <cstdint>
#include <type_traits>

// Tokens for the stream-style insertion operator.
enum ZdStringToken {
  ZD_CLEAR = 0,    // empties the string (capacity kept)
  ZD_NEWLINE = 1,  // appends "\r\n"
};

class ZdString {
 public:
  // The growth granule; every constructor uses it.
  static constexpr uint32_t kBlockSize = 32;
  // The cap on a single growth step's share (bytes).
  static constexpr uint32_t kGrowthCap = 1024;

  // An empty string of capacity 32, then a copy of `text` when it is not null.
  // Throws ZdMemoryException ("Init()"/"copy()" in the call path).
  ZdString(const char* text = nullptr);  // NOLINT(runtime/explicit): texts convert freely
  ZdString(const ZdString& other);
  virtual ~ZdString();

  // A new heap copy of this string; the caller owns it.
  virtual ZdString* Clone() const;

  // Nothing when `other` is this object, else a copy of its text.
  ZdString& operator=(const ZdString& other);
  // Nothing when `text` is this string's own buffer; a null text empties the
  // string; otherwise a copy of the text.
  ZdString& operator=(const char* text);

  // --- access and tests ----------------------------------------------------
  const char* GetCString() const { return buffer_; }
  operator const char*() const { return buffer_; }  // NOLINT(runtime/explicit)
  uint32_t GetLength() const;
  bool GetIsEmpty() const { return buffer_[0] == '\0'; }
  // Bytes the buffer holds, terminator included.
  uint32_t GetCapacity() const { return capacity_; }
  // capacity - length - 1.
  uint32_t GetSpaceLeft() const { return capacity_ - GetLength() - 1; }

  // Byte-wise equality, length included. A null text never compares equal.
  bool operator==(const ZdString& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const ZdString& other) const { return !(*this == other); }
  bool operator!=(const char* text) const { return !(*this == text); }

  // Element read: REQUIRES 0 <= position < length, else ZdException
  // "Invalid index to ZdString element". (A template so that any integer
  // index picks this member rather than the built-in pointer subscript.)
  template <typename Index, typename = std::enable_if_t<std::is_integral_v<Index>>>
  char operator[](Index position) const {
    return ReadAt(static_cast<int64_t>(position));
  }
  // Writable access: 0 <= position <= length; the length itself yields the
  // terminator (storing a NUL anywhere cuts the text there). Else ZdException
  // "Invalid index to ZdString element".
  template <typename Index, typename = std::enable_if_t<std::is_integral_v<Index>>>
  char& operator[](Index position) {
    return WriteAt(static_cast<int64_t>(position));
  }

  // True when the string starts with `text` (an empty text gives true).
  // Null text: ZdException "Invalid parameter in BeginsWith()".
  bool BeginsWith(const char* text) const;
  // True when the string ends with `text`; a text longer than the string gives
  // false. Null text: ZdException "Invalid parameter in EndsWith()".
  bool EndsWith(const char* text) const;
  bool EndsWith(char character) const;

  // Position (from the start of the whole string) of the first occurrence of
  // `text` at or after `start`, or with `last` the latest one (overlapping
  // occurrences count: "aaa" / "aa" gives 1); -1 when there is none. An empty
  // text is found at `start`; with `last` an empty text is found at the end
  // (the length), the last place an empty text can stand.
  // Errors: null text "Invalid parameter (null) passed to Find()";
  // start > length "Start position is longer than string".
  int32_t Find(const char* text, uint32_t start = 0, bool last = false) const;
  int32_t Find(char character, uint32_t start = 0, bool last = false) const;
  int32_t Find(const ZdString& text, uint32_t start = 0, bool last = false) const;

  // The text from `start`, cut to `count` characters when count >= 0.
  // Error: start > length, or count >= 0 and start + count > length:
  // "Invalid parameter passed to GetSubstring()".
  ZdString GetSubstring(uint32_t start, int32_t count = -1) const;

  // --- modification (each returns this string) -----------------------------
  // Null text: ZdException "Invalid string (null) passed to Append".
  ZdString& Append(const char* text);
  // Appends nothing when `other` is this very object.
  ZdString& Append(const ZdString& other);
  // A NUL character appends nothing.
  ZdString& Append(char character);
  // Numbers are formatted with printf ("%-d", "%-ld", "%-hu", "%-u", "%-lu",
  // "%-lf" with six decimals), stripped of blanks and appended whole.
  ZdString& Append(short value);
  ZdString& Append(int value);
  ZdString& Append(long value);
  ZdString& Append(unsigned short value);
  ZdString& Append(unsigned int value);
  ZdString& Append(unsigned long value);
  ZdString& Append(double value);

  // Inserts `text` so that it begins at `position` (0 <= position <= length).
  // Errors: null text "Invalid string (null) passed to Insert";
  // position > length "Invalid Insert past end of string".
  ZdString& Insert(const char* text, uint32_t position);
  // Removes `count` characters from `start`.
  // Error: start + count > length "Invalid parameter passed to Remove()".
  ZdString& Remove(uint32_t start, uint32_t count);
  // Replaces the first occurrence of `old_text` (every one with `all`) by
  // `new_text`; replaced text is never searched again ("aa", "a" -> "aa" gives
  // "aaaa"). An empty `old_text` stands before the first character: without
  // `all` the new text is put in front; with `all` it is put in front of every
  // character and at the end ("ab", "" -> "x" gives "xaxbx").
  // Error: either text null "Invalid parameter passed to Replace()".
  ZdString& Replace(const char* old_text, const char* new_text, bool all = false);
  // Cuts the text at `position` (0 <= position <= length); capacity kept.
  // Error: position > length "Invalid parameter passed to Truncate()".
  ZdString& Truncate(uint32_t position);
  // Empties the text; capacity kept.
  ZdString& Clear();
  // Strips blanks at both ends (see ZdDeblank).
  ZdString& Deblank();
  // toupper() of every byte under the current C locale.
  ZdString& ToUpper();

  // --- chaining ------------------------------------------------------------
  ZdString& operator+=(const ZdString& other) { return Append(other); }
  ZdString& operator+=(const char* text) { return Append(text); }
  ZdString& operator+=(char character) { return Append(character); }
  ZdString& operator+=(short value) { return Append(value); }

  // ZD_CLEAR empties, ZD_NEWLINE appends CR LF, other values do nothing.
  ZdString& operator<<(ZdStringToken token);
  ZdString& operator<<(const ZdString& other) { return Append(other); }
  ZdString& operator<<(const char* text) { return Append(text); }
  // Appends "true" or "false".
  ZdString& operator<<(bool value) { return Append(value ? "true" : "false"); }
  ZdString& operator<<(char character) { return Append(character); }
  ZdString& operator<<(short value) { return Append(value); }
  ZdString& operator<<(int value) { return Append(value); }
  ZdString& operator<<(long value) { return Append(value); }
  ZdString& operator<<(unsigned short value) { return Append(value); }
  ZdString& operator<<(unsigned int value) { return Append(value); }
  ZdString& operator<<(unsigned long value) { return Append(value); }
  ZdString& operator<<(double value) { return Append(value); }

 private:
  // Allocates `size` bytes (empty text) and sets block size and capacity.
  void Init(uint32_t size);
  // Takes a copy of `text` (null: empty), growing to length + block size when
  // it does not fit.
  void copy(const char* text);
  // Capacity becomes the smallest multiple of the block size above `size`;
  // a new buffer is taken when the text fits it, keeping the text with `keep`.
  // A failed allocation leaves the string empty with capacity 1.
  void Reallocate(uint64_t size, bool keep);
  // Appends a formatted number; `entry` names the caller in the call path.
  ZdString& AppendFormatted(const char* format, const char* entry, ...);
  bool Holds(const char* text) const;
  char ReadAt(int64_t position) const;
  char& WriteAt(int64_t position);

  char* buffer_;
  uint32_t block_size_;
  uint32_t capacity_;
};

// A text on the left compares the texts too (not the pointers).
inline bool operator==(const char* text, const ZdString& string) { return string == text; }
inline bool operator!=(const char* text, const ZdString& string) { return string != text; }

// --- free functions on character buffers -------------------------------------

// The size of the block ZdAlloc keeps in reserve.
constexpr int32_t kZdAllocReserveSize = 32000;

// A new heap block of `size` bytes, freed with delete[]; a block of more than
// 0 bytes starts with a NUL (an empty text). Also takes the 32000-byte reserve
// when it is not held, so that releasing it leaves room to report running out
// of memory. Errors (ZdMemoryException, no module; the reserve is released
// first): size < 0 "Bad memory allocation request - tried to allocate %d
// bytes."; allocation fails "Out of memory - tried to allocate %d bytes.".
// Not thread-safe (the reserve pointer is process-wide).
char* ZdAlloc(int32_t size);
// Frees the reserve; the next ZdAlloc takes it again. Used at shut-down.
void ZdReleaseAllocReserve();
// True while the reserve is held.
bool ZdGetIsAllocReserveHeld();
// For tests: the `count`-th ZdAlloc call of more than 0 bytes from now fails
// as if memory had run out (0: none). Not for production use.
void ZdSetAllocFailureCountdownForTesting(int32_t count);

// Replaces the buffer owned through `*destination` by a fresh ZdAlloc block
// holding a copy of `text` (null: an empty text) with `extra` bytes of room
// behind it: length + extra + 1 bytes. Nothing happens when `*destination` is
// `text` itself (and not null). `text` may point into the old buffer. On failure the old
// buffer is kept. Returns the new buffer. Errors: null `destination`
// ZdException "Invalid destination pointer" (module "ZdAlloc"); memory errors
// from ZdAlloc. Adds "ZdCopyString of ZdAlloc" to the call path.
char* ZdCopyString(char** destination, const char* text, uint16_t extra);

// Strips blank bytes in place: every byte whose value as a signed 8-bit number
// is at most 32 (controls, space, and bytes 128..255). Returns `buffer`.
// Null buffer: ZdException "Invalid (null) pointer passed to ZdDeblank"
// (module "ZdDeblank").
char* ZdDeblank(char* buffer, bool remove_leading, bool remove_trailing);

// Moves the text of `buffer` right by strlen(text) and copies `text` in front
// (no terminator copied). REQUIRES: room for both. Returns `buffer`.
char* ZdPrependString(char* buffer, const char* text);

// Moves the text of `buffer` right by `count` and fills the first `count`
// bytes with `fill`; a count of 0 or less changes nothing. REQUIRES: room.
// Returns `buffer`.
char* ZdPadLeft(char* buffer, char fill, int16_t count);

#endif  // ZD_ZDSTRING_H_
