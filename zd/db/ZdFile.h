// ZdFile: the abstract record file of the record-file library. A data file of
// records numbered from 1 (0 means "none"), described by a structure file: the
// ".zds" INI file beside it (or "default.zds" in the same folder).
//
// The base class owns the description (fields, categories, file-defined flag
// types, title, primary key), reads and writes the structure file, keeps the
// selection and presence sets of record numbers, runs one transaction at a
// time, counts locks, tells its listeners of every change and offers
// checkpoints of the selection. Each format (TXDFile.h) derives from it and
// supplies the storage operations; its Open runs OpenSetup, opens its data and
// then OpenFinish.
//
// Structure file, section "FileInfo" (keys in the order WriteStructure writes
// them): FileName (written only), Title (read default: the data file's full
// name), Information, InputLayout, InputLayoutNumber, PrimaryKeyFields,
// Password (only with a password: the salted slow hash of ZdPassword.h as
// hexadecimal), Category1, Category2, ... (reading stops at the first missing
// or empty one), UserFlag1, UserFlag2, ... ("name;\"description\";mask;width",
// mask shifted down to bit 0), UserFlagCount (written after the UserFlag
// lines), and "Number of Relate Fields" with "Relate Field0"... (written
// only when there are relate fields). Sections "Field1", "Field2", ... hold
// one field each (ZdField::Read/Write); the first missing number ends the
// list.
//
// A structure file read and written again keeps everything it held: the
// description reads back the same, and keys and sections the library does
// not read (a user's own) are written back after the library's own, in
// their order. Only names the library numbers itself (CategoryN, UserFlagN,
// "Relate FieldN", sections FieldN) are the library's alone: one that is not
// part of the description (after a gap in the numbers, or beyond the count)
// is not written back.
//
// Categories are numbered from 1: a field in category n belongs to
// GetCategory(n); 0 or -1 means none.
//
// Errors: every operation throws ZdException or a subclass (ZdFileException
// where it names the file) after adding its name and the module "ZdFile" to
// the call path. Lock modes: the bit kWriteLock (0x200) asks for a write lock,
// anything else a shared one.
//
// Ownership: the file owns its fields, flag types, records, blob file and the
// transactions it begins. Listeners and adopted transactions are borrowed and
// must outlive their registration. A file belongs to one thread at a time.
#ifndef ZD_DB_ZDFILE_H_
#define ZD_DB_ZDFILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zd/db/ZdField.h"
#include "zd/db/ZdFileListener.h"
#include "zd/ZdFileName.h"
#include "zd/db/ZdFlagType.h"
#include "zd/db/ZdSet.h"
#include "zd/ZdString.h"

class ZdBlobFile;
class ZdFileCheckPoint;
class ZdFileRecord;
class ZdFileType;
class ZdIndex;
class ZdIniFile;
class ZdIniSection;
class ZdInputStreamInterface;
class ZdOutputStreamInterface;
class ZdTransaction;

class ZdFile {
 public:
  static constexpr uint32_t kWriteLock = 0x200;     // lock mode bit of a write lock
  static constexpr uint32_t kDeleteIndexes = 0x10;  // open mode bit: delete index files

  // Empty: no name, no fields, no records, indexing enabled, no transaction.
  ZdFile();
  ZdFile(const ZdFile&) = delete;
  ZdFile& operator=(const ZdFile&) = delete;
  // Sends FLDestroy, closes (errors are swallowed: a destructor must not
  // throw) and deletes the fields.
  virtual ~ZdFile() noexcept;

