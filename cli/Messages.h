// What the command line says when something goes wrong, in the user's words:
// a failure is one sentence naming the user's file and the system's reason
// (the library's own message and call path only with --verbose, for bug
// reports); a usage error lists every problem and points at the command's
// help; a misspelt option gets the option it probably meant.
#ifndef CLI_MESSAGES_H_
#define CLI_MESSAGES_H_

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}
class ZdException;

// A failure worded for the user. `sentence` is what is printed; the rest is
// the error object's own text, shown with --verbose.
struct TUserError {
  std::string sentence;
  std::string detail;     // the library's (or the run's) own message; empty when the same
  std::string call_path;  // entries separated by CR LF; may be empty
};

// The system's reason behind a library error: its system text where a system
// call failed, else its message.
std::string ReasonOf(const ZdException& error);

// Runs `operation`; a library error it throws becomes a TUserError whose
// sentence is `doing` (such as "Cannot save settings file \"job.cvt\""), a
// colon and the reason (ReasonOf), keeping the library's message and call
// path as details.
void Worded(const std::string& doing, const std::function<void()>& operation);

// Prints "icdo3to2: " and the sentence; with `verbose` also the details, each
// call-path entry on a line of its own.
void PrintUserError(std::ostream& err, const TUserError& error, bool verbose);

// Prints each problem on a line of its own, then one line pointing at the
// help of `command_line` (such as "icdo3to2 convert"). Returns the exit
// status of a usage error.
int UsageError(std::ostream& err, const std::string& command_line,
               const std::vector<std::string>& problems);

// The options among `args` (the arguments after the command's name) that
// `command` does not know, each as "--ouptut: did you mean --output?" when a
// known option is close, else "--x: there is no such option". Values of
// options that take one are skipped; "-" alone and everything after "--" are
// not options.
std::vector<std::string> UnknownOptionProblems(const CLI::App& command,
                                               const std::vector<std::string>& args);

#endif  // CLI_MESSAGES_H_
