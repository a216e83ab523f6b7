#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "batch/job/ConversionJob.h"
#include "batch/formats/naaccr_flat/NaaccrFlatFormat.h"
#include "batch/job/Run.h"
#include "cli/ConvertChecks.h"
#include "cli/Messages.h"
#include "cli/ProgressLine.h"
#include "convert/CodeTexts.h"
#include "convert/FlagReasons.h"
#include "convert/TConvert.h"
#include "settings/ConversionSettings.h"
#include "zd/ICDException.h"
#include "zd/ZdException.h"
#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsFile.h"
#include "zd/os/ZdOsPath.h"
#include "zd/os/ZdOsSignal.h"

#ifndef ICD_VERSION
#define ICD_VERSION "unknown"
#endif

namespace {

// The name that stands for a standard stream.
constexpr char kStandard[] = "-";

// The flags and exit statuses, in --help after the formats.
constexpr char kFlagsAndExit[] =
    "Conversion flags: four characters, each 0 or 1, in this order:\n"
    "  hand review        the conversion is valid but a person should check it\n"
    "  invalid site       the site is not an ICD-O-3 topography code (C000 to C809)\n"
    "  invalid histology  the histology is not an ICD-O-3 histology code (8000 to\n"
    "                     9999), or it has no ICD-O-2 equivalent\n"
    "  invalid behaviour  the behaviour is not one of 0, 1, 2, 3, 6 and 9\n"
    "A record with an invalid code is not converted: it gets the ICD-O-2 histology\n"
    "9999 and behaviour 9 and counts under \"Records not converted:\".\n"
    "\n"
    "Exit status:\n"
    "  0    success\n"
    "  1    the conversion failed; the message is on standard error\n"
    "  2    usage error: an option missing or not a number, or a record layout\n"
    "       that does not fit\n"
    "  129  stopped because the terminal was closed (SIGHUP)\n"
    "  130  stopped by an interrupt (Ctrl+C)\n"
    "  141  stopped because standard output was closed (its reader, such as\n"
    "       head, went away)\n"
    "  143  stopped by a terminate request (SIGTERM)\n"
    "\n"
    "After 129, 130, 141 and 143 the output, report, review list and summary files\n"
    "are left as they were, with nothing beside them; records or a review list written\n"
    "to standard output (-) are incomplete, and standard error says how far the\n"
    "run got. A second Ctrl+C ends the run at once and leaves the files as they\n"
    "were too. Standard output closed only after the files were in place (the\n"
    "report printed to | head) is a success: 0.\n";

// What --help says after the options: the formats, then kFlagsAndExit.
std::string HelpFooter() {
  std::string text =
      "Formats (--format):\n"
      "  auto         found from the input's first bytes: NAACCR XML (root NaaccrData),\n"
      "               NAACCR flat records (a known record version in columns 17-19 and\n"
      "               its record length), CSV (a header naming the site and histology\n"
      "               fields), else fixed-length records, which need their layout. The\n"
      "               default when no layout option and no --settings is given; the\n"
      "               report's first line then says what was found.\n"
      "               With --settings the default is the settings file's format (its\n"
      "               \"File Format\" entry; fixed when it has none).\n"
      "  fixed        fixed-length records whose columns the options --input-length to\n"
      "               --flags-col name (or --settings); each output record is the\n"
      "               input record with the ICD-O-2 codes and flags at their columns,\n"
      "               ended by CR LF. The default when a layout option is given.\n"
      "  naaccr-xml   NAACCR XML: each Tumor's codes from its Items primarySite,\n"
      "               histologicTypeIcdO3 and behaviorCodeIcdO3; the results go into its\n"
      "               Items histologyIcdO2 and behaviorIcdO2 (when missing, added after\n"
      "               laterality, else after primarySite, else before\n"
      "               histologicTypeIcdO3, else after the Tumor's last Item); every\n"
      "               other byte is kept as it was.\n"
      "  naaccr-flat  NAACCR flat records of any record type, as long as the first line;\n"
      "               the record version in columns 17-19 tells where the codes are:\n";
  for (const TNaaccrFlatLayout& layout : kNaaccrFlatLayouts) {
    std::string versions;
    size_t count = 0;
    for (const char* const* v = layout.versions; *v != nullptr; ++v, ++count) {
      versions += (count == 0 ? "" : ", ") + std::string(*v);
    }
    auto columns = [](int first, int width) {
      return width == 1 ? std::to_string(first)
                        : std::to_string(first) + "-" + std::to_string(first + width - 1);
    };
    text += "                 version" + std::string(count == 1 ? " " : "s ") + versions + " (" +
            layout.title + "):\n" + "                   site " + columns(layout.site_col, 4) +
            ", histology " + columns(layout.histology_col, 4) + ", behaviour " +
            columns(layout.behaviour_col, 1) + ";\n" + "                   ICD-O-2 histology " +
            columns(layout.icd2_histology_col, 4) + ", ICD-O-2 behaviour " +
            columns(layout.icd2_behaviour_col, 1) + "\n";
  }
  text +=
      "               The results are written in place; record length and line ends\n"
      "               stay as they were. Flags go to the report and the review list.\n"
      "  csv          CSV with a header row (RFC 4180, --delimiter): codes from the\n"
      "               fields primarySite, histologicTypeIcdO3 and behaviorCodeIcdO3\n"
      "               (without a behaviour field the histology field may hold 8240/1;\n"
      "               C18.1 stands for C181); the results go into the fields\n"
      "               histologyIcdO2 and behaviorIcdO2, added as the last fields when\n"
      "               missing; every other field is written back exactly as read.\n"
      "For naaccr-xml, naaccr-flat and csv: ICD-O-2 codes a record already holds are\n"
      "kept (and the record listed in the review list when they differ from the\n"
      "conversion's) unless --replace-icdo2 is given. An input in gzip is read\n"
      "through gzip, whatever its name; an output whose name ends in .gz is written\n"
      "through gzip (- is never gzip: pipe through gzip yourself).\n"
      "\n";
  return text + kFlagsAndExit;
}

// Follows a run for the command line: the progress line on a terminal, and
// a stop when an interrupt or terminate request came.
class TRunMonitor final : public TRunObserver {
 public:
  explicit TRunMonitor(TProgressLine* line) : line_(line) {}

