/*
 * Converts files of equally long lines, taking the record length, line end and version from the
 * first line and holding every later record to them. Convert reads ahead to find that line, picks
 * the column layout by version, then replays the bytes already read through TPrefixedInput into
 * the block reader. Each record is copied whole to the writer's block, and only its ICD-O-2 fields
 * may be overwritten in the copy. Line ends alone after the last record are copied without being
 * counted. Bad input ends in one raising step, which first stores the records before it.
 */
#include "batch/formats/naaccr_flat/NaaccrFlatFormat.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "batch/streams/BatchStreams.h"
#include "batch/streams/BlockBuffers.h"
#include "batch/formats/ExistingCodes.h"
#include "batch/formats/FormatParts.h"
#include "zd/ICDException.h"
#include "batch/formats/fixed/RecordLayout.h"
#include "convert/TConvertLookup.h"

namespace {

constexpr char kModule[] = "Cwrapper";
constexpr size_t kBlockSize = size_t{1} << 20;
// The first line is looked for in pieces of this size.
constexpr size_t kPeekPiece = size_t{64} << 10;

// The loops over these lists stop at the null pointer, and LayoutOf compares three bytes, so each
// entry needs exactly three characters and each list its null.
const char* const kVersions12To16[] = {"120", "121", "122", "130", "140", "150", "160", nullptr};
const char* const kVersions18[] = {"180", nullptr};

// The first bytes of the input, read to find the first line end, handed out
// again before the rest of the input.
class TPrefixedInput final : public TInputStream {
 public:
  // Takes over the prefix but only refers to the rest, which must outlive this object.
  TPrefixedInput(std::string prefix, TInputStream& rest)
      : prefix_(std::move(prefix)), rest_(rest) {}

  // One call never joins the prefix and the rest, so a read at the seam returns fewer bytes than
  // asked for although more follow. An empty prefix goes straight to the rest.
  size_t Read(char* buffer, size_t n) override {
    if (at_ < prefix_.size()) {
      const size_t count = std::min(n, prefix_.size() - at_);
      std::memcpy(buffer, prefix_.data() + at_, count);
      at_ += count;
      // Swapping with a temporary frees the prefix's memory, which clear() need not do; the reader
      // needs it no more.
      if (at_ == prefix_.size()) std::string().swap(prefix_), at_ = SIZE_MAX;
      return count;
    }
    return rest_.Read(buffer, n);
  }
  uint64_t Size() const override { return rest_.Size(); }
  void CheckSize() const override { rest_.CheckSize(); }

