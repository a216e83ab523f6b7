// Test fixtures for fields and records: an in-memory record over a field list
// that keeps each field's value as it was put, a way to build field lists,
// and in-memory streams for the raw image.
#ifndef ICD_TESTS_ZD_DB_MEMORYRECORD_H_
#define ICD_TESTS_ZD_DB_MEMORYRECORD_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zd/ZdException.h"
#include "zd/db/ZdField.h"
#include "zd/db/ZdFileRecord.h"
#include "zd/ZdStreamInterface.h"
#include "zd/ZdString.h"
#include "zd/db/ZdTime.h"

namespace testutil {

// A field numbered `number` of `type`, `length` bytes long.
inline std::unique_ptr<ZdField> MakeField(uint16_t number, char type, const char* name,
                                          int16_t length = 10) {
  auto field = std::make_unique<ZdField>();
  field->SetName(name);
  field->SetInfo(number, type, length, 0, ZdField::kNoCategory);
  return field;
}

// A field list with one field per letter of `types`, named F0, F1, ...
inline std::unique_ptr<ZdFieldArray> MakeFields(const std::string& types) {
  // Field numbers start at 0 and follow the letters, so a field's number is also its place in the
  // list and in a MemoryRecord's values: "AN" gives F0 of type A and F1 of type N, both with
  // MakeField's default length of 10.
  auto fields = std::make_unique<ZdFieldArray>();
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string name = "F" + std::to_string(i);
    fields->Add(MakeField(static_cast<uint16_t>(i), types[i], name.c_str()));
  }
  return fields;
}

// Keeps every value as it was put; every field starts blank. Dates are
// checked as a record file checks them.
class MemoryRecord final : public ZdFileRecord {
 public:
  // A put writes the one member that suits its type and a getter reads one member back, with no
  // conversion between them: after PutNumber(0, 5), GetNumber(0) gives 5 but GetLong(0) still
  // gives 0.
  struct Value {
    bool blank = true;
    double number = 0;
    int64_t integer = 0;
    std::string text;  // Alpha, Date, Time, Timestamp (17 chars), Binary, Blob
  };

  // `fields` must not be null, because its count sizes values_. The image starts as `image_size`
  // zero bytes and keeps that size.
  explicit MemoryRecord(const ZdFieldArray* fields, size_t image_size = 16)
      : ZdFileRecord(fields, nullptr), values_(fields->GetCount()), image_(image_size, 0) {}

  // A field number outside the list throws std::out_of_range, here and in the getters and puts,
  // since they go through at().
  const Value& value(uint16_t field) const { return values_.at(field); }
  const std::vector<unsigned char>& image() const { return image_; }

  // The copy has its own values and image, so a later put on one record does not show in the
  // other.
  std::unique_ptr<ZdFileRecord> Clone() const override {
    return std::make_unique<MemoryRecord>(*this);
  }
  // Blanks the values but leaves the raw image as it was.
  void Clear() override { std::fill(values_.begin(), values_.end(), Value()); }
  bool GetIsBlank(uint16_t field) const override { return values_.at(field).blank; }

  void GetAlpha(uint16_t field, char* buffer, size_t buffer_length, bool trim) const override {
    std::string text = values_.at(field).text;
    // For "ab  " the last non-blank is at 1, so erasing starts at 2 and leaves "ab". For text of
    // blanks alone the search gives npos, and npos + 1 wraps to 0, which erases everything.
    if (trim) text.erase(text.find_last_not_of(' ') + 1);
    // The extra byte is for the terminator: "abc" needs a buffer of 4.
    if (text.size() + 1 > buffer_length) RaiseZdException("Buffer too small", "MemoryRecord");
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }
  // Copies as many bytes as were put, without a terminator; the caller's buffer must have room for
  // them, and a blank field leaves it untouched.
  void GetBinary(uint16_t field, void* buffer) const override {
    const std::string& bytes = values_.at(field).text;
    std::memcpy(buffer, bytes.data(), bytes.size());
  }
  bool GetBoolean(uint16_t field) const override { return values_.at(field).integer != 0; }
  void GetDate(uint16_t field, char* buffer) const override {
    std::memcpy(buffer, values_.at(field).text.c_str(), kZdDateLength + 1);
  }
  int32_t GetLong(uint16_t field) const override {
    return static_cast<int32_t>(values_.at(field).integer);
  }
  void GetBLOB(uint16_t field, ZdBlob& blob) const override {
    blob.SetData(values_.at(field).text.data(), values_.at(field).text.size());
  }
  double GetNumber(uint16_t field) const override { return values_.at(field).number; }
  size_t GetRecordSize() const override { return image_.size(); }
  // Keeps the low 16 bits: 70000 put with PutLong reads back here as 4464.
  int16_t GetShort(uint16_t field) const override {
    return static_cast<int16_t>(values_.at(field).integer);
  }
  void GetTime(uint16_t field, char* buffer) const override {
    std::memcpy(buffer, values_.at(field).text.c_str(), kZdTimeLength + 1);
  }
  // The value is kept as text, so it is parsed and turned into the binary form on each read.
  void GetTimestamp(uint16_t field, char* buffer) const override {
    ZdTimestamp::FromText(values_.at(field).text.c_str()).ToBinary(buffer);
  }
  uint32_t GetUnsignedLong(uint16_t field) const override {
    return static_cast<uint32_t>(values_.at(field).integer);
  }
  uint16_t GetUnsignedShort(uint16_t field) const override {
    return static_cast<uint16_t>(values_.at(field).integer);
  }

