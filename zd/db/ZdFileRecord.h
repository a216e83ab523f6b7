// ZdFileRecord: the abstract record of the record-file library, the value of
// one record of a record file, read and written field by field. Each file
// format derives its own record class that keeps the values in a raw image
// and implements the typed get and put operations; this base supplies the
// binary forms and blank values (ZdFieldType.h), conversion between text and
// binary form, the use of a field's format or filter, whole-record get and
// put, copying between records, lookup of a field by name, and transfer of
// the raw image to and from a stream.
//
// The field argument of every typed operation is the field number, which is
// the field's index in the field list. A typed operation the record class
// does not support throws ZdException "Retrieval of X not supported" or
// "Storage of X not supported" (module "ZdFileRecord").
//
// Ownership: the field list and the blob file belong to the record file; they
// are borrowed and must outlive the record. Errors: every failure is a
// ZdException (module "ZdFileRecord" unless said otherwise) with the failing
// operation's name added to its call path; conversion failures are
// ZdMalformedDataException, a failed name lookup ZdFieldNotFoundException.
// The record keeps whatever was stored before the failing field. No locks.
#ifndef ZD_DB_ZDFILERECORD_H_
#define ZD_DB_ZDFILERECORD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zd/db/ZdBlob.h"
#include "zd/db/ZdField.h"
#include "zd/db/ZdFieldType.h"
#include "zd/db/ZdTime.h"

class ZdBlobFile;
class ZdInputStreamInterface;
class ZdOutputStreamInterface;

// Values of FieldPut's mode.
constexpr int kZdPutPlain = 0;
constexpr int kZdPutFormat = 1;
constexpr int kZdPutFilter = 2;
constexpr int kZdPutFormatOption = 3;  // whatever the field's format option says

class ZdFileRecord {
 public:
  // REQUIRES: fields is not null; fields and blob_file (may be null) outlive
  // the record.
  ZdFileRecord(const ZdFieldArray* fields, ZdBlobFile* blob_file);
  ZdFileRecord(const ZdFileRecord&) = default;
  ZdFileRecord& operator=(const ZdFileRecord&) = default;
  // Releases nothing: fields and blob file are not owned.
  virtual ~ZdFileRecord() = default;

  // A new record of the same class with the same contents.
  virtual std::unique_ptr<ZdFileRecord> Clone() const = 0;
  // Base: "Clear function not supported".
  virtual void Clear();

  // Fetches fields as text (ZdFieldGet, formats applied) into buffers[i] for
  // field i, from `first` to the end or, when `count` is not 0, for `count`
  // fields. Each buffer holds `buffer_length` bytes. Returns the index after
  // the last field fetched. Throws "Attempt to GetFields past end of record"
  // when first + count exceeds the number of fields ("GetAllFields()").
  virtual size_t GetAllFields(char** buffers, size_t count, size_t first,
                              size_t buffer_length) const;
  // True when every field is blank (true without fields).
  virtual bool GetAllFieldsBlank() const;

  virtual void GetAlpha(uint16_t field, char* buffer, size_t buffer_length, bool trim) const;
  virtual void GetBinary(uint16_t field, void* buffer) const;
  virtual bool GetBoolean(uint16_t field) const;
  // Writes the 8 date characters and a NUL.
  virtual void GetDate(uint16_t field, char* buffer) const;
  virtual bool GetIsBlank(uint16_t field) const = 0;
  virtual int32_t GetLong(uint16_t field) const;
  virtual void GetBLOB(uint16_t field, ZdBlob& blob) const;
  // Base: 0.
  virtual int32_t GetBLOBIndex(uint16_t field) const;
  virtual double GetNumber(uint16_t field) const;
  // Byte size of the raw image.
  virtual size_t GetRecordSize() const = 0;
  virtual int16_t GetShort(uint16_t field) const;
  // Writes the 9 time characters and a NUL.
  virtual void GetTime(uint16_t field, char* buffer) const;
  // Writes the 19-byte timestamp binary form.
  virtual void GetTimestamp(uint16_t field, char* buffer) const;
  virtual uint32_t GetUnsignedLong(uint16_t field) const;
  virtual uint16_t GetUnsignedShort(uint16_t field) const;

  // Copies every field of `other` into this record through the typed get and
  // put operations (blank fields with PutBlank). Throws "Field %hu has type
  // '%c' locally, but passed in record has type '%c' for this field" when
  // the letters differ, and "Passed in record has %u fields; this record
  // has %u" when the field counts differ ("LoadFromFields()").
  virtual void LoadFromFields(const ZdFileRecord& other);
  // FieldPut (mode 3) of texts[i] into field i, for the same span as
  // GetAllFields. Throws "Attempt to PutFields past end of record".
  virtual void PutAllFields(const char* const* texts, size_t count, size_t first);

