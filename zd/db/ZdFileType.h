// ZdFileType: the format object of one record-file format. It names the
// format, gives its data file extension and the field types it supports, and
// creates file objects of the format.
//
// One type object per format lives for the whole process (the text, compressed
// binary, gzip and clustered types below); the library start-up keeps their
// addresses in the file-type array (ZdLibrary.h). Only the text record file
// format is implemented (TXDFile.h); files made by the other three types
// refuse every operation with ZdNotImplementedError. Type objects hold no
// state and may be read from any thread.
#ifndef ZD_DB_ZDFILETYPE_H_
#define ZD_DB_ZDFILETYPE_H_

#include <memory>
#include <vector>

class ZdFieldType;
class ZdFile;
class ZdInputStreamInterface;

class ZdFileType {
 public:
  ZdFileType() = default;
  ZdFileType(const ZdFileType&) = default;
  ZdFileType& operator=(const ZdFileType&) = default;
  virtual ~ZdFileType() = default;

  // A new type object of the same class; the caller owns it.
  virtual std::unique_ptr<ZdFileType> Clone() const = 0;
  // Appends the built-in field types this format stores, in its order.
  virtual void GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const = 0;
  virtual const char* GetDescription() const = 0;
  // With the dot, e.g. ".txd".
  virtual const char* GetFileExtension() const = 0;
  // Every file type of the library answers true.
  virtual bool GetIsRecordFileType() const { return true; }
  // Only the compressed binary type answers true.
  virtual bool GetIsCompressed() const { return false; }
  // A new, unopened file object of this format; the caller owns it.
  virtual std::unique_ptr<ZdFile> Instantiate() const = 0;
  // A new file object that reads itself from `stream` (its Read operation);
  // the file's errors pass through.
  virtual std::unique_ptr<ZdFile> Instantiate(ZdInputStreamInterface& stream) const;
};

// ".cbf", "ORKA Compressed Binary File".
class CBFFileType final : public ZdFileType {
 public:
  std::unique_ptr<ZdFileType> Clone() const override;
  void GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const override;
  const char* GetDescription() const override { return "ORKA Compressed Binary File"; }
  const char* GetFileExtension() const override { return ".cbf"; }
  bool GetIsCompressed() const override { return true; }
  std::unique_ptr<ZdFile> Instantiate() const override;
  using ZdFileType::Instantiate;
};

// ".gz", "Compress UNIX Text File".
class GZipFileType final : public ZdFileType {
 public:
  std::unique_ptr<ZdFileType> Clone() const override;
  void GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const override;
  const char* GetDescription() const override { return "Compress UNIX Text File"; }
  const char* GetFileExtension() const override { return ".gz"; }
  std::unique_ptr<ZdFile> Instantiate() const override;
  using ZdFileType::Instantiate;
};

// ".zdx", clustered files kept in B-tree leaves.
class PADFileClusteredType final : public ZdFileType {
 public:
  std::unique_ptr<ZdFileType> Clone() const override;
  void GetSupportedFieldTypes(std::vector<const ZdFieldType*>& types) const override;
  const char* GetDescription() const override { return "Clustered B-Tree Record File"; }
  const char* GetFileExtension() const override { return ".zdx"; }
  std::unique_ptr<ZdFile> Instantiate() const override;
  using ZdFileType::Instantiate;
};

// The process-wide type objects of the three formats above.
const CBFFileType& GetCBFFileType();
const GZipFileType& GetGZipFileType();
const PADFileClusteredType& GetPADFileClusteredType();

// Appends the built-in field types of `letters` (in that order) to `types`.
void ZdAppendFieldTypes(const char* letters, std::vector<const ZdFieldType*>& types);

#endif  // ZD_DB_ZDFILETYPE_H_
