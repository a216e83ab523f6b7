// The page's way into the conversion (built by Emscripten, called from
// worker.js): a job described in "key<TAB>value" lines, run over the File
// the user chose and over files of the origin-private file system, which
// the Worker opens and hands over as numbered slots (Module.icdIo). Answers
// are JSON. Nothing here decides anything a conversion does: CheckJob() and
// RunJobOnStreams() do.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "batch/job/ConversionJob.h"
#include "batch/job/FormatDetection.h"
#include "batch/streams/BatchStreams.h"
#include "batch/streams/GzipStreams.h"
#include "settings/ConversionSettings.h"
#include "zd/ICDException.h"
#include "zd/ZdException.h"

// The Worker's side of the streams (worker.js keeps Module.icdIo). Reads
// wait for File.stream(); writes and closes go to FileSystemSyncAccessHandles
// and are synchronous. Each returns a negative number on failure, with the
// reason in Module.icdIo.error.
EM_ASYNC_JS(int, icd_read, (char* buffer, int n), { return await Module.icdIo.read(buffer, n); });
EM_JS(int, icd_write, (int slot, const char* data, int n),
      { return Module.icdIo.write(slot, data, n); });
EM_JS(int, icd_close, (int slot), { return Module.icdIo.close(slot); });
EM_JS(void, icd_error, (char* buffer, int n),
      { stringToUTF8(String(Module.icdIo.error || "unknown error"), buffer, n); });
EM_JS(void, icd_progress, (double done, double total, double records),
      { Module.icdIo.progress(done, total, records); });
EM_JS(int, icd_stop_requested, (), { return Module.icdIo.stopRequested ? 1 : 0; });

namespace {

constexpr char kModule[] = "WebJob";

std::string TakeError() {
  char reason[1024];
  icd_error(reason, sizeof reason);
  return reason;
}

// The File the user chose.
class TWebInput final : public TInputStream {
 public:
  TWebInput(std::string name, uint64_t size) : name_(std::move(name)), size_(size) {}

  size_t Read(char* buffer, size_t n) override {
    const int got = icd_read(buffer, static_cast<int>(std::min<size_t>(n, 1 << 30)));
    if (got < 0) {
      RaiseICDException("Cannot read input file \"%s\": %s", kModule, name_.c_str(),
                        TakeError().c_str());
    }
    return static_cast<size_t>(got);
  }
  uint64_t Size() const override { return size_; }

 private:
  const std::string name_;
  const uint64_t size_;
};

// One file of the origin-private file system, opened by the Worker.
class TWebOutput final : public TOutputStream {
 public:
  TWebOutput(int slot, std::string shown) : slot_(slot), shown_(std::move(shown)) {}

  void Write(const char* data, size_t n) override {
    while (n > 0) {
      const int piece = static_cast<int>(std::min<size_t>(n, 1 << 30));
      if (icd_write(slot_, data, piece) < 0) Fail();
      data += piece;
      n -= piece;
    }
  }
  void Close() override {
    if (icd_close(slot_) < 0) Fail();
  }

 private:
  // As the command line words a failed write.
  [[noreturn]] void Fail() {
    RaiseICDException("Cannot write %s: %s", kModule, shown_.c_str(), TakeError().c_str());
  }

  const int slot_;
  const std::string shown_;
};

class TWebObserver final : public TRunObserver {
 public:
  void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) override {
    icd_progress(static_cast<double>(bytes_done), static_cast<double>(bytes_total),
                 static_cast<double>(records_done));
  }
  bool StopRequested() override { return icd_stop_requested() != 0; }
};

