/*
 * Implements a growable byte block, an array of fixed-size elements on top of it, a sorted variant
 * that finds positions by binary search, and an array that owns the objects its pointers lead to.
 * Elements are moved as raw bytes, so their type must tolerate memcpy and realloc. Callers use
 * indexes that start at a movable base; ElementAddress() turns them into block offsets without a
 * check, so the range has to be tested first. The block may be larger than the elements in use,
 * and the count decides which bytes are live.
 */
#include "zd/ZdArray.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "zd/ZdException.h"
#include "zd/ZdStreamInterface.h"
#include "zd/ZdString.h"

namespace {

constexpr const char kArrayModule[] = "ZdArray";
constexpr int32_t kHeaderType = 0;
constexpr int16_t kHeaderVersion = 400;
// Element bytes are read in pieces of this size, so a stream that claims a
// huge byte count but holds little data cannot make us allocate it up front.
constexpr int32_t kReadPiece = 64 * 1024;

// Byte counts are 32-bit in the block and in the stream form.
int32_t CheckedBytes(int64_t bytes) {
  if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max()) {
    ZdReleaseAllocReserve();
    throw ZdMemoryException("Could not reallocate chunk - tried to allocate %d bytes.",
                            static_cast<long>(std::numeric_limits<int32_t>::max()));
  }
  return static_cast<int32_t>(bytes);
}

}  // namespace

// --- ZdResizableChunk --------------------------------------------------------

ZdResizableChunk::ZdResizableChunk(int32_t size) { ResizeChunk(size, true, 0); }

// Assignment reads size_ and reallocates buffer_, so both members must hold their empty values
// before this body runs.
ZdResizableChunk::ZdResizableChunk(const ZdResizableChunk& other) { *this = other; }

ZdResizableChunk& ZdResizableChunk::operator=(const ZdResizableChunk& other) {
  if (&other == this) return *this;
  // Resizing comes first because it is the step that can throw; until it succeeds this chunk keeps
  // its old bytes. An empty source frees the block.
  ResizeChunk(other.size_, false, 0);
  if (size_ > 0) std::memcpy(buffer_, other.buffer_, static_cast<size_t>(size_));
  return *this;
}

ZdResizableChunk::~ZdResizableChunk() { std::free(buffer_); }

// The count is cut to what the source holds past its offset: 5 bytes from offset 8 of a 10-byte
// chunk copies 2. A negative offset copies nothing. The destination grows when needed but does not
// shrink, and a gap between its old end and the destination offset is filled with zeros.
void ZdResizableChunk::CopyFrom(const ZdResizableChunk& source, int32_t count,
                                int32_t source_offset, int32_t destination_offset) {
  if (source_offset < 0 || destination_offset < 0) return;
  const int32_t available = source.size_ > source_offset ? source.size_ - source_offset : 0;
  count = std::clamp(count, 0, available);
  if (count == 0) return;
  const int32_t needed = CheckedBytes(int64_t{destination_offset} + count);
  // Growing may move the block; when `source` is this chunk the offsets still
  // hold, so take its buffer only afterwards.
  if (needed > size_) ResizeChunk(needed, false, 0);
  // The source may be this same chunk with overlapping ranges, which memcpy does not allow.
  std::memmove(buffer_ + destination_offset, source.buffer_ + source_offset,
               static_cast<size_t>(count));
}

// With clear_all the fill byte covers the whole block, otherwise just the bytes gained. An
// unchanged size returns before any filling, even with clear_all set. Size 0 frees the block, and
// a negative size throws.
void ZdResizableChunk::ResizeChunk(int32_t new_size, bool clear_all, unsigned char fill) {
  try {
    if (new_size == size_) return;
    if (new_size <= 0) {
      if (new_size < 0) {
        ZdReleaseAllocReserve();
        throw ZdMemoryException("Could not reallocate chunk - tried to allocate %d bytes.",
                                new_size);
      }
      std::free(buffer_);
      buffer_ = nullptr;
      size_ = 0;
      return;
    }
    void* grown = std::realloc(buffer_, static_cast<size_t>(new_size));
    // A failed realloc leaves the old block allocated, and buffer_ still points to it, so the
    // chunk keeps its contents and size after the throw.
    if (grown == nullptr) {
      ZdReleaseAllocReserve();
      throw ZdMemoryException("Could not reallocate chunk - tried to allocate %d bytes.", new_size);
    }
    buffer_ = static_cast<unsigned char*>(grown);
    if (clear_all) {
      std::memset(buffer_, fill, static_cast<size_t>(new_size));
    } else if (new_size > size_) {
      std::memset(buffer_ + size_, fill, static_cast<size_t>(new_size - size_));
    }
    size_ = new_size;
  } catch (ZdException& e) {
    e.AddCallPath("ResizeChunk()", "ZdResizableChunk");
    throw;
  }
}

