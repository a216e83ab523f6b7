/*
 * Exercises the array classes ZdArray, ZdSortedArray and ZdPointerArray and the ZdResizableChunk
 * buffer through their public calls. Most tests build an array, drive it and read it back by
 * index, and they check failures by exception type, message and unchanged contents. Stream tests
 * write into a MemoryStream and then read from it, so the bytes come back in the order written.
 * The fix-up counters and Counted::deleted are globals shared between tests, so the tests that use
 * them reset them first.
 */
#include "zd/ZdArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zd/ZdException.h"
#include "zd/ZdStreamInterface.h"
#include "zd/ZdString.h"
#include "tests/testutil.h"

namespace {

// An in-memory stream: writes append to `bytes`, reads consume from `read_at`.
class MemoryStream final : public ZdStreamInterface {
 public:
  void GetName(ZdString& name) const override { name = "memory"; }
  // A request past the end still copies what is left and moves read_at before the required check
  // throws. With 24 bytes wanted and 10 left, 10 are copied, the cursor stands at the end, and
  // only then is the error raised. With required false the caller gets the shorter count instead.
  int32_t Read(void* buffer, int32_t count, bool required) override {
    const int32_t available = static_cast<int32_t>(bytes.size() - read_at);
    const int32_t n = std::min(count, available);
    std::memcpy(buffer, bytes.data() + read_at, static_cast<size_t>(n));
    read_at += static_cast<size_t>(n);
    if (required && n < count) RaiseZdException("short read", "MemoryStream");
    return n;
  }
  void Write(const void* data, int32_t count) override {
    bytes.append(static_cast<const char*>(data), static_cast<size_t>(count));
  }

