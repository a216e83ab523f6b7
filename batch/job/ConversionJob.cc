/*
 * Takes a conversion job from its description to its result: the job is checked, the input is
 * opened and unzipped if need be, its format is told or found, and a format object is run over it.
 * RunJob() and RunJobOnStreams() share this path through TJobInput, Resolve(), RunFilesOf(),
 * MakeFormat() and RunTellingStops(), and differ in where the bytes come from and go to. The order
 * matters: Resolve() relies on CheckJob() having refused a bad layout, and the later steps need
 * the resolved format, not the job's, which may be kAuto. Problems are gathered as TJobProblem
 * values, so a caller can list them all, while a run raises the first that counts as an
 * ICDException.
 */
#include "batch/job/ConversionJob.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>

#include "batch/formats/csv/CsvFormat.h"
#include "batch/formats/fixed/FixedFormat.h"
#include "batch/formats/naaccr_flat/NaaccrFlatFormat.h"
#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"
#include "batch/job/FormatDetection.h"
#include "batch/streams/BatchStreams.h"
#include "batch/streams/BlockBuffers.h"
#include "batch/streams/GzipStreams.h"
#include "zd/ICDException.h"

namespace {

// RaiseICDException() takes the module right after the format string, before the values that the
// format string asks for.
constexpr char kModule[] = "Cwrapper";

// `name` is what ParseJobFormat() accepts and JobFormatName() gives back; `title` is the wording
// for messages and the report's head.
struct TFormatNames {
  TJobFormat format;
  const char* name;
  const char* title;
};
// Rows are looked up by their `format` or `name`, so their order is free. A format without a row
// would get "" as its name and title and could not be parsed.
constexpr TFormatNames kFormatNames[] = {
    {TJobFormat::kFixed, "fixed", "fixed-length records"},
    {TJobFormat::kNaaccrXml, "naaccr-xml", "NAACCR XML"},
    {TJobFormat::kNaaccrFlat, "naaccr-flat", "NAACCR flat records"},
    {TJobFormat::kCsv, "csv", "CSV"},
    {TJobFormat::kAuto, "auto", "found in the file"},
};

// A file counts as given when it is a standard stream or has a name; CheckJob() and the identifier
// checks both rest on this.
bool Given(const TRunFile& file) { return file.standard || !file.name.empty(); }

// False for kAuto as well as kFixed, so callers that want to know about the real file must pass a
// format that is already resolved.
bool IsRegistry(TJobFormat format) {
  return format == TJobFormat::kNaaccrXml || format == TJobFormat::kNaaccrFlat ||
         format == TJobFormat::kCsv;
}

// All zeros mean that no layout was given. A single non-zero value counts as one, so that a
// half-filled layout gets its exact problems told instead of "cannot tell the format".
bool LayoutGiven(const TFixedLayout& layout) {
  return std::any_of(std::begin(layout.values), std::end(layout.values),
                     [](int64_t v) { return v != 0; });
}

// The layout's problems, and the layout when there are none.
std::vector<TJobProblem> LayoutProblems(const TFixedLayout& given, TRecordLayout* layout,
                                        const TRunFile& review) {
  std::vector<TJobProblem> problems;
  for (const TLayoutProblem& p : CheckRecordLayout(given.values, layout)) {
    TJobProblem problem{TJobProblemKind::kLayout, TJobEntry::kLayout};
    problem.layout = p;
    problems.push_back(problem);
  }
  // Either value alone asks for an identifier, so a half-given one is refused below rather than
  // ignored: column 5 with length 0 fails the length check, column 0 with length 10 the column
  // check.
  const bool with_id = given.id_col != 0 || given.id_length != 0;
  if (with_id && !Given(review)) {
    problems.push_back({TJobProblemKind::kIdWithoutReview, TJobEntry::kIdColumn});
  }
  // Done only when nothing was found before, as the limits come from the layout's input length.
  if (with_id && problems.empty()) {
    const int32_t record = layout->input_length;
    TJobProblem problem{TJobProblemKind::kIdColumn, TJobEntry::kIdColumn};
    problem.layout.record = TLayoutEntry::kInLength;
    problem.layout.record_length = record;
    if (given.id_length < 1 || given.id_length > record) {
      // The length first: the column's range depends on it.
      problem.layout.value = given.id_length;
      problem.layout.low = 1;
      problem.layout.high = record;
      // Width 0 marks this as a problem of the length; DescribeJobProblem() chooses its sentence
      // by it. A column problem has a width of at least 1.
      problem.layout.width = 0;
      problems.push_back(problem);
    } else if (given.id_col < 1 || given.id_col > record - given.id_length + 1) {
      problem.layout.value = given.id_col;
      problem.layout.low = 1;
      // The last column at which the whole identifier still fits: with a record of 80 and a length
      // of 10 it is 71, covering columns 71 to 80, and 72 is refused. The length is known to be
      // within 1 to `record` here, so the result is at least 1.
      problem.layout.high = record - given.id_length + 1;
      problem.layout.width = static_cast<int32_t>(given.id_length);
      problems.push_back(problem);
    }
  }
  return problems;
}

// The CSV options' problems: a field role without a name, two roles that
// name one field.
std::vector<TJobProblem> CsvProblems(const TCsvOptions& csv, const TRunFile& review) {
  struct Role {
    TCsvRole role;
    std::string name;
  };
  std::vector<Role> roles = {{TCsvRole::kSite, csv.site_field},
                             {TCsvRole::kHistology, csv.histology_field},
                             {TCsvRole::kBehaviour, csv.behaviour_field},
                             {TCsvRole::kIcd2Histology, csv.icd2_histology_field},
                             {TCsvRole::kIcd2Behaviour, csv.icd2_behaviour_field}};
  std::vector<TJobProblem> problems;
  for (const Role& r : roles) {
    if (!r.name.empty()) continue;
    TJobProblem problem{TJobProblemKind::kCsvEmptyField, TJobEntry::kCsvField};
    problem.csv_roles = {r.role};
    problems.push_back(problem);
  }
  // The flag fields' names join after the check for empty names and serve the comparison below
  // only: a site field named like one of them is refused when the flags are to be written, and
  // allowed otherwise.
  if (csv.flags_fields) {
    for (int i = 0; i < 4; ++i) roles.push_back({TCsvRole::kFlags, kCsvFlagFields[i]});
  }
  // The id field is only read, so it may be any field.
  for (size_t later = 1; later < roles.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      // Empty names were reported above and would otherwise all match each other. Each pair is
      // looked at once, the earlier role first, so one name used for three roles gives three
      // problems.
      if (roles[later].name.empty() || roles[later].name != roles[earlier].name) continue;
      TJobProblem problem{TJobProblemKind::kCsvSameField, TJobEntry::kCsvField};
      problem.csv_roles = {roles[earlier].role, roles[later].role};
      problem.text = roles[later].name;
      problems.push_back(problem);
    }
  }
  if (!csv.id_field.empty() && !Given(review)) {
    TJobProblem problem{TJobProblemKind::kIdWithoutReview, TJobEntry::kCsvField};
    problem.csv_roles = {TCsvRole::kId};
    problems.push_back(problem);
  }
  return problems;
}

