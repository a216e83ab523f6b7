// Pointer vectors: ordered lists of object pointers indexed from 0.
//
// ZdPointerVector<T> owns its objects: every pointer handed to it is deleted
// when it is removed (RemoveElement, DeleteAllElements) or when the vector is
// destroyed. It is not copyable; InplaceCopy makes deep copies through the
// elements' Clone().
//
// ZdSortedVector<T> keeps borrowed pointers ordered by a compare function; it
// never deletes the objects, which must outlive their place in the vector.
// A new entry goes to the first position whose entry does not compare lower,
// so entries that compare equal keep their order of insertion reversed (the
// newest first).
//
// Both raise the ZdException "Index %d out of range; array is from %d to %d"
// (module "ZdVector") for an index outside 0 .. count - 1, with the index, 0
// and count - 1. Neither has a lock: one thread at a time.
#ifndef ZD_ZDPOINTERVECTOR_H_
#define ZD_ZDPOINTERVECTOR_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "zd/ZdException.h"

namespace zd_vector_internal {

[[noreturn]] inline void RaiseIndexOutOfRange(int32_t index, size_t count) {
  RaiseZdException("Index %d out of range; array is from %d to %d", "ZdVector",
                   static_cast<int>(index), 0, static_cast<int>(count) - 1);
}

inline void CheckIndex(int32_t index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count) RaiseIndexOutOfRange(index, count);
}

}  // namespace zd_vector_internal

template <class T>
class ZdPointerVector {
 public:
  ZdPointerVector() = default;
  ZdPointerVector(const ZdPointerVector&) = delete;
  ZdPointerVector& operator=(const ZdPointerVector&) = delete;
  ~ZdPointerVector() { DeleteAllElements(); }

  int32_t GetNumElements() const { return static_cast<int32_t>(items_.size()); }
  bool GetIsEmpty() const { return items_.empty(); }

  // The object at `index` (still owned by the vector). Throws the "ZdVector"
  // index error.
  T* GetElement(int32_t index) const {
    zd_vector_internal::CheckIndex(index, items_.size());
    return items_[static_cast<size_t>(index)];
  }
  T* operator[](int32_t index) const { return GetElement(index); }

  // Appends `element`; the vector owns it from now on, also when the append
  // itself fails (it is then deleted). A null pointer is stored as null.
  void AddElement(T* element) {
    std::unique_ptr<T> guard(element);
    items_.push_back(element);
    guard.release();
  }

  // Inserts `element` before position `index` (0 .. count); owned as above.
  void InsertElement(int32_t index, T* element) {
    std::unique_ptr<T> guard(element);
    if (index != GetNumElements()) zd_vector_internal::CheckIndex(index, items_.size());
    items_.insert(items_.begin() + index, element);
    guard.release();
  }

  // Deletes the object at `index` and closes the gap.
  void RemoveElement(int32_t index) {
    zd_vector_internal::CheckIndex(index, items_.size());
    T* element = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    delete element;
  }

  // Deletes every object; the vector becomes empty.
  void DeleteAllElements() {
    std::vector<T*> old;
    old.swap(items_);
    for (T* element : old) delete element;
  }

  // Replaces this vector's content by Clone()s of `other`'s objects (null
  // stays null). On failure this vector is left unchanged and the error gets
  // the entry "InplaceCopy()" of "ZdPointerVector"; a standard exception (out
  // of memory) is turned into a ZdException carrying that entry.
  void InplaceCopy(const ZdPointerVector& other) {
    if (&other == this) return;
    try {
      ZdPointerVector copy;
      copy.items_.reserve(other.items_.size());
      for (const T* element : other.items_) {
        copy.AddElement(element == nullptr ? nullptr : static_cast<T*>(element->Clone()));
      }
      items_.swap(copy.items_);
    } catch (ZdException& e) {
      e.AddCallPath("InplaceCopy()", "ZdPointerVector");
      throw;
    } catch (const std::exception& e) {
      throw ZdException(e, "InplaceCopy()", "ZdPointerVector");
    }
  }

 private:
  std::vector<T*> items_;  // owned; in list order
};

template <class T>
class ZdSortedVector {
 public:
  // Negative, 0 or positive as `a` orders before, with or after `b`.
  using CompareFunction = int (*)(const T* a, const T* b);

  // REQUIRES: `compare` is not null and orders the entries consistently.
  explicit ZdSortedVector(CompareFunction compare) : compare_(compare) {}
  ZdSortedVector(const ZdSortedVector&) = default;
  ZdSortedVector& operator=(const ZdSortedVector&) = default;
  ~ZdSortedVector() = default;

  int32_t GetNumElements() const { return static_cast<int32_t>(items_.size()); }
  bool GetIsEmpty() const { return items_.empty(); }

  // The entry at `index`. Throws the "ZdVector" index error.
  T* GetElement(int32_t index) const {
    zd_vector_internal::CheckIndex(index, items_.size());
    return items_[static_cast<size_t>(index)];
  }
  T* operator[](int32_t index) const { return GetElement(index); }

  // Inserts `element` at the first position whose entry does not compare
  // lower than it and returns that position. The object is borrowed.
  int32_t InsertElement(T* element) {
    const int32_t position = LowerBound(element);
    items_.insert(items_.begin() + position, element);
    return position;
  }

  // Position of the first entry that compares equal to `probe`, or -1.
  int32_t FindElement(const T* probe) const {
    const int32_t position = LowerBound(probe);
    if (position < GetNumElements() &&
        compare_(items_[static_cast<size_t>(position)], probe) == 0) {
      return position;
    }
    return -1;
  }

  // Position of the first entry for which `predicate` is true, or -1 (a scan
  // in order, for lookups by something other than the sort key).
  template <class Predicate>
  int32_t FindIf(Predicate predicate) const {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (predicate(static_cast<const T*>(items_[i]))) return static_cast<int32_t>(i);
    }
    return -1;
  }

  // Takes the entry at `index` out of the vector (the object is not deleted).
  void RemoveElement(int32_t index) {
    zd_vector_internal::CheckIndex(index, items_.size());
    items_.erase(items_.begin() + index);
  }

  void RemoveAllElements() { items_.clear(); }

 private:
  // First position whose entry does not compare lower than `probe`.
  int32_t LowerBound(const T* probe) const {
    size_t low = 0;
    size_t high = items_.size();
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (compare_(items_[middle], probe) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return static_cast<int32_t>(low);
  }

  CompareFunction compare_;  // never null
  std::vector<T*> items_;    // borrowed; ordered by compare_
};

#endif  // ZD_ZDPOINTERVECTOR_H_
