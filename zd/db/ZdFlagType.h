// ZdFlagType: a named bit, or group of bits, that can be set on a field, such
// as "Hidden" or "ReadOnly". A flag whose mask shifted down to its lowest bit
// equals 1 is a single-bit (boolean) flag; any other is a multi-bit flag that
// holds a small number. System flags live in a field's system flag word, the
// others in its user flag word; file-defined flag types (declared by a
// structure file) fill the field's file-flag word.
//
// ZdFlagTypeRegistry: the library-wide list of flag types, a ZdSortedVector
// ordered by name with an unsigned byte-wise comparison; it points to flag
// types it does not own.
// The library start-up creates it with the four built-in types, so it reads
// "Hidden", "ReadOnly", "Required", "System" (GetFlagTypeRegistry in
// ZdLibrary.h).
//
// ZdFlagTypeList: a ZdPointerVector that owns its flag types: a record file's
// file-defined flag types, in the order of its structure file.
//
// The built-in flag types are process-wide objects built on first use and
// never deleted. None of these classes locks; share them read-only.
#ifndef ZD_DB_ZDFLAGTYPE_H_
#define ZD_DB_ZDFLAGTYPE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zd/ZdArray.h"  // ZdArrayPointerObject
#include "zd/ZdPointerVector.h"
#include "zd/ZdString.h"

class ZdFlagType : public ZdArrayPointerObject {
 public:
  // Throws ZdException when a text cannot be stored. Null texts read as empty.
  explicit ZdFlagType(const char* name = nullptr, const char* description = nullptr,
                      uint32_t mask = 0, bool system = false);
  ZdFlagType(const ZdFlagType& other);
  ZdFlagType& operator=(const ZdFlagType& other);
  ~ZdFlagType() override = default;

  const char* GetDescription() const { return description_.GetCString(); }
  const char* GetName() const { return name_.GetCString(); }
  uint32_t GetMask() const { return mask_; }
  // Number of the lowest set bit of the mask; 0 for a zero mask.
  int16_t GetBit() const { return bit_; }
  bool GetIsSystem() const { return system_; }
  // True when (mask >> bit) == 1.
  bool GetIsSingleBit() const { return (mask_ >> bit_) == 1; }
  // Number of bits of (mask >> bit) up to its highest set bit; 0 for a zero mask.
  int GetWidth() const;

  void SetDescription(const char* description);
  void SetName(const char* name);
  // Also recomputes the bit.
  void SetMask(uint32_t mask);
  void SetIsSystem(bool system) { system_ = system; }

  // The built-in flag types, in the order "Hidden" (mask 1), "Required" (2),
  // "System" (4), "ReadOnly" (8); all are system flags.
  static constexpr int kBuiltInCount = 4;
  // REQUIRES: 0 <= index < kBuiltInCount.
  static const ZdFlagType& GetBuiltIn(int index);

 private:
  ZdString description_;
  ZdString name_;
  uint32_t mask_ = 0;
  int16_t bit_ = 0;  // lowest set bit of mask_, kept in step by SetMask
  bool system_ = false;
};

// Unsigned byte-wise comparison of two names (strcmp order); null reads as "".
int ZdCompareFlagTypeNames(const char* a, const char* b);

class ZdFlagTypeRegistry : public ZdSortedVector<const ZdFlagType> {
 public:
  // An empty registry ordered by ZdCompareFlagTypeNames.
  ZdFlagTypeRegistry();
  ZdFlagTypeRegistry(const ZdFlagTypeRegistry&) = delete;
  ZdFlagTypeRegistry& operator=(const ZdFlagTypeRegistry&) = delete;
  ~ZdFlagTypeRegistry() = default;  // the flag types are not deleted

  // Inserts `flag_type` at the first position whose name does not compare
  // lower (so a name equal to an existing one goes in front of it) and
  // returns that position. REQUIRES: flag_type is not null and outlives its
  // place in the registry.
  size_t Insert(const ZdFlagType* flag_type) {
    return static_cast<size_t>(InsertElement(flag_type));
  }
  size_t GetCount() const { return static_cast<size_t>(GetNumElements()); }
  // Throws the "ZdVector" index error for an index outside the registry.
  const ZdFlagType* Get(size_t index) const { return GetElement(static_cast<int32_t>(index)); }
  // The first flag type whose name equals `name` byte for byte, or null.
  const ZdFlagType* Find(const char* name) const;
  void Clear() { RemoveAllElements(); }
};

// The file-defined flag types of a record file, in structure-file order; the
// list owns them.
class ZdFlagTypeList : public ZdPointerVector<ZdFlagType> {
 public:
  ZdFlagTypeList() = default;
  ZdFlagTypeList(const ZdFlagTypeList&) = delete;
  ZdFlagTypeList& operator=(const ZdFlagTypeList&) = delete;
  ~ZdFlagTypeList() = default;  // deletes every flag type

  // Appends and takes ownership. REQUIRES: flag_type is not null.
  void Add(std::unique_ptr<ZdFlagType> flag_type) { AddElement(flag_type.release()); }
  size_t GetCount() const { return static_cast<size_t>(GetNumElements()); }
  // Throws the "ZdVector" index error for an index outside the list.
  ZdFlagType* Get(size_t index) const { return GetElement(static_cast<int32_t>(index)); }
  // The first flag type whose name equals `name` byte for byte, or null.
  const ZdFlagType* Find(const char* name) const;
  // Deletes every flag type.
  void Clear() { DeleteAllElements(); }
};

#endif  // ZD_DB_ZDFLAGTYPE_H_
