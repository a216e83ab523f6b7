// Growable arrays of fixed-size elements.
//
// ZdResizableChunk  a raw byte block (C realloc family) that grows and shrinks
//                   in place; it owns its bytes.
// ZdArray           elements of one size in a chunk, indexed from a settable
//                   base (0 unless set), copied in and out by value; it can
//                   write itself to and read itself from a stream.
// ZdSortedArray     a ZdArray kept ordered by a compare function, searched
//                   by binary search.
// ZdPointerArray    a ZdArray of object pointers (the platform pointer size);
//                   it deletes the pointed objects, which derive from
//                   ZdArrayPointerObject, when emptied or destroyed.
//
// Stream form of a ZdArray, every field little-endian:
//   header type      4 bytes  0
//   header version   2 bytes  400
//   element size     2 bytes
//   block size       4 bytes  allocation block size
//   byte count       4 bytes  element size x element count
//   element count    4 bytes
//   base index       4 bytes
//   elements         byte count bytes
//
// Indexes are 32-bit and so is their end: base + count never exceeds
// INT32_MAX (SetBase, InsertElement and Read refuse what would pass it), so
// a loop up to base + count cannot overflow.
//
// Errors: argument errors are ZdException objects of the module "ZdArray";
// index errors ZdArrayBoundException ("Array index %ld out of bounds");
// memory errors ZdMemoryException. A failed operation leaves count and
// elements as they were (a block may already have grown). No locks: one thread
// at a time.
#ifndef ZD_ZDARRAY_H_
#define ZD_ZDARRAY_H_

#include <cstdint>

class ZdInputStreamInterface;
class ZdOutputStreamInterface;

class ZdResizableChunk {
 public:
  // A block of `size` bytes, all 0. Throws ZdMemoryException.
  explicit ZdResizableChunk(int32_t size = 0);
  ZdResizableChunk(const ZdResizableChunk& other);
  // Nothing for itself; otherwise the other's size and bytes.
  ZdResizableChunk& operator=(const ZdResizableChunk& other);
  virtual ~ZdResizableChunk();

  // Copies `count` bytes from `source` at `source_offset` to this block at
  // `destination_offset`, overlap-safe. `count` is cut to the bytes `source`
  // has from its offset; this block grows to destination_offset + count when
  // needed (new bytes 0).
  void CopyFrom(const ZdResizableChunk& source, int32_t count, int32_t source_offset,
                int32_t destination_offset);

  // Makes the block `new_size` bytes, keeping the content up to the smaller
  // size. With `clear_all` every byte becomes `fill`; otherwise only the bytes
  // added by growth do. Throws ZdMemoryException "Could not reallocate chunk -
  // tried to allocate %d bytes." (entry "ResizeChunk()" of
  // "ZdResizableChunk"), the block unchanged.
  void ResizeChunk(int32_t new_size, bool clear_all = false, unsigned char fill = 0);

  unsigned char* GetBuffer() { return buffer_; }
  const unsigned char* GetBuffer() const { return buffer_; }
  int32_t GetSize() const { return size_; }

 private:
  unsigned char* buffer_ = nullptr;  // owned (malloc family); null when size_ is 0
  int32_t size_ = 0;                 // bytes in buffer_
};

class ZdArray {
 public:
  // Sorting order of two elements: negative, 0 or positive (qsort style).
  using CompareFunction = int (*)(const void* a, const void* b);
  // Converts `count` elements of `block` to or from their stored form.
  using FixupFunction = void (*)(void* block, int32_t count);

  // `initial_count` zero elements of `element_size` bytes, base 0.
  // Throws ZdException on a size below 1 or a negative count.
  explicit ZdArray(int16_t element_size = 1, int32_t initial_count = 0);
  // Like Copy(): base index and block size return to their defaults.
  ZdArray(const ZdArray& other);
  ZdArray& operator=(const ZdArray& other);
  virtual ~ZdArray();

  // Takes `other`'s element size, count and bytes; base index 0 and the
  // default allocation block size.
  void Copy(const ZdArray& other);

  // Empties the array and gives it `count` zero elements of `element_size`
  // bytes, base 0, default allocation block size.
  void Setup(int16_t element_size, int32_t count);
  // Only while the array holds no elements ("Invalid call to
  // SetElementSize(), array already exists." otherwise).
  void SetElementSize(int16_t element_size);
  // Bytes added beyond the need when the block grows; must be above 0.
  void SetAllocationBlockSize(int32_t bytes);

  int32_t GetCount() const { return count_; }
  int32_t GetBase() const { return base_; }
  // Makes `base` the index of the first element. The end of the indexes,
  // base + count, must stay within 32 bits: a base above INT32_MAX - count
  // raises ZdArrayBoundException "Array index %ld out of bounds" (with
  // `base`) and leaves the base as it was.
  void SetBase(int32_t base);
  int16_t GetElementSize() const { return element_size_; }
  int32_t GetAllocationBlockSize() const { return allocation_block_size_; }

