#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "ICDException.h"
#include "TConvert.h"
#include "Wrapper.h"
#include "ZdException.h"

#ifndef ICD_VERSION
#define ICD_VERSION "unknown"
#endif

namespace {

// Draws "[#####     ]  50%" on one terminal line, redrawn only when the
// percentage changes.
class TProgressBar final : public TConversionProgress {
 public:
  explicit TProgressBar(std::ostream& err) : err_(err) {}
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  void Progress(uint64_t bytes_done, uint64_t bytes_total) override {
    constexpr int kWidth = 40;
    if (bytes_total == 0) {
      // Size unknown (a pipe): show how much has been read.
      uint64_t mib = bytes_done >> 20;
      if (static_cast<int64_t>(mib) == last_) return;
      last_ = static_cast<int64_t>(mib);
      err_ << "\rconverting: " << mib << " MiB read" << std::flush;
    } else {
      int percent = static_cast<int>(bytes_done * 100 / bytes_total);
      if (percent > 100) percent = 100;
      if (percent == last_) return;
      last_ = percent;
      int filled = percent * kWidth / 100;
      err_ << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] "
           << (percent < 10 ? "  " : percent < 100 ? " " : "") << percent << "%" << std::flush;
    }
    drawn_ = true;
  }

  // Ends the bar's line so later output starts on a fresh one.
  void Finish() {
    if (drawn_) err_ << "\n" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  int64_t last_ = -1;  // last value shown, -1 before the first
  bool drawn_ = false;
};

// The eleven texts of a conversion; flags column "0" unless given.
struct TConvertOptions {
  std::string input, output, report, input_length, output_length, site_col, hist_col, beh_col,
      icd2_hist_col, icd2_beh_col, flags_col = "0";
  bool quiet = false;
};

// Prints an error object's message and call path, one entry a line.
void PrintError(std::ostream& err, const char* message, const char* call_path) {
  err << "icdo3to2: " << message << "\n";
  std::string path = call_path;
  if (path.empty()) return;
  err << "Call path:\n";
  size_t start = 0;
  for (;;) {
    size_t end = path.find("\r\n", start);
    err << "  " << path.substr(start, end == std::string::npos ? end : end - start) << "\n";
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

// The report file as written, its CR LF line ends shown as plain line ends.
void PrintReport(std::ostream& out, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  out << shown << std::flush;
}

int RunConvert(const TConvertOptions& options, std::ostream& out, std::ostream& err,
               bool err_is_terminal) {
  TProgressBar bar(err);
  TConversionProgress* progress = err_is_terminal && !options.quiet ? &bar : nullptr;
  try {
    Wrapper(options.input.c_str(), options.output.c_str(), options.report.c_str(),
            options.input_length.c_str(), options.output_length.c_str(),
            options.site_col.c_str(), options.hist_col.c_str(), options.beh_col.c_str(),
            options.icd2_hist_col.c_str(), options.icd2_beh_col.c_str(),
            options.flags_col.c_str(), progress);
  } catch (...) {
    bar.Finish();
    throw;
  }
  bar.Finish();
  if (!options.quiet) PrintReport(out, options.report);
  return kExitOk;
}

int RunCode(const std::string& site, const std::string& histology, const std::string& behaviour,
            std::ostream& out) {
  char icd2_histology[5] = "9999";
  char icd2_behaviour[2] = "9";
  char flags[5] = "0000";
  TConvert::Convert(site.c_str(), histology.c_str(), behaviour.c_str(), icd2_histology,
                    icd2_behaviour, flags);
  out << icd2_histology << ' ' << icd2_behaviour << ' ' << flags << '\n' << std::flush;
  return kExitOk;
}

// Usage error: the message, then the help of the command it concerns.
int UsageError(std::ostream& err, const CLI::App& command, const std::string& message) {
  err << "icdo3to2: " << message << "\n\n" << command.help();
  return kExitUsage;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   bool err_is_terminal) {
  CLI::App app{"Converts the tumour codes of fixed-length record files from ICD-O-3 to ICD-O-2.",
               "icdo3to2"};
  app.set_version_flag("--version", std::string("icdo3to2 ") + ICD_VERSION);
  app.require_subcommand(1);

  TConvertOptions options;
  CLI::App* convert = app.add_subcommand(
      "convert", "Convert a file of fixed-length records and print the results report");
  struct Text {
    const char* name;
    std::string* value;
    const char* help;
  };
  // Kept as texts: the run reads them exactly as the window passes its boxes.
  const Text texts[] = {
      {"--input", &options.input, "input record file"},
      {"--output", &options.output, "converted record file (created or emptied)"},
      {"--report", &options.report, "results report file (created or emptied)"},
      {"--input-length", &options.input_length, "length of an input record, line end not counted"},
      {"--output-length", &options.output_length,
       "length of an output record, line end not counted"},
      {"--site-col", &options.site_col, "column of the 4-character ICD-O-3 site code"},
      {"--hist-col", &options.hist_col, "column of the 4-character ICD-O-3 histology code"},
      {"--beh-col", &options.beh_col, "column of the 1-character ICD-O-3 behaviour code"},
      {"--icdo2-hist-col", &options.icd2_hist_col,
       "output column of the 4-character ICD-O-2 histology"},
      {"--icdo2-beh-col", &options.icd2_beh_col,
       "output column of the 1-character ICD-O-2 behaviour"},
  };
  std::vector<CLI::Option*> required;
  for (const Text& text : texts) {
    required.push_back(convert->add_option(text.name, *text.value, text.help)->type_name("TEXT"));
  }
  convert->add_option("--flags-col", options.flags_col,
                      "output column of the 4 conversion flags (0 or absent: none)")
      ->type_name("N");
  convert->add_flag("-q,--quiet", options.quiet, "print nothing on success");

  std::string site, histology, behaviour;
  CLI::App* code = app.add_subcommand("code", "Convert one code triple, print \"HHHH B FFFF\"");
  code->add_option("SITE", site, "ICD-O-3 site code, such as C181")->required();
  code->add_option("HIST", histology, "ICD-O-3 histology code, such as 8240")->required();
  code->add_option("BEH", behaviour, "ICD-O-3 behaviour code, such as 1")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e, out, err);  // --help, --version
    }
    const CLI::App* command = convert->parsed() ? convert : code->parsed() ? code : &app;
    return UsageError(err, *command, e.what());
  }

  try {
    if (convert->parsed()) {
      for (CLI::Option* option : required) {
        if (option->count() == 0) {
          return UsageError(err, *convert, option->get_name() + " is required");
        }
      }
      return RunConvert(options, out, err, err_is_terminal);
    }
    return RunCode(site, histology, behaviour, out);
  } catch (const ICDException& e) {
    PrintError(err, e.GetErrorMessage(), e.GetCallPath());
  } catch (const ZdException& e) {
    PrintError(err, e.GetErrorMessage(), e.GetCallPath());
  } catch (const std::bad_alloc&) {
    PrintError(err, "out of memory", "");
  } catch (const std::exception& e) {
    PrintError(err, e.what(), "");
  }
  return kExitFailed;
}
