// Text record files (".txd"): fixed-width text records, one per line,
// described by a structure file (ZdFile.h) with a few keys of their own.
//
// Data file layout. No header. Record n (from 1) occupies the bytes from
// (n - 1) x slot length up to the next record; the slot length is the
// structure's RecordLength plus the line terminator: 1 byte for CR or LF, 2
// for CR followed by LF. Each field occupies its Length bytes at its
// ByteOffset inside the record, written as left-aligned text padded with
// blanks; a field of all blanks is blank. A last record without its
// terminator still counts (record count = (size + 2) / slot length when the
// slot length exceeds 4).
//
// Structure keys of section "FileInfo" besides those of ZdFile:
//   NumberOfFields  the field count
//   RecordLength    slot length less the terminator
//   StartingCol     written 0; when read not 0 it is subtracted from every
//                   field's ByteOffset
//   "Use CR", "Use LF"  written "Y"; read: CR when the first character of
//                   "Use CR" is 'Y' (default "Y"), LF likewise. Opening
//                   checks the data file and follows the terminator it finds.
//
// Durability: a record is written in one write of its whole slot, straight
// to the file. DataInsert, DataDelete and a password change move many bytes
// in place; they run under a rollback journal (the ".txj" file beside the
// data file, ZdRollbackJournal.h), so that after a failure at any point, or
// a crash, the files hold either the state before or the state after the
// operation; Open undoes an operation a crash interrupted. DataAppend cuts
// off a partly written record when it fails. The structure file is replaced
// whole (ZdReplaceFile.h). Lock, TryLock and Refresh drop buffered data and
// count the records again, so that under a lock the file is seen as it is.
// Every call that changes records (DataAppend, DataInsert, DataDelete,
// DataModify, Empty, a password change) takes the write lock itself and
// counts the records again under it: a record another opener deleted
// meanwhile is refused by number, never written past the end. A recount
// cannot tell that another opener deleted one record and appended another.
//
// Passwords: a file whose structure carries a password keeps its record
// bodies encrypted (ZdPassword.h): same length, never CR or LF inside, so the
// layout above and its checks hold. Without the password the structure file
// refuses to open ("Invalid password"), and the data file's bytes show
// nothing of the records. Changing the password of an open file re-encrypts
// every record and rewrites the structure file. A file without a password is
// plain text.
//
// Errors: ZdFileException for the file-level failures listed with each
// operation, ZdException otherwise; every operation adds its name and
// "TXDFile" or "TXDRec" to the call path. One thread at a time.
#ifndef ZD_DB_TXDFILE_H_
#define ZD_DB_TXDFILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zd/db/ZdFile.h"
#include "zd/db/ZdFileRecord.h"
#include "zd/db/ZdFileType.h"
#include "zd/ZdIO.h"

class ZdRecordCipher;

// End-of-line types: bit 1 CR, bit 2 LF.
constexpr int16_t kTXDEolNone = 0;
constexpr int16_t kTXDEolCR = 1;
constexpr int16_t kTXDEolLF = 2;
constexpr int16_t kTXDEolCRLF = 3;

// One record of a text record file: a raw image of slot-length bytes whose
// last bytes hold the terminator. Field values are text; see the getters and
// puts of ZdFileRecord for the binary forms exchanged with callers.
class TXDRec : public ZdFileRecord {
 public:
  // A blank record: blanks, then the terminator of `eol_type` (CR in the last
  // byte for 1, LF for 2, CR LF in the last two for 3, nothing otherwise).
  // REQUIRES: fields outlives the record; slot_length >= 0.
  TXDRec(const ZdFieldArray* fields, ZdBlobFile* blob_file, int16_t slot_length, int16_t eol_type);
  TXDRec(const TXDRec&) = default;
  TXDRec& operator=(const TXDRec&) = default;
  ~TXDRec() override = default;

  std::unique_ptr<ZdFileRecord> Clone() const override;
  // Blanks the whole image except the terminator.
  void Clear() override;

