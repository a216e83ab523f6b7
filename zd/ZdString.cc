/*
 * Implements a growable NUL-terminated text and the buffer helpers beneath it. ZdAlloc supplies
 * the buffers and maintains a process-wide reserve that is given up when memory runs out. The
 * class stores a capacity but no length, so a length is a fresh scan for the NUL, and edits work
 * in place once the capacity is enough. Append and Insert grow through Reallocate, assignment
 * through ZdCopyString, and Replace builds its outcome in a second string before copying it back.
 * Errors travel as ZdException, and Named adds the name of the method they leave.
 */
#include "zd/ZdString.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "zd/ZdException.h"

namespace {

constexpr char kModule[] = "ZdString";

// The process-wide allocation reserve (see ZdAlloc).
char* g_reserve = nullptr;
// Test hook: calls left until a forced failure; 0 = never.
int32_t g_fail_countdown = 0;

// The message is an argument of "%s", not the format itself, so a percent sign in it would not be
// interpreted.
[[noreturn]] void Raise(const char* message) { RaiseZdException("%s", kModule, message); }

// Runs `body`, naming `entry` in the call path of any ZdException leaving it.
template <typename Body>
auto Named(const char* entry, Body&& body) -> decltype(body()) {
  try {
    // The return type follows the lambda. One that returns *this needs an explicit "-> ZdString&",
    // because plain deduction drops the reference and would hand the caller a copy.
    return body();
  } catch (ZdException& error) {
    // Caught by reference and rethrown with a bare throw, so nested calls add to one object,
    // innermost first: a failed allocation in Append passes Reallocate() and then Append(char *).
    error.AddCallPath(entry, kModule);
    throw;
  }
}

// Sizes beyond what ZdAlloc can take become a bad (negative) request.
int32_t AllocSize(uint64_t size) {
  // A plain cast could turn a huge size into a small one: 4294967297 would become 1, and the copy
  // that follows would overrun the block. As -1 it makes ZdAlloc raise.
  return size > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<int32_t>(size);
}

uint32_t Length(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

// Largest text a numeric format can produce: "%-lf" of DBL_MAX gives 316
// characters.
constexpr size_t kNumberBufferSize = 512;

}  // namespace

// --- free functions ---------------------------------------------------------

char* ZdAlloc(int32_t size) {
  if (size < 0) {
    ZdReleaseAllocReserve();
    throw ZdMemoryException("Bad memory allocation request - tried to allocate %d bytes.", size);
  }
  bool forced = false;
  // With a countdown of 2, the first request above 0 bytes leaves 1 and goes through; the second
  // reaches 0 and fails. The counter then stays at 0 and forces nothing more.
  if (size > 0 && g_fail_countdown > 0) forced = --g_fail_countdown == 0;
  char* block = forced ? nullptr : new (std::nothrow) char[size];
  if (block != nullptr && size > 0) block[0] = '\0';
  bool failed = block == nullptr;
  // The first allocation after a release takes the reserve again. If there is room for the block
  // but not for the reserve, the call still fails, and the block is freed below so that it does
  // not leak.
  if (!failed && g_reserve == nullptr) {
    g_reserve = new (std::nothrow) char[kZdAllocReserveSize];
    failed = g_reserve == nullptr;
  }
  if (failed) {
    delete[] block;
    ZdReleaseAllocReserve();
    throw ZdMemoryException("Out of memory - tried to allocate %d bytes.", size);
  }
  return block;
}

void ZdReleaseAllocReserve() {
  delete[] g_reserve;
  // The null pointer is what marks the reserve as not held. It also makes a second release
  // harmless, since delete[] accepts null.
  g_reserve = nullptr;
}

bool ZdGetIsAllocReserveHeld() { return g_reserve != nullptr; }

void ZdSetAllocFailureCountdownForTesting(int32_t count) {
  g_fail_countdown = count < 0 ? 0 : count;
}

char* ZdCopyString(char** destination, const char* text, uint16_t extra) {
  try {
    if (destination == nullptr) RaiseZdException("%s", "ZdAlloc", "Invalid destination pointer");
    if (text != nullptr && *destination == text) return *destination;
    // Kept in 64 bits so that the sum with `extra` cannot wrap before AllocSize has judged it.
    const uint64_t length = text != nullptr ? std::strlen(text) : 0;
    // The new block is filled before the old one goes, so `text` may lie in
    // the old buffer and a failed allocation keeps the old buffer.
    char* fresh = ZdAlloc(AllocSize(length + extra + 1));
    // A null text needs no copy: the block has at least one byte, and ZdAlloc has already put a
    // NUL there.
    if (text != nullptr) std::memcpy(fresh, text, length + 1);
    char* old = *destination;
    *destination = fresh;
    delete[] old;
    return fresh;
  } catch (ZdException& error) {
    error.AddCallPath("ZdCopyString", "ZdAlloc");
    throw;
  }
}

char* ZdDeblank(char* buffer, bool remove_leading, bool remove_trailing) {
  if (buffer == nullptr) {
    RaiseZdException("%s", "ZdDeblank", "Invalid (null) pointer passed to ZdDeblank");
  }
  if (buffer[0] == '\0') return buffer;
  // The cast fixes the result whatever the signedness of plain char: byte 233 becomes -23 and
  // counts as blank on every platform.
  auto blank = [](char c) { return static_cast<signed char>(c) <= 32; };
  // Trailing blanks go first. A text of nothing but blanks is emptied here, and the leading pass
  // then finds nothing to skip.
  if (remove_trailing) {
    size_t end = std::strlen(buffer);
    while (end > 0 && blank(buffer[end - 1])) --end;
    buffer[end] = '\0';
  }
  if (remove_leading) {
    size_t skip = 0;
    while (buffer[skip] != '\0' && blank(buffer[skip])) ++skip;
    if (skip > 0) std::memmove(buffer, buffer + skip, std::strlen(buffer + skip) + 1);
  }
  return buffer;
}

char* ZdPrependString(char* buffer, const char* text) {
  const size_t n = std::strlen(text);
  // The old text moves first, its NUL included: with "ab" put before "cd", "cd" goes to offset 2
  // and "ab" fills the gap. `text` must not lie in the part that moves, which is why Insert copies
  // such a text beforehand.
  std::memmove(buffer + n, buffer, std::strlen(buffer) + 1);
  std::memcpy(buffer, text, n);
  return buffer;
}

char* ZdPadLeft(char* buffer, char fill, int16_t count) {
  if (count <= 0) return buffer;
  // Source and target overlap, hence memmove. "42" padded with three '0' becomes "00042".
  std::memmove(buffer + count, buffer, std::strlen(buffer) + 1);
  std::memset(buffer, fill, static_cast<size_t>(count));
  return buffer;
}

// --- construction -----------------------------------------------------------

ZdString::ZdString(const char* text) : buffer_(nullptr), block_size_(0), capacity_(0) {
  // Stands outside the try block because a failed Init leaves no buffer to free.
  Init(kBlockSize);
  if (text == nullptr) return;
  try {
    copy(text);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the buffer from Init has to be freed
    // here.
    delete[] buffer_;
    throw;
  }
}

ZdString::ZdString(const ZdString& other) : buffer_(nullptr), block_size_(0), capacity_(0) {
  Init(kBlockSize);
  try {
    copy(other.buffer_);
  } catch (...) {
    delete[] buffer_;
    throw;
  }
}

ZdString::~ZdString() { delete[] buffer_; }

ZdString* ZdString::Clone() const { return new ZdString(*this); }

ZdString& ZdString::operator=(const ZdString& other) {
  if (&other != this) copy(other.buffer_);
  return *this;
}

ZdString& ZdString::operator=(const char* text) {
  if (text != buffer_) copy(text);
  return *this;
}

void ZdString::Init(uint32_t size) {
  Named("Init()", [&] {
    buffer_ = nullptr;
    buffer_ = ZdAlloc(AllocSize(size));
    block_size_ = size;
    capacity_ = size;
  });
}

void ZdString::copy(const char* text) {
  Named("copy()", [&] {
    if (text == nullptr) {
      buffer_[0] = '\0';
      return;
    }
    const uint32_t n = Length(text);
    // Strictly below, which leaves a byte for the NUL: at capacity 32 a text of 31 characters is
    // copied in place, and one of 32 takes a new buffer.
    if (n < capacity_) {
      std::memmove(buffer_, text, n + 1);  // text may lie in this buffer
      return;
    }
    ZdCopyString(&buffer_, text, static_cast<uint16_t>(block_size_));
    // The block is one byte larger than recorded, since ZdCopyString adds room for the NUL: 40
    // characters give 73 bytes and a capacity of 72.
    capacity_ = n + block_size_;
  });
}

void ZdString::Reallocate(uint64_t size, bool keep) {
  Named("Reallocate()", [&] {
    // Rounds strictly upward, so an exact multiple gains a whole block: 64 gives 96, and so does
    // 70. A caller that passes a text length therefore has room for the NUL too.
    const uint64_t capacity = (size / block_size_ + 1) * block_size_;
    const uint32_t length = GetLength();
    if (length + 1 < capacity) {
      char* fresh = nullptr;
      try {
        fresh = ZdAlloc(AllocSize(capacity));
      } catch (ZdException&) {
        // The string gives up its text for a one-byte buffer. Should even that
        // fail, the old buffer stays, emptied.
        try {
          // The failed call has released the reserve, which may make room. Even this one-byte
          // request has to take the reserve again to succeed.
          char* tiny = ZdAlloc(1);
          delete[] buffer_;
          buffer_ = tiny;
          capacity_ = 1;
        } catch (ZdException&) {
          buffer_[0] = '\0';
        }
        throw;
      }
      // Without `keep` the new buffer starts as an empty text, through the NUL that ZdAlloc wrote.
      if (keep) std::memcpy(fresh, buffer_, length + 1);
      delete[] buffer_;
      buffer_ = fresh;
    }
    capacity_ = static_cast<uint32_t>(capacity);
  });
}

// --- access and tests -------------------------------------------------------

uint32_t ZdString::GetLength() const { return Length(buffer_); }

bool ZdString::operator==(const ZdString& other) const {
  return std::strcmp(buffer_, other.buffer_) == 0;
}

bool ZdString::operator==(const char* text) const {
  return text != nullptr && std::strcmp(buffer_, text) == 0;
}

bool ZdString::Holds(const char* text) const {
  // Compared as integers, because ordering pointers from unrelated objects has no specified
  // result. The range is the capacity, so bytes behind the NUL count as this buffer too.
  const auto at = reinterpret_cast<uintptr_t>(text);
  const auto begin = reinterpret_cast<uintptr_t>(buffer_);
  return at >= begin && at < begin + capacity_;
}

char ZdString::ReadAt(int64_t position) const {
  // The check scans for the length on each access, so an index loop over a long text costs
  // quadratic time; GetCString avoids that.
  if (position < 0 || position >= static_cast<int64_t>(GetLength())) {
    Raise("Invalid index to ZdString element");
  }
  return buffer_[position];
}

char& ZdString::WriteAt(int64_t position) {
  if (position < 0 || position > static_cast<int64_t>(GetLength())) {
    Raise("Invalid index to ZdString element");
  }
  return buffer_[position];
}

bool ZdString::BeginsWith(const char* text) const {
  return Named("BeginsWith()", [&] {
    if (text == nullptr) Raise("Invalid parameter in BeginsWith()");
    // strncmp stops at the first NUL, so a text longer than this string compares unequal without
    // reading past the end.
    return std::strncmp(buffer_, text, std::strlen(text)) == 0;
  });
}

bool ZdString::EndsWith(const char* text) const {
  return Named("EndsWith()", [&] {
    if (text == nullptr) Raise("Invalid parameter in EndsWith()");
    const uint32_t n = Length(text);
    const uint32_t length = GetLength();
    // Has to come before the comparison: length - n is unsigned and would wrap to a huge offset.
    if (n > length) return false;
    return std::memcmp(buffer_ + length - n, text, n) == 0;
  });
}

bool ZdString::EndsWith(char character) const {
  const char text[2] = {character, '\0'};
  return EndsWith(text);
}

int32_t ZdString::Find(const char* text, uint32_t start, bool last) const {
  return Named("Find()", [&]() -> int32_t {
    if (text == nullptr) Raise("Invalid parameter (null) passed to Find()");
    const uint32_t length = GetLength();
    if (start > length) Raise("Start position is longer than string");
    // An empty text would be found again at every following position; the
    // latest place it can stand is the end.
    if (text[0] == '\0') return static_cast<int32_t>(last ? length : start);
    const char* hit = std::strstr(buffer_ + start, text);
    if (hit == nullptr) return -1;
    if (last) {
      // Steps one byte past the hit, not past the whole match, so that overlapping places are
      // seen. `text` is not empty here, so hit + 1 is at most the terminator.
      for (const char* next = std::strstr(hit + 1, text); next != nullptr;
           next = std::strstr(hit + 1, text)) {
        hit = next;
      }
    }
    return static_cast<int32_t>(hit - buffer_);
  });
}

int32_t ZdString::Find(char character, uint32_t start, bool last) const {
  const char text[2] = {character, '\0'};
  return Find(text, start, last);
}

int32_t ZdString::Find(const ZdString& text, uint32_t start, bool last) const {
  return Find(text.buffer_, start, last);
}

ZdString ZdString::GetSubstring(uint32_t start, int32_t count) const {
  return Named("GetSubstring()", [&] {
    const uint32_t length = GetLength();
    if (start > length ||
        (count >= 0 && static_cast<uint64_t>(start) + static_cast<uint64_t>(count) > length)) {
      Raise("Invalid parameter passed to GetSubstring()");
    }
    ZdString result;
    // Takes the whole tail and cuts it afterwards, so the result's capacity follows the tail and
    // not `count`.
    result.Append(buffer_ + start);
    if (count >= 0) result.Truncate(static_cast<uint32_t>(count));
    return result;
  });
}

// --- modification -----------------------------------------------------------

ZdString& ZdString::Append(const char* text) {
  return Named("Append(char *)", [&]() -> ZdString& {
    if (text == nullptr) Raise("Invalid string (null) passed to Append");
    const uint32_t n = Length(text);
    const uint32_t length = GetLength();
    // With 30 characters in a capacity of 32, appending 5 needs more than the 1 byte left. The
    // shares are 32 and 5 + 2 = 7, so Reallocate is asked for 64 and gives 96.
    if (GetSpaceLeft() < n) {
      const uint64_t a = capacity_ < kGrowthCap ? capacity_ : kGrowthCap;
      const uint64_t b = static_cast<uint64_t>(n) + (n / 2 < kGrowthCap ? n / 2 : kGrowthCap);
      const uint64_t growth = a > b ? a : b;
      // A text taken from this very buffer moves with it.
      const bool own = Holds(text);
      const size_t offset = own ? static_cast<size_t>(text - buffer_) : 0;
      Reallocate(capacity_ + growth, true);
      if (own) text = buffer_ + offset;
    }
    // Appending the buffer to itself makes the source's NUL the first target byte, so the ranges
    // overlap and memcpy would not do.
    std::memmove(buffer_ + length, text, n + 1);
    return *this;
  });
}

ZdString& ZdString::Append(const ZdString& other) {
  if (&other == this) return *this;
  return Append(other.buffer_);
}

ZdString& ZdString::Append(char character) {
  if (character == '\0') return *this;
  const char text[2] = {character, '\0'};
  return Append(text);
}

ZdString& ZdString::AppendFormatted(const char* format, const char* entry, ...) {
  char text[kNumberBufferSize];
  va_list args;
  va_start(args, entry);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ZdDeblank(text, true, true);
  return Named(entry, [&]() -> ZdString& { return Append(text); });
}

ZdString& ZdString::Append(short value) {
  return AppendFormatted("%-d", "Append(short)", static_cast<int>(value));
}

ZdString& ZdString::Append(int value) { return AppendFormatted("%-d", "Append(int)", value); }

ZdString& ZdString::Append(long value) { return AppendFormatted("%-ld", "Append(long)", value); }

ZdString& ZdString::Append(unsigned short value) {
  return AppendFormatted("%-hu", "Append(unsigned short)", static_cast<unsigned int>(value));
}

ZdString& ZdString::Append(unsigned int value) {
  return AppendFormatted("%-u", "Append(unsigned int)", value);
}

ZdString& ZdString::Append(unsigned long value) {
  return AppendFormatted("%-lu", "Append(unsigned long)", value);
}

ZdString& ZdString::Append(double value) {
  return AppendFormatted("%-lf", "Append(double)", value);
}

ZdString& ZdString::Insert(const char* text, uint32_t position) {
  return Named("Insert()", [&]() -> ZdString& {
    if (text == nullptr) Raise("Invalid string (null) passed to Insert");
    if (position > GetLength()) Raise("Invalid Insert past end of string");
    const uint32_t n = Length(text);
    if (n == 0) return *this;
    // A text from this very buffer would move under the insertion: copy it.
    ZdString holder;
    if (Holds(text)) {
      holder = text;
      text = holder.buffer_;
    }
    // Grows by the inserted length, with no doubling as in Append: capacity 32 and 5 new
    // characters ask for 37 and get 64.
    if (GetSpaceLeft() < n) Reallocate(static_cast<uint64_t>(capacity_) + n, true);
    ZdPrependString(buffer_ + position, text);
    return *this;
  });
}

ZdString& ZdString::Remove(uint32_t start, uint32_t count) {
  return Named("Remove()", [&]() -> ZdString& {
    const uint32_t length = GetLength();
    // Summed in 64 bits: start 5 with count 4294967295 would wrap to 4 in 32 bits and pass the
    // test.
    if (static_cast<uint64_t>(start) + count > length) {
      Raise("Invalid parameter passed to Remove()");
    }
    if (count == 0) return *this;
    std::memmove(buffer_ + start, buffer_ + start + count, length - start - count + 1);
    return *this;
  });
}

ZdString& ZdString::Replace(const char* old_text, const char* new_text, bool all) {
  return Named("Replace()", [&]() -> ZdString& {
    if (old_text == nullptr || new_text == nullptr) Raise("Invalid parameter passed to Replace()");
    // The search consumes this string, so texts from its buffer are copied.
    ZdString old_holder;
    ZdString new_holder;
    if (Holds(old_text)) {
      old_holder = old_text;
      old_text = old_holder.buffer_;
    }
    if (Holds(new_text)) {
      new_holder = new_text;
      new_text = new_holder.buffer_;
    }
    const uint32_t m = Length(old_text);
    ZdString result;
    if (m == 0 && all) {
      // An empty text stands before every character and at the end.
      for (const char* at = buffer_; *at != '\0'; ++at) {
        result.Append(new_text);
        result.Append(*at);
      }
      result.Append(new_text);
      Clear();
    } else {
      // Each pass moves the text up to and including one match out of this string. "banana" with
      // "an" to "X" goes "bX" and rest "ana", then "bXX" and rest "a", and ends as "bXXa". With
      // `all` the old text is not empty here, so each pass shortens the rest and the loop ends.
      for (int32_t p = Find(old_text, 0, false); p >= 0; p = Find(old_text, 0, false)) {
        if (p > 0) result.Append(GetSubstring(0, p));
        result.Append(new_text);
        Remove(0, static_cast<uint32_t>(p) + m);
        if (!all) break;
      }
      result.Append(buffer_);
    }
    const uint32_t length = result.GetLength();
    // `keep` is false because the old text has been used up and is overwritten next.
    if (length >= capacity_) Reallocate(length, false);
    std::memcpy(buffer_, result.buffer_, length + 1);
    return *this;
  });
}

ZdString& ZdString::Truncate(uint32_t position) {
  return Named("Truncate()", [&]() -> ZdString& {
    if (position > GetLength()) Raise("Invalid parameter passed to Truncate()");
    buffer_[position] = '\0';
    return *this;
  });
}

ZdString& ZdString::Clear() {
  buffer_[0] = '\0';
  return *this;
}

ZdString& ZdString::Deblank() {
  ZdDeblank(buffer_, true, true);
  return *this;
}

ZdString& ZdString::ToUpper() {
  // toupper is defined for unsigned char values and EOF, so bytes above 127 go through unsigned
  // char first.
  for (char* at = buffer_; *at != '\0'; ++at) {
    *at = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
  }
  return *this;
}

ZdString& ZdString::operator<<(ZdStringToken token) {
  switch (token) {
    case ZD_CLEAR:
      return Clear();
    case ZD_NEWLINE:
      return Append("\r\n");
  }
  return *this;
}