const char* RoleName(TCsvRole role) {
  switch (role) {
    case TCsvRole::kSite:
      return "site field";
    case TCsvRole::kHistology:
      return "histology field";
    case TCsvRole::kBehaviour:
      return "behaviour field";
    case TCsvRole::kIcd2Histology:
      return "ICD-O-2 histology field";
    case TCsvRole::kIcd2Behaviour:
      return "ICD-O-2 behaviour field";
    case TCsvRole::kFlags:
      return "flag fields";
    case TCsvRole::kId:
      return "identifier field";
  }
  return "";
}

// Names the entry in the message about standard output; entries that are not files give an empty
// string.
const char* FileName(TJobEntry entry) {
  switch (entry) {
    case TJobEntry::kInput:
      return "input file";
    case TJobEntry::kOutput:
      return "output file";
    case TJobEntry::kReport:
      return "report file";
    case TJobEntry::kReview:
      return "review list";
    case TJobEntry::kSummary:
      return "summary file";
    default:
      return "";
  }
}

// A job's files as the run over files takes them: outputs of a registry
// format named .gz (or marked gzip by the caller) are written through gzip.
TRunFiles RunFilesOf(const TConversionJob& job, TJobFormat format) {
  TRunFiles files;
  files.input = job.input;
  files.input.gzip = false;  // found from its first bytes
  files.output = job.output;
  files.report = job.report;
  files.review = job.review;
  files.summary = job.summary;
  files.others = job.others;
  files.threads = job.threads;
  for (TRunFile* file : {&files.output, &files.report, &files.review, &files.summary}) {
    // The format decides first: "out.csv.gz" is zipped for a CSV run, but written plain for
    // fixed-length records even if the caller marked it gzip. Standard output is left plain too.
    file->gzip = IsRegistry(format) && !file->standard && (file->gzip || IsGzipName(file->name));
  }
  return files;
}