  virtual void PutAlpha(uint16_t field, const char* text);
  virtual void PutBinary(uint16_t field, const void* bytes);
  virtual void PutBlank(uint16_t field);
  virtual void PutBoolean(uint16_t field, bool value);
  virtual void PutDate(uint16_t field, const char* text);
  virtual void PutLong(uint16_t field, int32_t value);
  // Takes over the blob; it is deleted when the put fails.
  virtual void PutBLOB(uint16_t field, std::unique_ptr<ZdBlob> blob);
  virtual void PutNumber(uint16_t field, double value);
  virtual void PutShort(uint16_t field, int16_t value);
  virtual void PutTime(uint16_t field, const ZdTime& time);
  virtual void PutTimestamp(uint16_t field, const ZdTimestamp& timestamp);
  virtual void PutUnsignedLong(uint16_t field, uint32_t value);
  virtual void PutUnsignedShort(uint16_t field, uint16_t value);

  // Replaces the raw image by GetRecordSize() bytes from `bytes`.
  virtual void SetRecordImage(const void* bytes) = 0;
  // Reads GetRecordSize() bytes from the stream in one read (required), then
  // SetRecordImage ("ReadRecord()").
  virtual void ReadRecord(ZdInputStreamInterface& stream);
  // GetRecordImage, then writes the GetRecordSize() bytes ("WriteRecord()").
  virtual void WriteRecord(ZdOutputStreamInterface& stream) const;
  // Copies GetRecordSize() bytes of the raw image to `buffer`.
  virtual void GetRecordImage(void* buffer) const = 0;

  // The value of field `index` as text in `buffer` (buffer_length bytes):
  // through the field's format or filter when `apply_format` and its format
  // option say so, else the plain text; a blank field reads as "" without
  // a format option ("ZdFieldGet(char*)").
  void ZdFieldGet(size_t index, char* buffer, size_t buffer_length, bool apply_format) const;
  // The value of field `index` in its binary form; blank fields give the
  // blank value ("GetField()"). Throws "Unknown field type" for a letter
  // outside the twelve and '$', and "Buffer %u too small for field type '%c'"
  // when buffer_length cannot hold the binary form.
  void GetField(size_t index, void* buffer, size_t buffer_length) const;
  // Stores `text` (null or empty: PutBlank) in field `index`, converted by
  // mode: kZdPutPlain, kZdPutFormat, kZdPutFilter or kZdPutFormatOption
  // ("FieldPut()"). Throws ZdMalformedDataException for a text the field's
  // type does not accept, "Invalid field type" for an unknown letter, and
  // "Unknown format type" for an unknown mode.
  void FieldPut(size_t index, const char* text, int mode);

  // The name of field `index`. Throws the field list's index error.
  const char* GetFieldName(size_t index) const;
  // Index of the first field whose name equals `name` ignoring case. Throws
  // "Invalid parameter (null) in GetFieldNumber" (module ZdFile) for a null
  // name and ZdFieldNotFoundException (the name) for an unknown one.
  uint16_t GetFieldNumber(const char* name) const;
  size_t GetFieldCount() const { return fields_->GetCount(); }
  const ZdFieldArray* GetFields() const { return fields_; }
  ZdBlobFile* GetBlobFile() const { return blob_file_; }
  void SetBlobFile(ZdBlobFile* blob_file) { blob_file_ = blob_file; }

  // Converts `text` to the binary form of `type` in `buffer` for N, $, I, L,
  // S, U and W (leading blanks allowed) and returns true; other letters
  // convert nothing and return false. REQUIRES: buffer holds 8 bytes.
  static bool AlphaToField(void* buffer, const char* text, char type);
  // Replaces the binary form of `type` in `buffer` by its text (cut to
  // buffer_length - 1 characters): blank numbers give "", Booleans "True" or
  // "False", times and timestamps their characters; blanks are removed at
  // both ends. A, D, Y, B and other letters are left exactly as they are.
  static void FieldToAlpha(char* buffer, size_t buffer_length, char type);

  // Binary form in `buffer` to text through field `index`'s filter ("No
  // filter for FilterField request" without one; "FilterField").
  void FilterField(size_t index, char* buffer, size_t buffer_length) const;
  // Text to binary form through the filter; returns whether `buffer` now
  // holds a converted value ("No filter for UnfilterField request" without
  // one; "UnfilterField"). `buffer_length` must hold the field's binary form
  // and at least 10 bytes, else "Buffer %u too small for field type '%c'".
  bool UnfilterField(size_t index, void* buffer, size_t buffer_length, const char* text) const;
  // Through the field's format when it converts, else AlphaToField
  // ("UnformatField()").
  bool UnformatField(size_t index, void* buffer, size_t buffer_length, const char* text) const;

  // The largest byte offset plus length over the fields, less `adjustment`,
  // as an unsigned 16-bit value; 0 for an empty list.
  static uint16_t CalculateRecordLength(const ZdFieldArray& fields, uint16_t adjustment);

 protected:
  // The field at `index`; throws the field list's index error.
  const ZdField& FieldAt(size_t index) const { return *fields_->GetField(index); }

 private:
  const ZdFieldArray* fields_;  // not owned
  ZdBlobFile* blob_file_;       // not owned; may be null
};

#endif  // ZD_DB_ZDFILERECORD_H_