  void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) override {
    bytes_done_ = bytes_done;
    bytes_total_ = bytes_total;
    records_done_ = records_done;
    if (line_ != nullptr) line_->Update(bytes_done, bytes_total, records_done);
  }
  bool StopRequested() override { return ZdOsStopRequest() != 0; }
  // The line shows where the run ended, however soon after the last drawing.
  void RecordsDone() override {
    if (line_ != nullptr) line_->Update(bytes_done_, bytes_total_, records_done_, true);
  }

 private:
  TProgressLine* const line_;
  uint64_t bytes_done_ = 0;
  uint64_t bytes_total_ = 0;
  int64_t records_done_ = 0;
};

// The convert command's switches beside the eleven entries.
struct TConvertSwitches {
  std::string settings_file;       // --settings, empty when not given
  std::string save_settings_file;  // --save-settings, empty when not given
  bool no_run = false;
  bool quiet = false;
  std::string review_file;   // --review, empty when not given
  std::string summary_file;  // --summary, empty when not given
  std::string id_col, id_length;
  std::string format;  // --format, empty when not given
  bool replace_icdo2 = false;
  std::string delimiter = ",";  // --delimiter, as given
  bool verbose = false;         // --verbose: the library's message and call path too
  TCsvOptions csv;              // the CSV options but the delimiter
};

// The report as the run wrote it, its CR LF line ends shown as plain line
// ends. Made from the counts, never read back from the file: that file may be
// a pipe or the terminal.
void PrintReport(std::ostream& out, const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  out << shown;
}

// The exit status of a command that found standard output closed by its
// reader (`| head`), as the shell would see it had SIGPIPE ended it.
constexpr int kExitReaderGone = 128 + kZdOsBrokenPipe;

// Standard output that could not be written is a failure, not a success the
// user never sees (a full disk behind "> file"). A reader that went away
// wanted no more: then the status is `reader_gone`, without a word.
int CheckPrinted(std::ostream& out, std::ostream& err, int reader_gone = kExitReaderGone) {
  out.flush();
  if (out) return kExitOk;
  // The C run-time's own error for a closed pipe differs between systems:
  // ask the pipe itself too.
  if (ZdLastSystemError() == EPIPE || ZdOsPipeReaderGone(ZdOsStandardOutput())) {
    return reader_gone;
  }
  err << "icdo3to2: could not write to standard output\n";
  return kExitFailed;
}

TRunFile RunFile(const std::string& name) {
  TRunFile file;
  if (name == kStandard) {
    file.standard = true;
  } else {
    file.name = name;
  }
  return file;
}

// The job's files from the entries in effect: the run's own, and the
// settings files read and saved (one file may be both: that is how a job is
// updated).
void SetJobFiles(const TConversionSettings& entries, const TConvertSwitches& switches,
                 TConversionJob* job) {
  job->input = RunFile(entries.input_file);
  job->output = RunFile(entries.output_file);
  job->report = entries.report_file.empty() ? TRunFile() : RunFile(entries.report_file);
  job->review = entries.review_file.empty() ? TRunFile() : RunFile(entries.review_file);
  job->summary = entries.summary_file.empty() ? TRunFile() : RunFile(entries.summary_file);
  constexpr int kSettings = 1;
  job->others = {
      {RunFile(switches.settings_file), "Settings file", "settings file", false, kSettings},
      {RunFile(switches.save_settings_file), "Saved settings file", "saved settings file", true,
       kSettings}};
}

// The files of `job` as the check that no two are one file takes them.
TRunFiles FilesOf(const TConversionJob& job) {
  TRunFiles files;
  files.input = job.input;
  files.output = job.output;
  files.report = job.report;
  files.review = job.review;
  files.summary = job.summary;
  files.others = job.others;
  return files;
}

// Where the report is printed: standard output unless that carries records
// or the report itself; with the records there, the error stream. Null when
// it is not printed.
std::ostream* ReportStream(const TRunFiles& files, bool quiet, std::ostream& out,
                           std::ostream& err) {
  const bool standard_out_taken = files.output.standard || files.report.standard ||
                                  files.review.standard || files.summary.standard;
  return quiet ? nullptr : files.output.standard ? &err : standard_out_taken ? nullptr : &out;
}

// The report printed on standard output would land inside a file the command
// names (after the run, so also inside the input or a settings file) when
// standard output is that file. Throws ICDException.
void RefusePrintingIntoNamedFiles(const TRunFiles& files) {
  for (const TNamedFile& file : NamedFiles(files)) {
    if (!file.file.name.empty() &&
        ZdOsIsFileOnDescriptor(file.file.name.c_str(), ZdOsStandardOutput())) {
      RaiseICDException("standard output is the %s \"%s\"; give --quiet or another name",
                        "icdo3to2", file.what, file.file.name.c_str());
    }
  }
}