// "key<TAB>value" lines.
std::map<std::string, std::string> ParseRequest(const char* text) {
  std::map<std::string, std::string> fields;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    const size_t tab = line.find('\t');
    if (tab != std::string_view::npos) {
      fields[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return fields;
}

// An entry as the window reads its boxes: white space, a sign, digits up to
// the first other character; no digits is 0.
int64_t EntryNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The layout entries in TLayoutEntry order, as the page names them.
constexpr const char* kLayoutKeys[kLayoutEntries] = {"in_length",    "out_length", "site_col",
                                                     "hist_col",     "beh_col",    "icd2_hist_col",
                                                     "icd2_beh_col", "flags_col"};

TConversionJob JobOf(const std::map<std::string, std::string>& fields) {
  auto get = [&](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  TConversionJob job;
  if (!ParseJobFormat(get("format"), &job.format)) job.format = TJobFormat::kAuto;
  job.input.name = get("input");
  job.output.name = get("output");
  job.report.name = get("report");
  job.review.name = get("review");
  job.summary.name = get("summary");
  for (int i = 0; i < kLayoutEntries; ++i) job.layout.values[i] = EntryNumber(get(kLayoutKeys[i]));
  const std::string delimiter = get("delimiter");
  if (delimiter.size() == 1) job.csv.delimiter = delimiter[0];
  job.replace_icdo2 = get("replace") == "1";
  return job;
}

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

const char* EntryKey(const TJobProblem& problem) {
  switch (problem.entry) {
    case TJobEntry::kInput:
      return "input";
    case TJobEntry::kOutput:
      return "output";
    case TJobEntry::kReport:
      return "report";
    case TJobEntry::kReview:
      return "review";
    case TJobEntry::kSummary:
      return "summary";
    case TJobEntry::kLayout:
      return kLayoutKeys[static_cast<int>(problem.layout.entry)];
    case TJobEntry::kReplaceIcdo2:
      return "replace";
    default:
      return "format";
  }
}

// The answer handed to the page; valid until the next call.
const char* Answer(std::string json) {
  static std::string answer;
  answer = std::move(json);
  return answer.c_str();
}

const char* Failure(const std::string& message) {
  return Answer("{\"status\":\"failed\",\"message\":" + Json(message) + "}");
}

// Runs `body`, turning what it throws into a failure with the program's
// own message.
template <typename Body>
const char* Guarded(Body body) {
  try {
    return body();
  } catch (const ICDException& e) {
    return Failure(e.GetErrorMessage());
  } catch (const ZdException& e) {
    return Failure(e.GetErrorMessage());
  } catch (const std::bad_alloc&) {
    return Failure("Not enough memory");
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

}  // namespace

extern "C" {

// The format of a file from its first bytes (a gzip file's unzipped ones):
// {"format": "naaccr-xml", "delimiter": ","}.
EMSCRIPTEN_KEEPALIVE const char* icd_detect(const char* head, int n) {
  return Guarded([&] {
    class THead final : public TInputStream {
     public:
      explicit THead(std::string_view bytes) : rest_(bytes) {}
      size_t Read(char* buffer, size_t n) override {
        const size_t take = std::min(n, rest_.size());
        rest_.copy(buffer, take);
        rest_.remove_prefix(take);
        return take;
      }

     private:
      std::string_view rest_;
    };
    std::string bytes(head, static_cast<size_t>(n));
    if (IsGzipMagic(bytes)) {
      // The head of the file may end inside a gzip member: what was unzipped
      // before that is enough.
      TGzipInputStream unzip(std::make_unique<THead>(bytes), "input file");
      std::string unzipped(kDetectionBytes, '\0');
      size_t got = 0;
      try {
        while (got < unzipped.size()) {
          const size_t read = unzip.Read(&unzipped[got], unzipped.size() - got);
          if (read == 0) break;
          got += read;
        }
      } catch (const ICDException&) {
      }
      bytes = unzipped.substr(0, got);
    }
    const TDetectedFormat found =
        DetectFormat(std::string_view(bytes).substr(0, kDetectionBytes), TCsvOptions());
    std::string delimiter(1, found.delimiter == 0 ? ',' : found.delimiter);
    return Answer(std::string("{\"format\":") + Json(JobFormatName(found.format)) +
                  ",\"delimiter\":" + Json(delimiter) + "}");
  });
}

// The problems of a job before it runs: {"problems": [{"entry", "message"}]}.
EMSCRIPTEN_KEEPALIVE const char* icd_check(const char* request) {
  return Guarded([&] {
    std::string list;
    for (const TJobProblem& problem : CheckJob(JobOf(ParseRequest(request)))) {
      list += std::string(list.empty() ? "" : ",") + "{\"entry\":" + Json(EntryKey(problem)) +
              ",\"message\":" + Json(DescribeJobProblem(problem)) + "}";
    }
    return Answer("{\"problems\":[" + list + "]}");
  });
}

// Runs a job over the slots the Worker opened (0 output, 1 report, 2 review
// list, 3 summary; a name left empty writes none): {"status": "done",
// "counts": [...], "report": "...", "format": "..."}, or "stopped" or
// "failed" with the message. Waits for the input's reads (ASYNCIFY).
EMSCRIPTEN_KEEPALIVE const char* icd_run(const char* request) {
  return Guarded([&] {
    const std::map<std::string, std::string> fields = ParseRequest(request);
    const TConversionJob job = JobOf(fields);
    const std::vector<TJobProblem> problems = CheckJob(job);
    if (!problems.empty()) return Failure(DescribeJobProblem(problems.front()));
    const auto size = fields.find("input_size");
    TWebInput input(job.input.name,
                    size == fields.end() ? 0 : std::strtoull(size->second.c_str(), nullptr, 10));
    std::unique_ptr<TWebOutput> outputs[4];
    const TRunFile* files[4] = {&job.output, &job.report, &job.review, &job.summary};
    const char* what[4] = {"output file", "report file", "review list", "summary file"};
    for (int slot = 0; slot < 4; ++slot) {
      if (files[slot]->name.empty()) continue;
      outputs[slot] = std::make_unique<TWebOutput>(
          slot, std::string(what[slot]) + " \"" + files[slot]->name + "\"");
    }
    TJobStreams streams;
    streams.input = &input;
    streams.output = outputs[0].get();
    streams.report = outputs[1].get();
    streams.review = outputs[2].get();
    streams.summary = outputs[3].get();
    TWebObserver observer;
    const TJobResult result = RunJobOnStreams(job, streams, &observer);
    if (!result.done) {
      return Answer("{\"status\":\"stopped\",\"message\":" + Json(result.message) + "}");
    }
    const TConversionCounts& c = result.counts;
    std::string counts;
    for (const int64_t count : {c.records_read, c.records_written, c.not_converted, c.hand_review,
                                c.invalid_site, c.invalid_histology, c.invalid_behaviour}) {
      counts += (counts.empty() ? "" : ",") + std::to_string(count);
    }
    return Answer("{\"status\":\"done\",\"counts\":[" + counts +
                  "],\"report\":" + Json(FormatReport(c)) +
                  ",\"format\":" + Json(JobFormatName(result.format)) + "}");
  });
}

// The eleven entries of a settings file the Worker wrote to `path` (the
// module's memory file system): {"entries": {"input_file": ..., ...}}.
EMSCRIPTEN_KEEPALIVE const char* icd_read_settings(const char* path) {
  return Guarded([&] {
    const TConversionSettings s = ReadConversionSettings(path);
    const std::pair<const char*, const std::string*> entries[] = {
        {"input", &s.input_file},          {"output", &s.output_file},
        {"report", &s.report_file},        {"site_col", &s.site_col},
        {"hist_col", &s.hist_col},         {"beh_col", &s.beh_col},
        {"in_length", &s.in_length},       {"icd2_hist_col", &s.icd2_hist_col},
        {"icd2_beh_col", &s.icd2_beh_col}, {"flags_col", &s.flags_col},
        {"out_length", &s.out_length}};
    std::string list;
    for (const auto& [key, value] : entries) {
      list += std::string(list.empty() ? "" : ",") + Json(key) + ":" + Json(*value);
    }
    return Answer("{\"status\":\"done\",\"entries\":{" + list + "}}");
  });
}

}  // extern "C"
