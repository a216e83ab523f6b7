#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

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
// A root tag longer than this would be parsed again by every second reader.
constexpr size_t kLongestRootTag = size_t{64} << 10;
// After this many places that looked like restart points and were not, the
// document is read by one reader.
constexpr int kMisses = 8;
// Output blocks of a small document are at least this large.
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

// One reader of the document and what it makes of the bytes it is given: the
// output (every byte as it was, each Tumor with its ICD-O-2 codes), the
// records for the review list and the conversions' outcomes, all kept until
// they are handed on. It holds the input bytes it has been given from the
// first one not yet copied to its output. A lane serves one stretch of the
// document after another; while a worker thread reads a stretch with it,
// only that thread touches it.
class TXmlLane final : public TNaaccrXmlReader::Listener, public TStretchJob {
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
    bytes_.Reset(at);
    copied_ = start_ = searched_ = at;
    output_.Clear();
  }

  // The input bytes given, from the first not yet copied to the output.
  TStretchBytes& bytes() { return bytes_; }
  void Append(const char* data, size_t n) { bytes_.Append(data, n); }
  // Lets go of the bytes given from `offset` on (not yet parsed).
  void TruncateAt(uint64_t offset) { bytes_.TruncateAt(offset); }
  const char* At(uint64_t offset) const { return bytes_.At(offset); }
  // Where the reader started, and the offset after the last byte given.
  uint64_t start() const { return start_; }
  uint64_t end() const { return bytes_.end(); }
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
  // Lets go of the bytes copied, now and then.
  void Compact() { bytes_.DropBefore(copied_); }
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

  // A worker thread's reading of the lane's stretch; the bytes stay, for the
  // lane before to read them again if it must.
  void ReadStretch() { SetOk(Parse(to(), last(), false)); }

 private:
  void RootStarted(uint64_t start, uint64_t end) override {
    root_tag_.assign(At(start), static_cast<size_t>(end - start));
  }
  void TumorEnded(const TXmlTumor& tumor) override;

  void CopyUpTo(uint64_t offset) {
    if (offset <= copied_) return;
    output_.Append(At(copied_), static_cast<size_t>(offset - copied_));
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
  TStretchBytes bytes_;
  uint64_t copied_ = 0;  // input before this is in the output (or handed on)
  uint64_t start_ = 0;
  uint64_t searched_ = 0;
  std::string root_tag_;
  TStretchOutput output_;
  TEdit edits_[3];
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

  uint64_t at = tumor.at.start;
  for (int i = 0; i < edits; ++i) {
    output_.Append(At(at), static_cast<size_t>(edits_[i].at - at));
    output_.Append(edits_[i].text);
    at = edits_[i].at + edits_[i].removed;
  }
  output_.Append(At(at), static_cast<size_t>(tumor.at.end - at));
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
      : input_(input, progress, kBlockSize),
        writer_(writer),
        capacity_(capacity),
        lookup_(lookup),
        progress_(progress),
        replace_(replace),
        tally_(tally),
        stretch_(std::max<size_t>(sizes.stretch, 1)),
        search_(4 * stretch_),
        parallel_(readers > 1),
        small_(input.Size() > 0 && input.Size() < kSmallInput),
        lanes_(readers) {}

  TConversionCounts Run();

 private:
  // A lane not in use; null when all are.
  TXmlLane* Take();
  // A lane started at `at`, a place that looks like a restart point, with
  // room for a stretch; null when all are in use.
  TXmlLane* TakeForStretch(uint64_t at);
  // `lane` becomes the chain, with room for what one reader holds.
  void MakeChain(TXmlLane* lane);

  // Gives `lane` its next bytes: those of the lane being read again (in the
  // pieces one reader reading the input would have had), else, unless
  // `redoing_`, one read of the input (of at most `most`). False when none
  // came.
  bool Fetch(TXmlLane& lane, size_t most = kBlockSize);
  // True when no byte follows those the chain was given.
  bool AtEnd() const {
    return input_.ended() && replay_ == nullptr && fill_ == nullptr && lanes_.empty();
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
  // The first lane handed out has ended: hands its work on and checks where
  // the next lane starts. True at the end of the document.
  bool Retire();
  // The first place at or after `from` in the bytes `lane` was given but has
  // not parsed that looks like a restart point, or kNone.
  uint64_t FindRestart(TXmlLane& lane, uint64_t from) const;

  static constexpr uint64_t kNone = ~uint64_t{0};

  TStretchInput input_;
  TBlockWriter& writer_;
  const size_t capacity_;
  const TConvertLookup& lookup_;
  TRunObserver* const progress_;
  const bool replace_;
  TMappingTally* const tally_;
  const size_t stretch_;  // what a lane reads at a time
  const size_t search_;   // how far past a stretch a restart point is looked for
  bool parallel_;         // stretches may still be read by lanes of their own
  const bool small_;      // a document of known size under kSmallInput
  std::string root_tag_;     // the root's start tag, once read
  std::string encoding_;     // the one the document declares, then
  std::string restart_tag_;  // "<Patient" with the root's prefix, once known

  TXmlLane* chain_ = nullptr;   // read on this thread
  TXmlLane* fill_ = nullptr;    // the input is read into it while lanes read
  TXmlLane* replay_ = nullptr;  // a lane whose bytes the chain reads again
  uint64_t replay_at_ = 0;      // its next byte to give
  bool redoing_ = false;        // the chain reads replay_'s bytes only
  bool draining_ = false;       // no place to cut: the lanes handed out run out
  int misses_ = 0;
  uint64_t closer_at_ = kNone;  // of a '>' in the last bytes the chain got that held one

  int64_t records_ = 0;  // handed on
  TConversionCounts counts_;
  TLanes<TXmlLane> lanes_;  // last: its threads end before the rest goes
};

TXmlLane* TXmlConversion::Take() {
  return lanes_.Take([this] {
    return std::make_unique<TXmlLane>(lookup_, replace_,
                                      progress_ != nullptr && progress_->WantsFlaggedRecords(),
                                      tally_ != nullptr);
  });
}

TXmlLane* TXmlConversion::TakeForStretch(uint64_t at) {
  TXmlLane* lane = Take();
  if (lane == nullptr) return nullptr;
  lane->Begin(at, root_tag_, encoding_);
  // Taken at once, so that a worker thread does not grow them, and the
  // output's room with the few bytes each Tumor gains.
  lane->bytes().Reserve(stretch_ + search_ + kStretchRead);
  lane->output().Reserve(stretch_ + stretch_ / 4);
  return lane;
}

void TXmlConversion::MakeChain(TXmlLane* lane) {
  chain_ = lane;
  if (!small_) chain_->bytes().Reserve(kWindow + kBlockSize);
}

bool TXmlConversion::Fetch(TXmlLane& lane, size_t most) {
  const uint64_t at = lane.end();
  if (replay_ != nullptr) {
    const uint64_t n = std::min<uint64_t>(replay_->end() - replay_at_,
                                          kBlockSize - replay_at_ % kBlockSize);
    lane.Append(replay_->At(replay_at_), static_cast<size_t>(n));
    replay_at_ += n;
    if (replay_at_ == replay_->end()) {
      lanes_.Release(replay_);
      replay_ = nullptr;
    }
  } else if (redoing_) {
    return false;
  } else {
    // At a stop the Tumors converted so far go to the output, which is then
    // said to be incomplete.
    const int64_t records = records_ + (chain_ != nullptr ? chain_->output().records() : 0);
    input_.Read(lane.bytes(), most, records, writer_, [this] { SettleForStop(); });
  }
  const size_t got = static_cast<size_t>(lane.end() - at);
  if (&lane == chain_) {
    const void* closer = std::memchr(lane.At(at), '>', got);
    if (closer != nullptr) {
      closer_at_ = at + static_cast<size_t>(static_cast<const char*>(closer) - lane.At(at));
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
  while (!lanes_.empty()) {
    try {
      lanes_.WaitFirst();
    } catch (...) {
      return;
    }
    TXmlLane* head = lanes_.first();
    if (!head->ok()) return;
    Commit(*head);
    TXmlLane* next = lanes_.second() != nullptr ? lanes_.second() : fill_;
    if (head->last() || next == nullptr || !head->AtRestartPoint(next->start())) return;
    next->SetStartPlace(head->EndPlace());
    lanes_.Release(lanes_.PopFirst());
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
      lane.SetSearched(end - std::min(given.size(), restart_tag_.size()));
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
  if (at_end || chain.output().size() >= capacity_) Commit(chain);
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

bool TXmlConversion::StartStretches() {
  TXmlLane& chain = *chain_;
  const uint64_t start = chain.fed();
  uint64_t cut = kNone;
  for (;;) {
    cut = FindRestart(chain, start + stretch_);
    if (cut != kNone) break;
    if (input_.ended() || chain.end() - start > stretch_ + search_) return false;
    Fetch(chain);
  }
  fill_ = TakeForStretch(cut);
  fill_->Append(chain.At(cut), static_cast<size_t>(chain.end() - cut));
  chain.TruncateAt(cut);
  chain_ = nullptr;
  lanes_.Post(&chain, cut, false);
  return true;
}

bool TXmlConversion::Retire() {
  lanes_.WaitFirst();
  TXmlLane* head = lanes_.PopFirst();
  if (!head->ok()) Fail(*head);
  Commit(*head);
  if (head->last()) {
    lanes_.Release(head);
    return true;
  }
  TXmlLane* next = !lanes_.empty() ? lanes_.first() : fill_;
  if (head->AtRestartPoint(next->start())) {
    misses_ = 0;
    next->SetStartPlace(head->EndPlace());
    lanes_.Release(head);
    return false;
  }
  // Not a restart point after all (a Patient tag inside a comment, say): the
  // lane before reads the next one's bytes again, as the chain. Too many
  // such places: the rest of the document is read by the chain alone.
  if (++misses_ == kMisses) parallel_ = false;
  MakeChain(head);
  replay_ = next;
  replay_at_ = next->start();
  if (next == fill_) {
    // The chain then reads on from the input.
    fill_ = nullptr;
    return false;
  }
  try {
    lanes_.WaitFirst();
  } catch (...) {
    // Its work is dropped.
  }
  lanes_.PopFirst();
  const bool last = next->last();
  redoing_ = true;
  bool ended = false;
  while (replay_ != nullptr && !ended) ended = SerialStep();
  redoing_ = false;
  chain_ = nullptr;
  if (ended) {
    lanes_.Release(head);
    return true;
  }
  // It takes the next one's place, that stretch read.
  head->SetStretch(head->end(), last);
  head->SetOk(true);
  lanes_.PushFirst(head);
  return false;
}

bool TXmlConversion::StretchStep() {
  while (!lanes_.empty() && lanes_.FirstDone()) {
    if (Retire()) return true;
    if (chain_ != nullptr) return false;
  }
  if (fill_ == nullptr || ((draining_ || !parallel_) && !lanes_.empty())) {
    // Everything is handed out, or the lanes are let run out: wait for the
    // first.
    return Retire();
  }
  if (draining_ || !parallel_) {
    // The lanes handed out have ended: the chain reads on from here.
    MakeChain(fill_);
    fill_ = nullptr;
    return false;
  }
  const uint64_t cut = FindRestart(*fill_, fill_->start() + stretch_);
  if (cut != kNone) {
    // A lane is free once the first handed out has ended.
    TXmlLane* const next = TakeForStretch(cut);
    if (next == nullptr) return Retire();
    next->Append(fill_->At(cut), static_cast<size_t>(fill_->end() - cut));
    fill_->TruncateAt(cut);
    lanes_.Post(fill_, cut, false);
    fill_ = next;
    return false;
  }
  if (input_.ended() && replay_ == nullptr) {
    // The last stretch runs to the end of the document.
    TXmlLane* const lane = fill_;
    fill_ = nullptr;
    lanes_.Post(lane, lane->end(), true);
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
  // The chain and the lane the input is read into are never more than the
  // lanes to be had.
  MakeChain(Take());
  chain_->Begin(0, std::string(), std::string());
  for (;;) {
    if (chain_ == nullptr) {
      if (StretchStep()) break;
      continue;
    }
    draining_ = false;
    if (parallel_ && restart_tag_.empty() && !chain_->root_tag().empty()) LearnRestartTag();
    if (parallel_ && !restart_tag_.empty() && !input_.ended() &&
        chain_->held() - (chain_->end() - chain_->fed()) < kBlockSize && StartStretches()) {
      continue;
    }
    if (SerialStep()) break;
  }
  writer_.Finish();
  input_.Finish(records_);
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
