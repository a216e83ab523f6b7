// The arguments of icdo3to2-gui.
#include "app/GuiCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = TGuiCommand::Action;

// All three fields of the result are compared for each row, so a row also pins that the fields
// that do not apply stay empty: {"a.cvt", "-h"} gives kHelp with no file, although the name came
// first.
TEST(GuiCommandLineTest, ArgumentsGiveTheirAction) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string file;
    std::string error;
  };
  // The rows fix the precedence. Help wins over an unknown option even when it comes later, and
  // --version wins when it stands before --help. After "--" an argument is a file name whatever it
  // looks like, and a lone "-" is a name too, not an option.
  const Case cases[] = {
      {{}, Action::kOpenWindow, "", ""},
      {{"jobs/a.cvt"}, Action::kOpenWindow, "jobs/a.cvt", ""},
      {{"--", "-odd.cvt"}, Action::kOpenWindow, "-odd.cvt", ""},
      {{"-"}, Action::kOpenWindow, "-", ""},
      {{"--help"}, Action::kHelp, "", ""},
      {{"a.cvt", "-h"}, Action::kHelp, "", ""},
      {{"--bogus", "--help"}, Action::kHelp, "", ""},
      {{"--version", "--help"}, Action::kVersion, "", ""},
      {{"--", "--help"}, Action::kOpenWindow, "--help", ""},
      {{"--bogus"}, Action::kUsageError, "", "unknown option \"--bogus\""},
      {{"-x", "a.cvt"}, Action::kUsageError, "", "unknown option \"-x\""},
      {{"a.cvt", "b.cvt"},
       Action::kUsageError,
       "",
       "only one settings file can be opened, 2 were given"},
      {{""}, Action::kUsageError, "", "the settings file name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const TGuiCommand command = ParseGuiArguments(c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.settings_file, c.file);
    EXPECT_EQ(command.error, c.error);
  }
}

TEST(GuiCommandLineTest, HelpNamesTheOptionsAndVersionTheProgram) {
  for (TGuiShell shell : {TGuiShell::kQt, TGuiShell::kWin32}) {
    const std::string help = GuiHelpText(shell);
    for (const char* part :
         {"Usage: icdo3to2-gui", "FILE.cvt", "--help", "--version", "File > Open", "Exit status"}) {
      EXPECT_NE(help.find(part), std::string::npos) << part;
    }
  }
  // Only Qt's window takes options of its own.
  EXPECT_NE(GuiHelpText(TGuiShell::kQt).find("-platform"), std::string::npos);
  EXPECT_EQ(GuiHelpText(TGuiShell::kWin32).find("Qt"), std::string::npos);
  // With position 0, rfind can match only at the very start, so this checks a prefix and not just
  // that the name occurs somewhere.
  EXPECT_EQ(GuiVersionText().rfind("icdo3to2-gui ", 0), 0u);
  EXPECT_EQ(GuiVersionText().back(), '\n');
}

TEST(GuiCommandLineTest, UsageErrorSaysWhatAndWhereHelpIs) {
  // The whole text is compared, so the quotes of the message must come through unchanged and both
  // lines must end in a line feed.
  EXPECT_EQ(GuiUsageErrorText("unknown option \"-x\""),
            "icdo3to2-gui: unknown option \"-x\"\n"
            "Run \"icdo3to2-gui --help\" for more information.\n");
}

}  // namespace
