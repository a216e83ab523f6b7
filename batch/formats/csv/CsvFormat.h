// TCsvFormat: CSV files (RFC 4180) with a header row, one record a row.
//
// Reading: fields separated by the delimiter (comma, semicolon or tab);
// a field that begins with a double quote runs to the next lone quote and
// may hold delimiters, doubled quotes and line ends; a quote elsewhere in a
// field is an ordinary character. Rows end with LF or CR LF, each kept as
// found; the last row may lack its line end. A UTF-8 byte-order mark before
// the header is kept and is not part of the first field's name.
//
// Codes come from the fields named in TCsvOptions: the header field of that
// name, else the one of that name but for the case of its letters
// ("PRIMARYSITE"; two such are refused, naming both). A header without the
// site or the histology field is refused, naming it; without a behaviour
// field the histology field holds both, "8240/1". They are read as every
// code text is (convert/CodeTexts.h): blanks around a code are not part of
// it, "C18.1" stands for "C181", a code of another length than 4, 4 and 1
// characters is invalid.
//
// Writing: every field is written back exactly as read, quoting included,
// except the ICD-O-2 histology and behaviour fields, written under the rule
// of ExistingCodes.h in NAACCR's form (four digits, one digit), and, when
// asked, the four flag fields (kCsvFlagFields, "0" or "1" each). Those of
// them the header lacks are added as its last fields, in that order, and
// to every row before its line end.
//
// A row whose fields are all empty (",,,," as spreadsheets export blank
// rows, "" fields, an empty line), whatever their number, is copied as it
// is and is no record: not read, written, counted or listed.
//
// Refused, naming the row (from 1, the header and rows of empty fields not
// counted) and the line it begins on: a row of another number of fields than the header, a quoted
// field with anything but a delimiter or line end after its closing quote, a
// quoted field still open at the end of the input, a row longer than
// kMaxCsvRowBytes (16 MiB), a header of more than kMaxCsvFields fields.
//
// Memory does not grow with the file: blocks of 1 MiB (a smaller file's
// size) read ahead and written behind (BlockBuffers.h); a row longer than
// 64 KiB that crosses a block is gathered whole, up to the 16 MiB cap.
//
// Threads: on a machine with processors to spare, a large file is cut into
// stretches after line ends and read by several readers at once on worker
// threads (FormatParts.h), each holding what one reader holds: memory grows
// with the readers, not with the file. A stretch's rows stand once the
// reader before is found to have ended at a row's start there (not inside a
// quoted field with line ends). The output, the counts, the review list and
// every error (its row and line too) are those of one reader reading the
// whole file, and progress reports, RecordFlagged() and every error reach
// the caller on its own thread.
#ifndef BATCH_FORMATS_CSV_CSVFORMAT_H_
#define BATCH_FORMATS_CSV_CSVFORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/formats/FormatParts.h"
#include "batch/formats/RecordFormat.h"

// Caps of a row: its bytes (line end included) and the header's fields.
constexpr size_t kMaxCsvRowBytes = size_t{16} << 20;
constexpr size_t kMaxCsvFields = 65536;

// The names of the four flag fields, in flag order, as the review list
// calls them.
extern const char* const kCsvFlagFields[4];

// What a CSV run reads and writes.
struct TCsvOptions {
  char delimiter = ',';
  std::string site_field = "primarySite";
  std::string histology_field = "histologicTypeIcdO3";
  std::string behaviour_field = "behaviorCodeIcdO3";
  // The behaviour field was named by the user: its absence is then an error
  // rather than histology fields holding "8240/1".
  bool behaviour_field_named = false;
  std::string icd2_histology_field = "histologyIcdO2";
  std::string icd2_behaviour_field = "behaviorIcdO2";
  bool flags_fields = false;   // write the four flag fields
  std::string id_field;        // the review list's identifier; empty: none
  bool replace_icdo2 = false;  // write the conversion's codes over existing ones
};

// The problems of `options` before any file is read: two roles naming one
// field, an empty field name. Empty when there are none. Each names the
// options involved ("--site-field and --hist-field both name ...").
std::vector<std::string> CsvOptionProblems(const TCsvOptions& options);

class TCsvFormat final : public TRecordFormat {
 public:
  // `threads`: the readers that may read at once (ReaderCount(); 0: as many
  // as the machine has processors, 1: one reader in order).
  explicit TCsvFormat(TCsvOptions options, int threads = 0)
      : options_(std::move(options)), threads_(threads) {}

  // See TRecordFormat::Convert and the file comment for what is refused.
  // Also throws "Not enough memory ..." when the buffers cannot be had.
  // After an error in a row `output` holds the rows before it (and the
  // header), whole, unless writing failed first.
  TConversionCounts Convert(TInputStream& input, TOutputStream& output,
                            TRunObserver* progress) override;

  int64_t RecordsHandedOn() const override { return handed_on_; }
  bool HasRecordIds() const override { return !options_.id_field.empty(); }

  // How the file is shared among readers; tests make the sizes small.
  void SetReaderSizes(const TReaderSizes& sizes) { sizes_ = sizes; }

 private:
  const TCsvOptions options_;
  const int threads_;
  TReaderSizes sizes_;
  int64_t handed_on_ = 0;
};

#endif  // BATCH_FORMATS_CSV_CSVFORMAT_H_