// The description goes in as an argument of "%s", not as the format string: it may hold a field
// name from the user, in which a percent sign must stay plain text.
[[noreturn]] void RaiseProblem(const TJobProblem& problem) {
  RaiseICDException("%s", kModule, DescribeJobProblem(problem).c_str());
}

// Hands a stream owned elsewhere to an owner of streams.
class TBorrowedInput final : public TInputStream {
 public:
  // Keeps a reference only, so `source` must outlive this object and whatever stream is given it
  // to own.
  explicit TBorrowedInput(TInputStream& source) : source_(source) {}
  size_t Read(char* buffer, size_t n) override { return source_.Read(buffer, n); }
  uint64_t Size() const override { return source_.Size(); }
  void CheckSize() const override { source_.CheckSize(); }

 private:
  TInputStream& source_;
};

// The input as the format reads it: through gzip when it begins with gzip's
// magic bytes (never for fixed-length records, nor standard input, which
// the user pipes through gzip), and with its first bytes at hand for the
// format's detection.
class TJobInput {
 public:
  // `threads` as the job's: 1 unzips on the reader's thread.
  TJobInput(std::unique_ptr<TInputStream> raw, const TRunFile& file, TJobFormat format,
            int threads)
      : raw_(std::move(raw)), peek_raw_(*raw_) {
    TInputStream* top = &peek_raw_;
    // The tests stand in this order so that nothing is read from a fixed-length or standard input
    // here. The two bytes are peeked, and the unzipping stream reads on through the same
    // peek_raw_, so it still gets them.
    if (format != TJobFormat::kFixed && !file.standard && IsGzipMagic(peek_raw_.Peek(2))) {
      auto gzip = std::make_unique<TGzipInputStream>(
          std::make_unique<TBorrowedInput>(peek_raw_), "input file \"" + file.name + "\"",
          threads != 1 && BlockWorkersPay());
      // Kept as its own type beside the owning pointer, because the run is given the unzipping
      // stream itself as well as the bytes it yields.
      unzipped_ = gzip.get();
      gzip_ = std::move(gzip);
      top = gzip_.get();
    }
    // A second peeking layer, above the unzipping: peek_raw_ shows the file's own bytes, this one
    // the text the format will see, so a zipped file is detected by its contents.
    peek_ = std::make_unique<TPeekableInput>(*top);
  }

  // The first bytes, for the detection (not read for a fixed job).
  const std::string& Head() { return peek_->Peek(kDetectionBytes); }

  // What the run reads.
  TRunInput Run() {
    TRunInput input;
    // The stream handed out borrows peek_, so this TJobInput must live until the run is over.
    input.stream = std::make_unique<TBorrowedInput>(*peek_);
    input.unzipped = unzipped_;
    return input;
  }

 private:
  // The order of these members matters. Each layer reads from one declared before it, so they are
  // built from the raw stream up, and destroyed from the top down with no layer left pointing at a
  // dead one.
  std::unique_ptr<TInputStream> raw_;
  TPeekableInput peek_raw_;
  std::unique_ptr<TInputStream> gzip_;
  // Points into gzip_; null when the input is read as it is.
  const TGzipInputStream* unzipped_ = nullptr;
  std::unique_ptr<TPeekableInput> peek_;
};

// The format a job runs, told or found, and the report's head for one found.
struct TResolved {
  TJobFormat format = TJobFormat::kFixed;
  bool found = false;
  // The job's options, with the delimiter replaced by the detected one when the format was found
  // to be CSV.
  TCsvOptions csv;
  // Filled only when the resolved format is kFixed.
  TRecordLayout layout;
};

std::string InputShown(const TRunFile& input) {
  return input.standard ? "standard input" : "input file \"" + input.name + "\"";
}