 private:
  std::string prefix_;
  size_t at_ = 0;  // SIZE_MAX once the prefix is handed out
  TInputStream& rest_;
};

// Bytes of a record as a message may show them: control bytes as '?'.
std::string Shown(const char* bytes, size_t n) {
  std::string text(bytes, n);
  for (char& c : text) {
    // Without the cast, bytes from 0x80 would be negative where char is signed and would turn into
    // '?' as well.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

// Strips spaces only and returns a view into the same bytes; a blank field becomes empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string KnownVersions() {
  std::string text;
  for (const TNaaccrFlatLayout& layout : kNaaccrFlatLayouts) {
    for (const char* const* v = layout.versions; *v != nullptr; ++v) {
      if (!text.empty()) text += ", ";
      text += *v;
    }
  }
  return text;
}

// `version` is three bytes without a terminator, as it lies in the record. Returns null for an
// unknown version.
const TNaaccrFlatLayout* LayoutOf(const char* version) {
  for (const TNaaccrFlatLayout& layout : kNaaccrFlatLayouts) {
    for (const char* const* v = layout.versions; *v != nullptr; ++v) {
      if (std::memcmp(*v, version, 3) == 0) return &layout;
    }
  }
  return nullptr;
}

}  // namespace

// Columns count from 1. Convert checks the record length against the behaviour column alone, so
// that must stay the last code column of its row. The second row is the first moved by 14 columns.
const TNaaccrFlatLayout kNaaccrFlatLayouts[2] = {
    {"NAACCR 12 to 16", kVersions12To16, 540, 550, 554, 545, 549},
    {"NAACCR 18", kVersions18, 554, 564, 568, 559, 563},
};

TConversionCounts TNaaccrFlatFormat::Convert(TInputStream& input, TOutputStream& output,
                                             TRunObserver* progress) {
  // An error raised before the writer exists must not leave the count of an earlier run here.
  handed_on_ = 0;
  // The first line gives the record length and the line end.
  std::string head;
  size_t line_end_at = std::string::npos;
  for (;;) {
    const size_t had = head.size();
    // The longest record with CR LF takes kMaxRecordLength + 2 bytes. Once that many are held
    // without an LF, the first line is too long and reading on would only use memory.
    if (had > static_cast<size_t>(kMaxRecordLength) + 1) break;
    head.resize(had + kPeekPiece);
    const size_t got = input.Read(&head[had], kPeekPiece);
    head.resize(had + got);
    // Only the new piece is searched; the earlier ones are known to hold no LF.
    const void* lf = std::memchr(head.data() + had, '\n', got);
    if (lf != nullptr) {
      line_end_at = static_cast<size_t>(static_cast<const char*>(lf) - head.data());
      break;
    }
    if (got == 0) break;
  }
  // A CR alone ends no line of this format (old Mac files end every line so):
  // read on, the whole file would be one record.
  const size_t first_line = line_end_at == std::string::npos ? head.size() : line_end_at;
  // The first CR is enough to look at: if it stands right before the LF, no other precedes it. In
  // "abc\rdef\n" the CR is at 3 and the LF at 7, so the line is refused. A CR without any LF in
  // the bytes read is refused too.
  const void* cr = std::memchr(head.data(), '\r', first_line);
  if (cr != nullptr) {
    const size_t cr_at = static_cast<size_t>(static_cast<const char*>(cr) - head.data());
    if (line_end_at == std::string::npos || cr_at + 1 != line_end_at) {
      RaiseICDException(
          "Input record 1 is not followed by its line end at byte offset %" PRIu64
          ": a CR alone is there, which ends no NAACCR flat record (LF or CR LF do); save the "
          "file with those line ends",
          kModule, static_cast<uint64_t>(cr_at));
    }
  }
  bool crlf = false;
  size_t length;
  if (line_end_at != std::string::npos) {
    // The test for 0 keeps an empty first line from indexing before the string; its length of 0 is
    // then refused below as too short.
    crlf = line_end_at > 0 && head[line_end_at - 1] == '\r';
    length = crlf ? line_end_at - 1 : line_end_at;
  } else {
    length = head.size();  // one record without a line end, or none
  }
  // Also catches an LF that was found, but past the limit, since the pieces read do not end
  // exactly at it.
  if (length > static_cast<size_t>(kMaxRecordLength)) {
    RaiseICDException(
        "Input record 1 has no line end within its first %d bytes; NAACCR flat "
        "records are lines of a few thousand bytes",
        kModule, kMaxRecordLength);
  }
  // With a CR at index 1000 and the LF at 1001, length is 1000 and stride 1002. Even for empty
  // input stride is at least 1, so Ensure() is never asked for 0 bytes.
  const size_t stride = length + (crlf ? 2 : 1);

  const TNaaccrFlatLayout* layout = nullptr;
  char version[3] = {};
  // Empty input skips the checks and leaves layout null; the main loop then finds nothing to read
  // and the run ends with zero records.
  if (!head.empty()) {
    const int version_end = kNaaccrVersionCol + 2;
    if (length < static_cast<size_t>(version_end)) {
      RaiseICDException("Input record 1 is %" PRIu64
                        " bytes long, too short for a NAACCR record (its "
                        "record version is in columns %d-%d)",
                        kModule, static_cast<uint64_t>(length), kNaaccrVersionCol, version_end);
    }
    std::memcpy(version, head.data() + kNaaccrVersionCol - 1, 3);
    layout = LayoutOf(version);
    if (layout == nullptr) {
      RaiseICDException(
          "Input record 1 has NAACCR record version \"%s\" (columns %d-%d), "
          "which is none of %s; convert a file of another layout with --format "
          "fixed and its columns",
          kModule, Shown(version, 3).c_str(), kNaaccrVersionCol, version_end,
          KnownVersions().c_str());
    }
    // Checked once for the whole file: later records are converted only at this same length, so
    // their code fields lie inside them too.
    if (length < static_cast<size_t>(layout->behaviour_col)) {
      RaiseICDException("Input record 1 is %" PRIu64
                        " bytes long, shorter than the last code column of "
                        "NAACCR record version %s (%s: behaviour in column %d)",
                        kModule, static_cast<uint64_t>(length), Shown(version, 3).c_str(),
                        layout->title, layout->behaviour_col);
    }
  }

  // head is given away here; what later steps need of it is already in length, crlf, version and
  // layout. Declared before the reader, `in` is destroyed after it.
  TPrefixedInput in(std::move(head), input);
  std::unique_ptr<TBlockReader> reader;
  std::unique_ptr<TBlockWriter> writer;
  const TConvertLookup* lookup = nullptr;
  try {
    lookup = &TConvertLookup::Get();
    const bool threaded = BlockWorkersPay();
    // A block must hold at least one record with its line end, or Ensure(stride) could not be met.
    // Input of unknown size is read on this thread, since a read ahead waiting on a pipe would
    // hold up a stopped run.
    reader = std::make_unique<TBlockReader>(in, std::max(kBlockSize, stride), stride,
                                            threaded && input.Size() > 0);
    writer = std::make_unique<TBlockWriter>(output, std::max(kBlockSize, stride), threaded);
  } catch (const std::bad_alloc&) {
    RaiseICDException("Not enough memory for records of %" PRIu64 " bytes", kModule,
                      static_cast<uint64_t>(length));
  }
  const TKeepRecordsWritten keep_count(*writer, &handed_on_);

  const unsigned flagged_outcomes = FlaggedOutcomes(progress);
  TOutcomeTally tally(tally_);
  TBlockBoundary boundary(progress, input.Size());
  int64_t records_read = 0;
  uint64_t offset = 0;

  size_t site = 0, histology = 0, behaviour = 0, icd2_histology = 0, icd2_behaviour = 0;
  if (layout != nullptr) {
    site = static_cast<size_t>(layout->site_col - 1);
    histology = static_cast<size_t>(layout->histology_col - 1);
    behaviour = static_cast<size_t>(layout->behaviour_col - 1);
    icd2_histology = static_cast<size_t>(layout->icd2_histology_col - 1);
    icd2_behaviour = static_cast<size_t>(layout->icd2_behaviour_col - 1);
  }
  const bool replace = replace_icdo2_;
  std::string id;  // the flagged record's identifier, during the call only

  // Converts the record at `record` (input) into `out` (its copy), counts
  // and, when asked, lists it.
  auto convert_record = [&](const char* record, char* out) {
    const TConversionResult& result =
        lookup->Find(record + site, record + histology, record[behaviour]);
    tally.Add(result);
    // Decides from the codes in the input record, before the copy is changed.
    const TIcd2Decision decision =
        DecideIcd2(std::string_view(record + icd2_histology, 4),
                   std::string_view(record + icd2_behaviour, 1), result, replace);
    if (decision.write) {
      std::memcpy(out + icd2_histology, result.histology, 4);
      out[icd2_behaviour] = result.behaviour;
    }
    // With no outcomes asked for, nothing is listed, whatever the decision says. Otherwise a
    // record is listed for its outcome or because the decision gives a reason.
    if (flagged_outcomes == 0 ||
        ((result.outcome & flagged_outcomes) == 0 && decision.reason == nullptr)) {
      return;
    }
    const std::string_view patient = Trimmed(std::string_view(record + kNaaccrPatientIdCol - 1, 8));
    const std::string_view tumour =
        Trimmed(std::string_view(record + kNaaccrTumorRecordCol - 1, 2));
    id.clear();
    // Patient "00001234" and tumour "01" give "00001234/01"; a blank patient gives "/01", and two
    // blank fields give an empty identifier.
    if (!patient.empty() || !tumour.empty()) {
      id.append(patient).append("/").append(tumour);
    }
    // The ICD-O-2 codes are taken from `out`, so the listing shows what the output holds: the new
    // codes if written, else those already there. The views last only as long as the buffers and
    // id stay unchanged.
    TFlaggedRecord flagged{records_read,
                           offset,
                           id,
                           std::string_view(record + site, 4),
                           std::string_view(record + histology, 4),
                           std::string_view(record + behaviour, 1),
                           std::string_view(out + icd2_histology, 4),
                           std::string_view(out + icd2_behaviour, 1),
                           result.flags,
                           decision.reason};
    progress->RecordFlagged(flagged);
  };

  // An error of the input at the record at `record` (offset `offset`): the
  // output keeps the records before it. A failure to store blocks handed on
  // earlier came first.
  enum class Fault { kLineEnd, kVersion, kCutShort, kEmptyLine };
  // Does not return: every case ends in an exception. Settle() stands outside the try so that an
  // earlier storage failure gets through, while one from Finish() gives way to the input error.
  auto refuse = [&](Fault fault, const char* record, size_t available) {
    writer->Settle();
    try {
      writer->Finish();
    } catch (const ICDException&) {
    }
    // The refused record has not been counted yet, hence the 1.
    const int64_t number = records_read + 1;
    switch (fault) {
      case Fault::kVersion:
        RaiseICDException("Input record %" PRId64
                          " has NAACCR record version \"%s\" (columns "
                          "%d-%d) where record 1 has \"%s\"; the records of a file share one "
                          "version",
                          kModule, number, Shown(record + kNaaccrVersionCol - 1, 3).c_str(),
                          kNaaccrVersionCol, kNaaccrVersionCol + 2, Shown(version, 3).c_str());
      case Fault::kCutShort:
        RaiseICDException("Input record %" PRId64 " at byte offset %" PRIu64
                          " is cut short: the file ends after %" PRIu64 " of its %" PRIu64
                          " bytes (every record has the length of the first)",
                          kModule, number, offset, static_cast<uint64_t>(available),
                          static_cast<uint64_t>(length));
      case Fault::kEmptyLine:
        RaiseICDException("Input record %" PRId64 " at byte offset %" PRIu64
                          " is an empty line; empty lines may follow the last record only",
                          kModule, number, offset);
      case Fault::kLineEnd:
        break;
    }
    RaiseICDException(
        "Input record %" PRId64
        " is not followed by its line end (%s) at byte "
        "offset %" PRIu64 "; every record has the length of the first (%" PRIu64 " bytes)",
        kModule, number, crlf ? "CR LF" : "LF", offset + length, static_cast<uint64_t>(length));
  };

  // Line ends alone after the last record (editors leave them): copied as
  // they are, no record. Anything after them makes the first of them an
  // empty line between records, refused; unless they run past the bytes at
  // hand, the output then holds the records before them only.
  auto copy_trailing_line_ends = [&] {
    TRecordWriter out(*writer);
    // Kept because offset moves on as line ends are copied, while the message must name the first
    // empty line.
    const uint64_t empty_line_at = offset;
    for (;;) {
      const size_t available = reader->Ensure(stride);
      if (reader->TakeRefilled()) boundary.Reached(offset, records_read, *writer);
      if (available == 0) return;
      const char* const bytes = reader->Data();
      size_t n = 0;
      // A CR counts only together with its LF, so the count stops at a lone CR or at any other
      // byte.
      while (n < available && (bytes[n] == '\n' ||
                               (bytes[n] == '\r' && n + 1 < available && bytes[n + 1] == '\n'))) {
        n += bytes[n] == '\n' ? 1 : 2;
      }
      // A CR at the end of the bytes at hand may be followed by its LF.
      const bool more = n + 1 == available && bytes[n] == '\r' && available >= stride;
      if (n < available && !more) {
        offset = empty_line_at;
        refuse(Fault::kEmptyLine, bytes, available);
      }
      out.Put(bytes, n);
      reader->Skip(n);
      offset += n;
    }
  };
  auto is_line_end = [](char c) { return c == '\n' || c == '\r'; };

  try {
    for (;;) {
      const size_t available = reader->Ensure(stride);
      if (reader->TakeRefilled()) boundary.Reached(offset, records_read, *writer);
      if (available == 0) break;
      const char* const first = reader->Data();
      size_t done = 0;
      // Every record whose line end is in the buffer, in one go.
      while (available - done >= stride && !is_line_end(first[done])) {
        const char* record = first + done;
        const char* end = record + length;
        // A line shorter or longer than the first shows up here, because its line end is not at
        // the expected place.
        if (crlf ? (end[0] != '\r' || end[1] != '\n') : end[0] != '\n') {
          refuse(Fault::kLineEnd, record, available - done);
        }
        // The columns were chosen for the version of record 1, so a record of another version
        // would have its codes read from the wrong places.
        if (std::memcmp(record + kNaaccrVersionCol - 1, version, 3) != 0) {
          refuse(Fault::kVersion, record, available - done);
        }
        // Making room can move the writer on to another block, so Space() is asked for afterwards
        // and again for each record.
        writer->MakeRoom(stride);
        char* out = writer->Space();
        // The copy includes the line end, so the output keeps the kind the input has.
        std::memcpy(out, record, stride);
        ++records_read;
        convert_record(record, out);
        writer->Commit(stride, 1);
        // Advanced only after the conversion, which reports this offset for a listed record.
        offset += stride;
        done += stride;
      }
      // The records were read in place, so the reader may let go of their bytes only now.
      reader->Skip(done);
      // A partial record left at the end of the block is completed by the next Ensure(), and only
      // a pass without any full record goes on below.
      if (done > 0) continue;
      if (is_line_end(first[0])) {
        copy_trailing_line_ends();
        break;
      }

      // Fewer bytes than a record and its line end: the end of the input.
      // The last record may lack its line end, or its LF.
      const char* record = first;
      // For a CR LF file of 1000-byte records, 1000 bytes or 1001 ending in CR are accepted.
      // Anything under 1000 is cut short, and 1001 with another last byte has a wrong line end. In
      // an LF file only exactly 1000 can be whole, since 1001 would have been a full stride.
      const bool whole =
          available == length || (crlf && available == length + 1 && record[length] == '\r');
      if (!whole)
        refuse(available < length ? Fault::kCutShort : Fault::kLineEnd, record, available);
      if (std::memcmp(record + kNaaccrVersionCol - 1, version, 3) != 0) {
        refuse(Fault::kVersion, record, available);
      }
      writer->MakeRoom(available);
      char* out = writer->Space();
      // Copies just the bytes present; a line end missing from the input is not added.
      std::memcpy(out, record, available);
      ++records_read;
      convert_record(record, out);
      writer->Commit(available, 1);
      reader->Skip(available);
      offset += available;
    }
  } catch (...) {
    // A failure to write a block handed on before this error happened first.
    writer->Settle();
    throw;
  }

  // Storage errors of the last blocks surface here, before the end of the run is reported and
  // before written() is read for the counts.
  writer->Finish();
  boundary.Finish(offset, records_read);
  return tally.Counts(records_read, writer->written());
}
