#include "ConvertFiles.h"

#include <memory>

#include "BatchStreams.h"
#include "ICDException.h"
#include "os/ZdOsFile.h"

namespace {

constexpr char kModule[] = "Cwrapper";

// A run's file with its role, as the checks and messages see it.
struct TRole {
  const TRunFile& file;
  const char* role;  // "Output file", ...: the start of a message
  const char* what;  // "output file", ...: inside a message
  int descriptor;    // of the standard stream it would be
};

bool Given(const TRunFile& file) { return file.standard || !file.name.empty(); }

// The file in messages: its name in quotes, or the standard stream.
std::string Shown(const TRole& r) {
  if (!r.file.standard) return "\"" + r.file.name + "\"";
  return r.descriptor == ZdOsStandardInput() ? "(standard input)" : "(standard output)";
}

// True when the two are one file on disk. A terminal shows what it is given
// and loses nothing, so it may be both input and output.
bool SameFile(const TRole& a, const TRole& b) {
  if (!a.file.standard && !b.file.standard) return IsSameFile(a.file.name, b.file.name);
  if (a.file.standard && b.file.standard && a.descriptor == b.descriptor) return true;
  const int stream = a.file.standard ? a.descriptor : b.descriptor;
  if (ZdOsIsTerminal(stream)) return false;
  if (a.file.standard && b.file.standard) {
    return ZdOsSameFileOnDescriptors(a.descriptor, b.descriptor);
  }
  const TRunFile& named = a.file.standard ? b.file : a.file;
  return ZdOsIsFileOnDescriptor(named.name.c_str(), stream);
}

void RefuseSame(const TRole& later, const TRole& earlier) {
  if (!Given(later.file) || !Given(earlier.file) || !SameFile(later, earlier)) return;
  RaiseICDException("%s %s is the %s %s; choose another name", kModule, later.role,
                    Shown(later).c_str(), earlier.what, Shown(earlier).c_str());
}

std::unique_ptr<TOutputFile> OpenOutput(const TRole& r) {
  return r.file.standard ? TOutputFile::OpenStandardOutput()
                         : TOutputFile::Open(r.file.name, r.what);
}

// Passes the caller's hooks on and writes the review list.
class TReviewingProgress final : public TConversionProgress {
 public:
  TReviewingProgress(TConversionProgress* caller, TReviewList* review)
      : caller_(caller), review_(review) {}

  void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) override {
    if (caller_ != nullptr) caller_->Progress(bytes_done, bytes_total, records_done);
  }
  bool StopRequested() override { return caller_ != nullptr && caller_->StopRequested(); }
  bool WantsFlaggedRecords() const override {
    return review_ != nullptr || (caller_ != nullptr && caller_->WantsFlaggedRecords());
  }
  void RecordFlagged(const TFlaggedRecord& record) override {
    if (review_ != nullptr) review_->Add(record);
    if (caller_ != nullptr) caller_->RecordFlagged(record);
  }
  void RecordsDone() override {
    // Complete before the report says the run succeeded.
    if (review_ != nullptr) review_->Finish();
    if (caller_ != nullptr) caller_->RecordsDone();
  }

 private:
  TConversionProgress* const caller_;
  TReviewList* const review_;
};

}  // namespace

TConversionCounts ConvertFiles(const TRunFiles& files, const TRecordLayout& layout,
                               const TReviewId& review_id, TConversionProgress* progress) {
  const TRole input{files.input, "Input file", "input file", ZdOsStandardInput()};
  const TRole output{files.output, "Output file", "output file", ZdOsStandardOutput()};
  const TRole report{files.report, "Report file", "report file", ZdOsStandardOutput()};
  const TRole review{files.review, "Review list", "review list", ZdOsStandardOutput()};
  const bool with_review = Given(files.review);

  std::unique_ptr<TInputStream> in =
      files.input.standard ? OpenStandardInput() : OpenInputFile(files.input.name);
  // Refused before anything is created, so a slip of the name never empties
  // the input (or makes one written file overwrite another).
  RefuseSame(output, input);
  RefuseSame(report, input);
  RefuseSame(report, output);
  RefuseSame(review, input);
  RefuseSame(review, output);
  RefuseSame(review, report);

  // Every written file is held before any is emptied: a run that finds one in
  // use by another run fails here and leaves them all as they were.
  std::unique_ptr<TOutputFile> out = OpenOutput(output);
  std::unique_ptr<TOutputFile> rep;
  std::unique_ptr<TOutputFile> list;
  try {
    // Asked again now that the output exists: only the system can tell where
    // a link to a file not yet there, or a ".." after a linked folder, leads.
    RefuseSame(report, output);
    rep = OpenOutput(report);
    if (with_review) {
      RefuseSame(review, output);
      RefuseSame(review, report);
      list = OpenOutput(review);
    }
  } catch (const ICDException&) {
    if (rep != nullptr) rep->Discard();
    out->Discard();
    throw;
  }
  out->Empty();
  rep->Empty();
  if (list != nullptr) list->Empty();

  std::unique_ptr<TReviewList> rows;
  if (list != nullptr) rows = std::make_unique<TReviewList>(*list, layout, review_id);
  TReviewingProgress hooks(progress, rows.get());
  return RunConversion(*in, *out, *rep, layout, &hooks);
}
