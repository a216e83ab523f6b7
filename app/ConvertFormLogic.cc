#include "app/ConvertFormLogic.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "app/AppLibrary.h"
#include "batch/job/FormatDetection.h"
#include "batch/job/OutputNames.h"
#include "batch/job/Wrapper.h"
#include "settings/ConversionSettings.h"
#include "zd/ICDException.h"
#include "zd/ZdFileName.h"

namespace {

// The checks of Run after the first two, in order: the box and its message.
struct TRequiredEntry {
  TEntry entry;
  const char* message;
};
constexpr TRequiredEntry kRequiredEntries[] = {
    {TEntry::kOutputFile, "Output File Name must be specified."},
    {TEntry::kReportFile, "Report File Name must be specified."},
    {TEntry::kSiteCol, "ICD-O-3 Topology Start Column must be specified."},
    {TEntry::kHistCol, "ICD-O-3 Histology Start Column must be specified."},
    {TEntry::kBehCol, "ICD-O-3 Behavior Column must be specified."},
    {TEntry::kInLength, "Length of Input Record must be specified."},
    {TEntry::kICD2HistCol, "ICD-O-2 Histology Start Column must be specified."},
    {TEntry::kICD2BehCol, "ICD-O-2 Behavior Start Column must be specified."},
    {TEntry::kOutLength, "Length of Output Record must be specified."},
};

constexpr const char* kErrorCaption = "Error!";
constexpr const char* kMainModule = "TfrmMain";
constexpr const char* kFormModule = "TfrmConvert";

// The two edit boxes beside the eleven, and the settings entries they hold.
struct TLaterBox {
  TFormControl box;
  std::string TConversionSettings::*field;
};
constexpr TLaterBox kLaterBoxes[] = {
    {TFormControl::kReviewFile, &TConversionSettings::review_file},
    {TFormControl::kSummaryFile, &TConversionSettings::summary_file},
};

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A thread of its own for each run.
class TStdRunThread final : public TRunThread {
 public:
  ~TStdRunThread() override { Join(); }
  void Start(std::function<void()> work) override {
    Join();
    thread_ = std::thread(std::move(work));
  }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// "about 40 s", "about 3 min 20 s", "about 2 h 5 min": a time left, to the
// precision an estimate has.
std::string TimeLeft(double seconds) {
  // Never "about 0 s": some time is left until the run has ended.
  const auto total = std::max(1LL, static_cast<long long>(seconds + 0.5));
  char text[48];
  if (total < 60) {
    std::snprintf(text, sizeof text, "about %lld s", total);
  } else if (total < 3600) {
    std::snprintf(text, sizeof text, "about %lld min %lld s", total / 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "about %lld h %lld min", total / 3600, total / 60 % 60);
  }
  return text;
}

// The results of a finished run in one line: "300 records: 252 converted,
// 48 not converted, 70 for hand review", and the review list's name.
std::string ResultLine(const TConversionCounts& counts, const std::string& review) {
  char text[160];
  std::snprintf(text, sizeof text, "%lld record%s: %lld converted, %lld not converted, %lld for hand review",
                static_cast<long long>(counts.records_read), counts.records_read == 1 ? "" : "s",
                static_cast<long long>(counts.records_read - counts.not_converted),
                static_cast<long long>(counts.not_converted),
                static_cast<long long>(counts.hand_review));
  std::string line = text;
  if (!review.empty()) line += "; review list: " + review;
  return line;
}

// A plain existence test of the path as typed (relative names against the
// current directory); folders count. Any failure to look counts as missing.
bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error) && !error;
}

// Drops bytes of value 32 or less (spaces, control characters) at both ends.
std::string TrimControls(const std::string& text) {
  auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The absolute folder of the file `name` (relative names against the current
// directory), when that folder exists; empty otherwise. Only a hint for where
// a dialog opens, so any failure to work it out just gives no folder.
std::string ExistingFolderOf(const std::string& name) {
  const std::string trimmed = TrimControls(name);
  if (trimmed.empty()) return std::string();
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(trimmed, error);
  if (error) return std::string();
  const std::filesystem::path folder = full.lexically_normal().parent_path();
  if (folder.empty() || !std::filesystem::is_directory(folder, error) || error) {
    return std::string();
  }
  return folder.string();
}

}  // namespace

// The run going on: what its thread and the GUI thread share. The run's
// observer writes and reads atomics only; the result and the error are
// written by the run's thread before `finished`, and read after it.
struct TConvertFormLogic::TRunState {
  class TObserver final : public TRunObserver {
   public:
    void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) override {
      bytes_done_.store(bytes_done, std::memory_order_relaxed);
      bytes_total_.store(bytes_total, std::memory_order_relaxed);
      records_done_.store(records_done, std::memory_order_relaxed);
    }
    bool StopRequested() override { return stop_.load(std::memory_order_relaxed); }

    std::atomic<uint64_t> bytes_done_{0};
    std::atomic<uint64_t> bytes_total_{0};
    std::atomic<int64_t> records_done_{0};
    std::atomic<bool> stop_{false};
  };

  TObserver observer;
  std::string review;  // the review list's name, as the job names it
  TJobResult result;
  std::exception_ptr error;
  std::atomic<bool> finished{false};
};

