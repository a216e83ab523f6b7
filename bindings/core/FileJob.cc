/*
 * Turns the arguments of a file conversion into a checked job, runs it and hands back the outcome,
 * with failures worded in the caller's own argument names. RunFileConversion builds the wording,
 * then MakeJob settles the format, takes the layout from a settings file first and from the layout
 * entries second, and passes the job to CheckJob. The key table drives both directions: SetLayout
 * goes from a key to the job member it sets, and the wording goes from a reported entry or role
 * back to its key. The run asks the caller's stop function through an observer. Failures found
 * here or thrown by the run leave as TBindingError, whose kind tells the front end which error to
 * raise.
 */
#include "bindings/core/FileJob.h"

#include <atomic>
#include <new>

#include "batch/job/ConversionJob.h"
#include "settings/ConversionSettings.h"
#include "zd/ICDException.h"
#include "zd/ZdException.h"

namespace {

// What a layout key sets.
enum class TKeyKind { kLayout, kIdCol, kIdLength, kDelimiter, kCsvField, kFlagsFields };

// One row of the key table. The kind says which of the other members count; the rest hold fillers
// that are valid values, so test the kind before reading them.
struct TKey {
  const char* name;
  TKeyKind kind;
  TLayoutEntry entry;                       // kLayout
  std::string TCsvOptions::*field;          // kCsvField
  // Also read for kFlagsFields, whose row has no field pointer but carries kFlags so that
  // KeyOfRole can find it.
  TCsvRole role;                            // kCsvField
};

// The filler is itself a real entry, kInLength, so comparing entries without the kind would make
// id_col or delimiter look like the input length.
constexpr TLayoutEntry kNoEntry = TLayoutEntry::kInLength;

// Names must stay unique, as SetLayout looks keys up by name. The row order is the order in which
// the message for an unknown entry lists them.
const TKey kKeys[] = {
    {"input_length", TKeyKind::kLayout, TLayoutEntry::kInLength, nullptr, TCsvRole::kSite},
    {"output_length", TKeyKind::kLayout, TLayoutEntry::kOutLength, nullptr, TCsvRole::kSite},
    {"site_col", TKeyKind::kLayout, TLayoutEntry::kSiteCol, nullptr, TCsvRole::kSite},
    {"hist_col", TKeyKind::kLayout, TLayoutEntry::kHistCol, nullptr, TCsvRole::kSite},
    {"beh_col", TKeyKind::kLayout, TLayoutEntry::kBehCol, nullptr, TCsvRole::kSite},
    {"icdo2_hist_col", TKeyKind::kLayout, TLayoutEntry::kIcd2HistCol, nullptr, TCsvRole::kSite},
    {"icdo2_beh_col", TKeyKind::kLayout, TLayoutEntry::kIcd2BehCol, nullptr, TCsvRole::kSite},
    {"flags_col", TKeyKind::kLayout, TLayoutEntry::kFlagsCol, nullptr, TCsvRole::kSite},
    {"id_col", TKeyKind::kIdCol, kNoEntry, nullptr, TCsvRole::kSite},
    {"id_length", TKeyKind::kIdLength, kNoEntry, nullptr, TCsvRole::kSite},
    {"delimiter", TKeyKind::kDelimiter, kNoEntry, nullptr, TCsvRole::kSite},
    {"site_field", TKeyKind::kCsvField, kNoEntry, &TCsvOptions::site_field, TCsvRole::kSite},
    {"hist_field", TKeyKind::kCsvField, kNoEntry, &TCsvOptions::histology_field,
     TCsvRole::kHistology},
    {"beh_field", TKeyKind::kCsvField, kNoEntry, &TCsvOptions::behaviour_field,
     TCsvRole::kBehaviour},
    {"icdo2_hist_field", TKeyKind::kCsvField, kNoEntry, &TCsvOptions::icd2_histology_field,
     TCsvRole::kIcd2Histology},
    {"icdo2_beh_field", TKeyKind::kCsvField, kNoEntry, &TCsvOptions::icd2_behaviour_field,
     TCsvRole::kIcd2Behaviour},
    {"flags_fields", TKeyKind::kFlagsFields, kNoEntry, nullptr, TCsvRole::kFlags},
    {"id_field", TKeyKind::kCsvField, kNoEntry, &TCsvOptions::id_field, TCsvRole::kId},
};

// Every kind not named here counts as a CSV key in MakeJob, the delimiter included, so a new kind
// for fixed-length records must be added here.
bool ForFixed(TKeyKind kind) {
  return kind == TKeyKind::kLayout || kind == TKeyKind::kIdCol || kind == TKeyKind::kIdLength;
}

const char* KeyOfEntry(TLayoutEntry entry) {
  for (const TKey& key : kKeys) {
    if (key.kind == TKeyKind::kLayout && key.entry == entry) return key.name;
  }
  return "";
}

// The kind test matters because rows of other kinds carry kSite as a filler: without it, kSite
// would give "input_length", the first row, instead of "site_field".
const char* KeyOfRole(TCsvRole role) {
  for (const TKey& key : kKeys) {
    if ((key.kind == TKeyKind::kCsvField || key.kind == TKeyKind::kFlagsFields) &&
        key.role == role) {
      return key.name;
    }
  }
  return "";
}

// Being noreturn, it lets callers go on without an else: SetLayout uses its key pointer right
// after the null check that ends here.
[[noreturn]] void Fail(TBindingError::Kind kind, const std::string& message) {
  throw TBindingError(kind, message);
}

// The words of the front end for the entries of a job.
class TWording {
 public:
  // An empty settings_file means that the layout came from the argument; Entry() chooses its words
  // by that.
  TWording(const TArgumentStyle& style, std::string settings_file)
      : style_(style), settings_file_(std::move(settings_file)) {}