// --- ZdArray -----------------------------------------------------------------

ZdArray::ZdArray(int16_t element_size, int32_t initial_count) : allocation_block_size_(128) {
  try {
    Setup(element_size, initial_count);
  } catch (ZdException& e) {
    e.AddCallPath("Constructor", kArrayModule);
    throw;
  }
}

ZdArray::ZdArray(const ZdArray& other) : allocation_block_size_(128) {
  try {
    Copy(other);
  } catch (ZdException& e) {
    e.AddCallPath("Copy constructor", kArrayModule);
    throw;
  }
}

ZdArray& ZdArray::operator=(const ZdArray& other) {
  if (&other != this) Copy(other);
  return *this;
}

ZdArray::~ZdArray() = default;

void ZdArray::Copy(const ZdArray& other) {
  try {
    if (&other == this) return;
    // The whole block is copied, spare room included. Setup() then resets the base to 0 and the
    // allocation block size to its default; the other array's values for these two are not taken
    // over.
    ZdResizableChunk block(other.block_);
    Setup(other.element_size_, other.count_);
    block_ = block;
  } catch (ZdException& e) {
    e.AddCallPath("Copy()", kArrayModule);
    throw;
  }
}

// Elements wider than 25 bytes get room for five: 26 gives 130 bytes, while 25 still gives 128.
int32_t ZdArray::DefaultBlockSize() const { return element_size_ > 25 ? 5 * element_size_ : 128; }

// Starts the array afresh with base 0 and `count` zeroed elements. A count of 0 still reserves
// room for five, so 8-byte elements get 40 bytes.
void ZdArray::Setup(int16_t element_size, int32_t count) {
  try {
    if (element_size < 1) {
      RaiseZdException("Array element size must be 1 or greater", kArrayModule);
    }
    if (count < 0) {
      RaiseZdException("Number of initial elements must be 0 or greater", kArrayModule);
    }
    const int32_t bytes =
        CheckedBytes(count == 0 ? int64_t{5} * element_size : int64_t{count} * element_size);
    // Allocated into a local before any member changes, so a failed allocation leaves the array as
    // it was. After the swap the local frees the old block.
    ZdResizableChunk block(bytes);
    base_ = 0;
    element_size_ = element_size;
    count_ = count;
    allocation_block_size_ = DefaultBlockSize();
    std::swap(block_, block);
  } catch (ZdException& e) {
    e.AddCallPath("Setup()", kArrayModule);
    throw;
  }
}

void ZdArray::SetElementSize(int16_t element_size) {
  try {
    // Stored bytes would be cut into elements of the wrong width, so the size can change just
    // while the array is empty.
    if (count_ > 0) {
      RaiseZdException("Invalid call to SetElementSize(), array already exists.", kArrayModule);
    }
    Setup(element_size, 0);
  } catch (ZdException& e) {
    e.AddCallPath("SetElementSize()", kArrayModule);
    throw;
  }
}

void ZdArray::SetAllocationBlockSize(int32_t bytes) {
  try {
    if (bytes <= 0) {
      RaiseZdException("Invalid block size argument of %ld", kArrayModule,
                       static_cast<long>(bytes));
    }
    allocation_block_size_ = bytes;
  } catch (ZdException& e) {
    e.AddCallPath("SetAllocationBlockSize()", kArrayModule);
    throw;
  }
}

void ZdArray::SetBase(int32_t base) {
  // The end, base + count, must fit in 32 bits, and the sum is taken in 64 bits so that it cannot
  // wrap. With one element a base of 2147483647 is refused, since the end would be 2147483648. A
  // negative base is accepted.
  if (int64_t{base} + count_ > std::numeric_limits<int32_t>::max()) {
    RaiseZdArrayBoundException("Array index %ld out of bounds", static_cast<long>(base));
  }
  base_ = base;
}