  // --- operations each format may replace --------------------------------
  // Creates empty index files; with scanning indexes there are none to make.
  virtual void BuildEmptyIndexes(const char* file_name);
  // Creates `file_name` as a new file of this format with this file's
  // description and copies every record into it (Create's errors apply).
  virtual void CreateFrom(const char* file_name);
  // The number of the first record whose primary key fields hold the values
  // of `record`'s, or 0. Throws "No primary key defined for this file".
  virtual uint32_t GetRecordNumberByKey(const ZdFileRecord& record);
  // Opens (creating when missing) the blob file `name` (the data file with
  // ".zdb" when null) for the file's Blob fields.
  virtual void OpenBlobFile(const char* name, uint32_t mode);
  // Stores `record` as a new last record; returns its number.
  virtual uint32_t DataAppend(ZdFileRecord& record) = 0;
  // Removes record `number`; `record` (the current record when null)
  // receives its old contents.
  virtual void DataDelete(uint32_t number, ZdFileRecord* record) = 0;
  // Stores `record` as record `number`, moving the rest up. Base: DataAppend.
  virtual uint32_t DataInsert(uint32_t number, ZdFileRecord& record);
  // Replaces record `number`; returns the number the record now has.
  virtual uint32_t DataModify(uint32_t number, ZdFileRecord& record) = 0;
  // DataAppend unless the primary key is taken: "Attempting to add new
  // record, but the primary keys match those of record %d".
  virtual uint32_t DataAdd(ZdFileRecord& record);
  // DataDelete of the record with `record`'s key ("Keys not found in file").
  virtual void DataRemove(ZdFileRecord& record);
  // DataModify of the record with `record`'s key ("Keys not found in file").
  virtual uint32_t DataUpdate(ZdFileRecord& record);

  // Starts the one transaction of the file, with a write lock when
  // `take_write_lock`. Errors: "Transaction already in process.  Only one
  // transaction allowed at a time.", "File is under a shared lock; no writes
  // are allowed.". The file owns the returned transaction.
  virtual ZdTransaction* BeginTransaction(bool take_write_lock = true);
  // Ends a running transaction, sends FLClose and empties the object.
  virtual void Close();
  // Copies the structure file and the data file (with its blob file, when
  // there is one) of `source` to `target`.
  virtual void Copy(const char* source, const char* target, bool copy_structure = true,
                    bool copy_data = true);
  // Base: "This driver can not create a new file."
  virtual void Create(const char* file_name, const ZdFieldArray& fields,
                      uint16_t primary_key_field_count = 0, bool build_indexes = false);
  // Hooks a format may use to scramble its data with the password.
  virtual void ReadPasswordHook(const char* password);
  virtual void WritePasswordHook(const char* password);
  // Deletes the structure file, the data file and the blob file of `name`.
  virtual void DeleteFile(const char* name, bool delete_structure = true, bool delete_data = true);
  // Base: "Empty function not supported".
  virtual void Empty();
  // Ends `transaction`: "No transaction in process." unless it is the running
  // one.
  virtual void EndTransaction(ZdTransaction* transaction);
  // A new checkpoint of the selection; the caller owns it.
  virtual std::unique_ptr<ZdFileCheckPoint> GetFileCheckPoint();
  virtual const char* GetDataFileExtension() const;
  virtual const char* GetFileTypeDescription() const;
  virtual double GetFractionUsed() const { return 1.0; }
  // True when the index file of field `field_number` exists.
  virtual bool GetIndexExists(uint16_t field_number) const;
  // Index maintenance: AddIndex asks for one more index on the field (at most
  // 32), RemoveIndex drops every index of the field and its index file.
  // GetIndex is the field's index slot (null when the field has none loaded).
  virtual void AddIndex(uint16_t field_number);
  virtual void RemoveIndex(const char* field_name);
  virtual void RemoveIndex(uint16_t field_number);
  virtual ZdIndex* GetIndex(uint16_t field_number) const;
  // A new plain field; formats with their own field class replace it.
  virtual std::unique_ptr<ZdField> GetNewField() const;
  // The data file's name without folder and extension.
  virtual const char* GetBaseName() const;
  // Looks `key`'s primary key up and reads the record into `target` (the
  // current record when null); returns its number or 0.
  virtual uint32_t GotoRecordByPrimaryKeys(const ZdFileRecord& key, ZdFileRecord* target);
  virtual void Lock(uint32_t mode);
  virtual void Read(ZdInputStreamInterface& stream) = 0;
  // Reads the description from `ini`, or from the resolved structure file
  // when null. Throws ZdFileException "Invalid password", "Too many unknown
  // flags", "Unable to open .ZDS for %s"; ZdException "Bad UserFlag string
  // \"%s\"" and the field errors.
  virtual void ReadStructure(ZdIniFile* ini = nullptr);
  virtual void Refresh();
  // Adopts `transaction` (not owned) unless one is running.
  virtual void RegisterTransaction(ZdTransaction* transaction);
  // Renames the data file, then the structure file, then the blob file when
  // there is one. A password raises
  // ZdFileException "ZdFile's Rename can not handle passwords".
  virtual void Rename(const char* old_name, const char* new_name, const char* password);
  // Restores the checkpoint's selection. Errors: "Cannot restore file state
  // from an expired checkpoint.", "Checkpoint had %ld records in set, but
  // file contains %ld records".
  virtual void RestoreCheckPoint(const ZdFileCheckPoint& checkpoint);
  // Releases a lock: with kWriteLock in `mode` a write lock (a shared one
  // when no write lock is held), without it a shared lock. Returns true when
  // no lock of that kind is left, also when none was held. The last write
  // lock reactivates the listeners and sends FLRefresh.
  virtual bool Unlock(uint32_t mode);
  virtual void Write(ZdOutputStreamInterface& stream) = 0;
  // Writes the description into `ini`, or into a new structure file beside
  // the data file when null (the old one is replaced whole), with the keys
  // and sections the structure read held that the library does not read.
  virtual void WriteStructure(ZdIniFile* ini = nullptr);
  // Writes data the format still holds in memory out to its data file.
  virtual void WritePendingData() = 0;
  // A new record object of the format; the caller owns it.
  virtual std::unique_ptr<ZdFileRecord> GetNewRecord() = 0;
  virtual uint32_t GetNumRecords() const = 0;
  // Reads record `number` into `record` (the current record when null).
  virtual void GotoRecord(uint32_t number, ZdFileRecord* record = nullptr) = 0;
  virtual void Open(const char* file_name, uint32_t open_mode, const char* password = nullptr,
                    const char* alternate_zds = nullptr, ZdIniFile* ini = nullptr) = 0;
  // Gives the fields consecutive byte offsets from 0 in list order.
  virtual void PackFields(ZdFieldArray& fields) = 0;
  virtual bool TryLock(uint32_t mode) = 0;
  virtual const ZdFileType& GetFileType() const = 0;