  // Copies the element at `index` (base .. base + count - 1) into
  // `destination` (element size bytes) and returns `destination`.
  void* GetElement(void* destination, int32_t index) const;
  // Overwrites the element at `index` with `source` (null: zeros).
  void PutElement(const void* source, int32_t index);
  // Inserts a copy of `source` (null: zeros) so that it gets `index`; an index
  // below the base appends. Returns the index used. An index above
  // base + count is an error; so is an insertion into an array whose end,
  // base + count, is already INT32_MAX (ZdArrayBoundException "Array index
  // %ld out of bounds" with the index the last element would get).
  int32_t InsertElement(const void* source, int32_t index);
  // Removes the element at `index`; the following ones move down.
  void RemoveElement(int32_t index);
  // Count 0, the block back to the default block size, zeroed.
  void RemoveAllElements();
  // Sorts the elements with the C library's qsort.
  void Sort(CompareFunction compare);

  // Reads the stream form, replacing this array's content. `fixup` (may be
  // null) then converts the elements from their stored form; like Write, it
  // is called also for an empty array (with a count of 0). A header of
  // another version, or sizes that do not agree, give "Invalid array header
  // information"; a short stream the stream's required-read error. On failure
  // the array keeps its former content.
  void Read(ZdInputStreamInterface& stream, FixupFunction fixup = nullptr);
  // Writes the stream form. `fixup` (may be null) is called on the block
  // before the element bytes are written and again after, to convert the
  // elements to their stored form and back.
  void Write(ZdOutputStreamInterface& stream, FixupFunction fixup = nullptr);

  // Direct access to the element bytes (count x element size bytes).
  const void* GetBuffer() const { return block_.GetBuffer(); }

 protected:
  // Address of the element at `index`. REQUIRES: base <= index < base + count.
  unsigned char* ElementAddress(int32_t index);
  const unsigned char* ElementAddress(int32_t index) const;
  // Raises ZdArrayBoundException unless base <= index < base + count.
  void CheckIndex(int32_t index) const;

 private:
  int32_t DefaultBlockSize() const;

  int16_t element_size_ = 1;       // >= 1
  int32_t allocation_block_size_;  // > 0
  int32_t count_ = 0;              // elements in block_
  int32_t base_ = 0;               // index of the first element
  ZdResizableChunk block_;         // >= count_ x element_size_ bytes
};

class ZdSortedArray : public ZdArray {
 public:
  // Order of a search key and an element: negative, 0 or positive.
  using KeyCompareFunction = int (*)(const void* key, const void* element);

  ZdSortedArray(int16_t element_size, KeyCompareFunction compare, int32_t initial_count = 0);
  ZdSortedArray(const ZdSortedArray& other);
  ZdSortedArray& operator=(const ZdSortedArray& other);
  ~ZdSortedArray() override;

  void SetCompare(KeyCompareFunction compare) { compare_ = compare; }

  // Binary search for `key`. When found, `found` is set and the result is the
  // index of the first equal element (`first`) or of the last one; otherwise
  // the index where `key` would be inserted.
  int32_t FindPosition(const void* key, bool& found, bool first) const;
  // Index of the first (or last) element equal to `key`, or -1.
  int32_t FindElement(const void* key, bool first = true) const;
  // Inserts a copy of `element` in order: before the equal elements with
  // `before_equals`, after them otherwise. Returns the index used.
  int32_t InsertElement(const void* element, bool before_equals);
  // Insertion at a chosen index would break the order.
  int32_t InsertElement(const void* element, int32_t index) = delete;

 private:
  KeyCompareFunction compare_;  // orders the elements
};

// Base of objects held by a ZdPointerArray: the array deletes them through
// this virtual destructor.
class ZdArrayPointerObject {
 public:
  ZdArrayPointerObject() = default;
  virtual ~ZdArrayPointerObject();
};

class ZdPointerArray : public ZdArray {
 public:
  // Elements are pointers (the platform pointer size). `pointer_offset` is
  // added to each stored pointer to reach its object's ZdArrayPointerObject
  // part (0 when the stored pointers are ZdArrayPointerObject pointers).
  explicit ZdPointerArray(int32_t pointer_offset = 0, int32_t initial_count = 0);
  // Copies would delete the same objects twice.
  ZdPointerArray(const ZdPointerArray&) = delete;
  ZdPointerArray& operator=(const ZdPointerArray&) = delete;
  // DeleteAllElements (errors ignored).
  ~ZdPointerArray() override;

  // Deletes every non-null pointed object once, then RemoveAllElements.
  void DeleteAllElements();

  int32_t GetPointerOffset() const { return pointer_offset_; }

 private:
  int32_t pointer_offset_;  // bytes from a stored pointer to its object's base part
};

#endif  // ZD_ZDARRAY_H_