// A fixed job is taken at its word, an automatic one gets the detected format, and a job that
// names a registry format keeps it unless the file's start clearly shows another.
TResolved Resolve(const TConversionJob& job, TJobInput& input) {
  TResolved resolved;
  resolved.format = job.format;
  resolved.csv = job.csv;
  if (job.format == TJobFormat::kFixed) {
    // Called for the layout it fills in; the problems it returns are dropped because CheckJob()
    // has already had them refused.
    CheckRecordLayout(job.layout.values, &resolved.layout);
    return resolved;
  }
  const TDetectedFormat detected = DetectFormat(input.Head(), job.csv);
  if (job.format == TJobFormat::kAuto) {
    resolved.format = detected.format;
    resolved.found = true;
    // Only for a format that was found: a job that names CSV keeps the delimiter it was given,
    // even where detection saw another.
    if (detected.format == TJobFormat::kCsv) resolved.csv.delimiter = detected.delimiter;
    // Detection's kFixed means that no registry format was recognised, not that fixed-length
    // records were. It is believed only if the job has a layout to read them by.
    if (detected.format == TJobFormat::kFixed) {
      if (!LayoutGiven(job.layout)) {
        RaiseICDException(
            "Cannot tell the format of %s: it is not NAACCR XML, NAACCR flat records or CSV with "
            "a header naming the fields \"%s\" and \"%s\"; for fixed-length records give their "
            "record layout",
            kModule, InputShown(job.input).c_str(), job.csv.site_field.c_str(),
            job.csv.histology_field.c_str());
      }
      // CheckJob() looks at the layout of kFixed jobs only, so for an automatic job this is where
      // it is checked, and where resolved.layout is filled.
      const std::vector<TJobProblem> problems =
          LayoutProblems(job.layout, &resolved.layout, job.review);
      if (!problems.empty()) RaiseProblem(problems.front());
    }
    return resolved;
  }
  // A format named that the file plainly is not: say what it looks like.
  if (IsRegistry(detected.format) && detected.format != job.format) {
    RaiseICDException("%s looks like %s, not %s: name that format, or let it be found", kModule,
                      InputShown(job.input).c_str(), JobFormatTitle(detected.format),
                      JobFormatTitle(job.format));
  }
  // Reached also when detection recognised nothing: the named format then gets the file and judges
  // it itself.
  return resolved;
}

// Expects what Resolve() returned. The CSV options are copied, so that the job's choice on
// replacing codes can be added to them.
std::unique_ptr<TRecordFormat> MakeFormat(const TConversionJob& job, const TResolved& resolved) {
  switch (resolved.format) {
    case TJobFormat::kNaaccrXml:
      return std::make_unique<TNaaccrXmlFormat>(job.replace_icdo2, job.threads);
    case TJobFormat::kNaaccrFlat:
      return std::make_unique<TNaaccrFlatFormat>(job.replace_icdo2);
    case TJobFormat::kCsv: {
      TCsvOptions options = resolved.csv;
      options.replace_icdo2 = job.replace_icdo2;
      return std::make_unique<TCsvFormat>(std::move(options), job.threads);
    }
    case TJobFormat::kFixed:
    case TJobFormat::kAuto:
      break;
  }
  TReviewId id;
  if (job.layout.id_col != 0) {
    // Columns count from 1 and offsets from 0: column 1 becomes offset 0. With column 0 no
    // identifier is wanted and `id` stays as constructed.
    id.offset = static_cast<int32_t>(job.layout.id_col - 1);
    id.length = static_cast<int32_t>(job.layout.id_length);
  }
  return std::make_unique<TFixedFormat>(resolved.layout, id);
}

// Empty for a format the user named, so the report mentions the format only where the user could
// not know it beforehand.
std::string ReportHead(bool found, TJobFormat format) {
  if (!found) return std::string();
  return std::string("Format: ") + JobFormatTitle(format) + " (found in the file)\r\n";
}

// Runs `convert` and turns a stop into the result it is; failures pass.
template <typename Convert>
TJobResult RunTellingStops(const TResolved& resolved, TRunObserver* observer, Convert convert) {
  TJobResult result;
  // Set before the run, so that a stopped run's result tells its format too.
  result.format = resolved.format;
  result.format_found = resolved.found;
  try {
    result.counts = convert();
    result.done = true;
  } catch (const ICDException& e) {
    // Level 1 marks a stop. Any other level is a failure and goes on to the caller unchanged, as
    // do exceptions of other types, which are not caught here.
    if (e.GetLevel() != 1) throw;
    // The one place a stop is told from a failure.
    result.message = e.GetErrorMessage();
    // A stop that the observer asked for is the user's. Without an observer, or with one that did
    // not ask, it is put down to the reader of the output having gone away.
    result.reader_gone = observer == nullptr || !observer->StopRequested();
  }
  return result;
}

}  // namespace

