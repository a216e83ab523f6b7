#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "BatchStreams.h"
#include "ConversionSettings.h"
#include "ICDException.h"
#include "TConvert.h"
#include "Wrapper.h"
#include "ZdException.h"
#include "os/ZdOsFile.h"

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
           << (percent < 10    ? "  "
               : percent < 100 ? " "
                               : "")
           << percent << "%" << std::flush;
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

// The convert command's switches beside the eleven entries.
struct TConvertSwitches {
  std::string settings_file;       // --settings, empty when not given
  std::string save_settings_file;  // --save-settings, empty when not given
  bool no_run = false;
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

// The report as the run wrote it, its CR LF line ends shown as plain line
// ends. Made from the counts, never read back from the file: that file may be
// a pipe or the terminal.
void PrintReport(std::ostream& out, const TConversionCounts& counts) {
  const std::string text = FormatReport(counts);
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  out << shown;
}

// Standard output that could not be written is a failure, not a success the
// user never sees (a full disk behind "> file").
int CheckPrinted(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return kExitOk;
  err << "icdo3to2: could not write to standard output\n";
  return kExitFailed;
}

// Writes the entries in effect to the settings file, unless that file is one
// of the conversion's own files (saving replaces the file by a new one).
int SaveSettings(const std::string& path, const TConversionSettings& entries, std::ostream& err) {
  const std::pair<const std::string*, const char*> files[] = {{&entries.input_file, "input"},
                                                              {&entries.output_file, "output"},
                                                              {&entries.report_file, "report"}};
  for (const auto& [file, role] : files) {
    if (!file->empty() && IsSameFile(path, *file)) {
      err << "icdo3to2: settings file \"" << path << "\" is the " << role
          << " file; choose another name\n";
      return kExitFailed;
    }
  }
  WriteConversionSettings(path, entries);
  return kExitOk;
}

int RunConvert(const TConversionSettings& entries, const TConvertSwitches& switches,
               std::ostream& out, std::ostream& err, bool err_is_terminal) {
  if (!switches.save_settings_file.empty()) {
    int status = SaveSettings(switches.save_settings_file, entries, err);
    if (status != kExitOk || switches.no_run) return status;
  }
  // The report printed on standard output would land inside the records (or
  // the report) when standard output is one of those files.
  if (!switches.quiet) {
    const std::pair<const std::string*, const char*> written[] = {
        {&entries.output_file, "output"}, {&entries.report_file, "report"}};
    for (const auto& [file, role] : written) {
      if (!file->empty() && ZdOsIsFileOnDescriptor(file->c_str(), 1)) {
        err << "icdo3to2: standard output is the " << role << " file \"" << *file
            << "\"; give --quiet or another name\n";
        return kExitFailed;
      }
    }
  }
  // The window passes "0" for an empty flags box; so does the command line.
  const char* flags_col = entries.flags_col.empty() ? "0" : entries.flags_col.c_str();
  TProgressBar bar(err);
  TConversionProgress* progress = err_is_terminal && !switches.quiet ? &bar : nullptr;
  TConversionCounts counts;
  try {
    Wrapper(entries.input_file.c_str(), entries.output_file.c_str(), entries.report_file.c_str(),
            entries.in_length.c_str(), entries.out_length.c_str(), entries.site_col.c_str(),
            entries.hist_col.c_str(), entries.beh_col.c_str(), entries.icd2_hist_col.c_str(),
            entries.icd2_beh_col.c_str(), flags_col, progress, &counts);
  } catch (...) {
    bar.Finish();
    throw;
  }
  bar.Finish();
  if (switches.quiet) return kExitOk;
  PrintReport(out, counts);
  return CheckPrinted(out, err);
}

int RunCode(const std::string& site, const std::string& histology, const std::string& behaviour,
            std::ostream& out, std::ostream& err) {
  char icd2_histology[5] = "9999";
  char icd2_behaviour[2] = "9";
  char flags[5] = "0000";
  TConvert::Convert(site.c_str(), histology.c_str(), behaviour.c_str(), icd2_histology,
                    icd2_behaviour, flags);
  out << icd2_histology << ' ' << icd2_behaviour << ' ' << flags << '\n';
  return CheckPrinted(out, err);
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

  // The eleven entries as given on the command line; an entry whose option is
  // absent comes from --settings, or is empty.
  TConversionSettings given;
  TConvertSwitches switches;
  CLI::App* convert = app.add_subcommand(
      "convert", "Convert a file of fixed-length records and print the results report");
  struct Entry {
    const char* name;
    std::string TConversionSettings::*field;
    const char* type;
    const char* help;
    bool required;  // unless --settings or --no-run
  };
  // Kept as texts: the run reads them exactly as the window passes its boxes.
  const Entry entries[] = {
      {"--input", &TConversionSettings::input_file, "FILE", "input record file", true},
      {"--output", &TConversionSettings::output_file, "FILE",
       "converted record file (created or emptied)", true},
      {"--report", &TConversionSettings::report_file, "FILE",
       "results report file (created or emptied)", true},
      {"--input-length", &TConversionSettings::in_length, "N",
       "length of an input record, line end not counted", true},
      {"--output-length", &TConversionSettings::out_length, "N",
       "length of an output record, line end not counted", true},
      {"--site-col", &TConversionSettings::site_col, "N",
       "column of the 4-character ICD-O-3 site code", true},
      {"--hist-col", &TConversionSettings::hist_col, "N",
       "column of the 4-character ICD-O-3 histology code", true},
      {"--beh-col", &TConversionSettings::beh_col, "N",
       "column of the 1-character ICD-O-3 behaviour code", true},
      {"--icdo2-hist-col", &TConversionSettings::icd2_hist_col, "N",
       "output column of the 4-character ICD-O-2 histology", true},
      {"--icdo2-beh-col", &TConversionSettings::icd2_beh_col, "N",
       "output column of the 1-character ICD-O-2 behaviour", true},
      {"--flags-col", &TConversionSettings::flags_col, "N",
       "output column of the 4 conversion flags (0 or absent: none)", false},
  };
  std::vector<CLI::Option*> entry_options;
  for (const Entry& entry : entries) {
    entry_options.push_back(
        convert->add_option(entry.name, given.*entry.field, entry.help)->type_name(entry.type));
  }
  convert
      ->add_option("--settings", switches.settings_file,
                   "read the entries from a conversion settings file (.cvt); options given "
                   "beside it override its entries")
      ->type_name("FILE.cvt");
  CLI::Option* save = convert
                          ->add_option("--save-settings", switches.save_settings_file,
                                       "write the entries in effect to a conversion settings "
                                       "file (.cvt)")
                          ->type_name("FILE.cvt");
  convert->add_flag("--no-run", switches.no_run, "only save the settings; convert nothing")
      ->needs(save);
  convert->add_flag("-q,--quiet", switches.quiet, "print nothing on success");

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
      TConversionSettings in_effect;
      if (!switches.settings_file.empty()) {
        in_effect = ReadConversionSettings(switches.settings_file);
      }
      for (size_t i = 0; i < entry_options.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry_options[i]->count() > 0) {
          in_effect.*entry.field = given.*entry.field;
        } else if (entry.required && switches.settings_file.empty() && !switches.no_run) {
          return UsageError(err, *convert, std::string(entry.name) + " is required");
        }
      }
      return RunConvert(in_effect, switches, out, err, err_is_terminal);
    }
    return RunCode(site, histology, behaviour, out, err);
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
