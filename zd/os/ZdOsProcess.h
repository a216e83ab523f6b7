// What a program takes from the system when it starts: its arguments and its
// standard streams.
#ifndef ZD_OS_ZDOSPROCESS_H_
#define ZD_OS_ZDOSPROCESS_H_

#include <string>
#include <vector>

// The program's arguments, the program's name first, as UTF-8. POSIX: argv
// as given. Windows: the command line as the system holds it (UTF-16), since
// the argv of main has passed through the local code page, which cannot show
// every file name.
std::vector<std::string> ZdOsUtf8Arguments(int argc, char** argv);

// Standard input, output and error pass bytes untranslated: CR LF goes out
// exactly where the program writes it. Nothing to do on POSIX.
void ZdOsUseBinaryStandardStreams();

#endif  // ZD_OS_ZDOSPROCESS_H_