TRunConversion WrapperRunConversion() {
  return [](const TConversionJob& job, TRunObserver* observer) {
    return WrapperRunJob(job, observer);
  };
}

std::unique_ptr<TRunThread> MakeRunThread() { return std::make_unique<TStdRunThread>(); }

TConvertFormLogic::TConvertFormLogic(TFormControls& controls, TUiPort& ui, TRunConversion run,
                                     std::unique_ptr<TRunThread> thread,
                                     std::function<double()> clock)
    : controls_(controls),
      ui_(ui),
      run_conversion_(std::move(run)),
      thread_(thread != nullptr ? std::move(thread) : MakeRunThread()),
      clock_(clock ? std::move(clock) : SteadySeconds) {
  AppLibraryStartup();
  current_file_name_ = "";
  controls_.SetFormatIndex(0);
  controls_.SetReplaceChecked(false);
  controls_.SetFoundText("");
  controls_.SetProgress(0);
  controls_.SetStatusText("");
  UpdateEnabled();
}

TConvertFormLogic::~TConvertFormLogic() {
  if (run_ == nullptr) return;
  run_->observer.stop_.store(true, std::memory_order_relaxed);
  thread_->Join();
}

void TConvertFormLogic::ReportError(ICDException& error, const char* function, const char* module) {
  error.AddCallPath(function, module);
  ui_.MessageBox(error.GetCallPath(), error.GetErrorMessage());
}

TJobFormat TConvertFormLogic::ChosenFormat() const {
  const int index = controls_.GetFormatIndex();
  if (index < 0 || index >= kFormatChoiceCount) return TJobFormat::kFixed;
  return kFormatChoices[index].format;
}

bool TConvertFormLogic::LayoutApplies() const {
  const TJobFormat format = ChosenFormat();
  return format == TJobFormat::kFixed ||
         (format == TJobFormat::kAuto && found_ && found_format_ == TJobFormat::kFixed);
}

void TConvertFormLogic::UpdateEnabled() {
  // Each control is set once: a control disabled for a moment would lose the
  // focus (Cancel's, during a run).
  bool enabled[kFormControlCount];
  const bool idle = run_ == nullptr;
  for (bool& usable : enabled) usable = idle;
  enabled[static_cast<int>(TFormControl::kCancel)] = true;
  if (idle) {
    const bool layout = LayoutApplies();
    // The column and length boxes: only fixed-length records read them.
    for (const TSettingsEntryInfo& entry : kSettingsEntries) {
      if (entry.layout >= 0) enabled[static_cast<int>(ControlOf(entry.entry))] = layout;
    }
    enabled[static_cast<int>(TFormControl::kReplaceIcdo2)] = !layout;
  }
  for (int i = 0; i < kFormControlCount; ++i) {
    controls_.SetEnabled(static_cast<TFormControl>(i), enabled[i]);
  }
}

void TConvertFormLogic::FormatChanged() {
  // Fixed-length records always get the columns they are given.
  if (ChosenFormat() == TJobFormat::kFixed) controls_.SetReplaceChecked(false);
  InputFileChanged();
}

void TConvertFormLogic::InputFileChanged() {
  found_ = false;
  std::string found;
  const std::string input = Text(TEntry::kInputFile);
  std::error_code error;
  if (ChosenFormat() == TJobFormat::kAuto && !input.empty() &&
      std::filesystem::is_regular_file(std::filesystem::path(input), error) && !error) {
    try {
      found_format_ = DetectFileFormat(input, TCsvOptions()).format;
      found_ = true;
      found = std::string("found: ") + JobFormatTitle(found_format_);
    } catch (const ICDException&) {
      // The run says why in full; here a word is enough.
      found = "found: nothing readable";
    }
  }
  controls_.SetFoundText(found);
  UpdateEnabled();
}

