// icdo3to2: the command line; see CommandLine.h.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "CommandLine.h"

int main(int argc, char** argv) {
  return RunCommandLine(argc, argv, std::cout, std::cerr, isatty(fileno(stderr)) == 1);
}
