#include "batch/job/Run.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "batch/job/RunObservers.h"
#include "batch/streams/GzipStreams.h"
#include "zd/ICDException.h"
#include "batch/outputs/MappingSummary.h"
#include "batch/outputs/ReviewList.h"
#include "zd/os/ZdOsFile.h"
#include "zd/os/ZdOsSignal.h"

namespace {

constexpr char kModule[] = "Cwrapper";

bool Given(const TRunFile& file) { return file.standard || !file.name.empty(); }

// The descriptor of the standard stream a file named "-" would be.
int Descriptor(const TNamedFile& f) { return f.input ? ZdOsStandardInput() : ZdOsStandardOutput(); }

// The file in messages: its name in quotes, or the standard stream.
std::string Shown(const TNamedFile& f) {
  if (!f.file.standard) return "\"" + f.file.name + "\"";
  return Descriptor(f) == ZdOsStandardInput() ? "(standard input)" : "(standard output)";
}

// True when the two are one file on disk. A terminal shows what it is given
// and loses nothing, so it may be both input and output.
bool SameFile(const TNamedFile& a, const TNamedFile& b) {
  if (!a.file.standard && !b.file.standard) return IsSameFile(a.file.name, b.file.name);
  const int descriptor_a = Descriptor(a);
  const int descriptor_b = Descriptor(b);
  if (a.file.standard && b.file.standard && descriptor_a == descriptor_b) return true;
  const int stream = a.file.standard ? descriptor_a : descriptor_b;
  if (ZdOsIsTerminal(stream)) return false;
  if (a.file.standard && b.file.standard) {
    return ZdOsSameFileOnDescriptors(descriptor_a, descriptor_b);
  }
  const TRunFile& named = a.file.standard ? b.file : a.file;
  return ZdOsIsFileOnDescriptor(named.name.c_str(), stream);
}

std::unique_ptr<TOutputFile> OpenOutput(const TRunFile& file, const char* what) {
  return file.standard ? TOutputFile::OpenStandardOutput() : TOutputFile::Open(file.name, what);
}

// Completes the message of a run that stopped or failed with what its files
// hold: files replaced whole are as they were, standard output (or a device
// or pipe) has what reached it. `requested`: a stop request came, so a
// reader that went away meanwhile is not the reason of the stop.
void SayWhatWasLeft(ICDException& e, const TOutputFile& out, const TOutputFile* list,
                    const TOutputFile* summary, const TOutputFile* rep,
                    const TRecordFormat& format, bool requested) {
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
  // A stop of the run's own: the reader of a streamed file went away.
  const TOutputFile* closed = nullptr;
  if (!requested) {
    for (const TOutputFile* file : {&out, list, summary, rep}) {
      if (file != nullptr && file->reader_gone()) closed = file;
    }
  }
  std::vector<std::string> said;
  std::vector<std::string> kept;  // roles of the files left as they were
  if (out.streamed()) {
    if (closed != &out) said.push_back(streamed);
  } else {
    kept.push_back("output");
  }
  if (rep != nullptr && !rep->streamed()) kept.push_back("report");
  if (list != nullptr) {
    if (list->streamed()) {
      if (closed != list) {
        said.push_back(list->shown() == "standard output"
                           ? "the review list on standard output is incomplete"
                           : list->shown() + " is incomplete");
      }
    } else {
      kept.push_back("review list");
    }
  }
  // The summary is written only after the last record, like the report.
  if (summary != nullptr && !summary->streamed()) kept.push_back("summary");
  if (kept.size() == 1) {
    said.push_back("the " + kept[0] + " file was left as it was");
  } else if (!kept.empty()) {
    std::string roles = kept[0];
    for (size_t i = 1; i < kept.size(); ++i) {
      roles += (i + 1 == kept.size() ? " and " : ", ") + kept[i];
    }
    said.push_back("the " + roles + " files were left as they were");
  }
  if (rep != nullptr && rep->streamed() && closed != rep) said.push_back("no report was written");
  if (summary != nullptr && summary->streamed()) said.push_back("no summary was written");
  std::string text = "Stopped on request";
  const char* separator = ": ";
  if (closed != nullptr) {
    text =
        "Stopped: " + closed->shown() + " was closed after " + std::to_string(records) + " records";
    separator = "; ";
  }
  for (const std::string& part : said) {
    text += separator + part;
    separator = "; ";
  }
  e.SetErrorMessage("%s", text.c_str());
}

}  // namespace

std::vector<TNamedFile> NamedFiles(const TRunFiles& files, bool writing) {
  std::vector<TNamedFile> named = {
      {files.input, "Input file", "input file", false, 0, true},
      {files.output, "Output file", "output file", writing},
      {files.report, "Report file", "report file", writing},
      {files.review, "Review list", "review list", writing},
      {files.summary, "Summary file", "summary file", writing},
  };
  named.insert(named.end(), files.others.begin(), files.others.end());
  return named;
}

void RefuseSameFiles(const std::vector<TNamedFile>& files) {
  for (size_t later = 1; later < files.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      const TNamedFile& a = files[later];
      const TNamedFile& b = files[earlier];
      if (!a.written && !b.written) continue;
      if (a.group != 0 && a.group == b.group) continue;
      if (!Given(a.file) || !Given(b.file) || !SameFile(a, b)) continue;
      // The file written is the one named wrongly.
      const TNamedFile& wrong = a.written ? a : b;
      const TNamedFile& other = a.written ? b : a;
      RaiseICDException("%s %s is the %s %s; choose another name", kModule, wrong.role,
                        Shown(wrong).c_str(), other.what, Shown(other).c_str());
    }
  }
}

