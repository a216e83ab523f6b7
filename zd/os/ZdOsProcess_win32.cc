#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "os/ZdOsProcess.h"
#include "os/ZdOsWin32.h"

std::vector<std::string> ZdOsUtf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(ZdWin32Narrow(wide[i], std::char_traits<wchar_t>::length(wide[i])));
  }
  LocalFree(wide);
  return arguments;
}

void ZdOsUseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
