// ZdIndex: the index of one field of a record file. Indexes here keep no
// files: a search scans the records (ZdFile::Search), which is honest and
// enough for primary-key lookups of small files. The slot records only that
// the field is indexed. Owned by its file's index slots.
#ifndef ZD_DB_ZDINDEX_H_
#define ZD_DB_ZDINDEX_H_

#include <cstdint>

class ZdIndex {
 public:
  explicit ZdIndex(uint16_t field_number) : field_number_(field_number) {}
  ZdIndex(const ZdIndex&) = delete;
  ZdIndex& operator=(const ZdIndex&) = delete;
  virtual ~ZdIndex() = default;

  uint16_t GetFieldNumber() const { return field_number_; }

 private:
  const uint16_t field_number_;  // the indexed field
};

#endif  // ZD_DB_ZDINDEX_H_
