#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"

#include <algorithm>
#include <deque>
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
// While lanes read stretches, the input is read in pieces of this size, so
// that a lane holds little more than its stretch.
constexpr size_t kStretchRead = size_t{256} << 10;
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

// One reader of the document and what it makes of the bytes it is given: the
// output (every byte as it was, each Tumor with its ICD-O-2 codes), the
// records for the review list and the conversions' outcomes, all kept until
// they are handed on. It holds the input bytes it has been given from the
// first one not yet copied to its output. A lane serves one stretch of the
// document after another; while a worker thread reads a stretch with it,
// only that thread touches it.
class TXmlLane final : public TNaaccrXmlReader::Listener {
 public:
  // `keep_results`: keep each Tumor's result for the run's summary.
  TXmlLane(const TConvertLookup& lookup, bool replace, bool keep_rows, bool keep_results)
      : lookup_(lookup), replace_(replace), keep_rows_(keep_rows), output_(keep_results) {}

  // Starts a reader at input offset `at`: the document's first byte with an
  // empty `root_tag`, else a restart point of a document in `encoding`.
  // Drops what the lane held. Throws std::bad_alloc.
  void Begin(uint64_t at, const std::string& root_tag, const std::string& encoding) {
    reader_.reset();
    reader_ = std::make_unique<TNaaccrXmlReader>(*this, at, root_tag, encoding);
    window_.Truncate(0);
    window_at_ = copied_ = start_ = searched_ = at;
    output_.Clear();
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
  // Where the reader started, and the offset after the last byte given.
  uint64_t start() const { return start_; }
  uint64_t end() const { return window_at_ + window_.size(); }
  uint64_t fed() const { return reader_->fed(); }
  uint64_t parsed() const { return reader_->parsed(); }
  // The input bytes held: given and not yet copied to the output.
  size_t held() const { return static_cast<size_t>(end() - copied_); }
  // Up to where the bytes given were looked through for a restart point.
  uint64_t searched() const { return searched_; }
  void SetSearched(uint64_t offset) { searched_ = offset; }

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
  // After a refusal: copies to the output what came before the place
  // refused outside every Tumor, however the bytes were given.
  void CopySettled() { CopyUpTo(reader_->settled()); }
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
  TStretchOutput& output() { return output_; }

  // A worker thread's reading of the lane: up to `to`, the end of the
  // document when `last`. Posted with the ticket; ok() tells how it went.
  TWorkerPool::TTicket ticket;
  void SetStretch(uint64_t to, bool last) {
    to_ = to;
    last_ = last;
  }
  void ParseStretch() { ok_ = Parse(to_, last_, false); }
  bool ok() const { return ok_; }
  bool last() const { return last_; }
  // The lane read its stretch on this thread instead.
  void SetRead(bool ok, bool last) {
    ok_ = ok;
    last_ = last;
  }

 private:
  void RootStarted(uint64_t start, uint64_t end) override {
    root_tag_.assign(At(start), static_cast<size_t>(end - start));
  }
  void TumorEnded(const TXmlTumor& tumor) override;

  void CopyUpTo(uint64_t offset) {
    if (offset <= copied_) return;
    output_.bytes().append(At(copied_), static_cast<size_t>(offset - copied_));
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
  std::unique_ptr<TNaaccrXmlReader> reader_;
  TBytes window_;  // input bytes from window_at_ on
  uint64_t window_at_ = 0;
  uint64_t copied_ = 0;  // input before this is in the output (or handed on)
  uint64_t start_ = 0;
  uint64_t searched_ = 0;
  std::string root_tag_;
  TStretchOutput output_;
  TEdit edits_[3];
  uint64_t to_ = 0;
  bool last_ = false;
  bool ok_ = true;
};

void TXmlLane::TumorEnded(const TXmlTumor& tumor) {
  CopyUpTo(tumor.at.start);

  // Read as every code text is (CodeTexts.h), blanks around them dropped;
  // NAACCR's primarySite is four characters, so "C18.1" is no site here.
  const TXmlItem& site = tumor.items[kXmlSite];
  const TXmlItem& histology = tumor.items[kXmlHistology];
  const TXmlItem& behaviour = tumor.items[kXmlBehaviour];
  const TCodeTexts texts = ReadCodeTexts(site.value, histology.value, behaviour.value);
  const TCodeBytes codes = CodeBytes(texts, false);
  const TConversionResult& result = lookup_.Find(codes.site, codes.histology, codes.behaviour);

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

  std::string& out = output_.bytes();
  uint64_t at = tumor.at.start;
  for (int i = 0; i < edits; ++i) {
    out.append(At(at), static_cast<size_t>(edits_[i].at - at));
    out.append(edits_[i].text);
    at = edits_[i].at + edits_[i].removed;
  }
  out.append(At(at), static_cast<size_t>(tumor.at.end - at));
  output_.EndRecord(result);
  copied_ = tumor.at.end;

  const bool flagged =
      (result.outcome & (TConvertLookup::kOutcomeNotConverted | TConvertLookup::kOutcomeReview)) !=
      0;
  if (keep_rows_ && (flagged || decision.reason != nullptr)) {
    std::string id;
    if (tumor.has_patient_id || tumor.items[kXmlTumorRecordNumber].present) {
      id.append(tumor.patient_id).append("/").append(tumor.items[kXmlTumorRecordNumber].value);
    }
    const std::string_view written_histology =
        decision.write ? std::string_view(result.histology, 4) : icd2_histology.value;
    const std::string_view written_behaviour =
        decision.write ? std::string_view(&result.behaviour, 1) : icd2_behaviour.value;
    output_.Keep(TFlaggedRecord{output_.records(), tumor.at.start, id, texts.site,
                                texts.histology, texts.behaviour, written_histology,
                                written_behaviour, result.flags, decision.reason, &codes});
  }
}

// The conversion of one document. One reader (the chain) reads it in order
// on the caller's thread, the input read straight into its lane, until
// restart points (a Patient's start tag under the root) are known. Then, with
// readers to spare, the document is cut into stretches at places that look
// like restart points, each read by a lane of its own on a worker thread,
// while this thread reads the input and hands the lanes' work on in order.
// The work of a lane stands once the lane before it is found to have ended
// at a restart point where it starts; otherwise the lane before it reads that
// stretch again, as the chain, and takes its place. Either way the output,
// the counts, the review list and every error are those of one reader
// reading the whole document.
class TXmlConversion {
 public:
  // `writer` hands on blocks of `capacity` bytes. `readers`: the lanes that
  // may read at once (1: the chain alone). `tally` (may be null) counts each
  // Tumor's mapping for the run's summary.
  TXmlConversion(TInputStream& input, TBlockWriter& writer, size_t capacity,
                 const TConvertLookup& lookup, TRunObserver* progress, bool replace,
                 int readers, const TReaderSizes& sizes, TMappingTally* tally)
      : input_(input),
        writer_(writer),
        capacity_(capacity),
        lookup_(lookup),
        progress_(progress),
        replace_(replace),
        tally_(tally),
        readers_(readers),
        stretch_(std::max<size_t>(sizes.stretch, 1)),
        search_(4 * stretch_),
        parallel_(readers > 1),
        total_(input.Size()),
        boundary_(progress, total_) {}

  TConversionCounts Run();

 private:
  // A lane from those not in use (a new one while there are fewer than the
  // readers need), and back.
  TXmlLane* Take();
  void Release(TXmlLane* lane) { free_.push_back(lane); }
  // A lane started at `at`, a place that looks like a restart point, with
  // room for a stretch.
  TXmlLane* TakeForStretch(uint64_t at);

  // Gives `lane` its next bytes: those of the lane being read again (up to
  // the next block boundary of the input), else, unless `redoing_`, one read
  // of the input (up to `most`). False when none came.
  bool Fetch(TXmlLane& lane, size_t most = kBlockSize);
  // True when no byte follows those the chain was given.
  bool AtEnd() const {
    return input_ended_ && replay_ == nullptr && fill_ == nullptr && queue_.empty();
  }
  // Hands the lane's output, records and counts on.
  void Commit(TXmlLane& lane);
  // Hands on what came before the lane's error, and raises it.
  [[noreturn]] void Fail(TXmlLane& lane);
  // Hands on, at a stop request, what the lanes whose start is known to be
  // right have made.
  void SettleForStop();

  // The chain reads what it was given, fetching more first if it has
  // nothing new; true once it read the end of the document.
  bool SerialStep();
  // Learns the root's start tag and the restart tag once the chain read them.
  void LearnRestartTag();
  // Hands the chain to a worker thread up to the first place after its next
  // stretch that looks like a restart point; false when none could be found.
  bool StartStretches();
  // Reads on with lanes on worker threads; true at the end of the document.
  bool StretchStep();
  // The first lane handed to a worker has ended: hands its work on and
  // checks where the next lane starts. True at the end of the document.
  bool Retire();
  void Post(TXmlLane* lane, uint64_t to, bool last);
  // The first place at or after `from` in the bytes `lane` was given but has
  // not parsed that looks like a restart point, or kNone.
  uint64_t FindRestart(TXmlLane& lane, uint64_t from) const;

  static constexpr uint64_t kNone = ~uint64_t{0};

  TInputStream& input_;
  TBlockWriter& writer_;
  const size_t capacity_;
  const TConvertLookup& lookup_;
  TRunObserver* const progress_;
  const bool replace_;
  TMappingTally* const tally_;
  const int readers_;
  const size_t stretch_;  // what a lane reads at a time
  const size_t search_;   // how far past a stretch a restart point is looked for
  bool parallel_;         // stretches may still be read by lanes of their own
  std::string root_tag_;     // the root's start tag, once read
  std::string encoding_;     // the one the document declares, then
  std::string restart_tag_;  // "<Patient" with the root's prefix, once known

  std::vector<std::unique_ptr<TXmlLane>> lanes_;
  std::vector<TXmlLane*> free_;
  TXmlLane* chain_ = nullptr;  // read on this thread
  std::deque<TXmlLane*> queue_;  // handed to worker threads, in input order
  TXmlLane* fill_ = nullptr;     // the input is read into it while lanes read
  TXmlLane* replay_ = nullptr;   // a lane whose bytes the chain reads again
  uint64_t replay_at_ = 0;       // its next byte to give
  bool redoing_ = false;         // the chain reads replay_'s bytes only
  bool draining_ = false;        // no place to cut: the lanes handed out run out
  int misses_ = 0;
  // Last, so that its threads end before the lanes they read go.
  TWorkerPool pool_;

  bool input_ended_ = false;
  uint64_t read_ = 0;
  const uint64_t total_;
  TBlockBoundary boundary_;
  uint64_t closer_at_ = kNone;  // of a '>' in the last bytes the chain got that held one

  int64_t records_ = 0;  // handed on
  TConversionCounts counts_;
};

TXmlLane* TXmlConversion::Take() {
  if (!free_.empty()) {
    TXmlLane* lane = free_.back();
    free_.pop_back();
    return lane;
  }
  lanes_.push_back(std::make_unique<TXmlLane>(
      lookup_, replace_, progress_ != nullptr && progress_->WantsFlaggedRecords(),
      tally_ != nullptr));
  return lanes_.back().get();
}

TXmlLane* TXmlConversion::TakeForStretch(uint64_t at) {
  TXmlLane* lane = Take();
  lane->Begin(at, root_tag_, encoding_);
  // Taken at once, so that a worker thread does not grow them, and the
  // output's room with the few bytes each Tumor gains.
  lane->Reserve(stretch_ + search_ + kStretchRead);
  lane->output().bytes().reserve(stretch_ + stretch_ / 4);
  return lane;
}

bool TXmlConversion::Fetch(TXmlLane& lane, size_t most) {
  const uint64_t at = lane.end();
  size_t got = 0;
  const char* bytes = nullptr;
  if (replay_ != nullptr) {
    // In the pieces one reader reading the input would have had.
    got = static_cast<size_t>(std::min<uint64_t>(replay_->end() - replay_at_,
                                                 kBlockSize - replay_at_ % kBlockSize));
    lane.Append(replay_->At(replay_at_), got);
    bytes = lane.At(at);
    replay_at_ += got;
    if (replay_at_ == replay_->end()) {
      Release(replay_);
      replay_ = nullptr;
    }
  } else {
    if (redoing_) return false;
    // What one read gives is parsed as it comes: up to a block boundary,
    // less from a pipe, or what is left of an input of known size and a byte
    // more to see its end, so that a small document takes little memory.
    size_t want = total_ > read_ ? static_cast<size_t>(std::min<uint64_t>(most, total_ - read_ + 1))
                                 : std::min(most, kSmallRead);
    want = std::min(want, static_cast<size_t>(kBlockSize - read_ % kBlockSize));
    char* const room = lane.Room(want);
    got = input_.Read(room, want);
    lane.Added(got);
    bytes = room;
    if (got == 0) input_ended_ = true;
    // At a stop the Tumors converted so far go to the output, which is then
    // said to be incomplete.
    boundary_.Reached(read_, records_ + (chain_ != nullptr ? chain_->output().records() : 0),
                      writer_, [&] { SettleForStop(); });
    read_ += got;
  }
  if (&lane == chain_) {
    const void* closer = std::memchr(bytes, '>', got);
    if (closer != nullptr) {
      closer_at_ = at + static_cast<size_t>(static_cast<const char*>(closer) - bytes);
    }
  }
  return got > 0;
}

void TXmlConversion::Commit(TXmlLane& lane) {
  const int64_t records = lane.output().records();
  lane.output().HandOn(writer_, capacity_, progress_, records_, tally_, &counts_);
  records_ += records;
}

void TXmlConversion::Fail(TXmlLane& lane) {
  if (lane.refused()) {
    // The output keeps what came before the place refused; a failure to
    // store it is secondary to the refusal, but one of a block handed on
    // earlier happened first.
    lane.CopySettled();
    Commit(lane);
    writer_.Settle();
    try {
      writer_.Finish();
    } catch (const ICDException&) {
    }
  }
  lane.Raise();
}

void TXmlConversion::SettleForStop() {
  if (chain_ != nullptr) {
    Commit(*chain_);
    return;
  }
  while (!queue_.empty()) {
    TXmlLane* head = queue_.front();
    try {
      pool_.Wait(&head->ticket);
    } catch (...) {
      return;
    }
    if (!head->ok()) return;
    Commit(*head);
    queue_.pop_front();
    TXmlLane* next = queue_.empty() ? fill_ : queue_.front();
    const bool stands = !head->last() && next != nullptr && head->AtRestartPoint(next->start());
    if (stands) next->SetStartPlace(head->EndPlace());
    Release(head);
    if (!stands) return;
  }
}

uint64_t TXmlConversion::FindRestart(TXmlLane& lane, uint64_t from) const {
  from = std::max({from, lane.fed(), lane.searched()});
  const uint64_t end = lane.end();
  if (from >= end) return kNone;
  const std::string_view given(lane.At(from), static_cast<size_t>(end - from));
  for (size_t at = 0;; ++at) {
    at = given.find(restart_tag_, at);
    if (at == std::string_view::npos || at + restart_tag_.size() >= given.size()) {
      // What could still begin a tag is looked at again with more bytes.
      const size_t keep = std::min(given.size(), restart_tag_.size());
      lane.SetSearched(end - keep);
      return kNone;
    }
    const char next = given[at + restart_tag_.size()];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' || next == '/') {
      return from + at;
    }
  }
}

bool TXmlConversion::SerialStep() {
  TXmlLane& chain = *chain_;
  if (chain.end() - chain.fed() < chain.Wanted() && !AtEnd() && !Fetch(chain) && redoing_) {
    return false;
  }
  if (chain.held() >= kWindow) {
    chain.RefuseTooLarge();
    Fail(chain);
  }
  // The parser reads an unfinished token again from its start with each
  // piece: a long one is given more bytes only once they are as many as it
  // holds already (or the window is nearly full), so that a token of kLimit
  // bytes costs a few readings of it, not one per block.
  // A tag, comment or processing instruction cannot end before a '>' was
  // read: until one was, it is not given more at all.
  const uint64_t unparsed = chain.fed() - chain.parsed();
  const bool may_end = closer_at_ != kNone && closer_at_ >= chain.fed();
  if (!AtEnd() && unparsed > kBlockSize && (!may_end || chain.end() - chain.fed() < unparsed) &&
      chain.held() + kBlockSize < kWindow) {
    Fetch(chain);
    return false;
  }
  if (!chain.Parse(chain.end(), AtEnd())) Fail(chain);
  const bool at_end = AtEnd();
  if (at_end || chain.output().bytes().size() >= capacity_) Commit(chain);
  return at_end;
}

void TXmlConversion::LearnRestartTag() {
  // Restart points are the start tags of Patients under the root, written
  // with the root's prefix.
  root_tag_ = chain_->root_tag();
  encoding_ = chain_->encoding();
  const size_t name_end = root_tag_.find_first_of(" \t\r\n/>");
  const std::string name = root_tag_.substr(1, name_end - 1);
  const size_t colon = name.find(':');
  restart_tag_ = "<" + (colon == std::string::npos ? "" : name.substr(0, colon + 1)) + "Patient";
  if (root_tag_.size() > kLongestRootTag ||
      root_tag_.compare(root_tag_.size() - 2, 2, "/>") == 0) {
    parallel_ = false;
  }
}

void TXmlConversion::Post(TXmlLane* lane, uint64_t to, bool last) {
  lane->SetStretch(to, last);
  queue_.push_back(lane);
  pool_.Post(&lane->ticket, [lane] { lane->ParseStretch(); });
}

bool TXmlConversion::StartStretches() {
  TXmlLane& chain = *chain_;
  const uint64_t start = chain.fed();
  uint64_t cut = kNone;
  for (;;) {
    cut = FindRestart(chain, start + stretch_);
    if (cut != kNone) break;
    if (input_ended_ || chain.end() - start > stretch_ + search_) return false;
    Fetch(chain);
  }
  // The worker threads start with the first stretch: small documents need none.
  if (!pool_.started() && !pool_.Start(readers_)) {
    parallel_ = false;
    return false;
  }
  fill_ = TakeForStretch(cut);
  fill_->Append(chain.At(cut), static_cast<size_t>(chain.end() - cut));
  chain.TruncateAt(cut);
  chain_ = nullptr;
  Post(&chain, cut, false);
  return true;
}

bool TXmlConversion::Retire() {
  TXmlLane* head = queue_.front();
  pool_.Wait(&head->ticket);
  if (!head->ok()) Fail(*head);
  Commit(*head);
  queue_.pop_front();
  if (head->last()) {
    Release(head);
    return true;
  }
  TXmlLane* next = queue_.empty() ? fill_ : queue_.front();
  if (head->AtRestartPoint(next->start())) {
    misses_ = 0;
    next->SetStartPlace(head->EndPlace());
    Release(head);
    return false;
  }
  // Not a restart point after all (a Patient tag inside a comment, say): the
  // lane before reads the next one's bytes again, as the chain. Too many
  // such places: the rest of the document is read by the chain alone.
  if (++misses_ == kMisses) parallel_ = false;
  chain_ = head;
  replay_ = next;
  replay_at_ = next->start();
  if (next == fill_) {
    // The input is then read by the chain.
    fill_ = nullptr;
    chain_->Reserve(kWindow + kBlockSize);
    return false;
  }
  queue_.pop_front();
  try {
    pool_.Wait(&next->ticket);
  } catch (...) {
    // Its work is dropped.
  }
  const bool last = next->last();
  chain_->Reserve(kWindow + kBlockSize);
  redoing_ = true;
  bool ended = false;
  while (replay_ != nullptr && !ended) ended = SerialStep();
  redoing_ = false;
  chain_ = nullptr;
  if (ended) {
    Release(head);
    return true;
  }
  // It takes the next one's place, its stretch read.
  head->SetRead(true, last);
  queue_.push_front(head);
  return false;
}

bool TXmlConversion::StretchStep() {
  while (!queue_.empty() && pool_.Done(queue_.front()->ticket)) {
    if (Retire()) return true;
    if (chain_ != nullptr) return false;
  }
  if (fill_ == nullptr || ((draining_ || !parallel_) && !queue_.empty())) {
    // Everything is handed out, or the lanes are let run out: wait for the
    // first.
    if (Retire()) return true;
    return false;
  }
  if (draining_ || !parallel_) {
    // The lanes handed out have ended: the chain reads on from here.
    chain_ = fill_;
    fill_ = nullptr;
    chain_->Reserve(kWindow + kBlockSize);
    return false;
  }
  const uint64_t cut = FindRestart(*fill_, fill_->start() + stretch_);
  if (cut != kNone) {
    // A lane is free once the first handed out has ended: at most the
    // readers and two more are in use.
    if (free_.empty() && lanes_.size() >= static_cast<size_t>(readers_) + 2) {
      if (Retire()) return true;
      return false;
    }
    TXmlLane* next = TakeForStretch(cut);
    next->Append(fill_->At(cut), static_cast<size_t>(fill_->end() - cut));
    fill_->TruncateAt(cut);
    Post(fill_, cut, false);
    fill_ = next;
    return false;
  }
  if (input_ended_ && replay_ == nullptr) {
    // The last stretch runs to the end of the document.
    TXmlLane* last = fill_;
    fill_ = nullptr;
    Post(last, last->end(), true);
    return false;
  }
  if (fill_->end() - fill_->start() > stretch_ + search_) {
    // No place to cut: once the lanes handed out have ended, the chain reads
    // on from here.
    draining_ = true;
    return false;
  }
  Fetch(*fill_, std::min(kStretchRead, stretch_));
  return false;
}

TConversionCounts TXmlConversion::Run() {
  chain_ = Take();
  chain_->Begin(0, std::string(), std::string());
  if (total_ == 0 || total_ >= kSmallInput) chain_->Reserve(kWindow + kBlockSize);
  for (;;) {
    if (chain_ == nullptr) {
      if (StretchStep()) break;
      continue;
    }
    draining_ = false;
    if (parallel_ && restart_tag_.empty() && !chain_->root_tag().empty()) LearnRestartTag();
    if (parallel_ && !restart_tag_.empty() && !input_ended_ &&
        chain_->held() - (chain_->end() - chain_->fed()) < kBlockSize && StartStretches()) {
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
    const int readers = ReaderCount(threads_, input.Size(), sizes_);
    conversion = std::make_unique<TXmlConversion>(input, *writer, capacity, lookup, progress,
                                                  replace_icdo2_, readers, sizes_, tally_);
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
