// The application's top-level error handling: the report for an error that no
// handler of the window caught (library errors of the ZdException family, the
// ICDException that Save As passes on, standard exceptions, anything else).
// It stands where the original framework's own error box stood, so an error
// ends the one user action that raised it and the window stays open.
//
// Threads: GUI thread only.
#ifndef APP_TOPLEVELERROR_H_
#define APP_TOPLEVELERROR_H_

class TUiPort;

// The caption of the top-level error box.
constexpr const char* kTopLevelErrorCaption = "ICD-O-3 to ICD-O-2 File Conversion";

// REQUIRES: called inside a catch handler (an exception is being handled).
// Shows the error in one message box through `ui`: the error's message, and
// for the two error families a blank line and the call path below it; writes
// the error's diagnostic to standard error. Never throws: if showing the box
// fails, the report goes to standard error only.
void ReportUncaughtException(TUiPort& ui) noexcept;

// Runs `action` and reports anything it throws with ReportUncaughtException.
// Every entry from the event loop into the window's handlers goes through it,
// because an exception must never cross the event loop.
template <typename Action>
void RunReportingErrors(TUiPort& ui, Action&& action) noexcept {
  try {
    action();
  } catch (...) {
    ReportUncaughtException(ui);
  }
}

#endif  // APP_TOPLEVELERROR_H_
