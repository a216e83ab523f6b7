#include "app/ConvertFormLogic.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/AppLibrary.h"
#include "settings/ConversionSettings.h"
#include "zd/ICDException.h"
#include "batch/job/Wrapper.h"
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

TRunConversion WrapperRunConversion() {
  return [](const TConversionJob& job) { WrapperRunJob(job, nullptr); };
}

TConvertFormLogic::TConvertFormLogic(TEditBoxes& boxes, TUiPort& ui, TRunConversion run)
    : boxes_(boxes), ui_(ui), run_(std::move(run)) {
  AppLibraryStartup();
  current_file_name_ = "";
}

void TConvertFormLogic::ReportError(ICDException& error, const char* function, const char* module) {
  error.AddCallPath(function, module);
  ui_.MessageBox(error.GetCallPath(), error.GetErrorMessage());
}

void TConvertFormLogic::Browse(TFileDialog& dialog, bool save, unsigned option, const char* title,
                               TEntry entry) {
  dialog.Filter = kAllFilesFilter;
  dialog.Options |= option;
  dialog.Title = title;
  dialog.FileName.clear();
  dialog.InitialDir = ExistingFolderOf(boxes_.GetText(entry));
  if (!(save ? ui_.ExecuteSave(dialog) : ui_.ExecuteOpen(dialog))) return;
  boxes_.SetText(entry, dialog.FileName);
  boxes_.SetText(entry, TrimControls(boxes_.GetText(entry)));
}

void TConvertFormLogic::pbInputBrowseClick() {
  try {
    Browse(OpenDialog_, false, ofFileMustExist, "Select Input File", TEntry::kInputFile);
  } catch (ICDException& error) {
    ReportError(error, "pbInputBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbOutputBrowseClick() {
  try {
    Browse(SaveDialog_, true, ofOverwritePrompt, "Save Output File As", TEntry::kOutputFile);
  } catch (ICDException& error) {
    ReportError(error, "pbOutputBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbReportBrowseClick() {
  try {
    Browse(SaveDialog_, true, ofOverwritePrompt, "Save Report File As", TEntry::kReportFile);
  } catch (ICDException& error) {
    ReportError(error, "pbReportBrowseClick", kMainModule);
  }
}

void TConvertFormLogic::pbRunClick() {
  try {
    bool success = true;
    auto fail = [&](const char* message) {
      ui_.MessageBox(message, kErrorCaption);
      success = false;
    };
    // The first two checks always run, so an empty name gets both messages.
    const std::string input_file = boxes_.GetText(TEntry::kInputFile);
    if (input_file.empty()) fail("Input File Name must be specified.");
    if (!PathExists(input_file)) fail("Input File does not exsist.");
    for (const TRequiredEntry& required : kRequiredEntries) {
      if (!success) break;
      if (boxes_.GetText(required.entry).empty()) fail(required.message);
    }
    if (!success) return;

    // The texts as Wrapper reads them: the names as they stand, the numbers
    // read as decimal numbers (an empty flags box is 0, no flags).
    const TConversionJob job = JobOfSettings(BoxTexts());
    {
      TBusyCursor busy(ui_);
      run_(job);
    }
    ZdString finished;
    finished.Clear();
    finished << "Finished";
    ui_.MessageBox(finished.GetCString(), "Convert");
  } catch (ICDException& error) {
    // The busy cursor's guard has already restored the default cursor.
    ReportError(error, "pbRunClick", kMainModule);
    error.PrintDiagnostic(stdout);
    std::fflush(stdout);
  }
}

void TConvertFormLogic::FormDestroy() { AppLibraryShutdown(); }

TConversionSettings TConvertFormLogic::BoxTexts() const {
  TConversionSettings settings;
  for (const TSettingsEntryInfo& entry : kSettingsEntries) {
    settings.*entry.field = boxes_.GetText(entry.entry);
  }
  return settings;
}

void TConvertFormLogic::ClearClick() {
  try {
    for (int i = 0; i < kEntryCount; ++i) boxes_.SetText(static_cast<TEntry>(i), "");
    current_file_name_ = "";
    settings_encoding_ = TSettingsEncoding::kUtf8;
  } catch (ICDException& error) {
    ReportError(error, "ClearClick", kMainModule);
  }
}

void TConvertFormLogic::OpenClick() {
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
    boxes_.SetText(entry.entry, settings.*entry.field);
  }
  settings_encoding_ = settings.encoding;
}

void TConvertFormLogic::SaveClick() {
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
  try {
    MySaveAs();
  } catch (ICDException& error) {
    // Passed on to the top-level handler rather than shown here.
    error.AddCallPath("SaveAsClick", kFormModule);
    throw;
  }
}

void TConvertFormLogic::MySaveAs() {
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
  try {
    TConversionSettings settings = BoxTexts();
    settings.encoding = settings_encoding_;
    // Writes a new file and swaps it in, so a failed save keeps the old one.
    WriteConversionSettings(current_file_name_.GetCString(), settings);
  } catch (ICDException& error) {
    ReportError(error, "MySaveAs", kFormModule);
  }
}
