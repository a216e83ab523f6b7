#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "batch/streams/BlockBuffers.h"
#include "batch/formats/ExistingCodes.h"
#include "batch/formats/FormatParts.h"
#include "zd/ICDException.h"
#include "batch/outputs/MappingSummary.h"
#include "batch/formats/naaccr_xml/NaaccrXmlReader.h"
#include "convert/CodeTexts.h"
#include "convert/TConvertLookup.h"

namespace {

constexpr char kModule[] = "Cwrapper";
constexpr size_t kBlockSize = size_t{1} << 20;
// The input held at most: an unsettled Tumor or token of kLimit bytes, the
// bytes after it in its last block, and the next block.
constexpr size_t kWindow = TNaaccrXmlReader::kLimit + 2 * kBlockSize;
// The chain reads about this much of the document while the second reader
// of a pair reads the next kSpareStretch bytes: the chain's thread also reads
// the input and hands the output on.
constexpr size_t kStretch = size_t{1} << 20;
constexpr size_t kSpareStretch = size_t{3} << 19;
// How far past the wanted place a restart point is looked for before the
// document is read on by one reader.
constexpr size_t kSearch = size_t{4} << 20;
// A root tag longer than this would be parsed again by every second reader.
constexpr size_t kLongestRootTag = size_t{64} << 10;
// After this many places that looked like restart points and were not, the
// document is read by one reader.
constexpr int kMisses = 8;
// Reads past the size an input had when opened ask for this much.
constexpr size_t kSmallRead = size_t{4} << 10;
// Below this size the output is written on the caller's thread.
constexpr uint64_t kSmallInput = uint64_t{4} << 20;
// Expat is given the input in pieces of this size.
constexpr size_t kPiece = size_t{64} << 10;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One change to a Tumor's bytes: `removed` bytes at `at` give way to `text`.
struct TEdit {
  uint64_t at = 0;
  uint64_t removed = 0;
  std::string text;
};

// Bytes kept in order: appended at the back, dropped from the front. Unlike
// std::string, room is added without filling it, so that the input is read
// straight into it.
class TBytes {
 public:
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }

