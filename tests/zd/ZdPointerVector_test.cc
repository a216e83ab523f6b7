/*
 * Checks who owns the elements of the two pointer lists by counting live objects. Tracked raises a
 * shared counter in its constructors and lowers it in its destructor; the fixture zeroes the
 * counter before a test and expects zero again after it. ZdPointerVector must delete what it
 * holds, drops or refuses, and must clone when copied, while ZdSortedVector only refers to objects
 * that live elsewhere. FailingClone breaks off a copy halfway, to show that the target list then
 * stays as it was.
 */
#include "zd/ZdPointerVector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/testutil.h"

namespace {

// An element that counts how many of its kind are alive.
class Tracked {
 public:
  explicit Tracked(std::string name) : name_(std::move(name)) { ++alive; }
  Tracked(const Tracked& other) : name_(other.name_) { ++alive; }
  // Virtual because a list of Tracked also holds FailingClone objects and deletes them through the
  // base pointer.
  virtual ~Tracked() { --alive; }
  virtual Tracked* Clone() const { return new Tracked(*this); }
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  static int alive;

 private:
  std::string name_;
};
int Tracked::alive = 0;

// Fails to clone once `countdown` clones have succeeded.
class FailingClone : public Tracked {
 public:
  using Tracked::Tracked;
  Tracked* Clone() const override {
    // With countdown 1 the first call sees 1 and lowers it to 0; the second sees 0 and throws,
    // leaving -1.
    if (countdown-- == 0) throw std::bad_alloc();
    return Tracked::Clone();
  }
  static int countdown;
};
int FailingClone::countdown = 0;

class PointerVectorTest : public ::testing::Test {
 protected:
  void SetUp() override { Tracked::alive = 0; }
  // Runs once the test body's own lists and objects are gone. A count above zero means a leak, one
  // below zero a double delete.
  void TearDown() override { EXPECT_EQ(Tracked::alive, 0) << "leaked or double-deleted"; }
};

TEST_F(PointerVectorTest, IndexOutsideTheListNamesTheRange) {
  ZdPointerVector<Tracked> list;
  list.AddElement(new Tracked("a"));
  list.AddElement(new Tracked("b"));
  for (int32_t index : {-1, 2, 7}) {
    SCOPED_TRACE(index);
    try {
      list.GetElement(index);
      ADD_FAILURE() << "no error";
    } catch (const ZdException& e) {
      EXPECT_EQ(std::string(e.GetErrorMessage()),
                "Index " + std::to_string(index) + " out of range; array is from 0 to 1");
      EXPECT_STREQ(e.GetModuleName(), "ZdVector");
    }
  }
  ZdPointerVector<Tracked> empty;
  try {
    empty.GetElement(0);
    ADD_FAILURE() << "no error";
  } catch (const ZdException& e) {
    // The upper bound is the count minus one, which gives -1 for an empty list.
    EXPECT_STREQ(e.GetErrorMessage(), "Index 0 out of range; array is from 0 to -1");
  }
}

TEST_F(PointerVectorTest, OwnsItsElements) {
  {
    ZdPointerVector<Tracked> list;
    list.AddElement(new Tracked("a"));
    list.InsertElement(0, new Tracked("first"));
    // A position equal to the count appends: [first, a] becomes [first, a, last]. Removing index 1
    // then deletes "a" and moves "last" down to 1.
    list.InsertElement(2, new Tracked("last"));
    ASSERT_EQ(list.GetNumElements(), 3);
    EXPECT_EQ(list[0]->name(), "first");
    EXPECT_EQ(list[2]->name(), "last");
    list.RemoveElement(1);
    EXPECT_EQ(Tracked::alive, 2);
    EXPECT_EQ(list[1]->name(), "last");
    // The list takes the element over even when it refuses the position, so the caller must not
    // delete it after the exception.
    EXPECT_THROW_MODULE(list.InsertElement(5, new Tracked("lost")), ZdException, "ZdVector");
    EXPECT_EQ(Tracked::alive, 2) << "a refused element is deleted, not leaked";
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST_F(PointerVectorTest, InplaceCopyMakesIndependentClones) {
  ZdPointerVector<Tracked> source;
  source.AddElement(new Tracked("a"));
  // A null element is legal and is copied as null, without a Clone call.
  source.AddElement(nullptr);
  source.AddElement(new Tracked("c"));
  ZdPointerVector<Tracked> copy;
  copy.AddElement(new Tracked("old"));
  copy.InplaceCopy(source);
  ASSERT_EQ(copy.GetNumElements(), 3);
  EXPECT_EQ(copy[1], nullptr);
  copy[0]->set_name("changed");
  EXPECT_EQ(source[0]->name(), "a");
  EXPECT_EQ(copy[2]->name(), "c");
}

TEST_F(PointerVectorTest, FailedInplaceCopyKeepsTheListAndNamesItself) {
  ZdPointerVector<Tracked> source;
  source.AddElement(new FailingClone("a"));
  source.AddElement(new FailingClone("b"));
  ZdPointerVector<Tracked> copy;
  copy.AddElement(new Tracked("kept"));
  FailingClone::countdown = 1;
  try {
    // The clone of "a" already exists when cloning "b" throws. It has to be deleted again, and the
    // old elements may go only after the last clone has succeeded. The bad_alloc arrives here as a
    // ZdException.
    copy.InplaceCopy(source);
    ADD_FAILURE() << "no error";
  } catch (const ZdException& e) {
    EXPECT_NE(std::strstr(e.GetCallPath(), "InplaceCopy() of ZdPointerVector"), nullptr)
        << e.GetCallPath();
  }
  ASSERT_EQ(copy.GetNumElements(), 1);
  EXPECT_EQ(copy[0]->name(), "kept");
}

int CompareNames(const Tracked* a, const Tracked* b) { return a->name().compare(b->name()); }

TEST_F(PointerVectorTest, SortedVectorInsertsAtFirstPositionNotLower) {
  Tracked hidden("Hidden"), required("Required"), system("System"), read_only("ReadOnly");
  Tracked second_required("Required");
  ZdSortedVector<Tracked> sorted(CompareNames);
  for (Tracked* t : {&hidden, &required, &system, &read_only}) sorted.InsertElement(t);
  ASSERT_EQ(sorted.GetNumElements(), 4);
  const char* expected[] = {"Hidden", "ReadOnly", "Required", "System"};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(sorted[i]->name(), expected[i]) << i;

  // An equal name goes in front of the existing one.
  EXPECT_EQ(sorted.InsertElement(&second_required), 2);
  EXPECT_EQ(sorted[2], &second_required);
  EXPECT_EQ(sorted[3], &required);

  Tracked probe("Required"), absent("Query");
  // The probe is a different object: a match means that the comparison gives 0, and the first of
  // the equal names is found. An absent name gives -1, not the place where it would go.
  EXPECT_EQ(sorted.FindElement(&probe), 2);
  EXPECT_EQ(sorted.FindElement(&absent), -1);
  EXPECT_EQ(sorted.FindIf([](const Tracked* t) { return t->name() == "System"; }), 4);
  EXPECT_THROW_MODULE(sorted.GetElement(5), ZdException, "ZdVector");

  sorted.RemoveElement(0);
  EXPECT_EQ(sorted.GetNumElements(), 4);
  // Five objects inserted, "Hidden" among them although it was removed, plus `probe` and `absent`
  // make 7.
  EXPECT_EQ(Tracked::alive, 7) << "the sorted vector never deletes";
}

}  // namespace