  std::string bytes;
  size_t read_at = 0;
};

// Fits only arrays with four-byte elements, because GetElement copies a whole element into value.
// The index counts from the array's base, and a bounds error passes through to the caller.
int32_t Get(const ZdArray& array, int32_t index) {
  int32_t value = -1;
  array.GetElement(&value, index);
  return value;
}

// The end value base + count is computed as an int32_t too, so it has to fit as well as the last
// index. The tests near the top of the range put it at INT32_MAX at most.
std::vector<int32_t> Elements(const ZdArray& array) {
  std::vector<int32_t> values;
  for (int32_t i = array.GetBase(); i < array.GetBase() + array.GetCount(); ++i) {
    values.push_back(Get(array, i));
  }
  return values;
}

// The position is worked out again for each value because the count grows with every insertion.
void Append(ZdArray& array, std::initializer_list<int32_t> values) {
  for (int32_t v : values) array.InsertElement(&v, array.GetBase() + array.GetCount());
}

TEST(ZdArrayTest, NewArrayHoldsZeroElementsFromIndexZero) {
  ZdArray array(4, 4);
  EXPECT_EQ(array.GetCount(), 4);
  EXPECT_EQ(Elements(array), (std::vector<int32_t>{0, 0, 0, 0}));
  // The block size is in bytes and comes out as a multiple of the element size. 128 is already 32
  // x 4, while for 26 bytes 4 x 26 = 104 falls short and 5 x 26 = 130 is used.
  EXPECT_EQ(array.GetAllocationBlockSize(), 128);
  EXPECT_EQ(ZdArray(26, 0).GetAllocationBlockSize(), 130);
}

TEST(ZdArrayTest, InsertPositions) {
  // used is the index that InsertElement returns. With four elements, 4 appends, -1 lies below the
  // base and also means the end, and 5 would leave a gap, so it is refused.
  struct Row {
    int32_t index;
    int32_t used;  // -2: refused
  } rows[] = {{4, 4}, {-1, 4}, {0, 0}, {2, 2}, {5, -2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    ZdArray array(4, 4);
    const int32_t value = 7;
    if (row.used == -2) {
      try {
        array.InsertElement(&value, row.index);
        ADD_FAILURE() << "no error";
      } catch (const ZdException& e) {
        EXPECT_STREQ(e.GetErrorMessage(),
                     "Invalid position parameter, position greater than number of elements + 1");
        EXPECT_STREQ(e.GetModuleName(), "ZdArray");
      }
      EXPECT_EQ(array.GetCount(), 4);
      continue;
    }
    EXPECT_EQ(array.InsertElement(&value, row.index), row.used);
    EXPECT_EQ(array.GetCount(), 5);
    EXPECT_EQ(Get(array, row.used), 7);
  }
}

TEST(ZdArrayTest, InsertKeepsOrderAcrossGrowthAndNullInsertsZeros) {
  ZdArray array(4, 0);
  // One element per block, so the storage has to grow again and again during the loop.
  array.SetAllocationBlockSize(4);
  // Inserting at the front leaves the values descending: index i holds 99 - i.
  for (int32_t v = 0; v < 100; ++v) array.InsertElement(&v, 0);
  ASSERT_EQ(array.GetCount(), 100);
  EXPECT_EQ(Get(array, 0), 99);
  EXPECT_EQ(Get(array, 99), 0);
  // A null source inserts a zeroed element. Index 50 held 99 - 50 = 49, which must now stand at
  // 51.
  array.InsertElement(nullptr, 50);
  EXPECT_EQ(Get(array, 50), 0);
  EXPECT_EQ(Get(array, 51), 49);
}

TEST(ZdArrayTest, InsertingACopyOfAnOwnElementWhileTheBlockGrows) {
  ZdArray array(4, 0);
  Append(array, {1, 2, 3});
  array.SetAllocationBlockSize(1);
  while (array.GetCount() < 200) {
    // The source lies in the block that this insertion moves and shifts.
    const void* own = static_cast<const unsigned char*>(array.GetBuffer()) + 4;
    // own is taken from GetBuffer afresh on each pass, since the insertion before may have moved
    // the buffer.
    array.InsertElement(own, 0);
  }
  // Each pass copies the element behind the front, so the inserted values alternate: {2, 1, 2, 3},
  // then {1, 2, 1, 2, 3}. An even count therefore has 2 in front, while the original 3 is pushed
  // back to the last index.
  EXPECT_EQ(Get(array, 0), 2);
  EXPECT_EQ(Get(array, 199), 3);
}

TEST(ZdArrayTest, BaseIndexShiftsEveryIndex) {
  ZdArray array(4, 0);
  Append(array, {5, 6});
  // Setting the base moves no element; it renumbers the valid range from 0..1 to 10..11.
  array.SetBase(10);
  EXPECT_EQ(Get(array, 10), 5);
  EXPECT_EQ(Get(array, 11), 6);
  // 0 and 9 lie below the base, and 12 is one past the last index.
  for (int32_t index : {0, 9, 12}) {
    SCOPED_TRACE(index);
    int32_t value;
    try {
      array.GetElement(&value, index);
      ADD_FAILURE() << "no error";
    } catch (const ZdArrayBoundException& e) {
      EXPECT_EQ(std::string(e.GetErrorMessage()),
                "Array index " + std::to_string(index) + " out of bounds");
      EXPECT_STREQ(e.GetCallPath(), "GetElement() of ZdArray");
    }
  }
  // A null source is accepted and zeroes the element, so the error here comes from index 0 alone.
  EXPECT_THROW(array.PutElement(nullptr, 0), ZdArrayBoundException);
  EXPECT_THROW(array.RemoveElement(12), ZdArrayBoundException);
  // Below the base means the end.
  const int32_t seven = 7;
  // The result is the index really used, 10 + 2 = 12, although reading at the same index 0 was
  // refused above.
  EXPECT_EQ(array.InsertElement(&seven, 0), 12);
}

TEST(ZdArrayTest, PutRemoveSortAndRemoveAll) {
  ZdArray array(4, 0);
  Append(array, {4, 1, 3, 2});
  // Zeroes the first element, giving {0, 1, 3, 2}; removing index 1 then closes the gap.
  array.PutElement(nullptr, 0);
  array.RemoveElement(1);
  EXPECT_EQ(Elements(array), (std::vector<int32_t>{0, 3, 2}));
  // Ordering by subtraction holds only while the difference fits an int32_t, as it does for these
  // small values.
  array.Sort([](const void* a, const void* b) {
    return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
  });
  EXPECT_EQ(Elements(array), (std::vector<int32_t>{0, 2, 3}));
  array.RemoveAllElements();
  EXPECT_EQ(array.GetCount(), 0);
  const unsigned char* block = static_cast<const unsigned char*>(array.GetBuffer());
  // The count is 0, so this looks at the raw block behind it: 128 bytes, the default block size
  // for this element size, must still be there and be zeroed.
  EXPECT_TRUE(std::all_of(block, block + 128, [](unsigned char b) { return b == 0; }));
  Append(array, {9});
  EXPECT_EQ(Elements(array), (std::vector<int32_t>{9}));
}

TEST(ZdArrayTest, ArgumentErrors) {
  ZdArray array(4, 2);
  // The first four calls run one after another on the same array, so the checks after the loop
  // cover what all of them might have changed. The last one builds an array of its own, whose
  // constructor throws.
  struct Row {
    const char* message;
    std::function<void()> call;
  } rows[] = {
      {"Array element size must be 1 or greater", [&] { array.Setup(0, 1); }},
      {"Number of initial elements must be 0 or greater", [&] { array.Setup(4, -1); }},
      {"Invalid call to SetElementSize(), array already exists.", [&] { array.SetElementSize(8); }},
      {"Invalid block size argument of 0", [&] { array.SetAllocationBlockSize(0); }},
      {"Array element size must be 1 or greater", [] { ZdArray bad(0, 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      row.call();
      ADD_FAILURE() << "no error";
    } catch (const ZdException& e) {
      EXPECT_STREQ(e.GetErrorMessage(), row.message);
      EXPECT_STREQ(e.GetModuleName(), "ZdArray");
    }
  }
  EXPECT_EQ(array.GetCount(), 2) << "a failed call changes nothing";
  EXPECT_EQ(array.GetElementSize(), 4);
}

TEST(ZdArrayTest, CopyTakesElementsButNotBaseOrBlockSize) {
  ZdArray array(4, 0);
  Append(array, {1, 2, 3});
  array.SetBase(5);
  array.SetAllocationBlockSize(1000);
  ZdArray copy(array);
  EXPECT_EQ(Elements(copy), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(copy.GetBase(), 0);
  EXPECT_EQ(copy.GetAllocationBlockSize(), 128);
  // Changing the copy must leave the source alone, which shows that the two do not share a block.
  // The source is read at 5 because its own base is still 5.
  copy.PutElement(nullptr, 0);
  EXPECT_EQ(Get(array, 5), 1);
}

// --- stream form -------------------------------------------------------------

TEST(ZdArrayTest, StreamFormIsExactAndRoundTrips) {
  ZdArray array(6, 0);
  for (char c : {'a', 'b', 'c'}) {
    const char element[6] = {c, c, c, c, c, c};
    array.InsertElement(element, array.GetCount());
  }
  array.SetBase(7);
  array.SetAllocationBlockSize(64);
  MemoryStream stream;
  array.Write(stream);
  // The length 24 is passed because the literal starts with null bytes, and a plain C string would
  // end at the first one. The settings above appear in it with the low byte first: element size 6,
  // block size 64 (0x40), byte count 6 x 3 = 18 (0x12), count 3 and base 7.
  const std::string header("\0\0\0\0\x90\x01\x06\0\x40\0\0\0\x12\0\0\0\x03\0\0\0\x07\0\0\0", 24);
  ASSERT_EQ(stream.bytes.size(), 24u + 18u);
  EXPECT_EQ(stream.bytes.substr(0, 24), header);
  EXPECT_EQ(stream.bytes.substr(24), "aaaaaabbbbbbcccccc");

  // Starts with another element size, so the read has to take the size, base and block size from
  // the stream along with the elements.
  ZdArray back(1, 0);
  back.Read(stream);
  EXPECT_EQ(back.GetElementSize(), 6);
  EXPECT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.GetBase(), 7);
  EXPECT_EQ(back.GetAllocationBlockSize(), 64);
  EXPECT_EQ(std::memcmp(back.GetBuffer(), "aaaaaabbbbbbcccccc", 18), 0);
}

TEST(ZdArrayTest, FixupConvertsOnlyTheStoredForm) {
  ZdArray array(4, 0);
  Append(array, {1, 2});
  // Negation undoes itself, so the same function serves for both writing and reading, and applying
  // it twice leaves the values as they were.
  auto negate = [](void* block, int32_t count) {
    int32_t* values = static_cast<int32_t*>(block);
    for (int32_t i = 0; i < count; ++i) values[i] = -values[i];
  };
  MemoryStream stream;
  array.Write(stream, negate);
  EXPECT_EQ(Elements(array), (std::vector<int32_t>{1, 2}));
  int32_t stored;
  // The first element follows the 24 header bytes. It is copied out because bytes inside a string
  // need not be aligned for an int32_t.
  std::memcpy(&stored, stream.bytes.data() + 24, 4);
  EXPECT_EQ(stored, -1);
  ZdArray back(1, 0);
  back.Read(stream, negate);
  EXPECT_EQ(Elements(back), (std::vector<int32_t>{1, 2}));
}

// A caller's fix-up may keep state of its own (a count of converted arrays,
// say): it is called for an empty array too, on both sides.
int fixup_calls = 0;
// The fix-up receives only a block and a count, so the recording one leaves what it saw in these
// two globals.
int32_t fixup_last_count = -1;

TEST(ZdArrayTest, FixupIsCalledForAnEmptyArrayToo) {
  auto record = [](void*, int32_t count) {
    ++fixup_calls;
    fixup_last_count = count;
  };
  fixup_calls = 0;
  ZdArray empty(4, 0);
  MemoryStream stream;
  empty.Write(stream, record);
  // One Write makes two calls and one Read makes a single call, so the total goes from 2 to 3. A
  // fix-up that counts its calls has to allow for that pair.
  EXPECT_EQ(fixup_calls, 2);
  ZdArray back(4, 0);
  // back holds an element beforehand, so the final count of 0 shows that reading an empty array
  // replaces the old contents.
  Append(back, {5});
  // Write has already left a 0 here. Without this reset the check below would pass even if Read
  // made no call.
  fixup_last_count = -1;
  back.Read(stream, record);
  EXPECT_EQ(fixup_calls, 3);
  EXPECT_EQ(fixup_last_count, 0);
  EXPECT_EQ(back.GetCount(), 0);
}

TEST(ZdArrayTest, BadStreamsAreRefusedAndChangeNothing) {
  ZdArray good(4, 0);
  Append(good, {1, 2, 3});
  MemoryStream written;
  good.Write(written);
  const std::string form = written.bytes;

  struct Row {
    const char* what;
    std::string bytes;
    const char* message;  // null: any error
  };
  // The altered copies differ from one valid form in a single field, so a refusal can be traced to
  // that field.
  std::string wrong_version = form;
  wrong_version[4] = static_cast<char>(0x8F);  // 399
  std::string wrong_type = form;
  wrong_type[0] = 1;
  std::string wrong_byte_count = form;
  // Three elements of four bytes make 12; the stored byte count now claims 64.
  wrong_byte_count[12] = 0x40;
  std::string zero_element_size = form;
  zero_element_size[6] = 0;
  std::string negative_count = form;
  // Offset 19 is the high byte of the count, so 0xFF there sets the sign bit.
  negative_count[19] = static_cast<char>(0xFF);
  std::string base_past_32_bits = form;  // base 0x7FFFFFFF: the last index would not fit
  base_past_32_bits.replace(20, 4, "\xFF\xFF\xFF\x7F", 4);
  const Row rows[] = {
      {"version 399", wrong_version, "Invalid array header information"},
      {"header type 1", wrong_type, "Invalid header found"},
      {"byte count not size x count", wrong_byte_count, "Invalid array header information"},
      {"element size 0", zero_element_size, "Invalid array header information"},
      {"negative count", negative_count, "Invalid array header information"},
      {"base + count past 32 bits", base_past_32_bits, "Invalid array header information"},
      {"truncated elements", form.substr(0, form.size() - 1), nullptr},
      {"truncated header", form.substr(0, 10), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The target's contents differ from the form in values and in count, so a read applied only in
    // part would show. This matters most for the truncated elements, where the header itself is
    // valid.
    ZdArray target(4, 0);
    Append(target, {9, 8});
    MemoryStream stream;
    stream.bytes = row.bytes;
    try {
      target.Read(stream);
      ADD_FAILURE() << "no error";
    } catch (const ZdException& e) {
      if (row.message != nullptr) {
        EXPECT_STREQ(e.GetErrorMessage(), row.message);
      }
      // Searched for as a part of the path, since entries from other functions may be joined to
      // it.
      EXPECT_NE(std::strstr(e.GetCallPath(), "Read() of ZdArray"), nullptr) << e.GetCallPath();
    }
    EXPECT_EQ(Elements(target), (std::vector<int32_t>{9, 8}));
  }
}

TEST(ZdArrayTest, LastIndexAtTheTopOfThe32BitRangeReadsBack) {
  ZdSortedArray array(4, [](const void* key, const void* element) {
    return *static_cast<const int32_t*>(key) - *static_cast<const int32_t*>(element);
  });
  for (int32_t v : {1, 2, 3}) array.InsertElement(&v, false);
  // The elements take INT32_MAX - 3 to INT32_MAX - 1, and the end lands on INT32_MAX, the highest
  // value it may have.
  array.SetBase(INT32_MAX - 3);
  MemoryStream stream;
  array.Write(stream);
  // Emptied first, so the values found afterwards can only come from the stream.
  array.RemoveAllElements();
  array.Read(stream);
  EXPECT_EQ(Elements(array), (std::vector<int32_t>{1, 2, 3}));
  const int32_t three = 3;
  // 3 stands two places after the base: INT32_MAX - 3 + 2.
  EXPECT_EQ(array.FindElement(&three), INT32_MAX - 1);
}

// --- sorted arrays ---------------------------------------------------------------

// Elements are (key, tag) pairs; only the key is compared.
struct Pair {
  int32_t key;
  // Tells elements with equal keys apart, which the comparison cannot do.
  int32_t tag;
};

// The result is negative, zero or positive as key sorts before, with or after element. Both
// arguments are read as a Pair, so a search needs a whole Pair even though its tag is ignored.
// Keys must be close enough for their difference to fit an int.
int CompareKeys(const void* key, const void* element) {
  return static_cast<const Pair*>(key)->key - static_cast<const Pair*>(element)->key;
}

// Inserts a key behind its equals, so duplicates keep the order of the list: {1, 3, 3, 5} gives
// the two threes the tags 1 and 2.
ZdSortedArray SortedOf(std::initializer_list<int32_t> keys) {
  ZdSortedArray array(sizeof(Pair), CompareKeys, 0);
  int32_t tag = 0;
  for (int32_t k : keys) {
    const Pair p{k, tag++};
    array.InsertElement(&p, false);
  }
  return array;
}

TEST(ZdSortedArrayTest, FindAndInsertAroundEqualElements) {
  ZdSortedArray array = SortedOf({1, 3, 3, 5});
  const Pair three{3, 0}, four{4, 0};
  // With equal elements, true asks for the first of the run and false for the last.
  EXPECT_EQ(array.FindElement(&three, true), 1);
  EXPECT_EQ(array.FindElement(&three, false), 2);
  EXPECT_EQ(array.FindElement(&four, true), -1);
  // Starts as true so that the call has to clear it. For the absent 4, FindElement answers -1, but
  // FindPosition gives the index where it would go, 3, just before the 5.
  bool found = true;
  EXPECT_EQ(array.FindPosition(&four, found, true), 3);
  EXPECT_FALSE(found);

  for (bool before : {true, false}) {
    ZdSortedArray copy = SortedOf({1, 3, 3, 5});
    const Pair marked{3, 99};
    const int32_t at = copy.InsertElement(&marked, before);
    // In front of the equals means index 1, behind them index 3, one past the second three.
    EXPECT_EQ(at, before ? 1 : 3);
    Pair got;
    copy.GetElement(&got, at);
    EXPECT_EQ(got.tag, 99);
  }
}

TEST(ZdSortedArrayTest, IndexesCountFromTheBase) {
  ZdSortedArray array = SortedOf({2, 4, 6});
  array.SetBase(100);
  const Pair four{4, 0}, five{5, 0};
  EXPECT_EQ(array.FindElement(&four), 101);
  bool found;
  // 5 belongs between 4 at 101 and 6 at 102, so its position is the index that 6 holds now.
  // Inserting it there pushes 6 to 103.
  EXPECT_EQ(array.FindPosition(&five, found, true), 102);
  EXPECT_EQ(array.InsertElement(&five, true), 102);
  Pair got;
  array.GetElement(&got, 102);
  EXPECT_EQ(got.key, 5);
}

TEST(ZdSortedArrayTest, InsertionsStayOrdered) {
  ZdSortedArray array(sizeof(Pair), CompareKeys, 0);
  for (int32_t i = 0; i < 500; ++i) {
    // The remainder scatters 500 insertions over the keys 0 to 100, so there are many duplicates.
    // Alternating the flag puts them on both sides of their equals.
    const Pair p{(i * 7919) % 101, i};
    array.InsertElement(&p, i % 2 == 0);
  }
  // Lower than any key, as the remainders start at 0, so the first comparison passes.
  Pair previous{-1, 0};
  for (int32_t i = 0; i < array.GetCount(); ++i) {
    Pair p;
    array.GetElement(&p, i);
    ASSERT_LE(previous.key, p.key) << i;
    previous = p;
  }
}

// --- pointer arrays ------------------------------------------------------------

struct Counted : ZdArrayPointerObject {
  // Reached when the array deletes through a ZdArrayPointerObject pointer, because that base's
  // destructor is virtual.
  ~Counted() override { ++deleted; }
  // Offset adds to it as well.
  static int deleted;
};
int Counted::deleted = 0;

// The ZdArrayPointerObject part is not at the start of this object.
struct Payload {
  virtual ~Payload() = default;
  char bytes[24] = {};
};
struct Offset : Payload, ZdArrayPointerObject {
  ~Offset() override { ++Counted::deleted; }
};

TEST(ZdPointerArrayTest, DeletesEveryNonNullObjectOnce) {
  Counted::deleted = 0;
  {
    ZdPointerArray array(0, 0);
    EXPECT_EQ(array.GetElementSize(), static_cast<int16_t>(sizeof(void*)));
    for (int i = 0; i < 3; ++i) {
      // The cast comes before the conversion to void*, so the stored address is that of the
      // ZdArrayPointerObject part, as an offset of 0 requires.
      void* p = static_cast<ZdArrayPointerObject*>(new Counted);
      // The element is the pointer itself, so its address is passed and not the object's.
      array.InsertElement(&p, array.GetCount());
    }
    // A null pointer among the elements must be skipped: four are held, but only three deletions
    // are expected.
    void* none = nullptr;
    array.InsertElement(&none, 1);
    array.DeleteAllElements();
    EXPECT_EQ(Counted::deleted, 3);
    EXPECT_EQ(array.GetCount(), 0);
    // Left in the array on purpose: its destructor must delete what it still holds, which takes
    // the count from 3 to 4.
    void* p = static_cast<ZdArrayPointerObject*>(new Counted);
    array.InsertElement(&p, 0);
  }
  EXPECT_EQ(Counted::deleted, 4);
}

TEST(ZdPointerArrayTest, PointerOffsetReachesTheBasePart) {
  Counted::deleted = 0;
  // Serves only to measure the offset. Its own destructor adds to Counted::deleted too, but not
  // until the test body ends, after the count has been checked.
  Offset probe;
  const int32_t offset =
      static_cast<int32_t>(reinterpret_cast<char*>(static_cast<ZdArrayPointerObject*>(&probe)) -
                           reinterpret_cast<char*>(&probe));
  // With an offset of 0 this would only repeat the plain case.
  ASSERT_NE(offset, 0);
  {
    // The array has to add offset to a stored address before deleting; otherwise it would treat
    // the Payload part as a ZdArrayPointerObject.
    ZdPointerArray array(offset, 0);
    void* p = new Offset;  // stored as the whole object's address
    array.InsertElement(&p, 0);
  }
  EXPECT_EQ(Counted::deleted, 1);
}

// Indexes run from base to base + count - 1 and the end (base + count) must
// fit 32 bits as well: every loop over the elements counts up to it.
TEST(ZdPointerArrayTest, BaseNearTheTopOf32BitsIsBoundedWhereverItIsSet) {
  // Two elements are held, so the end is base + 2, and INT32_MAX - 1 would need an end of
  // 2147483648.
  struct Row {
    const char* what;
    int32_t base;
    bool allowed;
  } rows[] = {
      {"end exactly at INT32_MAX", INT32_MAX - 2, true},
      {"end one past INT32_MAX", INT32_MAX - 1, false},
      {"base INT32_MAX", INT32_MAX, false},
      {"base 0", 0, true},
      {"base -1", -1, true},
      {"base INT32_MIN", INT32_MIN, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Counted::deleted = 0;
    ZdPointerArray array(0, 0);
    for (int i = 0; i < 2; ++i) {
      void* p = static_cast<ZdArrayPointerObject*>(new Counted);
      array.InsertElement(&p, array.GetCount());
    }
    if (row.allowed) {
      array.SetBase(row.base);
      EXPECT_EQ(array.GetBase(), row.base);
      void* last = nullptr;
      array.GetElement(&last, row.base + 1);
      EXPECT_NE(last, nullptr);
    } else {
      try {
        array.SetBase(row.base);
        ADD_FAILURE() << "no error";
      } catch (const ZdArrayBoundException& e) {
        EXPECT_EQ(std::string(e.GetErrorMessage()),
                  "Array index " + std::to_string(row.base) + " out of bounds");
      }
      EXPECT_EQ(array.GetBase(), 0) << "a refused base changes nothing";
    }
    // Deletion also runs over the elements, so it must reach both of them from a negative base,
    // from the highest base, and after a refused one.
    array.DeleteAllElements();
    EXPECT_EQ(Counted::deleted, 2);
    EXPECT_EQ(array.GetCount(), 0);
  }
}

TEST(ZdPointerArrayTest, NoElementIsAddedPastTheTopOf32Bits) {
  Counted::deleted = 0;
  ZdPointerArray array(0, 0);
  for (int i = 0; i < 2; ++i) {
    void* p = static_cast<ZdArrayPointerObject*>(new Counted);
    array.InsertElement(&p, array.GetCount());
  }
  array.SetBase(INT32_MAX - 2);
  // At the end, and below the base (which also means the end).
  for (int32_t index : {INT32_MAX, 0}) {
    SCOPED_TRACE(index);
    void* extra = nullptr;
    try {
      array.InsertElement(&extra, index);
      ADD_FAILURE() << "no error";
    } catch (const ZdArrayBoundException& e) {
      // Both rows report INT32_MAX, because index 0 is turned into the end before the check.
      EXPECT_STREQ(e.GetErrorMessage(), "Array index 2147483647 out of bounds");
    }
    EXPECT_EQ(array.GetCount(), 2);
  }
  // Inside the array the end would move past the top as well.
  void* extra = nullptr;
  EXPECT_THROW(array.InsertElement(&extra, INT32_MAX - 2), ZdArrayBoundException);
  EXPECT_EQ(array.GetCount(), 2);
  array.DeleteAllElements();
  EXPECT_EQ(Counted::deleted, 2);
}

TEST(ZdArrayTest, AnArrayReadWithItsEndAtTheTopTakesNoMoreElements) {
  ZdArray array(4, 0);
  Append(array, {1, 2});
  array.SetBase(INT32_MAX - 2);
  MemoryStream stream;
  array.Write(stream);
  ZdArray back(4, 0);
  back.Read(stream);
  ASSERT_EQ(back.GetBase(), INT32_MAX - 2);
  const int32_t three = 3;
  // This base came in through Read and not through SetBase, and the limit has to hold all the
  // same.
  EXPECT_THROW(back.InsertElement(&three, INT32_MAX), ZdArrayBoundException);
  EXPECT_EQ(Elements(back), (std::vector<int32_t>{1, 2}));
  // Once emptied, its base still holds: one element fits below the top.
  back.RemoveAllElements();
  // With no elements the base is also the end, and one insertion moves the end only to INT32_MAX -
  // 1.
  EXPECT_EQ(back.InsertElement(&three, INT32_MAX - 2), INT32_MAX - 2);
  EXPECT_EQ(Elements(back), (std::vector<int32_t>{3}));
}

// --- chunks --------------------------------------------------------------------

TEST(ZdResizableChunkTest, ResizeFillsAndCopyFromGrowsAndOverlaps) {
  ZdResizableChunk chunk(4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.GetBuffer()), 4), std::string(4, '\0'));
  // false keeps the four old bytes and fills only the two new ones.
  chunk.ResizeChunk(6, false, 'x');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.GetBuffer()), 6),
            std::string("\0\0\0\0xx", 6));
  // true refills the whole chunk, even though it shrinks.
  chunk.ResizeChunk(3, true, 'y');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.GetBuffer()), 3), "yyy");

  ZdResizableChunk text(0);
  text.ResizeChunk(5);
  std::memcpy(text.GetBuffer(), "abcde", 5);
  // Overlapping move inside one chunk, growing it.
  text.CopyFrom(text, 5, 0, 2);
  // Five bytes placed at offset 2 need 2 + 5 = 7. A plain copy from front to back would overwrite
  // c with a before c had been read, giving "abababa".
  EXPECT_EQ(text.GetSize(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.GetBuffer()), 7), "ababcde");
  // The count is cut to what the source has.
  ZdResizableChunk target(2);
  // From offset 5 only 7 - 5 = 2 bytes remain, so 100 becomes 2.
  target.CopyFrom(text, 100, 5, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.GetBuffer()), 2), "de");

  ZdResizableChunk assigned(1);
  assigned = text;
  EXPECT_EQ(assigned.GetSize(), 7);
  try {
    chunk.ResizeChunk(-1);
    ADD_FAILURE() << "no error";
  } catch (const ZdMemoryException& e) {
    EXPECT_STREQ(e.GetErrorMessage(), "Could not reallocate chunk - tried to allocate -1 bytes.");
    EXPECT_STREQ(e.GetCallPath(), "ResizeChunk() of ZdResizableChunk");
  }
  // The refused size leaves the chunk at the 3 bytes set earlier.
  EXPECT_EQ(chunk.GetSize(), 3);
}

}  // namespace
