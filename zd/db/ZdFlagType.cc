/*
 * Defines flag types, the four built-in ones, and name lookup in the two containers that hold
 * them. Apart from copying, SetMask() is the one place that sets mask and bit, and GetWidth() and
 * the single-bit test rely on the two matching. The registry and the list compare names through
 * the same function, so a name is matched the same way in both.
 */
#include "zd/db/ZdFlagType.h"

#include <cstring>

ZdFlagType::ZdFlagType(const char* name, const char* description, uint32_t mask, bool system)
    : description_(description), name_(name), system_(system) {
  SetMask(mask);
}

// The base part starts fresh and is not copied from `other`.
ZdFlagType::ZdFlagType(const ZdFlagType& other)
    : ZdArrayPointerObject(),
      description_(other.description_),
      name_(other.name_),
      mask_(other.mask_),
      bit_(other.bit_),
      system_(other.system_) {}

ZdFlagType& ZdFlagType::operator=(const ZdFlagType& other) {
  if (this != &other) {
    description_ = other.description_;
    name_ = other.name_;
    mask_ = other.mask_;
    bit_ = other.bit_;
    system_ = other.system_;
  }
  return *this;
}

int ZdFlagType::GetWidth() const {
  int width = 0;
  // Gaps count: mask 20 (binary 10100) has bit 2, 20 >> 2 is 5 (binary 101), and the width is 3.
  for (uint32_t value = mask_ >> bit_; value != 0; value >>= 1) ++width;
  return width;
}

void ZdFlagType::SetDescription(const char* description) { description_ = description; }

void ZdFlagType::SetName(const char* name) { name_ = name; }

void ZdFlagType::SetMask(uint32_t mask) {
  mask_ = mask;
  bit_ = 0;
  // A zero mask has no set bit for the loop to stop at, so it must be kept out.
  if (mask != 0) {
    while (((mask >> bit_) & 1u) == 0) ++bit_;
  }
}

const ZdFlagType& ZdFlagType::GetBuiltIn(int index) {
  static const ZdFlagType hidden("Hidden", "Field is invisible", 1, true);
  static const ZdFlagType required("Required", "Field must have a value", 2, true);
  static const ZdFlagType system("System", "Field is not used for user data", 4, true);
  static const ZdFlagType read_only("ReadOnly", "Field can not be updated", 8, true);
  // The order here gives each index its meaning, and differs from the registry's order by name.
  static const ZdFlagType* const types[kBuiltInCount] = {&hidden, &required, &system, &read_only};
  return *types[index];
}

int ZdCompareFlagTypeNames(const char* a, const char* b) {
  // strcmp compares as unsigned char, which is the order the registry needs.
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

namespace {

int CompareFlagTypes(const ZdFlagType* a, const ZdFlagType* b) {
  return ZdCompareFlagTypeNames(a->GetName(), b->GetName());
}

}  // namespace

ZdFlagTypeRegistry::ZdFlagTypeRegistry() : ZdSortedVector<const ZdFlagType>(CompareFlagTypes) {}

const ZdFlagType* ZdFlagTypeRegistry::Find(const char* name) const {
  const int32_t index = FindIf([name](const ZdFlagType* flag_type) {
    return ZdCompareFlagTypeNames(flag_type->GetName(), name) == 0;
  });
  return index < 0 ? nullptr : GetElement(index);
}

const ZdFlagType* ZdFlagTypeList::Find(const char* name) const {
  // The list is not sorted, so this goes through it from the front, and the earlier of two equal
  // names is found.
  for (int32_t i = 0; i < GetNumElements(); ++i) {
    const ZdFlagType* flag_type = GetElement(i);
    if (flag_type != nullptr && ZdCompareFlagTypeNames(flag_type->GetName(), name) == 0) {
      return flag_type;
    }
  }
  return nullptr;
}