  // "Buffer %d too small in GetAlpha() of TXDRec; need buffer length of %d"
  // unless buffer_length exceeds the field length.
  void GetAlpha(uint16_t field, char* buffer, size_t buffer_length, bool trim) const override;
  // "0" and blank read false (the field must be 1 character long).
  bool GetBoolean(uint16_t field) const override;
  void GetDate(uint16_t field, char* buffer) const override;
  bool GetIsBlank(uint16_t field) const override;
  int32_t GetLong(uint16_t field) const override;
  // "No BLOB file pointer available." without a blob file.
  void GetBLOB(uint16_t field, ZdBlob& blob) const override;
  int32_t GetBLOBIndex(uint16_t field) const override;
  double GetNumber(uint16_t field) const override;
  size_t GetRecordSize() const override { return image_.size(); }
  int16_t GetShort(uint16_t field) const override;
  void GetTime(uint16_t field, char* buffer) const override;
  void GetTimestamp(uint16_t field, char* buffer) const override;
  uint32_t GetUnsignedLong(uint16_t field) const override;
  uint16_t GetUnsignedShort(uint16_t field) const override;

  // Errors: "TXD files do not support embedded returns in ALPHA fields";
  // "String \"%s\" of length %d too large in PutAlpha() of TXDRec; max
  // length %d" (the field is blank afterwards).
  void PutAlpha(uint16_t field, const char* text) override;
  void PutBlank(uint16_t field) override;
  void PutBoolean(uint16_t field, bool value) override;
  // "\"%s\" is not a valid date." for a text that is not a valid date.
  void PutDate(uint16_t field, const char* text) override;
  void PutLong(uint16_t field, int32_t value) override;
  // A blob shorter than the field less 8 bytes is kept in the field after an
  // 8-character 0; a longer one, one ending in a blank, or one holding CR,
  // LF or NUL goes to the blob file and the field holds its number and first bytes (CR, LF and NUL
  // shown as blanks). "No BLOB file pointer available."
  void PutBLOB(uint16_t field, std::unique_ptr<ZdBlob> blob) override;
  // Left-aligned in (length - precision) characters with `precision`
  // decimals, then stripped.
  void PutNumber(uint16_t field, double value) override;
  void PutShort(uint16_t field, int16_t value) override;
  void PutTime(uint16_t field, const ZdTime& time) override;
  void PutTimestamp(uint16_t field, const ZdTimestamp& timestamp) override;
  void PutUnsignedLong(uint16_t field, uint32_t value) override;
  void PutUnsignedShort(uint16_t field, uint16_t value) override;

  void SetRecordImage(const void* bytes) override;
  void GetRecordImage(void* buffer) const override;

  // Reads one slot from `stream` (a last slot cut short in the file is
  // completed with blanks and the terminator) and decrypts its body with
  // `cipher` when given.
  void ReadRecord(ZdInputStreamInterface& stream, const ZdRecordCipher* cipher);
  // Writes the image, its body encrypted with `cipher` when given.
  void WriteRecord(ZdOutputStreamInterface& stream, const ZdRecordCipher* cipher) const;
  // The bytes WriteRecord writes.
  std::vector<char> GetStoredImage(const ZdRecordCipher* cipher) const;
  using ZdFileRecord::ReadRecord;
  using ZdFileRecord::WriteRecord;

  int16_t GetSlotLength() const { return static_cast<int16_t>(image_.size()); }
  // Bytes of the image before the terminator.
  size_t GetBodyLength() const { return image_.size() - terminator_length_; }

 private:
  // The field's bytes in the image; throws when the field does not lie
  // inside the record body.
  char* FieldStart(uint16_t field);
  const char* FieldStart(uint16_t field) const;
  size_t FieldLength(uint16_t field) const;
  // The field's text, trailing blanks removed, read through a buffer of
  // `buffer_size` bytes (GetAlpha's size check applies).
  std::string TrimmedText(uint16_t field, size_t buffer_size) const;
  // PutAlpha for a text of known length (may hold NUL bytes).
  void PutText(uint16_t field, const char* text, size_t length);
  // A number formatted by printf, stripped at both ends, through PutAlpha.
  void PutFormatted(uint16_t field, const char* format, ...);

  std::vector<char> image_;   // slot length bytes; terminator at the end
  size_t terminator_length_;  // 0, 1 or 2 bytes at the end of image_
};

