/*
 * Turns the argument list into one TGuiCommand and builds the texts for help, version and usage
 * errors. Parsing is one pass that collects file names and notes the first error, followed by
 * checks on the collected names. A non-empty error text is what turns the result into kUsageError.
 * Nothing is printed here: the caller writes the texts and picks the exit status.
 */
#include "app/GuiCommandLine.h"

TGuiCommand ParseGuiArguments(const std::vector<std::string>& args) {
  TGuiCommand command;
  std::vector<std::string> files;
  bool options_ended = false;
  for (const std::string& arg : args) {
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && (arg == "--help" || arg == "-h")) {
      // Returns at once and drops an error noted earlier, so "--bad --help" gives kHelp, while "--
      // --help" takes "--help" as a file name.
      return TGuiCommand{TGuiCommand::Action::kHelp, "", ""};
    } else if (!options_ended && arg == "--version") {
      return TGuiCommand{TGuiCommand::Action::kVersion, "", ""};
    } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      // The loop goes on after an error because a later --help or --version still wins. A lone "-"
      // is too short to be an option and counts as a file name.
      if (command.error.empty()) command.error = "unknown option \"" + arg + "\"";
    } else {
      files.push_back(arg);
    }
  }
  if (command.error.empty() && files.size() > 1) {
    command.error =
        "only one settings file can be opened, " + std::to_string(files.size()) + " were given";
  }
  // Must be refused here, since an empty settings_file means that no file was given.
  if (command.error.empty() && files.size() == 1 && files[0].empty()) {
    command.error = "the settings file name is empty";
  }
  if (!command.error.empty()) {
    command.action = TGuiCommand::Action::kUsageError;
    return command;
  }
  if (!files.empty()) command.settings_file = files[0];
  return command;
}

std::string GuiHelpText(TGuiShell shell) {
  std::string text =
      "Usage: icdo3to2-gui [OPTION]... [FILE.cvt]\n"
      "Open the window of the ICD-O-3 to ICD-O-2 file conversion. A conversion\n"
      "settings file FILE.cvt, when given, fills the window at start as\n"
      "File > Open... would.\n"
      "\n"
      "Options:\n"
      "  -h, --help     print this help and exit\n"
      "  --version      print the version and exit\n"
      "  --             end of the options; the next argument is the file\n"
      "\n";
  if (shell == TGuiShell::kQt) {
    text += "Qt's own options, such as -platform or -style, are accepted as well.\n\n";
  }
  text +=
      "Exit status: 0 when the window was closed (or after --help and --version),\n"
      "2 for a usage error. Errors of a conversion are shown in the window.\n"
      "The command line for scripts is icdo3to2.\n";
  return text;
}

std::string GuiUsageErrorText(const std::string& error) {
  return "icdo3to2-gui: " + error + "\nRun \"icdo3to2-gui --help\" for more information.\n";
}

std::string GuiVersionText() { return std::string("icdo3to2-gui ") + ICD_VERSION + "\n"; }