// Runs `job` and prints the report to `report_to` (null: nowhere).
int RunConvert(const TConversionJob& job, std::ostream* report_to, bool quiet, std::ostream& out,
               std::ostream& err, bool err_is_terminal) {
  TProgressLine line(err);
  TRunMonitor monitor(err_is_terminal && !quiet ? &line : nullptr);
  TJobResult result;
  ZdOsCatchStopRequests();
  try {
    result = RunJob(job, &monitor);
  } catch (...) {
    line.Finish();
    ZdOsReleaseStopRequests();
    throw;
  }
  line.Finish();
  const int request = ZdOsStopRequest();
  ZdOsReleaseStopRequests();
  if (!result.done) {
    err << "icdo3to2: " << result.message << "\n";
    return result.reader_gone ? kExitReaderGone : 128 + request;
  }
  if (request != 0) {
    // The request came while the files were being put in place, which is
    // not stopped half-way.
    err << "icdo3to2: the stop request came while the files were being put in place; the run "
           "was finished and every file is new\n";
  }
  if (report_to == nullptr) return kExitOk;
  PrintReport(*report_to, JobReport(result));
  // The files are in place: a reader that has gone changes nothing of that.
  return report_to == &out ? CheckPrinted(out, err, kExitOk) : kExitOk;
}

int RunCode(const std::vector<std::string>& codes, bool explain, std::ostream& out,
            std::ostream& err) {
  // Read as every code text is (CodeTexts.h): blanks around a code dropped,
  // "C18.1" for "C181", "8240/1" holding both.
  const size_t slash = codes.size() >= 2 ? codes[1].find('/') : std::string::npos;
  TCodeTexts texts;
  if (codes.size() == 2 && slash != std::string::npos) {
    texts = ReadCodeTexts(codes[0], codes[1]);
  } else if (codes.size() == 3 && slash == std::string::npos) {
    texts = ReadCodeTexts(codes[0], codes[1], codes[2]);
  } else {
    return UsageError(err, "icdo3to2 code",
                      {"code takes SITE HIST BEH, or SITE HIST/BEH (such as C181 8240 1, or "
                       "C18.1 8240/1)"});
  }
  const TCodeBytes bytes = CodeBytes(texts);
  const TCodeStrings strings = CodeStrings(bytes);
  char icd2_histology[5] = "9999";
  char icd2_behaviour[2] = "9";
  char flags[5] = "0000";
  TConvert::Convert(strings.site, strings.histology, strings.behaviour, icd2_histology,
                    icd2_behaviour, flags);
  out << icd2_histology << ' ' << icd2_behaviour << ' ' << flags << '\n';
  if (explain) {
    const std::vector<std::string> reasons =
        FlagReasons(std::string(texts.site), std::string(texts.histology),
                    std::string(texts.behaviour), flags, &bytes);
    if (reasons.empty()) out << "no flags set: converted without remarks\n";
    for (const std::string& reason : reasons) out << reason << '\n';
  }
  return CheckPrinted(out, err);
}

// One of the eleven entries as an option of the convert command, in the
// order of the options (and of "required options are missing"); its key,
// text and layout place are those of kSettingsEntries.
struct Entry {
  const char* name;
  TSettingsEntry entry;
  const char* type;
  const char* help;
  bool required;  // for a fixed job, unless --settings or --no-run

  const TSettingsEntryInfo& info() const { return kSettingsEntries[static_cast<int>(entry)]; }
  std::string& text(TConversionSettings& settings) const { return settings.*info().field; }
  const std::string& text(const TConversionSettings& settings) const {
    return settings.*info().field;
  }
  bool layout() const { return info().layout >= 0; }
};

const Entry kEntries[] = {
    {"--input", TSettingsEntry::kInputFile, "FILE", "input record file; - reads standard input",
     true},
    {"--output", TSettingsEntry::kOutputFile, "FILE",
     "converted record file (replaced only when the run succeeds); - writes standard output",
     true},
    {"--report", TSettingsEntry::kReportFile, "FILE",
     "results report file (replaced only when the run succeeds); - writes standard output; "
     "without it the report is only printed",
     false},
    {"--input-length", TSettingsEntry::kInLength, "N",
     "fixed: length of an input record, line end not counted", true},
    {"--output-length", TSettingsEntry::kOutLength, "N",
     "fixed: length of an output record, line end not counted", true},
    {"--site-col", TSettingsEntry::kSiteCol, "N",
     "fixed: column of the 4-character ICD-O-3 site code", true},
    {"--hist-col", TSettingsEntry::kHistCol, "N",
     "fixed: column of the 4-character ICD-O-3 histology code", true},
    {"--beh-col", TSettingsEntry::kBehCol, "N",
     "fixed: column of the 1-character ICD-O-3 behaviour code", true},
    {"--icdo2-hist-col", TSettingsEntry::kICD2HistCol, "N",
     "fixed: output column of the 4-character ICD-O-2 histology", true},
    {"--icdo2-beh-col", TSettingsEntry::kICD2BehCol, "N",
     "fixed: output column of the 1-character ICD-O-2 behaviour", true},
    {"--flags-col", TSettingsEntry::kFlagsCol, "N",
     "fixed: output column of the 4 conversion flags (0 or absent: none)", false},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];
// The entries before this one are the files: required for every format
// (--report for none).
constexpr size_t kFileEntries = 3;

// The option of a layout entry (TLayoutEntry).
const Entry& LayoutOption(TLayoutEntry layout) {
  for (const Entry& entry : kEntries) {
    if (entry.info().layout == static_cast<int>(layout)) return entry;
  }
  return kEntries[0];
}