class TXDFileType final : public ZdFileType {
 public:
  std::unique_ptr<ZdFileType> Clone() const override;
  // A, B, L, D, I, N, S, U, W.
  void GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const override;
  const char* GetDescription() const override { return "Flat (column based) ASCII Text File"; }
  const char* GetFileExtension() const override { return ".txd"; }
  std::unique_ptr<ZdFile> Instantiate() const override;
  using ZdFileType::Instantiate;
};

// The process-wide text record file type.
const TXDFileType& GetTXDFileType();

class TXDFile : public ZdFile {
 public:
  // End-of-line type 3, no records. With a password it is set (from the
  // empty one); with a name the file is opened (Open).
  explicit TXDFile(const char* file_name = nullptr, uint32_t open_mode = ZdIO::kRead,
                   const char* password = nullptr, const char* alternate_zds = nullptr);
  ~TXDFile() override;

  // Opens `file_name` (the data file) with the ZdIO open flags `open_mode`,
  // with `password` (when null, the password set beforehand).
  // Errors (ZdFileException): "TXD record length is %d, but last record ends
  // on %d", "Line termination character not found in first record of %s
  // with record length %d.", "Line termination character not found in second
  // record of %s with record length %d.", "Unknown EOL type", "CR or LF found
  // embedded in record."; those of ZdFile::OpenSetup and ZdIO. A failed open
  // leaves the object closed.
  void Open(const char* file_name, uint32_t open_mode, const char* password = nullptr,
            const char* alternate_zds = nullptr, ZdIniFile* ini = nullptr) override;
  void Close() override;
  // Writes a structure file for `file_name` with `fields` and an empty data
  // file (".txd"); this object keeps its own name and fields. Errors
  // (ZdFileException): "Header file \"%s\" already exists", "Data file
  // \"%s\" already exists" (nothing is written then).
  void Create(const char* file_name, const ZdFieldArray& fields,
              uint16_t primary_key_field_count = 0, bool build_indexes = false) override;

  // Each of these takes the data file's write lock and counts the records
  // again first (ChangeLocked). A record number that another opener's
  // change took away is refused with the ZdFileException "Record %u is no
  // longer in \"%s\"; another user or program changed the file, which now
  // has %d records", the file untouched; "Text record file \"%s\" is locked
  // by another user" while another opener holds a lock.
  uint32_t DataAppend(ZdFileRecord& record) override;
  void DataDelete(uint32_t number, ZdFileRecord* record) override;
  uint32_t DataInsert(uint32_t number, ZdFileRecord& record) override;
  // "TXD file can not handle out-of-place modifies when BLOBs are used".
  uint32_t DataModify(uint32_t number, ZdFileRecord& record) override;
  void GotoRecord(uint32_t number, ZdFileRecord* record = nullptr) override;
  uint32_t GetNumRecords() const override { return static_cast<uint32_t>(record_count_); }
  std::unique_ptr<ZdFileRecord> GetNewRecord() override;

  // Truncates the data file (and empties the blob file).
  void Empty() override;
  void Refresh() override;
  // Renames the ".txd", then the ".zds" file, then the ".zdb" file when there
  // is one.
  void Rename(const char* old_name, const char* new_name, const char* password) override;
  void Lock(uint32_t mode) override;
  bool TryLock(uint32_t mode) override;
  // "ZdIO and ZdFile lock counts do not match" when the two disagree.
  bool Unlock(uint32_t mode) override;
  // Both raise "TXDFile is not streamable".
  void Read(ZdInputStreamInterface& stream) override;
  void Write(ZdOutputStreamInterface& stream) override;
  void ReadStructure(ZdIniFile* ini = nullptr) override;
  void WriteStructure(ZdIniFile* ini = nullptr) override;
  void WritePendingData() override;
  void PackFields(ZdFieldArray& fields) override;
  const ZdFileType& GetFileType() const override { return GetTXDFileType(); }
  void ReadPasswordHook(const char* password) override;
  // Moves every record and every blob to the key of `password` (plain when
  // empty): all are read and checked under the old key before any is
  // written, then the structure file records the new password.
  void WritePasswordHook(const char* password) override;

  // The greatest byte offset plus length of `fields`.
  static uint16_t CalculateRecordLength(const ZdFieldArray& fields);
  // Reads the structure file again; the slot length becomes byte offset plus
  // length of the field section numbered NumberOfFields.
  void SetRecordLengthToOriginal();

