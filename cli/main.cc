// icdo3to2: the command line; see CommandLine.h.
#include <iostream>

#include "CommandLine.h"
#include "os/ZdOsFile.h"

int main(int argc, char** argv) {
  return RunCommandLine(argc, argv, std::cout, std::cerr, ZdOsIsTerminal(2));
}
