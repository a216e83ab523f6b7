// Array and counted-text stream reads. The first byte picks what the rest is
// read as:
//   even  a ZdSortedArray in its stream form: when read, it holds exactly the
//         bytes it consumed, every index of base .. base + count - 1 answers
//         and no other does, a search ends inside the indexes, writing it
//         again gives the bytes it consumed, and neither an insertion nor a
//         new base can move the end of its indexes past INT32_MAX;
//   odd   a counted text (ReadCString): when read, it consumed its count and
//         holds the bytes up to its first NUL.
// Anything else must be refused with a library error.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "zd/ZdArray.h"
#include "zd/ZdException.h"

namespace {

// Element size of the array being searched (the compare function has no
// other way to learn it).
int16_t g_element_size = 1;

int CompareBytes(const void* key, const void* element) {
  return std::memcmp(key, element, static_cast<size_t>(g_element_size));
}

void CheckArray(const std::string& bytes) {
  fuzz::MemoryStream in(bytes);
  ZdSortedArray array(1, CompareBytes);
  try {
    array.Read(in);
  } catch (const ZdException&) {
    return;
  }
  constexpr size_t kHeader = 24;
  const int32_t count = array.GetCount();
  const int32_t base = array.GetBase();
  const int16_t size = array.GetElementSize();
  FUZZ_CHECK(size >= 1 && count >= 0, "sizes of a read array");
  FUZZ_CHECK(int64_t{base} + count <= INT32_MAX, "indexes fit 32 bits");
  const size_t element_bytes = static_cast<size_t>(count) * static_cast<size_t>(size);
  FUZZ_CHECK(in.read_at == kHeader + element_bytes, "consumed header and elements");

  std::vector<unsigned char> element(static_cast<size_t>(size));
  for (int32_t i = 0; i < count; ++i) {
    array.GetElement(element.data(), base + i);
    FUZZ_CHECK(std::memcmp(element.data(), bytes.data() + kHeader + static_cast<size_t>(i) * size,
                           element.size()) == 0,
               "element " + std::to_string(i) + " holds its stored bytes");
  }
  for (int64_t outside : {int64_t{base} - 1, int64_t{base} + count}) {
    if (outside < INT32_MIN || outside > INT32_MAX) continue;
    bool refused = false;
    try {
      array.GetElement(element.data(), static_cast<int32_t>(outside));
    } catch (const ZdArrayBoundException&) {
      refused = true;
    }
    FUZZ_CHECK(refused, "index " + std::to_string(outside) + " is outside the array");
  }

  if (count > 0) {
    g_element_size = size;
    array.GetElement(element.data(), base + count / 2);
    const int32_t found = array.FindElement(element.data(), true);
    FUZZ_CHECK(found == -1 || (found >= base && found < base + count), "search ends inside");
  }

  fuzz::MemoryStream out;
  array.Write(out);
  FUZZ_CHECK(out.bytes.size() == in.read_at, "written form has the size read");
  // The header type is matched on its low byte only and written as 0.
  FUZZ_CHECK(out.bytes.compare(4, std::string::npos, bytes, 4, in.read_at - 4) == 0,
             "written form is the form read");
  FUZZ_CHECK(bytes[0] == 0 && out.bytes.compare(0, 4, std::string(4, '\0')) == 0, "header type");

  // The end of the indexes stays within 32 bits: one more element fits
  // exactly when the end is below INT32_MAX, and a base is taken exactly when
  // base + count fits.
  const bool room = int64_t{base} + count < INT32_MAX;
  // The block size read may ask for gigabytes on the next growth; only the
  // indexes are checked here.
  array.SetAllocationBlockSize(size);
  bool inserted = false;
  try {
    inserted = array.ZdArray::InsertElement(nullptr, base + count) == base + count;
  } catch (const ZdArrayBoundException&) {
  }
  FUZZ_CHECK(inserted == room, "an element is added exactly when the end has room");
  const int32_t now = array.GetCount();
  FUZZ_CHECK(now == count + (room ? 1 : 0), "count after the insertion");
  bool top_taken = true;
  try {
    array.SetBase(INT32_MAX - now);
  } catch (const ZdArrayBoundException&) {
    top_taken = false;
  }
  FUZZ_CHECK(top_taken && array.GetBase() == INT32_MAX - now, "the highest base is taken");
  if (now > 0) {
    bool refused = false;
    try {
      array.SetBase(INT32_MAX - now + 1);
    } catch (const ZdArrayBoundException&) {
      refused = true;
    }
    FUZZ_CHECK(refused && array.GetBase() == INT32_MAX - now, "a base one higher is refused");
  }
}

void CheckText(const std::string& bytes) {
  fuzz::MemoryStream in(bytes);
  char* text = nullptr;
  try {
    in.ReadCString(text);
  } catch (const ZdException&) {
    FUZZ_CHECK(text == nullptr, "a refused text leaves the pointer alone");
    return;
  }
  int32_t count = 0;
  std::memcpy(&count, bytes.data(), 4);  // the stream form is little-endian, as is the host
  FUZZ_CHECK(count >= 0 && in.read_at == 4 + static_cast<size_t>(count), "consumed the count");
  const std::string stored = bytes.substr(4, static_cast<size_t>(count));
  FUZZ_CHECK(std::string(text) == stored.substr(0, stored.find('\0')), "text is the stored bytes");
  delete[] text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckArray(bytes);
  } else {
    CheckText(bytes);
  }
  return 0;
}