  std::string Key(const std::string& key) const {
    return style_.layout_before + key + style_.layout_after;
  }

  // A layout entry: the argument's entry, or the settings file's.
  std::string Entry(TLayoutEntry entry) const {
    if (settings_file_.empty()) return Key(KeyOfEntry(entry));
    // The settings file has its own key names, so the entry is looked up by its number in
    // kSettingsEntries and shown with the file's path.
    for (const TSettingsEntryInfo& info : kSettingsEntries) {
      if (info.layout == static_cast<int>(entry)) {
        return std::string("\"") + info.key + "\" of settings file \"" + settings_file_ + "\"";
      }
    }
    return "";
  }

  // Words one problem found by CheckJob. Kinds that involve argument names get their own sentence;
  // a kind without a case falls through to DescribeJobProblem.
  std::string Problem(const TJobProblem& problem) const {
    const TLayoutProblem& p = problem.layout;
    switch (problem.kind) {
      case TJobProblemKind::kMissing:
        return std::string(problem.entry == TJobEntry::kInput ? "input" : "output") +
               " must be given";
      case TJobProblemKind::kLayout:
        return Layout(p);
      case TJobProblemKind::kIdColumn:
        // A width of 0 marks a problem with the identifier's length itself; otherwise the length
        // is usable and the column is at fault. For instance, 10 characters in a record of 80
        // bytes can start at column 71 at the latest, as 71 + 10 - 1 = 80.
        if (p.width == 0) {
          return Key("id_length") + " is " + std::to_string(p.value) + "; it must be from 1 to " +
                 std::to_string(p.high) + " (the input record)";
        }
        return Key("id_col") + " is " + std::to_string(p.value) + "; it must be from 1 to " +
               std::to_string(p.high) + " so that its " + std::to_string(p.width) +
               " characters lie within the input record of " + std::to_string(p.record_length) +
               " bytes";
      case TJobProblemKind::kIdWithoutReview:
        return (problem.entry == TJobEntry::kIdColumn ? Key("id_col") : Key("id_field")) +
               " names the record identifier of the review list: give review too";
      case TJobProblemKind::kStandardTwice:
        return "output, report, review and summary cannot be standard output here";
      case TJobProblemKind::kCsvSameField:
        return Key(KeyOfRole(problem.csv_roles[0])) + " and " +
               Key(KeyOfRole(problem.csv_roles[1])) + " both name the field \"" + problem.text +
               "\"";
      case TJobProblemKind::kCsvEmptyField:
        return Key(KeyOfRole(problem.csv_roles[0])) + " needs a field name";
      case TJobProblemKind::kReplaceFixed:
        return "replace_icdo2 is for the formats naaccr-xml, naaccr-flat and csv: fixed-length "
               "records always get the columns they are given";
    }
    return DescribeJobProblem(problem);
  }