void ZdArray::CheckIndex(int32_t index) const {
  // With base 1 and 3 elements the valid indexes are 1 to 3.
  if (index < base_ || int64_t{index} >= int64_t{base_} + count_) {
    RaiseZdArrayBoundException("Array index %ld out of bounds", static_cast<long>(index));
  }
}

// Widening the index before the subtraction keeps extreme index and base values from overflowing.
// With base 1 and 8-byte elements, index 3 lies at offset 16.
unsigned char* ZdArray::ElementAddress(int32_t index) {
  return block_.GetBuffer() + (int64_t{index} - base_) * element_size_;
}

const unsigned char* ZdArray::ElementAddress(int32_t index) const {
  return block_.GetBuffer() + (int64_t{index} - base_) * element_size_;
}

void* ZdArray::GetElement(void* destination, int32_t index) const {
  try {
    CheckIndex(index);
    std::memcpy(destination, ElementAddress(index), static_cast<size_t>(element_size_));
    return destination;
  } catch (ZdException& e) {
    e.AddCallPath("GetElement()", kArrayModule);
    throw;
  }
}

void ZdArray::PutElement(const void* source, int32_t index) {
  try {
    CheckIndex(index);
    // A null source stores an element of zero bytes. The copy is a memmove because the source may
    // lie inside this array.
    if (source != nullptr) {
      std::memmove(ElementAddress(index), source, static_cast<size_t>(element_size_));
    } else {
      std::memset(ElementAddress(index), 0, static_cast<size_t>(element_size_));
    }
  } catch (ZdException& e) {
    e.AddCallPath("PutElement()", kArrayModule);
    throw;
  }
}

// Inserts before `index` and returns where the element ended up. An index below the base means
// append, as does the end itself; one beyond the end throws. With base 0 and 3 elements, index 1
// shifts two elements up, and index -1 becomes 3.
int32_t ZdArray::InsertElement(const void* source, int32_t index) {
  const int64_t end = int64_t{base_} + count_;
  if (index > end) {
    RaiseZdException("Invalid position parameter, position greater than number of elements + 1",
                     kArrayModule);
  }
  // One more element moves the end past 32 bits; the new last element
  // would have the index `end`.
  if (end >= std::numeric_limits<int32_t>::max()) {
    RaiseZdArrayBoundException("Array index %ld out of bounds", static_cast<long>(end));
  }
  // `source` may be one of our own elements, which the resize and the shift
  // below can move: take a copy of it first.
  const unsigned char* bytes = static_cast<const unsigned char*>(source);
  const unsigned char* old_block = block_.GetBuffer();
  std::vector<unsigned char> own_copy;
  // Tests whether the source element overlaps the block in any byte. std::less is used because the
  // plain < operator gives no dependable order for pointers into unrelated objects.
  if (bytes != nullptr && old_block != nullptr &&
      std::less<const unsigned char*>()(bytes, old_block + block_.GetSize()) &&
      std::less<const unsigned char*>()(old_block, bytes + element_size_)) {
    own_copy.assign(bytes, bytes + element_size_);
    bytes = own_copy.data();
  }

  const int64_t needed = (int64_t{count_} + 1) * element_size_;
  if (block_.GetSize() < needed) {
    // The extra allocation block lets a run of inserts go without a realloc each time. A sixth
    // 8-byte element in a 40-byte block needs 48 bytes, and with a block size of 128 the chunk
    // grows to 176.
    block_.ResizeChunk(CheckedBytes(needed + allocation_block_size_), false, 0);
  }
  if (index < base_) index = static_cast<int32_t>(end);
  // Take the address only after the resize, which may have moved the block.
  unsigned char* at = ElementAddress(index);
  const size_t tail = static_cast<size_t>((end - index) * element_size_);
  if (tail > 0) std::memmove(at + element_size_, at, tail);
  if (bytes != nullptr) {
    std::memmove(at, bytes, static_cast<size_t>(element_size_));
  } else {
    std::memset(at, 0, static_cast<size_t>(element_size_));
  }
  ++count_;
  return index;
}