  void PutAlpha(uint16_t field, const char* text) override { Text(field, text); }
  void PutBinary(uint16_t field, const void* bytes) override {
    // The pointer carries no size, so the field's declared length says how many bytes to take;
    // `bytes` must supply that many. Zero bytes among them are kept.
    const size_t length = static_cast<size_t>((*GetFields())[field]->GetLength());
    Text(field, std::string(static_cast<const char*>(bytes), length));
  }
  void PutBlank(uint16_t field) override { values_.at(field) = Value(); }
  void PutBoolean(uint16_t field, bool value) override { Integer(field, value ? 1 : 0); }
  void PutDate(uint16_t field, const char* text) override {
    // Checked before storing, so a refused date leaves the field's earlier value in place.
    if (!ZdIsValidDate(text)) {
      RaiseZdException("\"%s\" is not a valid date.", "MemoryRecord", text);
    }
    Text(field, text);
  }
  void PutLong(uint16_t field, int32_t value) override { Integer(field, value); }
  // Takes ownership of the blob and frees it on return, after its bytes have been copied. A blob
  // without data is stored as empty text, and the field still counts as not blank.
  void PutBLOB(uint16_t field, std::unique_ptr<ZdBlob> blob) override {
    const char* data = reinterpret_cast<const char*>(blob->GetData());
    Text(field, data != nullptr ? std::string(data, blob->GetSize()) : std::string());
  }
  void PutNumber(uint16_t field, double value) override {
    values_.at(field).blank = false;
    values_.at(field).number = value;
  }
  void PutShort(uint16_t field, int16_t value) override { Integer(field, value); }
  void PutTime(uint16_t field, const ZdTime& time) override { Text(field, time.GetText()); }
  void PutTimestamp(uint16_t field, const ZdTimestamp& timestamp) override {
    char text[kZdTimestampLength + 1];
    timestamp.ToText(text);
    Text(field, text);
  }
  void PutUnsignedLong(uint16_t field, uint32_t value) override { Integer(field, value); }
  void PutUnsignedShort(uint16_t field, uint16_t value) override { Integer(field, value); }

  // Reads exactly GetRecordSize() bytes from the caller. The image and the field values are
  // separate: setting one does not change the other.
  void SetRecordImage(const void* bytes) override {
    std::memcpy(image_.data(), bytes, image_.size());
  }
  void GetRecordImage(void* buffer) const override {
    std::memcpy(buffer, image_.data(), image_.size());
  }

 private:
  // Putting an empty string also clears the blank mark; PutBlank or Clear sets it again.
  void Text(uint16_t field, const std::string& text) {
    values_.at(field).blank = false;
    values_.at(field).text = text;
  }
  // 64 bits hold both a negative int32_t and the largest uint32_t unchanged, so one member serves
  // all the integer puts and the boolean.
  void Integer(uint16_t field, int64_t value) {
    values_.at(field).blank = false;
    values_.at(field).integer = value;
  }

  std::vector<Value> values_;
  std::vector<unsigned char> image_;
};

// Bytes to read, and bytes written; a required read past the end fails as a
// file does.
class MemoryStream final : public ZdStreamInterface {
 public:
  explicit MemoryStream(std::string bytes = std::string()) : bytes_(std::move(bytes)) {}

  void GetName(ZdString& name) const override { name = "memory"; }
  int32_t Read(void* buffer, int32_t count, bool required) override {
    // position_ never passes the end, so the subtraction cannot wrap. With 5 bytes, position 3 and
    // a count of 4, n is 2.
    const size_t n = std::min(static_cast<size_t>(count), bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    // Tested after the copy, so a failed required read has already handed over and used up the
    // remaining bytes. Without `required`, a short count is returned instead, 0 at the end.
    if (required && n < static_cast<size_t>(count)) {
      RaiseZdException("Unable to perform a required read", "MemoryStream");
    }
    return static_cast<int32_t>(n);
  }
  void Write(const void* bytes, int32_t count) override {
    // Written bytes collect apart from the bytes to read, so a write neither moves the read
    // position nor can be read back through Read.
    written_.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
  }
  const std::string& written() const { return written_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  std::string written_;
};

}  // namespace testutil

#endif  // ICD_TESTS_ZD_DB_MEMORYRECORD_H_