 private:
  // A width of 0 means a number judged on its own, with low and high as its limits. Any other
  // width is that of a field whose start column must keep it inside the record that p.record
  // names.
  std::string Layout(const TLayoutProblem& p) const {
    const std::string name = Entry(p.entry);
    const std::string value = std::to_string(p.value);
    if (p.width == 0) {
      return p.value < p.low
                 ? name + " is " + value + "; it must be at least 1"
                 : name + " is " + value + "; it must be at most " + std::to_string(p.high) +
                       " bytes";
    }
    const std::string record = p.record == TLayoutEntry::kInLength ? "input" : "output";
    const std::string characters =
        std::to_string(p.width) + (p.width == 1 ? " character" : " characters");
    // The field is wider than its record, so no column would do: 5 characters in 4 bytes leave 4 -
    // 5 + 1 = 0 as the last start. The message therefore points to the record length instead of a
    // range.
    if (p.high < 1) {
      return name + " is " + value + ", but its " + characters + " do not fit in an " + record +
             " record of " + std::to_string(p.record_length) + " bytes (" + Entry(p.record) +
             " must be at least " + std::to_string(p.width) + ")";
    }
    return name + " is " + value + "; it must be from 1 to " + std::to_string(p.high) +
           " so that its " + characters + " lie within the " + record + " record of " +
           std::to_string(p.record_length) + " bytes" +
           (p.entry == TLayoutEntry::kFlagsCol ? ", or 0 for no flags" : "");
  }

