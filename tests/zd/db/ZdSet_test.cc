/*
 * Checks that a set of the numbers 1 up to its size keeps its count right through marking,
 * resizing and intersecting, and answers 0 when no marked number is left.
 */
#include "zd/db/ZdSet.h"

#include <gtest/gtest.h>

namespace {

TEST(ZdSetTest, SizeMarksAndFirst) {
  ZdSet set(5, true);
  EXPECT_EQ(set.GetSize(), 5u);
  EXPECT_EQ(set.GetCount(), 5u);
  EXPECT_EQ(set.First(), 1u);
  set.Unmark(1);
  set.Unmark(2);
  EXPECT_EQ(set.First(), 3u);
  EXPECT_EQ(set.Next(3), 4u);
  EXPECT_EQ(set.GetCount(), 3u);
  set.Mark(0);  // outside 1..size: ignored
  set.Mark(6);
  EXPECT_EQ(set.GetCount(), 3u);
  EXPECT_FALSE(set.GetIsMarked(6));
}

TEST(ZdSetTest, ResizeKeepsMarksAndCountsNewOnes) {
  ZdSet set(3, false);
  set.Mark(2);
  set.SetSize(5, true);
  EXPECT_EQ(set.GetCount(), 3u);  // 2, 4, 5
  // Shrinking to 2 drops 4 and 5 from the count, so one mark stays; AddMarked() then appends 3,
  // already marked.
  set.SetSize(2);
  EXPECT_EQ(set.GetCount(), 1u);
  EXPECT_EQ(set.AddMarked(), 3u);
  EXPECT_EQ(set.GetCount(), 2u);
}

TEST(ZdSetTest, IntersectKeepsCommonNumbers) {
  ZdSet a(6, true);
  ZdSet b(4, false);
  b.Mark(2);
  b.Mark(4);
  a.Intersect(b);
  EXPECT_EQ(a.GetCount(), 2u);
  EXPECT_EQ(a.First(), 2u);
  EXPECT_EQ(a.Next(2), 4u);
  EXPECT_EQ(a.Next(4), 0u);
}

TEST(ZdSetTest, EmptySetHasNoFirst) {
  ZdSet set;
  EXPECT_EQ(set.First(), 0u);
  set.Reset(3, false);
  EXPECT_EQ(set.First(), 0u);
}

}  // namespace
