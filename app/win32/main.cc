// icdo3to2-gui.exe [FILE.cvt]: opens the conversion window on Windows, with
// FILE.cvt read in when given, and runs until the window closes.
//
// A window program has no console of its own: --help, --version and usage
// errors are printed where the caller reads them (a redirected stream, or the
// console of the program that started this one), else shown in a box.
#include <string>
#include <vector>

#include "app/GuiCommandLine.h"
#include "app/TopLevelError.h"
#include "app/win32/Win32Api.h"
#include "app/win32/Win32ConvertForm.h"
#include "app/win32/Win32UiPort.h"
#include "zd/os/ZdOsProcess.h"

namespace {

// Prints `text` on standard output (1) or error (2) where the caller reads
// it, or shows it in a box when there is no such place.
void Tell(int stream, const std::string& text) {
  if (!ZdOsPrintToCaller(stream, text)) TWin32UiPort().MessageBox(text, "icdo3to2-gui");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = ZdOsUtf8Arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  const TGuiCommand command = ParseGuiArguments(arguments);
  switch (command.action) {
    case TGuiCommand::Action::kHelp:
      Tell(1, GuiHelpText(TGuiShell::kWin32));
      return kGuiExitOk;
    case TGuiCommand::Action::kVersion:
      Tell(1, GuiVersionText());
      return kGuiExitOk;
    case TGuiCommand::Action::kUsageError:
      Tell(2, GuiUsageErrorText(command.error));
      return kGuiExitUsage;
    case TGuiCommand::Action::kOpenWindow:
      break;
  }

  // Reports errors that have no window to show them over.
  TWin32UiPort ui;
  try {
    TWin32ConvertForm frmConvert(GetModuleHandleW(nullptr));
    frmConvert.Show(SW_SHOWDEFAULT);
    if (!command.settings_file.empty()) frmConvert.OpenSettingsFile(command.settings_file);
    frmConvert.RunMessageLoop();
  } catch (...) {
    // Only making the window (and the library start-up) can get here.
    ReportUncaughtException(ui);
  }
  return kGuiExitOk;
}
