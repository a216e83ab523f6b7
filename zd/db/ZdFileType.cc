/*
 * Supplies the three format objects whose storage is not implemented, the factories that make file
 * objects from them, and the helper that turns type letters into field types. Each Instantiate()
 * hands a process-wide type object to a ZdUnsupportedFile, which keeps a reference to it and uses
 * its description in the error it raises. The stream overload in the base class builds on the
 * virtual Instantiate() and then calls Read(), so for these three formats it ends in that error.
 */
#include "zd/db/ZdFileType.h"

#include "zd/ZdException.h"
#include "zd/db/ZdFieldType.h"
#include "zd/db/ZdFile.h"
#include "zd/db/ZdFileRecord.h"

namespace {

// The file class of a format whose storage this library does not implement:
// it can be made (as the type objects' factories require) and closed, and
// every storage operation raises ZdNotImplementedError.
class ZdUnsupportedFile final : public ZdFile {
 public:
  explicit ZdUnsupportedFile(const ZdFileType& type) : type_(type) {}
  ~ZdUnsupportedFile() override = default;

  uint32_t DataAppend(ZdFileRecord&) override { Refuse("DataAppend()"); }
  void DataDelete(uint32_t, ZdFileRecord*) override { Refuse("DataDelete()"); }
  uint32_t DataModify(uint32_t, ZdFileRecord&) override { Refuse("DataModify()"); }
  void Read(ZdInputStreamInterface&) override { Refuse("Read()"); }
  void Write(ZdOutputStreamInterface&) override { Refuse("Write()"); }
  // Does nothing instead of refusing: no append or modify can succeed here, so nothing is ever
  // pending.
  void WritePendingData() override {}
  std::unique_ptr<ZdFileRecord> GetNewRecord() override { Refuse("GetNewRecord()"); }
  uint32_t GetNumRecords() const override { return 0; }
  void GotoRecord(uint32_t, ZdFileRecord*) override { Refuse("GotoRecord()"); }
  void Open(const char*, uint32_t, const char*, const char*, ZdIniFile*) override {
    Refuse("Open()");
  }
  void PackFields(ZdFieldArray&) override { Refuse("PackFields()"); }
  bool TryLock(uint32_t) override { Refuse("TryLock()"); }
  const ZdFileType& GetFileType() const override { return type_; }

 private:
  // Being noreturn lets the overrides with a result go without a return statement. The catch adds
  // the refused operation to the call path, and the bare throw passes on the same exception object
  // with its own type. For a gzip file the text reads "Compress UNIX Text File is not supported by
  // this library".
  [[noreturn]] void Refuse(const char* operation) const {
    try {
      RaiseZdNotImplementedError("%s is not supported by this library", "ZdFile",
                                 type_.GetDescription());
    } catch (ZdException& e) {
      e.AddCallPath(operation, "ZdFile");
      throw;
    }
  }

  const ZdFileType& type_;  // a process-wide type object
};

}  // namespace

void ZdAppendFieldTypes(const char* letters, std::vector<const ZdFieldType*>& types) {
  for (const char* letter = letters; *letter != '\0'; ++letter) {
    // Letters that FindBuiltIn() does not know are skipped, and `types` is added to, not cleared.
    if (const ZdFieldType* type = ZdFieldType::FindBuiltIn(*letter)) types.push_back(type);
  }
}

std::unique_ptr<ZdFile> ZdFileType::Instantiate(ZdInputStreamInterface& stream) const {
  std::unique_ptr<ZdFile> file = Instantiate();
  // If this throws, the unique_ptr deletes the half-read file.
  file->Read(stream);
  return file;
}

std::unique_ptr<ZdFileType> CBFFileType::Clone() const {
  return std::make_unique<CBFFileType>(*this);
}
void CBFFileType::GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const {
  ZdAppendFieldTypes("AINSUW", types);
}
std::unique_ptr<ZdFile> CBFFileType::Instantiate() const {
  // Passes the process-wide object and not *this, since the file keeps a reference and may outlive
  // a clone that made it.
  return std::make_unique<ZdUnsupportedFile>(GetCBFFileType());
}

std::unique_ptr<ZdFileType> GZipFileType::Clone() const {
  return std::make_unique<GZipFileType>(*this);
}
void GZipFileType::GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const {
  ZdAppendFieldTypes("ABLDINSUW", types);
}
std::unique_ptr<ZdFile> GZipFileType::Instantiate() const {
  return std::make_unique<ZdUnsupportedFile>(GetGZipFileType());
}

std::unique_ptr<ZdFileType> PADFileClusteredType::Clone() const {
  return std::make_unique<PADFileClusteredType>(*this);
}
void PADFileClusteredType::GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const {
  ZdAppendFieldTypes("AYBLDINSUW", types);
}
std::unique_ptr<ZdFile> PADFileClusteredType::Instantiate() const {
  return std::make_unique<ZdUnsupportedFile>(GetPADFileClusteredType());
}

// Function-local statics: built on first use, so no caller can see one
// unbuilt, and destroyed only after main returns.
const CBFFileType& GetCBFFileType() {
  static const CBFFileType type;
  return type;
}
const GZipFileType& GetGZipFileType() {
  static const GZipFileType type;
  return type;
}
const PADFileClusteredType& GetPADFileClusteredType() {
  static const PADFileClusteredType type;
  return type;
}