  int16_t GetSlotLength() const { return slot_length_; }
  int16_t GetEolType() const { return eol_type_; }
  int16_t GetFieldCount() const { return field_count_; }

 private:
  // ZdFile's keys and NumberOfFields, RecordLength, StartingCol, "Use CR"
  // and "Use LF".
  bool GetIsStructureKey(const char* key) const override;
  // Writes NumberOfFields, RecordLength, StartingCol, "Use CR" and "Use LF".
  static void WriteTxdKeys(ZdIniFile& ini, long field_count, long record_length);
  // Checks the terminators and embedded returns of the first records and
  // follows the terminator found (steps of Open).
  void CheckLineEnds(const char* file_name);
  // (size + 2) / slot when slot > 4, else size / slot; 0 for an empty file.
  int32_t CountRecords(uint32_t size) const;
  // The record to use: `record`, or the current record when null.
  TXDRec& RecordOrCurrent(ZdFileRecord* record);
  // Refuses numbers outside 1..record count.
  void CheckRecordNumber(uint32_t number) const;
  // Refuses numbers outside 1..record count (1..record count + 1 with
  // `or_next`). A number that was inside for `counted_before`, the count this
  // object knew before it counted again, gets the ZdFileException "Record %u
  // is no longer in \"%s\"; another user or program changed the file, which
  // now has %d records"; any other, CheckRecordNumber's error.
  void CheckCountedRecord(uint32_t number, int32_t counted_before, bool or_next) const;
  // Writes the bytes a last record lacks (blanks, terminator) so that every
  // slot is whole before records move or grow.
  void CompleteLastRecord();
  uint32_t SlotOffset(uint32_t number) const;
  // Writes the record's slot in one write straight to the file.
  void WriteSlot(uint32_t number, ZdFileRecord& record);
  // Moves `count` slots from slot `from` to slot `to` (overlap allowed).
  void MoveSlots(uint32_t to, uint32_t from, uint32_t count);
  // Cuts the data file to `size` bytes when it is longer.
  void SetDataSize(uint32_t size);
  // Drops buffered data and counts the records again from the file's size:
  // another file object or process may have changed it.
  void SyncWithDisk();
  // WritePasswordHook's work, inside ChangeLocked: every record and blob to
  // the key of `password`, then the structure file, under one journal.
  void MoveRecordsToPassword(const char* password);
  // Runs `change` holding the data file's write lock, with the records
  // counted again once the lock is held: another file object or process may
  // have added or deleted records since this object last looked, and a
  // record number must mean the record the file holds now. Errors before
  // anything changes: "Attempt to write to a read-only file", "Text record
  // file \"%s\" is locked by another user".
  void ChangeLocked(const std::function<void()>& change);
  // Runs `change` under a rollback journal (ZdRollbackJournal.h) that keeps
  // the data file from `keep_from` on and, with `keep_structure`, the whole
  // structure and blob files. When `change` fails, the files are put back,
  // the record count is read again, `undo_in_memory` (may be null) runs and
  // the error goes on. REQUIRES: inside ChangeLocked, whose lock keeps
  // others out while the journal is live (and from taking it for one left
  // by a crash).
  void ChangeUnderJournal(uint32_t keep_from, bool keep_structure,
                          const std::function<void()>& change,
                          const std::function<void()>& undo_in_memory);
  // The journal of the data file `data_file_name` (".txj").
  static std::string JournalName(const char* data_file_name);
  // Undoes an operation on `file_name` that a crash interrupted. Error: the
  // journal is in use, "Text record file \"%s\" is being changed by another
  // user".
  static void RecoverInterrupted(const char* file_name);

  ZdIO data_file_;                          // the open .txd file
  int32_t record_count_ = 0;                // records in the data file
  int16_t eol_type_ = kTXDEolCRLF;          // 1 CR, 2 LF, 3 CR LF, 0 none
  int16_t field_count_ = 0;                 // NumberOfFields as read
  int16_t slot_length_ = 0;                 // record length with the terminator
  std::vector<uint16_t> blob_field_map_;    // Blob field numbers
  std::vector<int32_t> blob_positions_;     // reserved for blob bookkeeping
  std::unique_ptr<ZdRecordCipher> cipher_;  // set while a password protects the data
};

#endif  // ZD_DB_TXDFILE_H_