void ZdArray::RemoveElement(int32_t index) {
  try {
    CheckIndex(index);
    unsigned char* at = ElementAddress(index);
    // Bytes behind the removed element: with base 0, five 8-byte elements and index 1, the last
    // three move down, 24 bytes.
    const size_t tail = static_cast<size_t>((int64_t{base_} + count_ - index - 1) * element_size_);
    if (tail > 0) std::memmove(at, at + element_size_, tail);
    // Zeroes the slot left over at the end. The block keeps its size, so the room is reused by the
    // next insert.
    std::memset(at + tail, 0, static_cast<size_t>(element_size_));
    --count_;
  } catch (ZdException& e) {
    e.AddCallPath("RemoveElement()", kArrayModule);
    throw;
  }
}

void ZdArray::RemoveAllElements() {
  try {
    // Brings the block to its default size whatever it held before; the element size and the base
    // stay as they are.
    block_.ResizeChunk(DefaultBlockSize(), true, 0);
    // A block already of that size is left as it was by the resize.
    std::memset(block_.GetBuffer(), 0, static_cast<size_t>(block_.GetSize()));
    count_ = 0;
  } catch (ZdException& e) {
    e.AddCallPath("RemoveAllElements()", kArrayModule);
    throw;
  }
}

// qsort moves elements as raw bytes and does not promise to keep the order of those that compare
// equal.
void ZdArray::Sort(CompareFunction compare) {
  if (count_ > 1) {
    std::qsort(block_.GetBuffer(), static_cast<size_t>(count_), static_cast<size_t>(element_size_),
               compare);
  }
}

// Writes the header, the sizes and then the live elements without the spare room. Read() takes the
// fields in this same order, so the two must change together.
void ZdArray::Write(ZdOutputStreamInterface& stream, FixupFunction fixup) {
  try {
    const int32_t byte_count = CheckedBytes(int64_t{element_size_} * count_);
    stream.WriteZdHeader(static_cast<char>(kHeaderType), kHeaderVersion);
    stream.WriteShort(element_size_);
    stream.WriteLong(allocation_block_size_);
    stream.WriteLong(byte_count);
    stream.WriteLong(count_);
    stream.WriteLong(base_);
    // The fixup works on the live block in place and runs again after the write, so applying it
    // twice must give back the original bytes, as a byte swap does.
    if (fixup != nullptr) fixup(block_.GetBuffer(), count_);
    try {
      if (byte_count > 0) stream.Write(block_.GetBuffer(), byte_count);
    } catch (...) {
      // Leave the elements in their working form also when the write fails.
      if (fixup != nullptr) fixup(block_.GetBuffer(), count_);
      throw;
    }
    if (fixup != nullptr) fixup(block_.GetBuffer(), count_);
  } catch (ZdException& e) {
    e.AddCallPath("Write()", kArrayModule);
    throw;
  }
}

void ZdArray::Read(ZdInputStreamInterface& stream, FixupFunction fixup) {
  try {
    if (stream.ReadZdHeader(static_cast<char>(kHeaderType)) != kHeaderVersion) {
      RaiseZdException("Invalid array header information", kArrayModule);
    }
    const int16_t element_size = stream.ReadShort();
    const int32_t block_size = stream.ReadLong();
    const int32_t byte_count = stream.ReadLong();
    const int32_t count = stream.ReadLong();
    const int32_t base = stream.ReadLong();
    // The sizes decide every later memory access, so a stream whose sizes do
    // not agree is refused rather than trusted.
    // Indexes run from base to base + count - 1 and are 32-bit as well.
    if (element_size < 1 || block_size <= 0 || count < 0 ||
        int64_t{element_size} * count != byte_count ||
        int64_t{base} + count > std::numeric_limits<int32_t>::max()) {
      RaiseZdException("Invalid array header information", kArrayModule);
    }
    // Everything is read into locals and the members are set last, so a stream that fails midway
    // leaves the array unchanged.
    ZdResizableChunk block;
    for (int32_t done = 0; done < byte_count;) {
      // 150000 bytes arrive as 65536, 65536 and 18928, the block growing just ahead of each read.
      const int32_t piece = std::min(kReadPiece, byte_count - done);
      block.ResizeChunk(done + piece, false, 0);
      stream.Read(block.GetBuffer() + done, piece, true);
      done += piece;
    }
    // One call turns the stored form into the working form, before the elements become part of the
    // array.
    if (fixup != nullptr) fixup(block.GetBuffer(), count);
    std::swap(block_, block);
    element_size_ = element_size;
    allocation_block_size_ = block_size;
    count_ = count;
    base_ = base;
  } catch (ZdException& e) {
    e.AddCallPath("Read()", kArrayModule);
    throw;
  }
}

