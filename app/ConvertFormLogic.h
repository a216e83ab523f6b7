// TConvertFormLogic: everything the conversion window does, without the
// window. It holds the window's own state (the current settings-file name and
// the two file-dialog components) and runs the window's handlers: the three
// Browse buttons, Run with its checks, and the File menu's Clear, Open...,
// Save and Save As... on conversion settings files.
//
// It reaches the screen only through two borrowed interfaces: TEditBoxes (the
// eleven edit boxes) and TUiPort (message box, file dialogs, busy cursor).
// TfrmConvert (Convertform.h) supplies both from Qt widgets on Linux,
// TWin32ConvertForm (win32/Win32ConvertForm.h) from Windows controls; tests
// supply doubles. The batch run is reached through a TRunConversion function,
// by default the real Wrapper.
//
// Errors: each handler catches the application's ICDException at its own
// boundary and shows it in the window's error report (the call path as text,
// the message as caption). Library errors (ZdException family) and anything
// else pass out of the handlers unchanged, for the caller's top-level handler
// (TopLevelError.h); so does the ICDException that SaveAsClick passes on.
//
// Threads: GUI thread only.
#ifndef APP_CONVERTFORMLOGIC_H_
#define APP_CONVERTFORMLOGIC_H_

#include <functional>
#include <string>

#include "settings/ConversionSettings.h"
#include "app/UiPort.h"
#include "zd/ZdString.h"

class ICDException;

// The eleven edit boxes, in the order File > Clear empties them: the
// entries of the settings files (kSettingsEntries).
using TEntry = TSettingsEntry;
constexpr int kEntryCount = kSettingsEntryCount;

// Access to the texts of the eleven edit boxes (single-byte texts).
class TEditBoxes {
 public:
  virtual ~TEditBoxes() = default;
  virtual std::string GetText(TEntry entry) const = 0;
  virtual void SetText(TEntry entry, const std::string& text) = 0;
};

// Runs the conversion job the window's entries describe; its result is not
// used. Throws ICDException on errors.
using TRunConversion = std::function<void(const TConversionJob&)>;

// A TRunConversion that runs the job as Wrapper runs its eleven texts
// (WrapperRunJob, batch/job/Wrapper.h).
TRunConversion WrapperRunConversion();

class TConvertFormLogic {
 public:
  // Dialog filter and title texts, as the window shows them.
  static constexpr const char* kAllFilesFilter = "All Files (*.*)|*.*";
  static constexpr const char* kSettingsFilter = "Conversion Settings (*.cvt)|*.cvt";
  static constexpr const char* kSettingsDefaultExt = "*.cvt";

  // Runs the library start-up (AppLibrary.h) between making the current
  // settings-file name and setting it to the empty text; throws what the
  // start-up throws. `boxes` and `ui` are borrowed and must outlive this
  // object. `run` must not be empty.
  TConvertFormLogic(TEditBoxes& boxes, TUiPort& ui, TRunConversion run = WrapperRunConversion());
  TConvertFormLogic(const TConvertFormLogic&) = delete;
  TConvertFormLogic& operator=(const TConvertFormLogic&) = delete;
  ~TConvertFormLogic() = default;

  // Browse: shows OpenDialog (input) or SaveDialog (output, report) with the
  // filter "All Files (*.*)|*.*", opening in the folder of the file the box
  // names when that folder exists, and puts the chosen full path, without
  // leading or trailing spaces and control characters, into the edit box.
  // A cancelled dialog leaves the box as it was.
  void pbInputBrowseClick();
  void pbOutputBrowseClick();
  void pbReportBrowseClick();

  // Checks the entries (each failure is one "Error!" box; after the first
  // failure only the existence check of the input file still runs) and, when
  // all pass, runs the conversion under the busy cursor and shows "Finished"
  // (caption "Convert"). A run error is reported in the error box and its
  // diagnostic printed to standard output.
  void pbRunClick();

  // Runs the library shut-down. The window closes itself afterwards.
  void FormDestroy();

  // File menu on conversion settings files. Clear empties the boxes and the
  // current settings-file name. Open fills the boxes from a chosen file
  // (library errors while reading pass out; the boxes then keep their texts).
  // Save writes to the current settings-file name, or asks for one like Save
  // As when there is none. A cancelled dialog changes nothing. The Open and
  // Save As dialogs open in the folder of the current settings file, if any.
  // Save and Save As write the character set of the file last opened (on
  // Windows, the ANSI code page for a file an older program wrote), UTF-8
  // after Clear or when no file was opened.
  void ClearClick();
  void OpenClick();
  void SaveClick();
  void SaveAsClick();
  void MySaveAs();
  void WriteSettings();

  // Opens `file_name` (relative names against the current directory) as
  // File > Open... does with a chosen file; for a file named when the program
  // starts. Library errors pass out; the boxes then keep their texts.
  void OpenSettingsFile(const std::string& file_name);

  // The settings file last opened or saved; empty when there is none.
  const char* GetCurrentFileName() const { return current_file_name_.GetCString(); }
  const TFileDialog& GetOpenDialog() const { return OpenDialog_; }
  const TFileDialog& GetSaveDialog() const { return SaveDialog_; }

 private:
  // The texts of the eleven boxes, as a settings file holds them.
  TConversionSettings BoxTexts() const;
  // Makes `full_path` the current settings-file name and fills the boxes
  // from it. Throws what reading the file throws.
  void OpenChosenFile(const std::string& full_path);
  void Browse(TFileDialog& dialog, bool save, unsigned option, const char* title, TEntry entry);
  // The window's error report: adds the call-path entry, shows the call path
  // as text and the message as caption.
  void ReportError(ICDException& error, const char* function, const char* module);

  TEditBoxes& boxes_;
  TUiPort& ui_;
  const TRunConversion run_;
  TFileDialog OpenDialog_;
  TFileDialog SaveDialog_;
  ZdString current_file_name_;  // full path a dialog returned; empty: none yet
  // The character set of the file last opened; saving keeps it.
  TSettingsEncoding settings_encoding_ = TSettingsEncoding::kUtf8;
};

#endif  // APP_CONVERTFORMLOGIC_H_
