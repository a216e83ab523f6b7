// Text record files: the input is a structure file (.zds), a line "====",
// then the data file (.txd). When the pair opens (anything refused must be
// refused with a library error), every record reads: the file has the
// number of records its size gives, each record's image is its slot of the
// data file, and each field's text is its bytes in that image; the typed and
// formatted getters of every field either answer or raise a library error.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "zd/db/TXDFile.h"
#include "zd/ZdException.h"
#include "zd/db/ZdLibrary.h"

namespace {

constexpr size_t kValueBuffer = 512;

void ReadEveryField(const TXDRec& record, const std::string& image) {
  std::vector<char> buffer(kValueBuffer);
  for (size_t i = 0; i < record.GetFieldCount(); ++i) {
    const ZdField* field = record.GetFields()->GetField(i);
    const size_t offset = field->GetByteOffset();
    const size_t length = static_cast<size_t>(field->GetLength() > 0 ? field->GetLength() : 0);
    // A field reaching into the line end is refused; any other reads its bytes.
    const bool inside = offset + length <= record.GetBodyLength();
    std::vector<char> text(length + 1);
    try {
      record.GetAlpha(static_cast<uint16_t>(i), text.data(), text.size(), false);
      FUZZ_CHECK(inside, "field " + std::to_string(i) + " beyond the record was read");
      const std::string stored = image.substr(offset, length);
      FUZZ_CHECK(std::string(text.data()) == stored.substr(0, stored.find('\0')),
                 "field " + std::to_string(i) + " reads its bytes");
    } catch (const ZdException&) {
      FUZZ_CHECK(!inside, "field " + std::to_string(i) + " inside the record was refused");
    }
    try {
      record.GetField(i, buffer.data(), buffer.size());
    } catch (const ZdException&) {
    }
    try {
      record.ZdFieldGet(i, buffer.data(), buffer.size(), true);
    } catch (const ZdException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    ZdLibraryStartup();
    return true;
  }();
  (void)started;
  std::string structure, records;
  fuzz::SplitAt(data, size, "\n====\n", &structure, &records);
  const std::string txd = fuzz::ScratchFile("fuzz.txd");
  fuzz::WriteWholeFile(fuzz::ScratchFile("fuzz.zds"), structure);
  fuzz::WriteWholeFile(txd, records);
  std::remove(fuzz::ScratchFile("fuzz.zdb").c_str());

  TXDFile file;
  try {
    file.Open(txd.c_str(), ZdIO::kRead);
  } catch (const ZdException&) {
    return 0;  // refused pair
  }
  const int32_t slot = file.GetSlotLength();
  FUZZ_CHECK(slot >= 1 && slot >= TXDFile::CalculateRecordLength(file.GetFields()),
             "slot length " + std::to_string(slot));
  const size_t count = file.GetNumRecords();
  const size_t expected = records.empty() ? 0 : slot > 4 ? (records.size() + 2) / slot : records.size() / slot;
  FUZZ_CHECK(count == expected, "record count " + std::to_string(count));

  std::unique_ptr<ZdFileRecord> owned = file.GetNewRecord();
  TXDRec* record = static_cast<TXDRec*>(owned.get());
  std::string image(static_cast<size_t>(slot), '\0');
  for (size_t n = 1; n <= count; ++n) {
    file.GotoRecord(static_cast<uint32_t>(n), record);
    FUZZ_CHECK(record->GetRecordSize() == static_cast<size_t>(slot), "image size");
    record->GetRecordImage(&image[0]);
    const std::string stored = records.substr((n - 1) * static_cast<size_t>(slot), slot);
    FUZZ_CHECK(image.compare(0, stored.size(), stored) == 0,
               "record " + std::to_string(n) + " is its slot of the data file");
    ReadEveryField(*record, image);
  }
  return 0;
}
