// The arguments of icdo3to2-gui: an optional conversion settings file to open
// at start, --help and --version.
//
//   icdo3to2-gui [FILE.cvt]
//   icdo3to2-gui --help | --version
//
// The Qt window's main() reads them twice: once before Qt starts, so that
// --help and --version answer without a display, and once on what Qt left of
// them after taking its own options (-platform, -style, ...), to find the file
// and the usage errors. The Windows window reads them once. "--" ends the
// options, so a file may begin with "-".
//
// Threads: any; no state.
#ifndef APP_GUICOMMANDLINE_H_
#define APP_GUICOMMANDLINE_H_

#include <string>
#include <vector>

// Exit statuses of icdo3to2-gui, as for the command line: 0 done (the window
// ran and closed, or help or version was printed), 2 a usage error.
constexpr int kGuiExitOk = 0;
constexpr int kGuiExitUsage = 2;

struct TGuiCommand {
  enum class Action { kOpenWindow, kHelp, kVersion, kUsageError };
  Action action = Action::kOpenWindow;
  std::string settings_file;  // kOpenWindow: the file to open; empty for none
  std::string error;          // kUsageError: what is wrong, one line
};

// Parses `args` (the arguments without the program name). --help (or -h) and
// --version win over everything else, in the order given; otherwise any other
// option, an empty file name or a second file is a usage error.
TGuiCommand ParseGuiArguments(const std::vector<std::string>& args);

// The window the program shows: Qt's takes options of its own.
enum class TGuiShell { kQt, kWin32 };

// The text printed by --help and by --version, each ending with a line end.
std::string GuiHelpText(TGuiShell shell);
std::string GuiVersionText();

// The text for a usage error `error` (TGuiCommand::error): the error and
// where to find help, each on a line of its own.
std::string GuiUsageErrorText(const std::string& error);

#endif  // APP_GUICOMMANDLINE_H_
