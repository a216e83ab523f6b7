#include "Run.h"

#include <memory>
#include <string>
#include <vector>

#include "BatchStreams.h"
#include "GzipStreams.h"
#include "ICDException.h"
#include "ReviewList.h"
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

// Completes the message of a run that stopped or failed with what its files
// hold: files replaced whole are as they were, standard output (or a device
// or pipe) has what reached it.
void SayWhatWasLeft(ICDException& e, const TOutputFile& out, const TOutputFile* list,
                    const TOutputFile& rep, const TRecordFormat& format) {
  const int64_t records = format.RecordsHandedOn();
  const std::string streamed =
      out.shown() + " received the first " + std::to_string(records) + " records and is incomplete";
  if (e.GetLevel() != 1) {
    // The message of a failure names the failure; files replaced whole need
    // no word, a streamed output does.
    if (out.streamed()) {
      e.SetErrorMessage("%s; %s", std::string(e.GetErrorMessage()).c_str(), streamed.c_str());
    }
    return;
  }
  std::vector<std::string> said;
  std::vector<std::string> kept;  // roles of the files left as they were
  if (out.streamed()) {
    said.push_back(streamed);
  } else {
    kept.push_back("output");
  }
  if (!rep.streamed()) kept.push_back("report");
  if (list != nullptr) {
    if (list->streamed()) {
      said.push_back(list->shown() == "standard output"
                         ? "the review list on standard output is incomplete"
                         : list->shown() + " is incomplete");
    } else {
      kept.push_back("review list");
    }
  }
  if (kept.size() == 1) {
    said.push_back("the " + kept[0] + " file was left as it was");
  } else if (!kept.empty()) {
    std::string roles = kept[0];
    for (size_t i = 1; i < kept.size(); ++i) {
      roles += (i + 1 == kept.size() ? " and " : ", ") + kept[i];
    }
    said.push_back("the " + roles + " files were left as they were");
  }
  if (rep.streamed()) said.push_back("no report was written");
  std::string text = "Stopped on request";
  for (size_t i = 0; i < said.size(); ++i) text += (i == 0 ? ": " : "; ") + said[i];
  e.SetErrorMessage("%s", text.c_str());
}

}  // namespace

TConversionCounts ConvertFiles(const TRunFiles& files, TRecordFormat& format,
                               TConversionProgress* progress) {
  const TRole input{files.input, "Input file", "input file", ZdOsStandardInput()};
  const TRole output{files.output, "Output file", "output file", ZdOsStandardOutput()};
  const TRole report{files.report, "Report file", "report file", ZdOsStandardOutput()};
  const TRole review{files.review, "Review list", "review list", ZdOsStandardOutput()};
  const bool with_review = Given(files.review);

  std::unique_ptr<TInputStream> in =
      files.input.standard ? OpenStandardInput() : OpenInputFile(files.input.name);
  const TGzipInputStream* unzipped = nullptr;
  if (files.input.gzip && !files.input.standard) {
    auto gzip = std::make_unique<TGzipInputStream>(std::move(in), "input file " + Shown(input));
    unzipped = gzip.get();
    in = std::move(gzip);
  }
  // Refused before anything is created, so a slip of the name never empties
  // the input (or makes one written file overwrite another).
  RefuseSame(output, input);
  RefuseSame(report, input);
  RefuseSame(report, output);
  RefuseSame(review, input);
  RefuseSame(review, output);
  RefuseSame(review, report);

  // Every written file is held before the run starts: a run that finds one
  // in use by another run fails here and leaves them all as they were. Each
  // is written as a new file beside it and replaces it only once the whole
  // run succeeded; until then the destructors remove what was made.
  std::unique_ptr<TOutputFile> out = OpenOutput(output);
  // Asked again now that the output exists: only the system can tell where
  // a link to a file not yet there, or a ".." after a linked folder, leads.
  RefuseSame(report, output);
  std::unique_ptr<TOutputFile> rep = OpenOutput(report);
  std::unique_ptr<TOutputFile> list;
  if (with_review) {
    RefuseSame(review, output);
    RefuseSame(review, report);
    list = OpenOutput(review);
  }

  // Files named .gz are written through gzip writers, which go before them.
  TGzipWriters zipped;
  auto stream = [&](TOutputFile& file, const TRunFile& named) -> TOutputStream& {
    return zipped.Over(file, named.gzip && !named.standard, file.streamed());
  };
  std::unique_ptr<TReviewList> rows;
  if (list != nullptr) {
    rows = std::make_unique<TReviewList>(stream(*list, files.review), format.HasRecordIds());
  }
  TReviewingProgress hooks(progress, rows.get());
  std::unique_ptr<TGzipProgress> compressed_progress;
  if (unzipped != nullptr) compressed_progress = std::make_unique<TGzipProgress>(&hooks, *unzipped);
  TConversionCounts counts;
  try {
    counts = ConvertStreams(format, *in, stream(*out, files.output), stream(*rep, files.report),
                            compressed_progress != nullptr
                                ? static_cast<TConversionProgress*>(compressed_progress.get())
                                : &hooks);
  } catch (ICDException& e) {
    if (e.GetLevel() != 1) {
      try {
        in->CheckSize();
      } catch (ICDException& changed) {
        SayWhatWasLeft(changed, *out, list.get(), *rep, format);
        throw;
      }
    }
    SayWhatWasLeft(e, *out, list.get(), *rep, format);
    throw;
  }

  // Output first and report last, so that a report in place always goes
  // with its output. Everything that can fail beforehand is done first, so
  // the renames follow each other at once.
  TOutputFile* const in_order[] = {out.get(), list.get(), rep.get()};
  for (TOutputFile* file : in_order) {
    if (file != nullptr) file->Prepare();
  }
  std::string replaced;
  for (TOutputFile* file : in_order) {
    if (file == nullptr) continue;
    try {
      file->Commit();
    } catch (ICDException& e) {
      if (!replaced.empty()) {
        e.SetErrorMessage("%s; already replaced: %s", std::string(e.GetErrorMessage()).c_str(),
                          replaced.c_str());
      }
      throw;
    }
    if (!file->streamed()) replaced += (replaced.empty() ? "" : ", ") + file->shown();
  }
  return counts;
}