void TConvertFormLogic::FilesDropped(const std::vector<std::string>& files) {
  if (IsRunning() || files.empty()) return;
  const std::string& input = files.front();
  SetText(TEntry::kInputFile, input);
  const TProposedNames proposed = ProposedOutputNames(input);
  if (Text(TEntry::kOutputFile).empty()) SetText(TEntry::kOutputFile, proposed.output);
  if (Text(TEntry::kReportFile).empty()) SetText(TEntry::kReportFile, proposed.report);
  InputFileChanged();
}

void TConvertFormLogic::Browse(TFileDialog& dialog, bool save, unsigned option, const char* title,
                               TFormControl box) {
  if (IsRunning()) return;
  dialog.Filter = kAllFilesFilter;
  dialog.Options |= option;
  dialog.Title = title;
  dialog.FileName.clear();
  dialog.InitialDir = ExistingFolderOf(controls_.GetText(box));
  if (!(save ? ui_.ExecuteSave(dialog) : ui_.ExecuteOpen(dialog))) return;
  controls_.SetText(box, dialog.FileName);
  controls_.SetText(box, TrimControls(controls_.GetText(box)));
  if (box == TFormControl::kInputFile) InputFileChanged();
}

void TConvertFormLogic::pbInputBrowseClick() {
  try {
    Browse(OpenDialog_, false, ofFileMustExist, "Select Input File", TFormControl::kInputFile);
  } catch (ICDException& error) {
    ReportError(error, "pbInputBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbOutputBrowseClick() {
  try {
    Browse(SaveDialog_, true, ofOverwritePrompt, "Save Output File As", TFormControl::kOutputFile);
  } catch (ICDException& error) {
    ReportError(error, "pbOutputBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbReportBrowseClick() {
  try {
    Browse(SaveDialog_, true, ofOverwritePrompt, "Save Report File As", TFormControl::kReportFile);
  } catch (ICDException& error) {
    ReportError(error, "pbReportBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbReviewBrowseClick() {
  try {
    Browse(SaveDialog_, true, ofOverwritePrompt, "Save Review List File As",
           TFormControl::kReviewFile);
  } catch (ICDException& error) {
    ReportError(error, "pbReviewBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbSummaryBrowseClick() {
  try {
    Browse(SaveDialog_, true, ofOverwritePrompt, "Save Summary File As",
           TFormControl::kSummaryFile);
  } catch (ICDException& error) {
    ReportError(error, "pbSummaryBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbRunClick() {
  if (IsRunning()) return;
  try {
    bool success = true;
    auto fail = [&](const std::string& message) {
      ui_.MessageBox(message, kErrorCaption);
      success = false;
    };
    // The first two checks always run, so an empty name gets both messages.
    const std::string input_file = Text(TEntry::kInputFile);
    if (input_file.empty()) fail("Input File Name must be specified.");
    if (!PathExists(input_file)) fail("Input File does not exsist.");
    // The texts as Wrapper reads them: the names as they stand, the numbers
    // read as decimal numbers (an empty flags box is 0, no flags).
    const TConversionJob job = JobOfSettings(Entries());
    if (job.format == TJobFormat::kFixed) {
      for (const TRequiredEntry& required : kRequiredEntries) {
        if (!success) break;
        if (Text(required.entry).empty()) fail(required.message);
      }
    } else if (success) {
      // The other formats need only their files; the job says which are
      // missing, in the window's words ("Output File Name must be
      // specified.").
      const std::vector<TJobProblem> problems = CheckJob(job);
      if (!problems.empty()) fail(DescribeJobProblem(problems.front()));
    }
    if (!success) return;
    StartRun(job);
  } catch (ICDException& error) {
    ReportError(error, "pbRunClick", kMainModule);
    error.PrintDiagnostic(stdout);
    std::fflush(stdout);
  }
}

void TConvertFormLogic::StartRun(const TConversionJob& job) {
  auto state = std::make_shared<TRunState>();
  state->review = job.review.name;
  run_ = state;
  run_started_ = clock_();
  ui_.SetBusy(true);
  // Cancel takes the focus before the control that had it is disabled.
  controls_.SetFocus(TFormControl::kCancel);
  UpdateEnabled();
  controls_.SetProgress(kProgressUnknown);
  controls_.SetStatusText("Converting...");
  controls_.StartTimer(kTimerMilliseconds);
  try {
    // Nothing may leave the run's thread: what the run throws is kept for
    // the GUI thread, which shows it.
    thread_->Start([state, job, run = run_conversion_] {
      try {
        state->result = run(job, &state->observer);
      } catch (...) {
        state->error = std::current_exception();
      }
      state->finished.store(true, std::memory_order_release);
    });
  } catch (...) {
    // No thread to be had: the window as it was.
    controls_.StopTimer();
    run_.reset();
    ui_.SetBusy(false);
    UpdateEnabled();
    controls_.SetProgress(0);
    controls_.SetStatusText("");
    throw;
  }
}

void TConvertFormLogic::TimerTick() {
  if (!IsRunning()) return;
  if (run_->finished.load(std::memory_order_acquire)) {
    FinishRun();
  } else {
    ShowProgress();
  }
}

void TConvertFormLogic::ShowProgress() {
  const TRunState::TObserver& observer = run_->observer;
  if (observer.stop_.load(std::memory_order_relaxed)) return;  // "Stopping..." stays
  const uint64_t done = observer.bytes_done_.load(std::memory_order_relaxed);
  const uint64_t total = observer.bytes_total_.load(std::memory_order_relaxed);
  const int64_t records = observer.records_done_.load(std::memory_order_relaxed);
  controls_.SetProgress(total == 0 ? kProgressUnknown
                                   : static_cast<int>(std::min(done, total) * kProgressFull / total));
  std::string status = "Converting: " + std::to_string(records) + " records done";
  // Too little measured before a second to tell the time left.
  const double seconds = clock_() - run_started_;
  if (total > 0 && done > 0 && done < total && seconds >= 1) {
    const double left = seconds * static_cast<double>(total - done) / static_cast<double>(done);
    status += ", " + TimeLeft(left) + " left";
  }
  controls_.SetStatusText(status);
}

void TConvertFormLogic::FinishRun() {
  // The timer stops first: a box shown below keeps the event loop going.
  controls_.StopTimer();
  thread_->Join();
  const std::shared_ptr<TRunState> state = std::move(run_);
  run_.reset();
  ui_.SetBusy(false);
  UpdateEnabled();
  controls_.SetFocus(TFormControl::kRun);
  if (state->error) {
    controls_.SetProgress(0);
    controls_.SetStatusText("");
    try {
      std::rethrow_exception(state->error);
    } catch (ICDException& error) {
      // The default cursor is already back.
      ReportError(error, "pbRunClick", kMainModule);
      error.PrintDiagnostic(stdout);
      std::fflush(stdout);
    }
    return;
  }
  if (!state->result.done) {
    controls_.SetProgress(0);
    controls_.SetStatusText(kStoppedText);
    return;
  }
  controls_.SetProgress(kProgressFull);
  controls_.SetStatusText(ResultLine(state->result.counts, state->review));
  ZdString finished;
  finished.Clear();
  finished << "Finished";
  ui_.MessageBox(finished.GetCString(), "Convert");
}

bool TConvertFormLogic::pbCancelClick() {
  if (IsRunning()) {
    run_->observer.stop_.store(true, std::memory_order_relaxed);
    controls_.SetStatusText("Stopping...");
    return false;
  }
  FormDestroy();
  return true;
}

bool TConvertFormLogic::ExitClick() {
  if (IsRunning()) return false;
  FormDestroy();
  return true;
}

void TConvertFormLogic::FormClosing() {
  if (IsRunning()) StopAndWait();
}

void TConvertFormLogic::StopAndWait() {
  run_->observer.stop_.store(true, std::memory_order_relaxed);
  controls_.StopTimer();
  thread_->Join();
  run_.reset();
  ui_.SetBusy(false);
}

void TConvertFormLogic::FormDestroy() { AppLibraryShutdown(); }

TConversionSettings TConvertFormLogic::Entries() const {
  TConversionSettings settings;
  for (const TSettingsEntryInfo& entry : kSettingsEntries) {
    settings.*entry.field = Text(entry.entry);
  }
  for (const TLaterBox& later : kLaterBoxes) settings.*later.field = controls_.GetText(later.box);
  settings.format = ChosenFormat();
  settings.replace_icdo2 = settings.format != TJobFormat::kFixed && controls_.GetReplaceChecked();
  return settings;
}

void TConvertFormLogic::ClearClick() {
  if (IsRunning()) return;
  try {
    for (int i = 0; i < kEditBoxCount; ++i) controls_.SetText(static_cast<TFormControl>(i), "");
    controls_.SetFormatIndex(0);
    controls_.SetReplaceChecked(false);
    controls_.SetProgress(0);
    controls_.SetStatusText("");
    FormatChanged();
    current_file_name_ = "";
    settings_encoding_ = TSettingsEncoding::kUtf8;
  } catch (ICDException& error) {
    ReportError(error, "ClearClick", kMainModule);
  }
}

void TConvertFormLogic::OpenClick() {
  if (IsRunning()) return;
  try {
    OpenDialog_.Filter = kSettingsFilter;
    OpenDialog_.Options |= ofFileMustExist;
    OpenDialog_.Title = "Select Conversion Setting File";
    OpenDialog_.FileName.clear();
    OpenDialog_.InitialDir = ExistingFolderOf(current_file_name_.GetCString());
    if (!ui_.ExecuteOpen(OpenDialog_)) return;
    OpenChosenFile(OpenDialog_.FileName);
  } catch (ICDException& error) {
    ReportError(error, "OpenClick", kMainModule);
  }
}

void TConvertFormLogic::OpenSettingsFile(const std::string& file_name) {
  try {
    // Stored as a full path, as the Open dialog would return it, so a later
    // Save writes to the same file whatever the current folder is then.
    OpenChosenFile(ZdFileName(file_name.c_str()).GetFullPath());
  } catch (ICDException& error) {
    ReportError(error, "OpenSettingsFile", kMainModule);
  }
}

void TConvertFormLogic::OpenChosenFile(const std::string& full_path) {
  current_file_name_ = full_path.c_str();
  // The whole file is read before any box changes, so a file that fails to
  // read leaves the boxes as they were.
  // A file that vanished since it was chosen is a library error: Open never
  // creates a file the user did not ask for.
  const TConversionSettings settings = ReadConversionSettings(current_file_name_.GetCString());
  for (const TSettingsEntryInfo& entry : kSettingsEntries) {
    SetText(entry.entry, settings.*entry.field);
  }
  for (const TLaterBox& later : kLaterBoxes) controls_.SetText(later.box, settings.*later.field);
  for (int i = 0; i < kFormatChoiceCount; ++i) {
    if (kFormatChoices[i].format == settings.format) controls_.SetFormatIndex(i);
  }
  controls_.SetReplaceChecked(settings.replace_icdo2);
  FormatChanged();
  settings_encoding_ = settings.encoding;
}

void TConvertFormLogic::SaveClick() {
  if (IsRunning()) return;
  try {
    if (current_file_name_.GetIsEmpty()) {
      MySaveAs();
    } else {
      WriteSettings();
    }
  } catch (ICDException& error) {
    ReportError(error, "SaveClick", kMainModule);
  }
}

void TConvertFormLogic::SaveAsClick() {
  if (IsRunning()) return;
  try {
    MySaveAs();
  } catch (ICDException& error) {
    // Passed on to the top-level handler rather than shown here.
    error.AddCallPath("SaveAsClick", kFormModule);
    throw;
  }
}

void TConvertFormLogic::MySaveAs() {
  if (IsRunning()) return;
  try {
    SaveDialog_.DefaultExt = kSettingsDefaultExt;
    SaveDialog_.Filter = kSettingsFilter;
    SaveDialog_.Options |= ofOverwritePrompt;
    SaveDialog_.Title = "Save Conversion Setting File As";
    SaveDialog_.FileName.clear();
    SaveDialog_.InitialDir = ExistingFolderOf(current_file_name_.GetCString());
    if (!ui_.ExecuteSave(SaveDialog_)) return;
    current_file_name_ = SaveDialog_.FileName.c_str();
    WriteSettings();
  } catch (ICDException& error) {
    ReportError(error, "MySaveAs", kFormModule);
  }
}

void TConvertFormLogic::WriteSettings() {
  if (IsRunning()) return;
  try {
    TConversionSettings settings = Entries();
    settings.encoding = settings_encoding_;
    // Writes a new file and swaps it in, so a failed save keeps the old one.
    WriteConversionSettings(current_file_name_.GetCString(), settings);
  } catch (ICDException& error) {
    ReportError(error, "MySaveAs", kFormModule);
  }
}