// --- ZdSortedArray -------------------------------------------------------------

ZdSortedArray::ZdSortedArray(int16_t element_size, KeyCompareFunction compare,
                             int32_t initial_count)
    : ZdArray(element_size, initial_count), compare_(compare) {}

ZdSortedArray::ZdSortedArray(const ZdSortedArray& other)
    : ZdArray(other), compare_(other.compare_) {}

ZdSortedArray& ZdSortedArray::operator=(const ZdSortedArray& other) {
  if (&other != this) {
    ZdArray::operator=(other);
    // The order of the elements depends on the comparison, so it has to travel with them.
    compare_ = other.compare_;
  }
  return *this;
}

ZdSortedArray::~ZdSortedArray() = default;

// Needs the elements to be in the order of compare_, which gets the key first and the element
// second. On a hit it walks to the first or last equal element; on a miss it returns where the key
// would be inserted. In 10, 20, 20, 30 the key 20 gives position 1 or 2, and 25 gives 3. The base
// is added at the end.
int32_t ZdSortedArray::FindPosition(const void* key, bool& found, bool first) const {
  found = false;
  int32_t low = 0;
  int32_t high = GetCount() - 1;
  int32_t middle = 0;
  while (!found && low <= high) {
    middle = low + (high - low) / 2;
    const int comparison = compare_(key, ElementAddress(GetBase() + middle));
    if (comparison < 0) {
      high = middle - 1;
    } else if (comparison == 0) {
      found = true;
    } else {
      low = middle + 1;
    }
  }
  int32_t position = low;
  if (found) {
    position = middle;
    if (first) {
      while (position > 0 && compare_(key, ElementAddress(GetBase() + position - 1)) == 0) {
        --position;
      }
    } else {
      while (position + 1 < GetCount() &&
             compare_(key, ElementAddress(GetBase() + position + 1)) == 0) {
        ++position;
      }
    }
  }
  return position + GetBase();
}

int32_t ZdSortedArray::FindElement(const void* key, bool first) const {
  bool found = false;
  const int32_t index = FindPosition(key, found, first);
  // A miss also yields a position, so the flag has to decide.
  return found ? index : -1;
}

int32_t ZdSortedArray::InsertElement(const void* element, bool before_equals) {
  try {
    bool found = false;
    // The element serves as its own key here, so compare_ must accept a whole element as its first
    // argument.
    int32_t index = FindPosition(element, found, before_equals);
    // The search returned the last equal element, and the new one goes behind it. On a miss the
    // position is already the insertion point.
    if (found && !before_equals) ++index;
    return ZdArray::InsertElement(element, index);
  } catch (ZdException& e) {
    e.AddCallPath("InsertElement()", "ZdSortedArray");
    throw;
  }
}

// --- ZdPointerArray ------------------------------------------------------------

ZdArrayPointerObject::~ZdArrayPointerObject() = default;

ZdPointerArray::ZdPointerArray(int32_t pointer_offset, int32_t initial_count)
    : ZdArray(static_cast<int16_t>(sizeof(void*)), initial_count),
      pointer_offset_(pointer_offset) {}

ZdPointerArray::~ZdPointerArray() {
  // DeleteAllElements() can throw when it resizes the block, and an exception leaving a destructor
  // would end the program.
  try {
    DeleteAllElements();
  } catch (...) {
  }
}

// Deletes the objects and then empties the array. An object may sit in one slot only, because
// clearing a slot does not clear a second copy of the pointer.
void ZdPointerArray::DeleteAllElements() {
  for (int32_t index = GetBase(); index < GetBase() + GetCount(); ++index) {
    void* pointer = nullptr;
    // The slot is raw bytes, so the pointer is copied out rather than read through a cast.
    std::memcpy(&pointer, ElementAddress(index), sizeof pointer);
    if (pointer == nullptr) continue;
    // Clear the slot first, so a later failure cannot delete the object twice.
    std::memset(ElementAddress(index), 0, sizeof pointer);
    // The stored pointer need not point at the ZdArrayPointerObject part itself; the offset, in
    // bytes, leads from one to the other. With a wrong offset the delete would act on an invalid
    // address.
    delete reinterpret_cast<ZdArrayPointerObject*>(static_cast<char*>(pointer) + pointer_offset_);
  }
  RemoveAllElements();
}