  // --- opening -------------------------------------------------------------
  // First half of opening: Close, take the name, read the structure (from
  // `ini`, from `alternate_zds` — which must exist, else ZdFileException
  // "Alternate .ZDS file \"%s\" not found" — or from the resolved structure
  // file), one empty index slot per field; with kDeleteIndexes in
  // `open_mode` the index files are deleted. The password set beforehand
  // survives the Close.
  void OpenSetup(const char* file_name, uint32_t open_mode, const char* alternate_zds,
                 ZdIniFile* ini);
  // Second half: fields get this file as owner, the two record objects are
  // made, both sets sized to the records (all selected), FirstRecord when
  // there are records, FLOpen.
  void OpenFinish();

  // The first selected record read into `record` (the current record when
  // null); 0 when the selection is empty.
  uint32_t FirstRecord(ZdFileRecord* record = nullptr);

  // --- transactions --------------------------------------------------------
  // Appends `record` (the current record when null) inside `transaction`
  // ("Invalid transaction pointer" for another one); returns its number.
  uint32_t AppendRecord(ZdTransaction* transaction, ZdFileRecord* record, bool notify = true);
  // Stores `record` (the current record when null) over the current record
  // inside `transaction`; returns the number it now has.
  uint32_t SaveRecord(ZdTransaction* transaction, ZdFileRecord* record);
  ZdTransaction* GetTransaction() const { return transaction_; }

  // --- categories (numbered from 1) ----------------------------------------
  void AddCategory(const char* text);
  // Throws ZdArrayBoundException for a number outside 1..count.
  const char* GetCategory(int32_t number) const;
  // Removes category `number`; fields above it move down one, fields in it
  // get 0.
  void RemoveCategory(int32_t number);
  int32_t GetNumCategories() const { return static_cast<int32_t>(categories_.size()); }