  // Room for `n` more bytes at the back. Throws std::bad_alloc.
  char* Room(size_t n) {
    if (capacity_ - size_ < n) {
      const size_t capacity = std::max(2 * capacity_, size_ + n);
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  // Takes `n` bytes written at Room().
  void Added(size_t n) { size_ += n; }
  void Append(const char* bytes, size_t n) {
    if (n == 0) return;
    std::memcpy(Room(n), bytes, n);
    size_ += n;
  }
  void DropFront(size_t n) {
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }
  void Truncate(size_t n) { size_ = n; }
  // Room for `n` bytes in all, so that the bytes never move to grow.
  void Reserve(size_t n) {
    if (n > capacity_) Room(n - size_);
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A record for the review list, kept until its reader's output is handed on.
struct TXmlRow {
  int64_t number;  // among the records of its reader's output
  uint64_t offset;
  std::string id, site, histology, behaviour, icd2_histology, icd2_behaviour;
  char flags[4];
  const char* note;
  TCodeBytes codes;  // as looked up
};

// One reader of the document and what it makes of the bytes it is given: the
// output (every byte as it was, each Tumor with its ICD-O-2 codes), the
// records for the review list and the conversions' outcomes, all kept until
// they are handed on. It holds the input bytes it has been given from the
// first one not yet copied to its output.
class TXmlLane final : public TNaaccrXmlReader::Listener {
 public:
  // `keep_results`: keep each Tumor's result for the run's summary.
  TXmlLane(const TConvertLookup& lookup, bool replace, bool keep_rows, bool keep_results)
      : lookup_(lookup), replace_(replace), keep_rows_(keep_rows), keep_results_(keep_results) {}

  // Starts a reader at input offset `at`: the document's first byte with an
  // empty `root_tag`, else a restart point of a document in `encoding`.
  // Drops what the lane held. Throws std::bad_alloc.
  void Begin(uint64_t at, const std::string& root_tag, const std::string& encoding) {
    reader_.reset();
    reader_ = std::make_unique<TNaaccrXmlReader>(*this, at, root_tag, encoding);
    window_.Truncate(0);
    window_at_ = copied_ = at;
    ClearOutput();
  }

  void Append(const char* data, size_t n) { window_.Append(data, n); }
  // Room for `n` input bytes held, taken at once: the system hands out
  // memory as it is touched.
  void Reserve(size_t n) { window_.Reserve(n); }
  // Room for reading `n` bytes more straight into the lane; Added() takes them.
  char* Room(size_t n) { return window_.Room(n); }
  void Added(size_t n) { window_.Added(n); }
  // Lets go of the bytes given from `offset` on (not yet parsed).
  void TruncateAt(uint64_t offset) { window_.Truncate(static_cast<size_t>(offset - window_at_)); }
  // The input byte at `offset`, given and not yet copied to the output.
  const char* At(uint64_t offset) const { return window_.data() + (offset - window_at_); }
  // The offset after the last byte given.
  uint64_t end() const { return window_at_ + window_.size(); }
  uint64_t fed() const { return reader_->fed(); }
  uint64_t parsed() const { return reader_->parsed(); }
  // The input bytes held: given and not yet copied to the output.
  size_t held() const { return static_cast<size_t>(end() - copied_); }

  // Parses the bytes given up to `to` and copies what is settled to the
  // output; false when the reader stopped (Raise() says why). Leaves the
  // bytes given where they are unless `compact`.
  bool Parse(uint64_t to, bool last, bool compact = true) {
    if (to - reader_->fed() < Wanted() && !last) return true;
    // In pieces that stay in the processor's caches while expat copies and
    // reads them, but a long unfinished token whole: expat reads it again
    // from its start with each piece.
    do {
      const uint64_t unparsed = reader_->fed() - reader_->parsed();
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(to - reader_->fed(), std::max<uint64_t>(kPiece, unparsed)));
      const bool final = last && reader_->fed() + n == to;
      if (!reader_->Parse(At(reader_->fed()), n, final)) return false;
    } while (reader_->fed() < to);
    // At the end, what follows the root element too.
    CopyUpTo(last ? reader_->fed() : reader_->settled());
    if (compact) Compact();
    return true;
  }
  // Drops the bytes copied once they are half the window, so that the bytes
  // kept move seldom.
  void Compact() {
    const size_t copied = static_cast<size_t>(copied_ - window_at_);
    if (copied > 0 && copied >= window_.size() / 2) {
      window_.DropFront(copied);
      window_at_ = copied_;
    }
  }
  // The fewest new bytes worth parsing: the document's first four together,
  // so that its encoding is told from them however the input arrives.
  uint64_t Wanted() const { return reader_->fed() == 0 ? 4 : 1; }
  [[noreturn]] void Raise() const { reader_->Raise(); }
  bool refused() const { return reader_->refused(); }
  void RefuseTooLarge() { reader_->RefuseTooLarge(); }
  // True when the reader has read exactly up to `at` and another may take
  // over there.
  bool AtRestartPoint(uint64_t at) const {
    return reader_->fed() == at && reader_->AtRestartPoint();
  }
  void SetStartPlace(const TXmlPlace& place) { reader_->SetStartPlace(place); }
  TXmlPlace EndPlace() const { return reader_->EndPlace(); }

  // The root element's start tag, once read from the document's start, and
  // the encoding its declaration names.
  const std::string& root_tag() const { return root_tag_; }
  const std::string& encoding() const { return reader_->encoding(); }

  // What is kept until handed on.
  const std::string& out() const { return out_; }
  const std::vector<size_t>& tumor_ends() const { return tumor_ends_; }  // in out()
  const std::vector<TXmlRow>& rows() const { return rows_; }
  int64_t records() const { return records_; }
  const int64_t (&outcomes() const)[TConvertLookup::kOutcomes] { return outcomes_; }
  const std::vector<const TConversionResult*>& results() const { return results_; }
  void ClearOutput() {
    out_.clear();
    tumor_ends_.clear();
    rows_.clear();
    results_.clear();
    records_ = 0;
    std::fill(outcomes_, outcomes_ + TConvertLookup::kOutcomes, 0);
  }

 private:
  void RootStarted(uint64_t start, uint64_t end) override {
    root_tag_.assign(At(start), static_cast<size_t>(end - start));
  }
  void TumorEnded(const TXmlTumor& tumor) override;

  void CopyUpTo(uint64_t offset) {
    if (offset <= copied_) return;
    out_.append(At(copied_), static_cast<size_t>(offset - copied_));
    copied_ = offset;
  }

  // The white space before the tag at `offset` that the document puts before
  // an Item on a line of its own: from the last line end (CR LF, LF or CR),
  // or the blanks alone when the tag does not begin a line. Looks no further
  // back than `floor`.
  std::string_view Indent(uint64_t offset, uint64_t floor) const {
    const char* const tag = At(offset);
    const char* const low = At(floor);
    const char* p = tag;
    while (p > low && IsBlank(p[-1])) --p;
    if (p > low && p[-1] == '\n') {
      --p;
      if (p > low && p[-1] == '\r') --p;
    } else if (p > low && p[-1] == '\r') {
      --p;
    }
    return std::string_view(p, static_cast<size_t>(tag - p));
  }

  // The qualified name of the element whose start tag begins at `offset`.
  std::string_view TagName(uint64_t offset) const {
    const char* const name = At(offset) + 1;
    size_t n = 0;
    while (name[n] != '>' && name[n] != '/' && name[n] != ' ' && name[n] != '\t' &&
           name[n] != '\r' && name[n] != '\n') {
      ++n;
    }
    return std::string_view(name, n);
  }

  const TConvertLookup& lookup_;
  const bool replace_;
  const bool keep_rows_;
  const bool keep_results_;
  std::unique_ptr<TNaaccrXmlReader> reader_;
  TBytes window_;  // input bytes from window_at_ on
  uint64_t window_at_ = 0;
  uint64_t copied_ = 0;  // input before this is in the output (or handed on)
  std::string root_tag_;
  std::string out_;
  std::vector<size_t> tumor_ends_;
  std::vector<TXmlRow> rows_;
  int64_t records_ = 0;
  int64_t outcomes_[TConvertLookup::kOutcomes] = {};
  std::vector<const TConversionResult*> results_;  // with keep_results_, in order
  TEdit edits_[3];
};

void TXmlLane::TumorEnded(const TXmlTumor& tumor) {
  CopyUpTo(tumor.at.start);
  ++records_;

  // Read as every code text is (CodeTexts.h), blanks around them dropped;
  // NAACCR's primarySite is four characters, so "C18.1" is no site here.
  const TXmlItem& site = tumor.items[kXmlSite];
  const TXmlItem& histology = tumor.items[kXmlHistology];
  const TXmlItem& behaviour = tumor.items[kXmlBehaviour];
  const TCodeTexts texts = ReadCodeTexts(site.value, histology.value, behaviour.value);
  const TCodeBytes codes = CodeBytes(texts, false);
  const TConversionResult& result = lookup_.Find(codes.site, codes.histology, codes.behaviour);
  ++outcomes_[result.outcome];
  if (keep_results_) results_.push_back(&result);

  const TXmlItem& icd2_histology = tumor.items[kXmlIcd2Histology];
  const TXmlItem& icd2_behaviour = tumor.items[kXmlIcd2Behaviour];
  const TIcd2Decision decision =
      DecideIcd2(icd2_histology.value, icd2_behaviour.value, result, replace_);

  // The changes, in the order of the bytes they change.
  int edits = 0;
  if (decision.write) {
    const std::string_view codes[2] = {std::string_view(result.histology, 4),
                                       std::string_view(&result.behaviour, 1)};
    const TXmlItem* items[2] = {&icd2_histology, &icd2_behaviour};
    const char* const ids[2] = {kXmlItemIds[kXmlIcd2Histology], kXmlItemIds[kXmlIcd2Behaviour]};
    TEdit* insert = nullptr;
    for (int i = 0; i < 2; ++i) {
      const TXmlItem& item = *items[i];
      if (item.present) {
        TEdit& edit = edits_[edits++];
        edit.text.assign(codes[i]);
        if (item.at.empty_tag) {
          // <Item .../> becomes <Item ...>code</Item>.
          edit.at = item.at.content - 2;
          edit.removed = 2;
          edit.text.insert(0, ">");
          edit.text.append("</").append(TagName(item.at.start)).append(">");
        } else {
          edit.at = item.at.content;
          edit.removed = item.at.content_end - item.at.content;
        }
        continue;
      }
      if (insert == nullptr) {
        insert = &edits_[edits++];
        insert->removed = 0;
        insert->text.clear();
      }
      // A Tumor converted has a site Item (its site is valid), so the Items
      // go after laterality or after the site.
      const TXmlItem& after =
          tumor.items[kXmlLaterality].present ? tumor.items[kXmlLaterality] : site;
      insert->at = after.at.end;
      const std::string_view indent = Indent(after.at.start, tumor.at.content);
      // The Item name with the Tumor's prefix, bound wherever the Tumor is.
      std::string_view prefix = TagName(tumor.at.start);
      const size_t colon = prefix.find(':');
      prefix = colon == std::string_view::npos ? std::string_view() : prefix.substr(0, colon + 1);
      insert->text.append(indent).append("<").append(prefix).append("Item naaccrId=\"");
      insert->text.append(ids[i]).append("\">").append(codes[i]);
      insert->text.append("</").append(prefix).append("Item>");
    }
    std::sort(edits_, edits_ + edits, [](const TEdit& a, const TEdit& b) { return a.at < b.at; });
  }

  uint64_t at = tumor.at.start;
  for (int i = 0; i < edits; ++i) {
    out_.append(At(at), static_cast<size_t>(edits_[i].at - at));
    out_.append(edits_[i].text);
    at = edits_[i].at + edits_[i].removed;
  }
  out_.append(At(at), static_cast<size_t>(tumor.at.end - at));
  tumor_ends_.push_back(out_.size());
  copied_ = tumor.at.end;

  const bool flagged =
      (result.outcome & (TConvertLookup::kOutcomeNotConverted | TConvertLookup::kOutcomeReview)) !=
      0;
  if (keep_rows_ && (flagged || decision.reason != nullptr)) {
    TXmlRow row;
    row.number = records_;
    row.offset = tumor.at.start;
    if (tumor.has_patient_id || tumor.items[kXmlTumorRecordNumber].present) {
      row.id.append(tumor.patient_id).append("/").append(tumor.items[kXmlTumorRecordNumber].value);
    }
    row.site = texts.site;
    row.histology = texts.histology;
    row.behaviour = texts.behaviour;
    row.codes = codes;
    row.icd2_histology = decision.write ? std::string(result.histology, 4) : icd2_histology.value;
    row.icd2_behaviour = decision.write ? std::string(1, result.behaviour) : icd2_behaviour.value;
    std::memcpy(row.flags, result.flags, 4);
    row.note = decision.reason;
    rows_.push_back(std::move(row));
  }
}

// A thread that runs one job at a time for the caller.
class TXmlWorker {
 public:
  TXmlWorker() = default;
  TXmlWorker(const TXmlWorker&) = delete;
  TXmlWorker& operator=(const TXmlWorker&) = delete;
  ~TXmlWorker() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Starts the thread; false when none can be had.
  bool Start() {
    try {
      thread_ = std::thread(&TXmlWorker::Work, this);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      busy_ = true;
    }
    changed_.notify_all();
  }

  // Waits for the job posted; throws what it threw.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || busy_; });
      if (stop_) return;
      lock.unlock();
      try {
        job_();
      } catch (...) {
        failure_ = std::current_exception();
      }
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last, so that it starts after the rest is set up
};

// The conversion of one document. One reader (the chain) reads it in order;
// the input is read straight into the chain's lane. On a machine with
// processors to spare, the document is read in pairs of stretches: the chain
// reads the first while a second reader, started at the next place that looks
// like a restart point (a Patient's start tag under the root), reads the
// second on the worker thread. When the chain finds that place to be a
// restart point, the second reader's work stands and it becomes the chain;
// otherwise its work is dropped and the chain reads on through those bytes.
// Either way the output, the counts, the review list and every error are
// those of one reader reading the whole document.
class TXmlConversion {
 public:
  // `writer` hands on blocks of `capacity` bytes.
  // `tally` (may be null) counts each Tumor's mapping for the run's summary.
  TXmlConversion(TInputStream& input, TBlockWriter& writer, size_t capacity,
                 const TConvertLookup& lookup, TRunObserver* progress, bool replace,
                 bool pairs, TMappingTally* tally)
      : input_(input),
        writer_(writer),
        capacity_(capacity),
        progress_(progress),
        tally_(tally),
        lanes_{TXmlLane(lookup, replace, progress != nullptr && progress->WantsFlaggedRecords(),
                        tally != nullptr),
               TXmlLane(lookup, replace, progress != nullptr && progress->WantsFlaggedRecords(),
                        tally != nullptr)},
        chain_(&lanes_[0]),
        spare_(&lanes_[1]),
        pairs_(pairs),
        total_(input.Size()),
        boundary_(progress, total_) {}

  TConversionCounts Run();

 private:
  // Reads what one read of the input gives (up to a block) into the chain's
  // lane; sets at_end_ at the end of the input. Reports progress and honours
  // a stop request.
  void ReadBlock();
  // Hands the lane's output, records and counts on.
  void Commit(TXmlLane& lane);
  // Hands on what came before the lane's error, and raises it.
  [[noreturn]] void Fail(TXmlLane& lane);
  // The chain reads what it was given, reading a block first if it has
  // nothing new; true once it read the end of the input.
  bool SerialStep();
  // Reads a pair of stretches; false when none could be cut.
  bool PairStep();
  // The first place at or after `from` in what the chain was given but has
  // not parsed that looks like a restart point, or kNone.
  uint64_t FindRestart(uint64_t from) const;
  void PutOutput(const char* data, size_t n);

  static constexpr uint64_t kNone = ~uint64_t{0};

  TInputStream& input_;
  TBlockWriter& writer_;
  const size_t capacity_;
  TRunObserver* const progress_;
  TMappingTally* const tally_;
  TXmlLane lanes_[2];
  TXmlLane* chain_;
  TXmlLane* spare_;
  bool pairs_;
  TXmlWorker worker_;
  bool worker_started_ = false;
  std::string root_tag_;     // the root's start tag, once read
  std::string encoding_;     // the one the document declares, then
  std::string restart_tag_;  // "<Patient" with the root's prefix, once known

  bool at_end_ = false;
  uint64_t read_ = 0;
  const uint64_t total_;
  TBlockBoundary boundary_;
  int misses_ = 0;
  uint64_t closer_at_ = kNone;  // of a '>' in the last block read that held one

  int64_t records_ = 0;  // handed on
  TConversionCounts counts_;
};

void TXmlConversion::ReadBlock() {
  // What one read gives is parsed as it comes: a block, less from a pipe, or
  // what is left of an input of known size and a byte more to see its end, so
  // that a small document takes little memory.
  const size_t want = total_ > read_
                          ? static_cast<size_t>(std::min<uint64_t>(kBlockSize, total_ - read_ + 1))
                          : kSmallRead;
  char* const bytes = chain_->Room(want);
  const size_t got = input_.Read(bytes, want);
  chain_->Added(got);
  const void* closer = std::memchr(bytes, '>', got);
  if (closer != nullptr) {
    closer_at_ = read_ + static_cast<size_t>(static_cast<const char*>(closer) - bytes);
  }
  if (got == 0) at_end_ = true;
  // At a stop the Tumors converted so far go to the output, which is then
  // said to be incomplete.
  boundary_.Reached(read_, records_ + chain_->records(), writer_, [&] { Commit(*chain_); });
  read_ += got;
}

void TXmlConversion::PutOutput(const char* data, size_t n) { PutAcrossBlocks(writer_, data, n); }

void TXmlConversion::Commit(TXmlLane& lane) {
  // Each Tumor (with what comes before it) goes whole into one output block
  // where it fits, so that a block handed on ends between Tumors.
  const std::string& out = lane.out();
  size_t from = 0;
  for (const size_t end : lane.tumor_ends()) {
    const size_t n = end - from;
    if (n <= capacity_ && writer_.Room() < n) writer_.Flush();
    PutOutput(out.data() + from, n);
    writer_.Commit(0, 1);
    from = end;
  }
  PutOutput(out.data() + from, out.size() - from);
  for (const TXmlRow& row : lane.rows()) {
    TFlaggedRecord flagged{records_ + row.number,
                           row.offset,
                           row.id,
                           row.site,
                           row.histology,
                           row.behaviour,
                           row.icd2_histology,
                           row.icd2_behaviour,
                           row.flags,
                           row.note,
                           &row.codes};
    progress_->RecordFlagged(flagged);
  }
  records_ += lane.records();
  if (tally_ != nullptr) {
    for (const TConversionResult* result : lane.results()) tally_->Add(*result);
  }
  AddOutcomeCounts(lane.outcomes(), &counts_);
  lane.ClearOutput();
}

void TXmlConversion::Fail(TXmlLane& lane) {
  if (lane.refused()) {
    // The output keeps what came before the place refused; a failure to
    // store it is secondary to the refusal, but one of a block handed on
    // earlier happened first.
    Commit(lane);
    writer_.Settle();
    try {
      writer_.Finish();
    } catch (const ICDException&) {
    }
  }
  lane.Raise();
}

uint64_t TXmlConversion::FindRestart(uint64_t from) const {
  from = std::max(from, chain_->fed());
  const uint64_t end = chain_->end();
  if (from >= end) return kNone;
  const std::string_view given(chain_->At(from), static_cast<size_t>(end - from));
  for (size_t at = 0;; ++at) {
    at = given.find(restart_tag_, at);
    if (at == std::string_view::npos || at + restart_tag_.size() >= given.size()) return kNone;
    const char next = given[at + restart_tag_.size()];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' || next == '/') {
      return from + at;
    }
  }
}

bool TXmlConversion::SerialStep() {
  if (chain_->end() - chain_->fed() < chain_->Wanted() && !at_end_) ReadBlock();
  if (chain_->held() >= kWindow) {
    chain_->RefuseTooLarge();
    Fail(*chain_);
  }
  // The parser reads an unfinished token again from its start with each
  // piece: a long one is given more bytes only once they are as many as it
  // holds already (or the window is nearly full), so that a token of kLimit
  // bytes costs a few readings of it, not one per block.
  // A tag, comment or processing instruction cannot end before a '>' was
  // read: until one was, it is not given more at all.
  const uint64_t unparsed = chain_->fed() - chain_->parsed();
  const bool may_end = closer_at_ != kNone && closer_at_ >= chain_->fed();
  if (!at_end_ && unparsed > kBlockSize && (!may_end || chain_->end() - chain_->fed() < unparsed) &&
      chain_->held() + kBlockSize < kWindow) {
    ReadBlock();
    return false;
  }
  if (!chain_->Parse(chain_->end(), at_end_)) Fail(*chain_);
  if (at_end_ || chain_->out().size() >= capacity_) Commit(*chain_);
  return at_end_;
}

bool TXmlConversion::PairStep() {
  const uint64_t start = chain_->fed();
  uint64_t a = kNone;
  uint64_t b = kNone;
  for (;;) {
    if (a == kNone) a = FindRestart(start + kStretch);
    if (a != kNone) b = FindRestart(a + kSpareStretch);
    if (b != kNone) break;
    if (at_end_ || chain_->end() - start > kStretch + kSpareStretch + kSearch) return false;
    ReadBlock();
  }
  // The worker thread starts with the first pair: small documents need none.
  if (!worker_started_) {
    worker_started_ = true;
    if (!worker_.Start()) {
      pairs_ = false;
      return false;
    }
  }
  // The second reader gets a copy of every byte from the restart point on,
  // made on the worker thread: meanwhile the chain reads its bytes before
  // that point and leaves them where they are.
  spare_->Begin(a, root_tag_, encoding_);
  bool spare_read = false;
  const char* const from = chain_->At(a);
  const size_t n = static_cast<size_t>(chain_->end() - a);
  worker_.Post([this, b, from, n, &spare_read] {
    spare_->Append(from, n);
    spare_read = spare_->Parse(b, false);
  });
  bool chain_read;
  try {
    chain_read = chain_->Parse(a, false, false);
  } catch (...) {
    try {
      worker_.Wait();
    } catch (...) {
    }
    throw;
  }
  worker_.Wait();
  chain_->Compact();
  if (!chain_read) Fail(*chain_);

  if (chain_->AtRestartPoint(a)) {
    misses_ = 0;
    Commit(*chain_);
    spare_->SetStartPlace(chain_->EndPlace());
    if (!spare_read) Fail(*spare_);
    chain_->TruncateAt(a);
    std::swap(chain_, spare_);
    Commit(*chain_);
  } else if (++misses_ == kMisses) {
    // Not a restart point after all (a Patient tag inside a comment, say):
    // the chain reads on through those bytes. Too many such places: the
    // rest of the document is read by the chain alone.
    pairs_ = false;
  }
  return true;
}

TConversionCounts TXmlConversion::Run() {
  chain_->Begin(0, std::string(), std::string());
  if (total_ == 0 || total_ >= kSmallInput) {
    for (TXmlLane& lane : lanes_) lane.Reserve(kWindow + kBlockSize);
  }
  for (;;) {
    if (pairs_ && restart_tag_.empty() && !chain_->root_tag().empty()) {
      // Restart points are the start tags of Patients under the root, written
      // with the root's prefix.
      root_tag_ = chain_->root_tag();
      encoding_ = chain_->encoding();
      const size_t name_end = root_tag_.find_first_of(" \t\r\n/>");
      const std::string name = root_tag_.substr(1, name_end - 1);
      const size_t colon = name.find(':');
      restart_tag_ =
          "<" + (colon == std::string::npos ? "" : name.substr(0, colon + 1)) + "Patient";
      if (root_tag_.size() > kLongestRootTag ||
          root_tag_.compare(root_tag_.size() - 2, 2, "/>") == 0) {
        pairs_ = false;
      }
    }
    if (pairs_ && !restart_tag_.empty() && !at_end_ &&
        chain_->held() - (chain_->end() - chain_->fed()) < kBlockSize && PairStep()) {
      continue;
    }
    if (SerialStep()) break;
  }
  writer_.Finish();
  boundary_.Finish(read_, records_);
  counts_.records_read = records_;
  counts_.records_written = writer_.written();
  return counts_;
}

}  // namespace

TConversionCounts TNaaccrXmlFormat::Convert(TInputStream& input, TOutputStream& output,
                                            TRunObserver* progress) {
  std::unique_ptr<TBlockWriter> writer;
  std::unique_ptr<TXmlConversion> conversion;
  try {
    const TConvertLookup& lookup = TConvertLookup::Get();
    const bool threaded = BlockWorkersPay();
    // A small document gets small output blocks and no thread writing behind.
    const bool small = input.Size() > 0 && input.Size() < kSmallInput;
    const size_t capacity =
        small ? static_cast<size_t>(std::max<uint64_t>(input.Size(), kSmallRead)) : kBlockSize;
    writer = std::make_unique<TBlockWriter>(output, capacity, threaded && !small);
    const bool pairs = threaded && (input.Size() == 0 || input.Size() >= pairs_from_);
    conversion = std::make_unique<TXmlConversion>(input, *writer, capacity, lookup, progress,
                                                  replace_icdo2_, pairs, tally_);
  } catch (const std::bad_alloc&) {
    RaiseICDException("Not enough memory to read NAACCR XML", kModule);
  }
  const TKeepRecordsWritten keep_count(*writer, &handed_on_);

  try {
    return conversion->Run();
  } catch (const std::bad_alloc&) {
    writer->Settle();
    RaiseICDException("Not enough memory to read NAACCR XML", kModule);
  } catch (...) {
    // A failure to write a block handed on before this error happened first.
    writer->Settle();
    throw;
  }
}
