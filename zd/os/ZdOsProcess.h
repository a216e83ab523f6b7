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

// Writes the UTF-8 `text` where the person who started the program reads it:
// to standard output (`stream` 1) or standard error (`stream` 2) when that
// leads somewhere (a terminal, file or pipe), else, for a Windows window
// program started from a console, to the console of the program that started
// it (which it then shares). Returns false when the text reached neither, so
// that the caller can show it another way (a message box). Never throws.
bool ZdOsPrintToCaller(int stream, const std::string& text);

#endif  // ZD_OS_ZDOSPROCESS_H_