  // --- structure-file helpers ----------------------------------------------
  // The section of the field whose FieldName is `name` (case matters), with
  // its number (position less one) in `number`; null when none.
  static ZdIniSection* FindFieldByName(ZdIniFile& ini, const char* name, uint16_t* number);
  // The structure file of `data_file_name` (own ".zds", else "default.zds"
  // in its folder), opened for reading; the caller owns it.
  static std::unique_ptr<ZdIniFile> GetIniFile(const char* data_file_name);
  // Index of the field named `name` (ignoring case); ZdFieldNotFoundException
  // when none.
  uint16_t GetFieldNumber(const char* name) const;
  // The index file of field `field_number`: the data file name with the field
  // number (of the field it is mapped onto, for a mapped field) as a
  // three-digit extension.
  std::string IndexGetFileName(uint16_t field_number) const;
  void ReadUserFlags(ZdIniSection& section, bool clear_first);
  void WriteUserFlags(ZdIniSection& section) const;
  // Reads "Field%d" sections into `fields` (file-defined flag types of this
  // file when `flag_types` is null).
  void ReadFieldArray(ZdIniFile& ini, ZdFieldArray& fields, const ZdFlagTypeList* flag_types);
  void WriteFieldArray(const ZdFieldArray& fields, ZdIniFile& ini,
                       const ZdFlagTypeList* flag_types) const;

  // --- passwords, title -----------------------------------------------------
  // "Invalid password modification attempted." unless `old_password` is the
  // current one (null reads as empty). A format may move its stored data to
  // the new password (WritePasswordHook); when that fails the old password
  // stays.
  void SetPassword(const char* old_password, const char* new_password);
  bool GetHasPassword() const { return !password_.GetIsEmpty(); }
  void SetTitle(const char* title) { title_ = title; }
  const char* GetTitle() const { return title_.GetCString(); }
  const char* GetInformation() const { return information_.GetCString(); }
  const char* GetInputLayout() const { return input_layout_.GetCString(); }
  int16_t GetInputLayoutNumber() const { return input_layout_number_; }
  uint16_t GetPrimaryKeyFieldCount() const { return primary_key_field_count_; }
  void SetPrimaryKeyFieldCount(uint16_t count) { primary_key_field_count_ = count; }
  uint16_t GetNumRelateFields() const { return relate_field_count_; }
  const char* GetRelateField(size_t index) const { return relate_fields_.at(index).c_str(); }

  // --- listeners ------------------------------------------------------------
  void ActivateListeners(bool notify);
  void DeactivateListeners(bool notify);
  // REQUIRES: the listener outlives its registration.
  void AddActionListener(ZdFileListener& listener);
  void RemoveActionListener(ZdFileListener& listener);

  // --- indexes (scanning: no index files are kept) -------------------------
  void SecondaryIndexAdd(uint32_t record_number, const ZdFileRecord& record);
  void SecondaryIndexDelete(uint32_t record_number, const ZdFileRecord& record);
  void SecondaryIndexModify(uint32_t record_number, const ZdFileRecord& old_record,
                            const ZdFileRecord& new_record);
  void SetIndexingState(bool enabled) { indexing_enabled_ = enabled; }
  // Marks in `result` (sized to the records) the records whose field
  // `field_number` holds the binary value `value`.
  void Search(uint16_t field_number, const void* value, ZdSet& result);
  bool VerifyIndex(uint16_t field_number);
  void LoadIndexes();
  void ClearIndexes();
  void CopyIndexes(const char* target_name);
  void DeleteIndexes();

  // --- state ----------------------------------------------------------------
  const ZdFileName& GetFileName() const { return file_name_; }
  const char* GetFullName() const { return file_name_.GetFullPath(); }
  const ZdFieldArray& GetFields() const { return fields_; }
  ZdFieldArray& GetFields() { return fields_; }
  size_t GetNumFields() const { return fields_.GetCount(); }
  const ZdFlagTypeList& GetFileFlagTypes() const { return file_flag_types_; }
  const ZdSet& GetSelection() const { return selection_; }
  ZdSet& GetSelection() { return selection_; }
  const ZdSet& GetPresence() const { return presence_; }
  uint32_t GetSelectionCount() const { return selection_count_; }
  uint32_t GetCurrentRecordNumber() const { return current_record_number_; }
  bool GetIsCurrentRecordValid() const { return current_record_valid_; }
  ZdFileRecord* GetCurrentRecord() const { return current_record_.get(); }
  ZdBlobFile* GetBlobFile() const { return blob_file_.get(); }
  int16_t GetWriteLockCount() const { return write_lock_count_; }
  int16_t GetSharedLockCount() const { return shared_lock_count_; }
  ZdMultiFileListener& GetListeners() { return listeners_; }

