// ZdSet: a set of record numbers of a record file, numbered from 1 to its
// size. Record files keep two of them: the selection and the presence set.
//
// A value type; copying copies the marks. Not thread-safe.
#ifndef ZD_DB_ZDSET_H_
#define ZD_DB_ZDSET_H_

#include <cstdint>
#include <vector>

class ZdSet {
 public:
  ZdSet() = default;
  // A set of `size` record numbers, all marked when `mark_all`.
  explicit ZdSet(uint32_t size, bool mark_all = false);

  uint32_t GetSize() const { return static_cast<uint32_t>(marks_.size()); }
  // Sets the size; numbers that stay keep their mark, new ones get `mark_new`.
  void SetSize(uint32_t size, bool mark_new = false);
  // Sets the size and marks every number (or none).
  void Reset(uint32_t size, bool mark_all);

  void SelectAll() { Fill(true); }
  void ClearAll() { Fill(false); }

  // Numbers outside 1..GetSize() are ignored by Mark/Unmark and never marked.
  void Mark(uint32_t number);
  void Unmark(uint32_t number);
  bool GetIsMarked(uint32_t number) const;

  // Grows the set by one number and marks it; returns that number.
  uint32_t AddMarked();

  // Keeps only the numbers marked in both sets (numbers beyond the other
  // set's size are unmarked).
  void Intersect(const ZdSet& other);

  // The lowest marked number, or 0 when none is marked.
  uint32_t First() const;
  // The lowest marked number above `number`, or 0.
  uint32_t Next(uint32_t number) const;
  // How many numbers are marked.
  uint32_t GetCount() const { return count_; }

  bool operator==(const ZdSet& other) const { return marks_ == other.marks_; }

 private:
  void Fill(bool mark);

  std::vector<bool> marks_;  // marks_[n - 1] holds the mark of number n
  uint32_t count_ = 0;       // number of true entries of marks_
};

#endif  // ZD_DB_ZDSET_H_
