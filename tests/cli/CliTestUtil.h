// Helpers of the command-line tests: running the built executable through the
// shell, with its output and error streams captured.
#ifndef ICD_TESTS_CLI_CLITESTUTIL_H_
#define ICD_TESTS_CLI_CLITESTUTIL_H_

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace clitest {

struct Result {
  int status;
  std::string out;
  std::string err;
};

#ifdef _WIN32

// `s` quoted for cmd.exe: double quotes (the names here hold none).
inline std::string Quote(const std::string& s) { return "\"" + s + "\""; }

#else

// `s` quoted for the shell.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

#endif

// The executable with `args`, quoted for the shell.
inline std::string Command(const std::vector<std::string>& args) {
  std::string command = Quote(ICDO3TO2_PATH);
  for (const std::string& a : args) command += " " + Quote(a);
  return command;
}

#ifdef _WIN32

// Runs the executable with `args` through cmd.exe, its standard output and
// error captured in files of `dir`; its standard input is `stdin_file`
// (empty: NUL).
inline Result RunExecutable(const std::vector<std::string>& args, const testutil::TempDir& dir,
                            const std::string& stdin_file = "") {
  const std::string command = Command(args) + " <" +
                              Quote(stdin_file.empty() ? "NUL" : stdin_file) + " >" +
                              Quote(dir.File("stdout")) + " 2>" + Quote(dir.File("stderr"));
  // cmd /c takes off one more pair of quotes round the whole line; the wide
  // form lets non-ASCII names reach the program unchanged.
  const std::wstring wide = std::filesystem::u8path("\"" + command + "\"").wstring();
  const int status = _wsystem(wide.c_str());
  return {status, testutil::ReadFile(dir.File("stdout")), testutil::ReadFile(dir.File("stderr"))};
}

#else

// Runs the shell command line `command` with its standard output and error
// captured in files of `dir`; its standard input is `stdin_file` (empty:
// /dev/null).
inline Result RunShell(const std::string& command, const testutil::TempDir& dir,
                       const std::string& stdin_file = "") {
  const std::string full = "{ " + command + "; } <" +
                           Quote(stdin_file.empty() ? "/dev/null" : stdin_file) + " >" +
                           Quote(dir.File("stdout")) + " 2>" + Quote(dir.File("stderr"));
  int raw = std::system(full.c_str());
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return {status, testutil::ReadFile(dir.File("stdout")), testutil::ReadFile(dir.File("stderr"))};
}

// Runs the executable with `args`.
inline Result RunExecutable(const std::vector<std::string>& args, const testutil::TempDir& dir,
                            const std::string& stdin_file = "") {
  return RunShell(Command(args), dir, stdin_file);
}

#endif

}  // namespace clitest

#endif  // ICD_TESTS_CLI_CLITESTUTIL_H_