// True for a number entry's text that the settings reader takes as a number
// of its own: a whole number, or "0x" and hexadecimal digits.
bool IsSettingsNumber(const std::string& text) {
  int64_t number;
  if (ParseWholeNumber(text, &number)) return true;
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
         text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

// The problems of the settings file `path` for the entries the command line
// does not give itself (`given`): a file that is no settings file at all,
// and each entry it lacks, leaves empty or holds as no number. The shared
// reader reads such an entry as empty or 0, as the window needs; the command
// line says what the file holds instead. Only saving (`no_run`) needs no
// entry. The layout's entries count only for a `format` that reads them: a
// window saves its column boxes as they stand also for the other formats.
std::vector<std::string> SettingsProblems(const std::string& path,
                                          const TSettingsFileContents& contents,
                                          const bool (&given)[kEntryCount], bool no_run,
                                          TJobFormat format) {
  const std::string file = "settings file \"" + path + "\"";
  if (!contents.has_section) {
    return {"\"" + path +
            "\" is not a conversion settings file: it has no [Conversion Information] section"};
  }
  std::vector<std::string> problems;
  if (no_run) return problems;
  const bool layout_read = format == TJobFormat::kFixed || format == TJobFormat::kAuto;
  for (size_t i = 0; i < kEntryCount; ++i) {
    if (given[i]) continue;
    const Entry& entry = kEntries[i];
    if (entry.layout() && !layout_read) continue;
    for (const TSettingsFileEntry& held : contents.entries) {
      if (held.field != entry.info().field) continue;
      const std::string key = std::string("\"") + held.key + "\"";
      // With auto a layout is needed only by fixed-length records: it is
      // not missing.
      const bool required = entry.required && (!entry.layout() || format == TJobFormat::kFixed);
      if (!held.present && required) {
        problems.push_back(file + " has no " + key + " entry; add it, or give " + entry.name);
      } else if (held.present && held.text.empty() && required) {
        problems.push_back(file + ": " + key + " is empty; fill it in, or give " + entry.name);
      } else if (held.number && !held.text.empty() && !IsSettingsNumber(held.text)) {
        problems.push_back(file + ": " + key + " = \"" + held.text + "\" is not a whole number (" +
                           entry.name + ")");
      }
    }
  }
  return problems;
}

// A relative name read from a settings file is taken against the current
// folder, not the settings file's: where a run's failure names such a file,
// says so and names that folder. Empty when the message names none.
// `review_given` and `summary_given`: --review and --summary were given.
std::string SettingsNameNote(const std::string& message, const TConversionSettings& entries,
                             const bool (&given)[kEntryCount], bool review_given,
                             bool summary_given, const std::string& settings_file) {
  if (settings_file.empty()) return "";
  std::vector<std::string> names;
  for (size_t i = 0; i < kEntryCount; ++i) {
    if (!given[i] && !kEntries[i].layout()) names.push_back(kEntries[i].text(entries));
  }
  if (!review_given) names.push_back(entries.review_file);
  if (!summary_given) names.push_back(entries.summary_file);
  for (const std::string& name : names) {
    if (name.empty() || name == kStandard) continue;
    const bool absolute =
        ZdOsIsPathSeparator(name[0]) || (kZdOsPathSeparator == '\\' && name.size() > 2 &&
                                         name[1] == ':' && ZdOsIsPathSeparator(name[2]));
    if (absolute || message.find("\"" + name + "\"") == std::string::npos) continue;
    std::string folder;
    if (!ZdOsGetCurrentDirectory(&folder)) folder = "(unknown)";
    return " (the name \"" + name + "\" comes from settings file \"" + settings_file +
           "\" and was taken relative to the current folder, " + folder + ")";
  }
  return "";
}

// The identifiers of the review list without a review list (`review`, its
// name in effect): --id-col, --id-length (`id_given`) and --id-field.
std::vector<std::string> ReviewListProblems(const TConvertSwitches& switches, bool id_given,
                                            const std::string& review) {
  std::vector<std::string> problems;
  if (id_given && review.empty()) problems.push_back("--id-col and --id-length need --review");
  if (!switches.csv.id_field.empty() && review.empty()) {
    problems.push_back("--id-field needs --review");
  }
  return problems;
}
std::vector<std::string> ReviewListProblems(const TConvertSwitches& switches, bool id_given) {
  return ReviewListProblems(switches, id_given, switches.review_file);
}

// "a required option is missing: --x", or "required options are missing:
// --x, --y"; empty for none.
std::vector<std::string> MissingOptions(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string text = names.size() == 1 ? "a required option is missing: "
                                       : "required options are missing: ";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
  return {text};
}

// The problems of the convert command line that need no file: numbers that
// are not numbers, missing options, switches without their partners.
// `given[i]` tells whether entry i was given as an option; `fixed`: the job
// is of fixed-length records, whose layout options are then required.
std::vector<std::string> CommandLineProblems(const TConversionSettings& typed,
                                             const bool (&given)[kEntryCount],
                                             const TConvertSwitches& switches, bool fixed,
                                             bool id_col_given, bool id_length_given) {
  std::vector<std::string> problems;
  for (size_t i = 0; i < kEntryCount; ++i) {
    const Entry& entry = kEntries[i];
    int64_t number;
    if (given[i] && entry.layout() && !ParseWholeNumber(entry.text(typed), &number)) {
      problems.push_back(std::string(entry.name) + " \"" + entry.text(typed) +
                         "\" is not a whole number");
    }
  }
  int64_t number;
  if (id_col_given && !ParseWholeNumber(switches.id_col, &number)) {
    problems.push_back("--id-col \"" + switches.id_col + "\" is not a whole number");
  }
  if (id_length_given && !ParseWholeNumber(switches.id_length, &number)) {
    problems.push_back("--id-length \"" + switches.id_length + "\" is not a whole number");
  }

  if (switches.settings_file.empty() && !switches.no_run) {
    std::vector<std::string> missing;
    for (size_t i = 0; i < kEntryCount; ++i) {
      const bool needed = kEntries[i].required && (fixed || i < kFileEntries);
      if (needed && !given[i]) missing.push_back(kEntries[i].name);
    }
    const std::vector<std::string> said = MissingOptions(missing);
    problems.insert(problems.end(), said.begin(), said.end());
  }

  if (switches.no_run && switches.save_settings_file.empty()) {
    problems.push_back("--no-run needs --save-settings");
  }
  if (switches.settings_file == kStandard || switches.save_settings_file == kStandard) {
    problems.push_back("settings files need a file name; - is not one here");
  }
  if (id_col_given != id_length_given) {
    problems.push_back("--id-col and --id-length go together");
  }
  // A settings file may name the review list: asked once it is read.
  if (switches.settings_file.empty()) {
    const std::vector<std::string> said =
        ReviewListProblems(switches, id_col_given || id_length_given);
    problems.insert(problems.end(), said.begin(), said.end());
  }
  return problems;
}

// Options of the convert command that only some formats take.
struct TFormatOptions {
  std::vector<CLI::Option*> layout;    // the layout entries, --flags-col, --id-col, --id-length
  CLI::Option* replace = nullptr;      // --replace-icdo2: all but fixed
  std::vector<CLI::Option*> csv;       // --delimiter and the field names: csv and auto
};

// The names of the options of `options` that were given: "--a, --b and --c".
std::string GivenNames(const std::vector<CLI::Option*>& options, size_t* count) {
  std::vector<std::string> names;
  for (const CLI::Option* option : options) {
    if (option->count() > 0) names.push_back(option->get_name());
  }
  *count = names.size();
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

// Problems of options the chosen format does not take. A layout goes with
// fixed-length records, and with auto, for an input that turns out to be
// such records.
std::vector<std::string> FormatProblems(TJobFormat format, const TFormatOptions& options) {
  std::vector<std::string> problems;
  const std::string name = JobFormatName(format);
  size_t count = 0;
  if (format != TJobFormat::kFixed && format != TJobFormat::kAuto) {
    const std::string names = GivenNames(options.layout, &count);
    if (count > 0) {
      problems.push_back(names + (count == 1 ? " is" : " are") +
                         " for --format fixed only: " + name + " knows where its codes are");
    }
  }
  if (format == TJobFormat::kFixed && options.replace->count() > 0) {
    problems.push_back(
        "--replace-icdo2 is for --format naaccr-xml, naaccr-flat and csv: --format fixed "
        "always writes the columns it is given");
  }
  if (format != TJobFormat::kCsv && format != TJobFormat::kAuto) {
    const std::string names = GivenNames(options.csv, &count);
    if (count > 0) {
      problems.push_back(names + (count == 1 ? " is" : " are") + " for --format csv only");
    }
  }
  return problems;
}

// The delimiter of --delimiter: TAB (or a tab), ; or ,. 0 when none of these.
char Delimiter(const std::string& text) {
  if (text == "TAB" || text == "tab" || text == "\t") return '\t';
  if (text == ";" || text == ",") return text[0];
  return 0;
}

// The option of a CSV field role.
std::string CsvOption(TCsvRole role, const std::string& field) {
  switch (role) {
    case TCsvRole::kSite:
      return "--site-field";
    case TCsvRole::kHistology:
      return "--hist-field";
    case TCsvRole::kBehaviour:
      return "--beh-field";
    case TCsvRole::kIcd2Histology:
      return "--icdo2-hist-field";
    case TCsvRole::kIcd2Behaviour:
      return "--icdo2-beh-field";
    case TCsvRole::kFlags:
      return "--flags-fields (\"" + field + "\")";
    case TCsvRole::kId:
      return "--id-field";
  }
  return "";
}

// A problem of the job (CheckJob) in the options' words. `numbers` are the
// layout entries as given, for the layout's problems. Empty for a problem
// the command line has said in its own words already.
std::string JobProblemInOptionsWords(const TJobProblem& problem,
                                     const TGivenNumber (&numbers)[kLayoutEntries]) {
  switch (problem.kind) {
    case TJobProblemKind::kMissing:
    case TJobProblemKind::kIdWithoutReview:
      return "";  // the command line's own checks say these, in its words
    case TJobProblemKind::kLayout:
      return DescribeLayoutOption(problem.layout, numbers);
    case TJobProblemKind::kIdColumn: {
      const TLayoutProblem& p = problem.layout;
      const std::vector<std::string> said =
          p.width == 0 ? CheckIdColumn(1, p.value, p.record_length)
                       : CheckIdColumn(p.value, p.width, p.record_length);
      return said.empty() ? "" : said.front();
    }
    case TJobProblemKind::kStandardTwice: {
      std::string names;
      for (size_t i = 0; i < problem.entries.size(); ++i) {
        const char* option = problem.entries[i] == TJobEntry::kOutput   ? "--output"
                             : problem.entries[i] == TJobEntry::kReport ? "--report"
                             : problem.entries[i] == TJobEntry::kReview ? "--review"
                                                                         : "--summary";
        names += (i == 0 ? "" : i + 1 == problem.entries.size() ? " and " : ", ");
        names += option;
      }
      return names + " cannot all be standard output (-); give file names";
    }
    case TJobProblemKind::kCsvSameField:
      return CsvOption(problem.csv_roles[0], problem.text) + " and " +
             CsvOption(problem.csv_roles[1], problem.text) + " both name the field \"" +
             problem.text + "\"";
    case TJobProblemKind::kCsvEmptyField:
      return CsvOption(problem.csv_roles[0], "") + " needs a field name";
    case TJobProblemKind::kReplaceFixed:
      return "";  // said with the other options a format does not take
  }
  return "";
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   bool err_is_terminal) {
  CLI::App app{
      "Converts the tumour codes of cancer-registry record files (fixed-length records, "
      "NAACCR XML, NAACCR flat records, CSV) from ICD-O-3 to ICD-O-2.",
      "icdo3to2"};
  app.set_version_flag("--version", std::string("icdo3to2 ") + ICD_VERSION);
  app.require_subcommand(1);

  // The eleven entries as given on the command line; an entry whose option is
  // absent comes from --settings, or is empty.
  TConversionSettings typed;
  TConvertSwitches switches;
  CLI::App* convert = app.add_subcommand(
      "convert",
      "Convert a record file (its format found in the file, or --format) and print the results "
      "report");
  CLI::Option* format_option =
      convert
          ->add_option("--format", switches.format,
                       "the input's format: auto (found in the file; the default without a "
                       "layout), fixed (the default with a layout option or --settings), "
                       "naaccr-xml, naaccr-flat or csv (icdo3to2 --help describes each)")
          ->type_name("FORMAT");
  std::vector<CLI::Option*> entry_options;
  for (const Entry& entry : kEntries) {
    std::string help = entry.help;
    if (entry.required) {
      help += entry.layout() ? "; required for fixed (or from --settings)"
                             : "; required (or from --settings)";
    }
    entry_options.push_back(
        convert->add_option(entry.name, entry.text(typed), help)->type_name(entry.type));
  }
  TFormatOptions fixed_only;  // refused with the other formats
  fixed_only.layout.assign(entry_options.begin() + kFileEntries, entry_options.end());
  convert
      ->add_option("--settings", switches.settings_file,
                   "read the job from a conversion settings file (.cvt), as the window saves "
                   "it: the files, the record layout, the format (its default), the review "
                   "list, the summary and --replace-icdo2; options given beside it override "
                   "its entries")
      ->type_name("FILE.cvt");
  convert
      ->add_option("--save-settings", switches.save_settings_file,
                   "write the job in effect to a conversion settings file (.cvt), which the "
                   "window opens; it keeps no CSV options")
      ->type_name("FILE.cvt");
  convert->add_flag("--no-run", switches.no_run,
                    "with --save-settings: only save the settings, convert nothing");
  CLI::Option* review_option =
      convert
          ->add_option("--review", switches.review_file,
                       "also write a CSV list of the records that need hand review or were not "
                       "converted; - writes standard output")
          ->type_name("FILE.csv");
  CLI::Option* summary_option =
      convert
          ->add_option("--summary", switches.summary_file,
                       "also write a CSV table of the mappings the run applied: one row per "
                       "ICD-O-3 code, site condition and result, with the rules that acted and "
                       "how many records got it, most frequent first; - writes standard output")
          ->type_name("FILE.csv");
  CLI::Option* id_col =
      convert
          ->add_option("--id-col", switches.id_col,
                       "fixed, with --review: column of the record's identifier, listed in the "
                       "review list")
          ->type_name("N");
  CLI::Option* id_length =
      convert->add_option("--id-length", switches.id_length, "with --id-col: its length in bytes")
          ->type_name("N");
  fixed_only.layout.push_back(id_col);
  fixed_only.layout.push_back(id_length);
  convert->add_flag("-q,--quiet", switches.quiet, "print nothing on success and draw no progress");
  convert->add_flag("--verbose", switches.verbose,
                    "with a failure, also print the library's own message and where it arose "
                    "(its call path), for a bug report");
  std::string threads_text;
  CLI::Option* threads_option =
      convert
          ->add_option("--threads", threads_text,
                       "run at most N threads at once (readers of NAACCR XML and CSV, gzip); "
                       "default as many as the machine has processors; 1 reads in order")
          ->type_name("N");
  fixed_only.replace = convert->add_flag(
      "--replace-icdo2", switches.replace_icdo2,
      "naaccr-xml, naaccr-flat, csv: write the conversion's ICD-O-2 codes over those a record "
      "already holds (kept otherwise)");
  TCsvOptions& csv = switches.csv;
  fixed_only.csv = {
      convert
          ->add_option("--delimiter", switches.delimiter,
                       "csv: the field delimiter, TAB, ; or , (the default; with auto, found "
                       "in the header)")
          ->type_name("CHAR"),
      convert
          ->add_option("--site-field", csv.site_field,
                       "csv: the field of the ICD-O-3 site (C181 or C18.1); default primarySite")
          ->type_name("NAME"),
      convert
          ->add_option("--hist-field", csv.histology_field,
                       "csv: the field of the ICD-O-3 histology; default histologicTypeIcdO3")
          ->type_name("NAME"),
      convert
          ->add_option("--beh-field", csv.behaviour_field,
                       "csv: the field of the ICD-O-3 behaviour; default behaviorCodeIcdO3 (when "
                       "the header lacks it, the histology field holds both: 8240/1)")
          ->type_name("NAME"),
      convert
          ->add_option("--icdo2-hist-field", csv.icd2_histology_field,
                       "csv: the field of the ICD-O-2 histology; default histologyIcdO2 (added "
                       "when missing)")
          ->type_name("NAME"),
      convert
          ->add_option("--icdo2-beh-field", csv.icd2_behaviour_field,
                       "csv: the field of the ICD-O-2 behaviour; default behaviorIcdO2 (added "
                       "when missing)")
          ->type_name("NAME"),
      convert->add_flag("--flags-fields", csv.flags_fields,
                        "csv: also write the four flags, 0 or 1 each, to the fields \"Hand "
                        "Review\", \"Invalid Site\", \"Invalid Histology\" and \"Invalid "
                        "Behaviour\" (added when missing)"),
      convert
          ->add_option("--id-field", csv.id_field,
                       "csv, with --review: the field of the record's identifier, listed in the "
                       "review list")
          ->type_name("NAME"),
  };

  std::vector<std::string> codes;
  bool explain = false;
  CLI::App* code =
      app.add_subcommand("code",
                         "Convert one code triple and print \"HHHH B FFFF\" (ICD-O-2 histology, "
                         "behaviour, flags)");
  code->add_option("CODE", codes,
                   "the ICD-O-3 site, histology and behaviour as SITE HIST BEH or SITE "
                   "HIST/BEH: C181 8240 1, or C18.1 8240/1")
      ->required()
      ->type_name("");
  code->add_flag("--explain", explain,
                 "also say in words which rules acted and what each set flag means");

  // Set last: subcommands made before would copy it into their own help.
  app.footer(std::function<std::string()>(HelpFooter));

  // A misspelt option is told with the one meant, before the parser's own
  // words would report it as an argument it did not expect.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word != "convert" && word != "code") continue;
    const std::vector<std::string> rest(argv + i + 1, argv + argc);
    const std::vector<std::string> unknown =
        UnknownOptionProblems(word == "convert" ? *convert : *code, rest);
    if (!unknown.empty()) return UsageError(err, "icdo3to2 " + word, unknown);
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e, out, err);  // --help, --version
      return CheckPrinted(out, err);
    }
    const std::string command = convert->parsed() ? "icdo3to2 convert"
                                : code->parsed()  ? "icdo3to2 code"
                                                  : "icdo3to2";
    return UsageError(err, command, {e.what()});
  }

  try {
    if (code->parsed()) return RunCode(codes, explain, out, err);

    // The format: as named; else the settings file's, once it is read; else
    // fixed when a layout option is given, else found in the file.
    std::vector<std::string> problems;
    TJobFormat format = TJobFormat::kAuto;
    size_t layout_count = 0;
    GivenNames(fixed_only.layout, &layout_count);
    const bool format_from_file = format_option->count() == 0 && !switches.settings_file.empty();
    if (format_option->count() > 0) {
      if (!ParseJobFormat(switches.format, &format)) {
        return UsageError(err, "icdo3to2 convert",
                          {"--format \"" + switches.format +
                           "\" is not a format: choose auto, fixed, naaccr-xml, naaccr-flat or "
                           "csv"});
      }
    } else if (layout_count > 0) {
      format = TJobFormat::kFixed;
    }

    bool given[kEntryCount];
    for (size_t i = 0; i < kEntryCount; ++i) given[i] = entry_options[i]->count() > 0;
    const bool id_given = id_col->count() > 0 || id_length->count() > 0;
    problems = CommandLineProblems(typed, given, switches, format == TJobFormat::kFixed,
                                   id_col->count() > 0, id_length->count() > 0);
    if (!format_from_file) {
      const std::vector<std::string> format_problems = FormatProblems(format, fixed_only);
      problems.insert(problems.end(), format_problems.begin(), format_problems.end());
    }
    if (!switches.save_settings_file.empty()) {
      // A saved job that ran otherwise later would be worse than none.
      size_t count = 0;
      const std::string names = GivenNames(fixed_only.csv, &count);
      if (count > 0) {
        problems.push_back(names + (count == 1 ? " is" : " are") +
                           " not kept in a settings file: give " +
                           (count == 1 ? "it" : "them") +
                           " with each run instead of --save-settings");
      }
    }
    int64_t threads = 0;
    if (threads_option->count() > 0 &&
        (threads_text.find_first_not_of("0123456789") != std::string::npos ||
         !ParseWholeNumber(threads_text, &threads) || threads < 1)) {
      problems.push_back("--threads \"" + threads_text +
                         "\" is not a number of threads: give a whole number from 1 up");
      threads = 0;
    }
    switches.csv.delimiter = Delimiter(switches.delimiter);
    if (switches.csv.delimiter == 0) {
      problems.push_back("--delimiter \"" + switches.delimiter +
                         "\" is not a delimiter: choose TAB, ; or ,");
      switches.csv.delimiter = ',';
    }
    // --beh-field names a field that must then be there.
    switches.csv.behaviour_field_named = fixed_only.csv[3]->count() > 0;
    // The entries of a settings file are looked at only once the command
    // line itself is right.
    const bool command_line_right = problems.empty();

    TConversionSettings in_effect;
    if (!switches.settings_file.empty() && command_line_right) {
      TSettingsFileContents contents;
      Worded("Cannot read settings file \"" + switches.settings_file + "\"", [&] {
        in_effect = ReadConversionSettings(switches.settings_file);
        contents = InspectConversionSettings(switches.settings_file);
      });
      if (format_from_file) format = in_effect.format;
      problems = SettingsProblems(switches.settings_file, contents, given, switches.no_run, format);
      if (contents.has_section) {
        // What the file's format does not take, now that it is known.
        if (format_from_file) {
          const std::vector<std::string> format_problems = FormatProblems(format, fixed_only);
          problems.insert(problems.end(), format_problems.begin(), format_problems.end());
        }
        const std::string review =
            review_option->count() > 0 ? switches.review_file : in_effect.review_file;
        const std::vector<std::string> said = ReviewListProblems(switches, id_given, review);
        problems.insert(problems.end(), said.begin(), said.end());
        if (format == TJobFormat::kFixed && in_effect.replace_icdo2) {
          problems.push_back("settings file \"" + switches.settings_file + "\": \"" +
                             kReplaceIcdo2Key +
                             "\" = Y is for the formats naaccr-xml, naaccr-flat and csv: "
                             "fixed-length records always get the columns they are given");
        }
      }
      if (!problems.empty()) return UsageError(err, "icdo3to2 convert", problems);
    }
    const bool fixed = format == TJobFormat::kFixed;
    for (size_t i = 0; i < kEntryCount; ++i) {
      if (given[i]) kEntries[i].text(in_effect) = kEntries[i].text(typed);
    }
    // Beside the eleven, the job's own entries: what the command line gives
    // overrides what the file holds.
    in_effect.format = format;
    if (review_option->count() > 0) in_effect.review_file = switches.review_file;
    if (summary_option->count() > 0) in_effect.summary_file = switches.summary_file;
    in_effect.replace_icdo2 = in_effect.replace_icdo2 || switches.replace_icdo2;
    const std::string save_doing =
        "Cannot save settings file \"" + switches.save_settings_file + "\"";

    // The job, as the entries in effect and the switches describe it.
    TConversionJob job = JobOfSettings(in_effect);
    job.format = format;
    SetJobFiles(in_effect, switches, &job);
    if (id_col->count() > 0) {
      ParseWholeNumber(switches.id_col, &job.layout.id_col);
      ParseWholeNumber(switches.id_length, &job.layout.id_length);
    }
    job.csv = switches.csv;
    job.threads = static_cast<int>(std::min<int64_t>(threads, 1 << 16));

    // Nothing is written before every file the command writes is known to be
    // none of the other files it names.
    if (switches.no_run && command_line_right) {
      RefuseSameFiles(NamedFiles(FilesOf(job), false));
      Worded(save_doing, [&] { WriteConversionSettings(switches.save_settings_file, in_effect); });
      return kExitOk;
    }

    // The job's own checks, in the options' words; those of the layout only
    // once its numbers are all there.
    TGivenNumber numbers[kLayoutEntries];
    for (size_t i = 0; i < kEntryCount; ++i) {
      const Entry& entry = kEntries[i];
      if (!entry.layout()) continue;
      TGivenNumber& number = numbers[entry.info().layout];
      number.option = entry.name;
      number.text = entry.text(in_effect);
      // The window passes "0" for an empty flags box, and so does the
      // command line.
      if (entry.entry == TSettingsEntry::kFlagsCol && number.text.empty()) number.text = "0";
      if (!given[i]) number.source = switches.settings_file;
    }
    for (const TJobProblem& problem : CheckJob(job)) {
      const bool of_layout =
          problem.kind == TJobProblemKind::kLayout || problem.kind == TJobProblemKind::kIdColumn;
      if (of_layout && !command_line_right) continue;
      const std::string text = JobProblemInOptionsWords(problem, numbers);
      if (!text.empty()) problems.push_back(text);
    }
    if (!problems.empty()) return UsageError(err, "icdo3to2 convert", problems);

    if (fixed) {
      TRecordLayout layout;
      CheckRecordLayout(job.layout.values, &layout);
      for (const std::string& warning : OverlapWarnings(layout)) {
        err << "icdo3to2: warning: " << warning << "\n";
      }
    }
    const TRunFiles files = FilesOf(job);
    RefuseSameFiles(NamedFiles(files));
    std::ostream* report_to = ReportStream(files, switches.quiet, out, err);
    if (report_to == &out) RefusePrintingIntoNamedFiles(files);
    if (!switches.save_settings_file.empty()) {
      Worded(save_doing, [&] { WriteConversionSettings(switches.save_settings_file, in_effect); });
    }
    try {
      return RunConvert(job, report_to, switches.quiet, out, err, err_is_terminal);
    } catch (const ICDException& e) {
      throw TUserError{e.GetErrorMessage() + SettingsNameNote(e.GetErrorMessage(), in_effect, given,
                                                              review_option->count() > 0,
                                                              summary_option->count() > 0,
                                                              switches.settings_file),
                       e.GetErrorMessage(), e.GetCallPath()};
    }
  } catch (const TUserError& e) {
    PrintUserError(err, e, switches.verbose);
  } catch (const ICDException& e) {
    // The run's own messages name the file and the reason already.
    PrintUserError(err, {e.GetErrorMessage(), "", e.GetCallPath()}, switches.verbose);
  } catch (const ZdException& e) {
    PrintUserError(err, {ReasonOf(e), e.GetErrorMessage(), e.GetCallPath()}, switches.verbose);
  } catch (const std::bad_alloc&) {
    PrintUserError(err, {"out of memory", "", ""}, switches.verbose);
  } catch (const std::exception& e) {
    PrintUserError(err, {e.what(), "", ""}, switches.verbose);
  }
  return kExitFailed;
}
