// icdo3to2: the command line; see CommandLine.h.
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "zd/os/ZdOsFile.h"
#include "zd/os/ZdOsProcess.h"
#include "zd/os/ZdOsSignal.h"

int main(int argc, char** argv) {
  // The report's line ends and non-ASCII file names reach the program and
  // the console unchanged on every system.
  ZdOsUseBinaryStandardStreams();
  // A reader of standard output that goes away (`| head`) stops a run
  // cleanly instead of killing it half-way (and the writing threads with it).
  ZdOsIgnoreBrokenPipes();
  const std::vector<std::string> arguments = ZdOsUtf8Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  return RunCommandLine(static_cast<int>(pointers.size()), pointers.data(), std::cout, std::cerr,
                        ZdOsIsTerminal(2));
}