const char* JobFormatName(TJobFormat format) {
  for (const TFormatNames& names : kFormatNames) {
    if (names.format == format) return names.name;
  }
  return "";
}

// The name must match exactly, case included, and "auto" is accepted. On false, `*format` is left
// as it was.
bool ParseJobFormat(const std::string& name, TJobFormat* format) {
  for (const TFormatNames& names : kFormatNames) {
    if (name == names.name) {
      *format = names.format;
      return true;
    }
  }
  return false;
}

const char* JobFormatTitle(TJobFormat format) {
  for (const TFormatNames& names : kFormatNames) {
    if (names.format == format) return names.title;
  }
  return "";
}

// Looks at the job's values alone and opens no file. All problems are gathered, but RunJob()
// raises only the first, so the order here decides which one a user sees: missing names, then
// layout or CSV fields, then standard output.
std::vector<TJobProblem> CheckJob(const TConversionJob& job) {
  std::vector<TJobProblem> problems;
  if (!Given(job.input)) problems.push_back({TJobProblemKind::kMissing, TJobEntry::kInput});
  if (!Given(job.output)) problems.push_back({TJobProblemKind::kMissing, TJobEntry::kOutput});
  if (job.format == TJobFormat::kFixed) {
    TRecordLayout layout;
    const std::vector<TJobProblem> layout_problems =
        LayoutProblems(job.layout, &layout, job.review);
    problems.insert(problems.end(), layout_problems.begin(), layout_problems.end());
    if (job.replace_icdo2) {
      problems.push_back({TJobProblemKind::kReplaceFixed, TJobEntry::kReplaceIcdo2});
    }
  }
  // An automatic job needs good field names as well, since detection looks for them in the header.
  // An empty one is therefore refused even if the file turns out to be XML.
  if (job.format == TJobFormat::kCsv || job.format == TJobFormat::kAuto) {
    const std::vector<TJobProblem> csv = CsvProblems(job.csv, job.review);
    problems.insert(problems.end(), csv.begin(), csv.end());
  }
  // A single problem that lists every output sent to standard output, added only when there are
  // two or more: their texts would be mixed in one stream.
  TJobProblem standard{TJobProblemKind::kStandardTwice, TJobEntry::kOutput};
  const std::pair<const TRunFile*, TJobEntry> outputs[] = {{&job.output, TJobEntry::kOutput},
                                                           {&job.report, TJobEntry::kReport},
                                                           {&job.review, TJobEntry::kReview},
                                                           {&job.summary, TJobEntry::kSummary}};
  for (const auto& [file, entry] : outputs) {
    if (file->standard) standard.entries.push_back(entry);
  }
  if (standard.entries.size() > 1) problems.push_back(standard);
  return problems;
}

std::string DescribeJobProblem(const TJobProblem& problem) {
  switch (problem.kind) {
    case TJobProblemKind::kMissing:
      return problem.entry == TJobEntry::kInput ? "Input File Name must be specified."
                                                : "Output File Name must be specified.";
    case TJobProblemKind::kLayout:
      return DescribeLayoutProblem(problem.layout);
    case TJobProblemKind::kIdColumn: {
      const TLayoutProblem& p = problem.layout;
      char text[256];
      // Tells the two cases LayoutProblems() makes apart: 0 stands for a bad length, anything else
      // is the identifier's length in a column problem.
      if (p.width == 0) {
        std::snprintf(text, sizeof text,
                      "The identifier's length is %" PRId64
                      "; it must be from 1 to %" PRId64 " (the input record)",
                      p.value, p.high);
      } else {
        std::snprintf(text, sizeof text,
                      "The identifier column is %" PRId64 "; it must be from 1 to %" PRId64
                      " so that its %d characters lie within the input record of %d bytes",
                      p.value, p.high, p.width, p.record_length);
      }
      return text;
    }
    case TJobProblemKind::kIdWithoutReview:
      return "A record identifier is listed in the review list only: name a review list file";
    case TJobProblemKind::kStandardTwice: {
      std::string names;
      for (size_t i = 0; i < problem.entries.size(); ++i) {
        // Gives "The output file, the report file and the summary file cannot all be standard
        // output" for three entries. With two, the second is already the last and gets " and the
        // ".
        names += (i == 0 ? "" : i + 1 == problem.entries.size() ? " and the " : ", the ");
        names += FileName(problem.entries[i]);
      }
      return "The " + names + " cannot all be standard output";
    }
    case TJobProblemKind::kCsvSameField:
      return std::string("The ") + RoleName(problem.csv_roles[0]) + " and the " +
             RoleName(problem.csv_roles[1]) + " both name the field \"" + problem.text + "\"";
    case TJobProblemKind::kCsvEmptyField:
      return std::string("The ") + RoleName(problem.csv_roles[0]) + " needs a field name";
    case TJobProblemKind::kReplaceFixed:
      return "Replacing existing ICD-O-2 codes is for NAACCR XML, NAACCR flat records and CSV: "
             "fixed-length records always get the columns they are given";
  }
  return "";
}