 protected:
  // The password text (empty when none) and the stored hash of it ("" until
  // read from or made for a structure file).
  const char* GetPassword() const { return password_.GetCString(); }
  const std::string& GetPasswordHash() const { return password_hash_; }
  // The hash to store for the current password, made when missing.
  const std::string& MakePasswordHash();
  // Writes FileInfo, the user flags and the field sections of a description
  // of `data_file_name` with `fields` into `ini`.
  void WriteStructureTo(ZdIniFile& ini, const char* data_file_name, const ZdFieldArray& fields,
                        uint16_t primary_key_field_count);
  void SetCurrentRecordNumber(uint32_t number) { current_record_number_ = number; }
  void SetCurrentRecordValid(bool valid) { current_record_valid_ = valid; }
  void SetFileNameText(const char* name) { file_name_.Set(name); }
  // Both sets sized to `count`, everything selected and present.
  void ResetSets(uint32_t count);
  void RefreshSelectionCount() { selection_count_ = selection_.GetCount(); }
  // The name of the structure file that belongs to `data_file_name`.
  static std::string StructureFileName(const char* data_file_name);
  // Renames the blob file (".zdb") of `old_name` to that of `new_name` when
  // there is one.
  static void RenameBlobFile(const char* old_name, const char* new_name);
  // `data_file_name` with its extension replaced by `extension`.
  static std::string ReplaceExtension(const char* data_file_name, const char* extension);
  // True for a key of section FileInfo that this file reads and writes
  // itself; the others are kept as read and written back unchanged. A format
  // with keys of its own adds them.
  virtual bool GetIsStructureKey(const char* key) const;

 private:
  void Init();
  // A field number below the primary key count with index count 0 gets 1.
  void ReadStructureFrom(ZdIniFile& ini);
  // Keeps what `ini` holds that the library does not read: FileInfo's other
  // keys and the sections other than FileInfo and FieldN.
  void KeepUnread(ZdIniFile& ini);
  // Puts what KeepUnread kept into `ini` where it holds no such key or
  // section yet.
  void PutUnread(ZdIniFile& ini) const;
  void CheckTransaction(ZdTransaction* transaction) const;
  // Binary value of field `field` of `record` (255-byte form).
  static void FieldValue(const ZdFileRecord& record, uint16_t field, unsigned char* buffer);

  uint32_t current_record_number_;    // record last moved to; 0 when none
  bool current_record_valid_;         // current_record_ holds that record
  uint32_t selection_count_;          // marked entries of selection_
  int16_t reserved_state_;            // cleared on Init and Close
  int16_t write_lock_count_;          // locks taken with kWriteLock
  int16_t shared_lock_count_;         // other locks; while not 0 no writes
  int16_t input_layout_number_;       // InputLayoutNumber
  uint16_t relate_field_count_;       // Number of Relate Fields
  uint16_t primary_key_field_count_;  // leading fields forming the primary key
  bool indexing_enabled_;             // true after Init
  bool transaction_holds_lock_;       // the running transaction took a write lock
  ZdFileName file_name_;              // the data file
  ZdSet selection_;                   // selected record numbers; one per record
  ZdSet presence_;                    // every existing record marked
  ZdString input_layout_;
  ZdString title_;
  ZdString information_;
  ZdString password_;                    // empty when none
  std::string password_hash_;            // stored form of password_; "" when not made yet
  ZdFlagTypeList file_flag_types_;       // from the UserFlag lines; owned
  std::vector<std::string> categories_;  // category n is categories_[n - 1]
  ZdFieldArray fields_;                  // the record description, by number
  std::vector<std::unique_ptr<ZdIndex>> index_slots_;  // one per field; null when none
  std::vector<std::string> relate_fields_;
  ZdUnreadKeys unread_info_keys_;  // FileInfo keys the library does not read
  std::vector<std::unique_ptr<ZdIniSection>> unread_sections_;  // sections it does not read
  ZdMultiFileListener listeners_;  // every listener of the file (not owned)
  std::unique_ptr<ZdFileRecord> current_record_;
  std::unique_ptr<ZdFileRecord> work_record_;
  ZdTransaction* transaction_;  // the running transaction, or null
  bool owns_transaction_;       // transaction_ was made by BeginTransaction
  std::unique_ptr<ZdBlobFile> blob_file_;
};

#endif  // ZD_DB_ZDFILE_H_
