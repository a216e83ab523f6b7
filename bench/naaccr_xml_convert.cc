// naaccr_xml_convert: a NAACCR XML run over files, for bench/naaccr-xml.sh
// until the command line names the format itself.
//
//   naaccr_xml_convert INPUT OUTPUT REPORT [--replace-icdo2]
//
// Runs ConvertFiles() with TNaaccrXmlFormat exactly as the command line
// would; "-" names standard input or output. Prints the error and exits 1
// when the run fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "ICDException.h"
#include "NaaccrXmlFormat.h"
#include "Run.h"

namespace {

TRunFile File(const char* name) {
  TRunFile file;
  if (std::strcmp(name, "-") == 0) {
    file.standard = true;
  } else {
    file.name = name;
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--replace-icdo2") != 0)) {
    std::fprintf(stderr, "usage: naaccr_xml_convert INPUT OUTPUT REPORT [--replace-icdo2]\n");
    return 2;
  }
  TRunFiles files;
  files.input = File(argv[1]);
  files.output = File(argv[2]);
  files.report = File(argv[3]);
  TNaaccrXmlFormat format(argc == 5);
  try {
    ConvertFiles(files, format);
  } catch (const ICDException& e) {
    std::fprintf(stderr, "naaccr_xml_convert: %s\n", e.GetErrorMessage());
    return 1;
  }
  return 0;
}
