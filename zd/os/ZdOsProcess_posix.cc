#include "os/ZdOsProcess.h"

std::vector<std::string> ZdOsUtf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void ZdOsUseBinaryStandardStreams() {}