// Puts the same head before the counts as the run itself is given.
std::string JobReport(const TJobResult& result) {
  return ReportHead(result.format_found, result.format) + FormatReport(result.counts);
}

TJobResult RunJob(const TConversionJob& job, TRunObserver* observer) {
  const std::vector<TJobProblem> problems = CheckJob(job);
  if (!problems.empty()) RaiseProblem(problems.front());
  TRunFile raw = job.input;
  // The file is opened for its bytes as they are; TJobInput finds out from them whether to unzip.
  raw.gzip = false;
  TJobInput input(OpenRunInput(raw).stream, job.input, job.format, job.threads);
  const TResolved resolved = Resolve(job, input);
  // Needs the resolved format: with kAuto no output would be zipped, whatever its name. Resolve()
  // also raises its refusals before the run is given the outputs.
  const TRunFiles files = RunFilesOf(job, resolved.format);
  std::unique_ptr<TRecordFormat> format = MakeFormat(job, resolved);
  const TRunInput run_input = input.Run();
  // The lambda borrows everything above by reference, which is sound because RunTellingStops()
  // calls it before returning.
  return RunTellingStops(resolved, observer, [&] {
    return ConvertOpenedFiles(files, run_input, *format, observer, ReportHead(resolved.found, resolved.format));
  });
}

TJobResult RunJobOnStreams(const TConversionJob& job, const TJobStreams& streams,
                           TRunObserver* observer) {
  if (streams.input == nullptr || streams.output == nullptr) {
    RaiseICDException("A run over streams needs an input and an output stream", kModule);
  }
  // The streams stand for the files: only what the files' names say of the
  // format counts.
  for (const TJobProblem& problem : CheckJob(job)) {
    if (problem.kind == TJobProblemKind::kMissing ||
        problem.kind == TJobProblemKind::kStandardTwice ||
        problem.kind == TJobProblemKind::kIdWithoutReview) {
      continue;
    }
    RaiseProblem(problem);
  }
  TRunFile input_file = job.input;
  // Cleared because TJobInput does not look for gzip in a standard input; a caller's stream is to
  // be unzipped when it begins with the magic bytes.
  input_file.standard = false;
  TJobInput input(std::make_unique<TBorrowedInput>(*streams.input), input_file, job.format,
                  job.threads);
  const TResolved resolved = Resolve(job, input);
  const TRunFiles files = RunFilesOf(job, resolved.format);
  std::unique_ptr<TRecordFormat> format = MakeFormat(job, resolved);
  const TRunInput run_input = input.Run();
  // Declared outside the lambda so that it stays alive for the whole run, as `to` holds the
  // addresses of what Over() returns.
  TGzipWriters zipped(job.threads);
  auto over = [&](TOutputStream* stream, const TRunFile& file) -> TOutputStream* {
    // A stream the caller left out stays null in `to`. Only the input and the output are required.
    if (stream == nullptr) return nullptr;
    return &zipped.Over(*stream, file.gzip, false);
  };
  TRunOutputs to;
  to.output = over(streams.output, files.output);
  to.report = over(streams.report, files.report);
  to.review = over(streams.review, files.review);
  to.summary = over(streams.summary, files.summary);
  return RunTellingStops(resolved, observer, [&] {
    return ConvertWithOutputs(*format, run_input, to, observer, ReportHead(resolved.found, resolved.format));
  });
}
