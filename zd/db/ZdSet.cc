/*
 * Keeps one mark per number and adjusts a running count with each change, so the count is read
 * without a scan; 0 is free to mean no number.
 */
#include "zd/db/ZdSet.h"

ZdSet::ZdSet(uint32_t size, bool mark_all) { Reset(size, mark_all); }

void ZdSet::SetSize(uint32_t size, bool mark_new) {
  // Marks about to be cut off leave the count first: shrinking from 5 to 3 visits indices 3 and 4,
  // numbers 4 and 5.
  for (uint32_t n = size; n < marks_.size(); ++n) {
    if (marks_[n]) --count_;
  }
  if (mark_new && size > marks_.size()) count_ += size - static_cast<uint32_t>(marks_.size());
  marks_.resize(size, mark_new);
}

void ZdSet::Reset(uint32_t size, bool mark_all) {
  marks_.assign(size, mark_all);
  count_ = mark_all ? size : 0;
}

void ZdSet::Fill(bool mark) { Reset(GetSize(), mark); }

void ZdSet::Mark(uint32_t number) {
  if (number == 0 || number > marks_.size() || marks_[number - 1]) return;
  marks_[number - 1] = true;
  ++count_;
}

void ZdSet::Unmark(uint32_t number) {
  if (number == 0 || number > marks_.size() || !marks_[number - 1]) return;
  marks_[number - 1] = false;
  --count_;
}

bool ZdSet::GetIsMarked(uint32_t number) const {
  return number != 0 && number <= marks_.size() && marks_[number - 1];
}

uint32_t ZdSet::AddMarked() {
  marks_.push_back(true);
  ++count_;
  return GetSize();
}

void ZdSet::Intersect(const ZdSet& other) {
  for (uint32_t n = 1; n <= GetSize(); ++n) {
    if (!other.GetIsMarked(n)) Unmark(n);
  }
}

uint32_t ZdSet::First() const { return Next(0); }

uint32_t ZdSet::Next(uint32_t number) const {
  // Index `number` belongs to number + 1, so the search starts just above `number`, and Next(0)
  // starts at 1.
  for (uint32_t n = number; n < marks_.size(); ++n) {
    if (marks_[n]) return n + 1;
  }
  return 0;
}