TRunInput OpenRunInput(const TRunFile& file) {
  TRunInput input;
  input.stream = file.standard ? OpenStandardInput() : OpenInputFile(file.name);
  if (file.gzip && !file.standard) {
    auto gzip =
        std::make_unique<TGzipInputStream>(std::move(input.stream), "input file \"" + file.name + "\"");
    input.unzipped = gzip.get();
    input.stream = std::move(gzip);
  }
  return input;
}

TConversionCounts ConvertWithOutputs(TRecordFormat& format, const TRunInput& input,
                                     const TRunOutputs& to, TRunObserver* progress,
                                     const std::string& report_head) {
  std::unique_ptr<TReviewList> rows;
  if (to.review != nullptr) rows = std::make_unique<TReviewList>(*to.review, format.HasRecordIds());
  TReviewingProgress hooks(progress, rows.get());
  std::unique_ptr<TMappingTally> tally;
  if (to.summary != nullptr) {
    try {
      tally = std::make_unique<TMappingTally>();
    } catch (const std::bad_alloc&) {
      RaiseICDException("Not enough memory for the summary", kModule);
    }
  }
  format.SetTally(tally.get());
  std::unique_ptr<TGzipProgress> compressed;
  if (input.unzipped != nullptr) compressed = std::make_unique<TGzipProgress>(&hooks, *input.unzipped);
  TRunObserver* const observer =
      compressed != nullptr ? static_cast<TRunObserver*>(compressed.get()) : &hooks;
  const TConversionCounts counts =
      ConvertStreams(format, *input.stream, *to.output, to.report, observer, report_head);
  if (to.summary != nullptr) {
    const std::string text = tally->FormatSummary();
    to.summary->Write(text.data(), text.size());
    to.summary->Close();
  }
  return counts;
}

TConversionCounts ConvertFiles(const TRunFiles& files, TRecordFormat& format,
                               TRunObserver* progress) {
  TRunInput input = OpenRunInput(files.input);
  return ConvertOpenedFiles(files, input, format, progress, std::string());
}

TConversionCounts ConvertOpenedFiles(const TRunFiles& files, const TRunInput& input,
                                     TRecordFormat& format, TRunObserver* progress,
                                     const std::string& report_head) {
  const std::vector<TNamedFile> named = NamedFiles(files);
  // Refused before anything is created, so a slip of the name never empties
  // the input (or makes one written file overwrite another).
  RefuseSameFiles(named);

  // Every written file is held before the run starts: a run that finds one
  // in use by another run fails here and leaves them all as they were. Each
  // is written as a new file beside it and replaces it only once the whole
  // run succeeded; until then the destructors remove what was made.
  std::unique_ptr<TOutputFile> out = OpenOutput(files.output, "output file");
  std::unique_ptr<TOutputFile> rep;
  if (Given(files.report)) rep = OpenOutput(files.report, "report file");
  std::unique_ptr<TOutputFile> list;
  if (Given(files.review)) list = OpenOutput(files.review, "review list");
  std::unique_ptr<TOutputFile> summary;
  if (Given(files.summary)) summary = OpenOutput(files.summary, "summary file");
  // Asked again now that the files are held: a file that appeared meanwhile
  // (made by another program, or by a link's target coming into being) may
  // be one of the others now.
  RefuseSameFiles(named);
  // Only a run that holds all its files changes anything beside them.
  for (TOutputFile* file : {out.get(), rep.get(), list.get(), summary.get()}) {
    if (file != nullptr) file->Start();
  }

  // Files named .gz are written through gzip writers, which go before them.
  TGzipWriters zipped(files.threads);
  auto stream = [&](TOutputFile* file, const TRunFile& named) -> TOutputStream* {
    if (file == nullptr) return nullptr;
    return &zipped.Over(*file, named.gzip && !named.standard, file->streamed());
  };
  TRunOutputs to;
  to.output = stream(out.get(), files.output);
  to.report = stream(rep.get(), files.report);
  to.review = stream(list.get(), files.review);
  to.summary = stream(summary.get(), files.summary);
  // Output first and report last, so that a report in place always goes
  // with its output.
  TOutputFile* const in_order[] = {out.get(), list.get(), summary.get(), rep.get()};
  // From the last stop check to the last rename, a stop request (even a
  // second one) waits: the four renames are not to be parted.
  std::optional<ZdOsStopHold> hold;
  TConversionCounts counts;
  try {
    counts = ConvertWithOutputs(format, input, to, progress, report_head);
    // Everything that can fail beforehand is done first, so the renames
    // follow each other at once.
    for (TOutputFile* file : in_order) {
      if (file != nullptr) file->Prepare();
    }
    hold.emplace();
    if (progress != nullptr && progress->StopRequested()) RaiseStopped(format.RecordsHandedOn());
  } catch (ICDException& e) {
    const bool requested = progress != nullptr && progress->StopRequested();
    if (e.GetLevel() != 1) {
      try {
        input.stream->CheckSize();
      } catch (ICDException& changed) {
        SayWhatWasLeft(changed, *out, list.get(), summary.get(), rep.get(), format, requested);
        throw;
      }
    }
    SayWhatWasLeft(e, *out, list.get(), summary.get(), rep.get(), format, requested);
    throw;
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
