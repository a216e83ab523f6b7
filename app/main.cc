// icdo3to2-gui [FILE.cvt]: opens the conversion window, with FILE.cvt read in
// when given, and runs until the window closes.
#include <iostream>
#include <string>
#include <vector>

#include "app/ConvertApplication.h"
#include "app/Convertform.h"
#include "app/GuiCommandLine.h"
#include "app/TopLevelError.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version are answered before Qt starts: they need no display.
  const TGuiCommand early = ParseGuiArguments(Arguments(argc, argv));
  if (early.action == TGuiCommand::Action::kHelp) {
    std::cout << GuiHelpText(TGuiShell::kQt);
    return kGuiExitOk;
  }
  if (early.action == TGuiCommand::Action::kVersion) {
    std::cout << GuiVersionText();
    return kGuiExitOk;
  }

  // Qt takes its own options out of argc and argv; the rest is ours.
  TConvertApplication application(argc, argv);
  const TGuiCommand command = ParseGuiArguments(Arguments(argc, argv));
  if (command.action == TGuiCommand::Action::kUsageError) {
    std::cerr << GuiUsageErrorText(command.error);
    return kGuiExitUsage;
  }
  try {
    TfrmConvert frmConvert;
    frmConvert.show();
    if (!command.settings_file.empty()) frmConvert.OpenSettingsFile(command.settings_file);
    application.exec();
  } catch (...) {
    // Only the window's construction (the library start-up) can get here.
    ReportUncaughtException(application.GetUiPort());
  }
  return kGuiExitOk;
}
