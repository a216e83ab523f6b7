/*
 * Hands arguments and bytes on as they are; printing succeeds only when the flush has gone through
 * as well.
 */
#include <cstdio>

#include "zd/os/ZdOsProcess.h"

std::vector<std::string> ZdOsUtf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void ZdOsUseBinaryStandardStreams() {}

bool ZdOsPrintToCaller(int stream, const std::string& text) {
  std::FILE* file = stream == 2 ? stderr : stdout;
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}