  // Held by reference, so the style must outlive this object; RunFileConversion's caller keeps it
  // for the whole call.
  const TArgumentStyle& style_;
  std::string settings_file_;
};

// A whole number as the settings reader takes one: an optional sign and
// decimal digits, or "0x" and hexadecimal digits.
bool IsSettingsNumber(const std::string& text) {
  // i is where the digits begin: 1 after a sign, 2 after "0x", else 0. A sign and "0x" do not
  // combine: "-0x10" is read as decimal from index 1 and fails at the x.
  size_t i = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // Asking for more than two characters keeps a bare "0x" out of the hexadecimal branch; it is
  // then tested as decimal and refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  const char* digits = i == 2 && text[0] == '0' ? "0123456789abcdefABCDEF" : "0123456789";
  // The first test refuses an empty text and a lone sign, where no digit is left and the search
  // alone would find nothing wrong.
  return i < text.size() && text.find_first_not_of(digits, i) == std::string::npos;
}

// Prefers the system's reason and falls back to the exception's own message when there is none.
std::string Reason(const ZdException& e) {
  const std::string system_text = e.GetReason();
  return system_text.empty() ? e.GetErrorMessage() : system_text;
}

// The layout of the settings file `path`: its eight numbers, every one but
// the flags column required, as the command line reads a settings file.
void ReadSettingsLayout(const std::string& path, TConversionJob* job) {
  TSettingsFileContents contents;
  TConversionSettings settings;
  try {
    // The file is read twice: once for its entries as written, which the checks below need, and
    // once for the values. Both reads share the try, so either failure gives the same sentence.
    contents = InspectConversionSettings(path);
    settings = ReadConversionSettings(path);
  } catch (const ZdException& e) {
    Fail(TBindingError::kConversion, "Cannot read settings file \"" + path + "\": " + Reason(e));
  }
  if (!contents.has_section) {
    Fail(TBindingError::kConversion,
         "\"" + path + "\" is not a conversion settings file: it has no [Conversion Information] "
                       "section");
  }
  const std::string file = "settings file \"" + path + "\"";
  for (const TSettingsFileEntry& held : contents.entries) {
    if (!held.number) continue;
    // The flags column may be absent or empty, but if it has a text, that must be a number like
    // the others.
    const bool required = held.field != &TConversionSettings::flags_col;
    const std::string key = std::string("\"") + held.key + "\"";
    if (!held.present && required) {
      Fail(TBindingError::kConversion, file + " has no " + key + " entry");
    } else if (held.present && held.text.empty() && required) {
      Fail(TBindingError::kConversion, file + ": " + key + " is empty");
    } else if (!held.text.empty() && !IsSettingsNumber(held.text)) {
      Fail(TBindingError::kConversion,
           file + ": " + key + " = \"" + held.text + "\" is not a whole number");
    }
  }
  // Only the layout numbers are copied, so the format, files and options already set in the job
  // stay as they are.
  const TConversionJob read = JobOfSettings(settings);
  std::copy(std::begin(read.layout.values), std::end(read.layout.values),
            std::begin(job->layout.values));
  job->others.push_back({TRunFile{path, false, false}, "Settings file", "settings file", false});
}

// The layout argument's entries into `job`.
void SetLayout(const std::vector<std::pair<std::string, TOptionValue>>& layout,
               const TWording& wording, bool from_settings, TConversionJob* job) {
  bool id_col = false, id_length = false;
  std::vector<std::string> missing;
  // Indexed by the value of TLayoutEntry, like layout.values.
  bool given[kLayoutEntries] = {};
  for (const auto& [name, value] : layout) {
    const TKey* key = nullptr;
    for (const TKey& k : kKeys) {
      if (name == k.name) key = &k;
    }
    if (key == nullptr) {
      std::string names;
      for (const TKey& k : kKeys) names += std::string(names.empty() ? "" : ", ") + k.name;
      Fail(TBindingError::kValue, "layout has no entry \"" + name + "\"; its entries are " + names);
    }
    const std::string shown = wording.Key(name);
    // The key's kind fixes the one kind of value it takes. kOther is never wanted, so such a value
    // ends in the type error below.
    const bool number = key->kind == TKeyKind::kLayout || key->kind == TKeyKind::kIdCol ||
                        key->kind == TKeyKind::kIdLength;
    const TOptionValue::Kind wanted = number ? TOptionValue::kNumber
                                      : key->kind == TKeyKind::kFlagsFields ? TOptionValue::kFlag
                                                                            : TOptionValue::kText;
    if (value.kind != wanted) {
      const char* what = wanted == TOptionValue::kNumber ? "a whole number"
                         : wanted == TOptionValue::kFlag ? "true or false"
                                                         : "a text";
      Fail(TBindingError::kType, shown + " must be " + what + ", not " + value.shown);
    }
    switch (key->kind) {
      case TKeyKind::kLayout:
        // Replaces what a settings file put there, and a name given twice keeps its last value.
        // Ranges are not looked at here; the finished job goes to CheckJob for that.
        job->layout.values[static_cast<int>(key->entry)] = value.number;
        given[static_cast<int>(key->entry)] = true;
        break;
      case TKeyKind::kIdCol:
        job->layout.id_col = value.number;
        id_col = true;
        break;
      case TKeyKind::kIdLength:
        job->layout.id_length = value.number;
        id_length = true;
        break;
      case TKeyKind::kDelimiter:
        if (value.text == "TAB" || value.text == "tab" || value.text == "\t") {
          job->csv.delimiter = '\t';
        } else if (value.text == ";" || value.text == ",") {
          job->csv.delimiter = value.text[0];
        } else {
          Fail(TBindingError::kValue,
               shown + " is " + value.shown + ", which is not a delimiter: choose TAB, ; or ,");
        }
        break;
      case TKeyKind::kCsvField:
        job->csv.*(key->field) = value.text;
        // Records that the caller chose this name, which the text alone would not show if it
        // equalled the default.
        if (key->role == TCsvRole::kBehaviour) job->csv.behaviour_field_named = true;
        break;
      case TKeyKind::kFlagsFields:
        job->csv.flags_fields = value.flag;
        break;
    }
  }
  // The identifier needs both its start and its length, so one without the other is refused,
  // whatever the format.
  if (id_col != id_length) {
    Fail(TBindingError::kValue, wording.Key("id_col") + " and " + wording.Key("id_length") +
                                    " go together");
  }
  // With a settings file, ReadSettingsLayout has already insisted on the required numbers, and the
  // entries here only override some of them.
  if (job->format != TJobFormat::kFixed || from_settings) return;
  for (int i = 0; i < kLayoutEntries; ++i) {
    if (!given[i] && static_cast<TLayoutEntry>(i) != TLayoutEntry::kFlagsCol) {
      missing.push_back(KeyOfEntry(static_cast<TLayoutEntry>(i)));
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
      // Joins the names as in a sentence: two give "a and b", three give "a, b and c".
      names += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    Fail(TBindingError::kValue, "layout lacks " + names + " (fixed-length records need all of "
                                "input_length, output_length, site_col, hist_col, beh_col, "
                                "icdo2_hist_col and icdo2_beh_col)");
  }
}

// The job of `conversion`: its format and files, and its layout checked for
// the format.
TConversionJob MakeJob(const TFileConversion& conversion, const TWording& wording) {
  TConversionJob job;
  if (!ParseJobFormat(conversion.format, &job.format)) {
    Fail(TBindingError::kValue, "format \"" + conversion.format +
                                    "\" is not a format: choose auto, fixed, naaccr-xml, "
                                    "naaccr-flat or csv");
  }
  // A settings file counts as a fixed-length key, as it holds a record layout. Names not in the
  // table are passed over in the loop below and left for SetLayout to refuse.
  bool fixed_keys = !conversion.settings_file.empty(), csv_keys = false;
  std::string first_fixed, first_csv;
  for (const auto& [name, value] : conversion.layout) {
    for (const TKey& key : kKeys) {
      if (name != key.name) continue;
      std::string& first = ForFixed(key.kind) ? first_fixed : first_csv;
      if (first.empty()) first = name;
      (ForFixed(key.kind) ? fixed_keys : csv_keys) = true;
    }
  }
  // A record layout means fixed-length records, as on the command line.
  if (job.format == TJobFormat::kAuto && fixed_keys && !csv_keys) job.format = TJobFormat::kFixed;
  const std::string format = "format \"" + conversion.format + "\"";
  // If the format is still auto here, CSV keys were given too, since fixed-length keys alone have
  // just turned it into fixed. An empty first_fixed means that the settings file was the cause.
  if (fixed_keys && job.format != TJobFormat::kFixed) {
    Fail(TBindingError::kValue,
         (first_fixed.empty() ? std::string("a settings file") : wording.Key(first_fixed)) +
             " is for fixed-length records (format \"fixed\"), not " + format +
             (job.format == TJobFormat::kAuto ? ", which would find the format in the file"
                                              : ": it knows where its codes are"));
  }
  if (csv_keys && job.format != TJobFormat::kCsv && job.format != TJobFormat::kAuto) {
    Fail(TBindingError::kValue, wording.Key(first_csv) + " is for CSV (format \"csv\" or "
                                "\"auto\"), not " + format);
  }
  if (job.format == TJobFormat::kFixed && conversion.layout.empty() &&
      conversion.settings_file.empty()) {
    Fail(TBindingError::kValue, "format \"fixed\" needs layout: the record layout (a dict of "
                                "input_length, site_col, ...) or a settings file (.cvt)");
  }
  auto file = [](const std::string& name) {
    TRunFile run;
    run.name = name;
    return run;
  };
  job.input = file(conversion.input);
  job.output = file(conversion.output);
  job.report = file(conversion.report);
  job.review = file(conversion.review);
  job.summary = file(conversion.summary);
  job.replace_icdo2 = conversion.replace_icdo2;
  job.threads = conversion.threads;
  // Must come before SetLayout, so that single layout entries override the file's numbers.
  if (!conversion.settings_file.empty()) ReadSettingsLayout(conversion.settings_file, &job);
  SetLayout(conversion.layout, wording, !conversion.settings_file.empty(), &job);
  const std::vector<TJobProblem> problems = CheckJob(job);
  // Only the first problem is reported, even when CheckJob found several.
  if (!problems.empty()) Fail(TBindingError::kConversion, wording.Problem(problems.front()));
  return job;
}

// Asks the front end whether to stop; once it said so, says so again (the
// run asks more than once while it stops).
class TStopObserver final : public TRunObserver {
 public:
  // Keeps a reference to the function, which must outlive the observer.
  explicit TStopObserver(const std::function<bool()>& stop) : stop_(stop) {}
  void Progress(uint64_t, uint64_t, int64_t) override {}
  bool StopRequested() override {
    // Once the answer was yes, later calls take it from stopped_. Two threads may still both reach
    // stop_() before that, so the function must bear being called from several threads at once.
    if (!stopped_.load() && stop_()) stopped_.store(true);
    return stopped_.load();
  }

 private:
  const std::function<bool()>& stop_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

TFileConversionResult RunFileConversion(const TFileConversion& conversion,
                                        const TArgumentStyle& style,
                                        const std::function<bool()>& stop) {
  const TWording wording(style, conversion.settings_file);
  // Stays outside the try: argument errors already are TBindingError and keep their kind.
  const TConversionJob job = MakeJob(conversion, wording);
  TStopObserver observer(stop);
  TJobResult result;
  try {
    result = RunJob(job, &observer);
  } catch (const ICDException& e) {
    Fail(TBindingError::kConversion, e.GetErrorMessage());
  } catch (const ZdException& e) {
    Fail(TBindingError::kConversion, Reason(e));
  } catch (const std::bad_alloc&) {
    Fail(TBindingError::kConversion, "out of memory");
  }
  TFileConversionResult out;
  out.stopped = !result.done;
  out.message = result.message;
  // A stopped run leaves the counts and the report at their defaults; only the message tells about
  // it.
  if (result.done) {
    out.counts = result.counts;
    out.report = JobReport(result);
  }
  return out;
}
