// The file conversion of the Python module and the R package: a conversion
// job (TConversionJob) made from their arguments, checked and worded in
// their argument names, and run over files as the command line runs it
// (RunJob: locks, files replaced only when the run succeeded).
#ifndef BINDINGS_CORE_FILEJOB_H_
#define BINDINGS_CORE_FILEJOB_H_

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "batch/outputs/Results.h"

// A failure the front end raises as its own kind of error: a bad argument
// (its type or its value), or a conversion that failed (the command line's
// one sentence).
class TBindingError : public std::runtime_error {
 public:
  enum Kind { kType, kValue, kConversion };
  TBindingError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// One entry of the layout argument as the front end holds it.
struct TOptionValue {
  enum Kind { kNumber, kText, kFlag, kOther };  // kOther: none of these
  Kind kind = kNumber;
  int64_t number = 0;
  std::string text;
  bool flag = false;
  std::string shown;  // the value in the front end's own notation, for messages
};

// How the front end writes a layout entry in a message: before + key +
// after, such as "layout['" "site_col" "']" or "layout$" "site_col" "".
struct TArgumentStyle {
  const char* layout_before;
  const char* layout_after;
};

// The arguments of convert_file(). File names are as given (empty: none);
// `layout` holds the layout entries by the command line's option names with
// "_" for "-" (input_length, site_col, ..., id_col, id_length, and the CSV
// options delimiter, site_field, ..., flags_fields, id_field), or
// `settings_file` names a settings file (*.cvt) to take the layout from.
struct TFileConversion {
  std::string input, output, report, review, summary;
  std::string format = "auto";
  bool replace_icdo2 = false;
  std::vector<std::pair<std::string, TOptionValue>> layout;
  std::string settings_file;
  int threads = 0;  // 0: as many as the machine has processors
};

// How a run ended.
struct TFileConversionResult {
  bool stopped = false;  // `stop` asked it to: every file is as it was
  std::string message;   // when stopped: what was left
  TConversionCounts counts;
  std::string report;  // the results report's text, as the report file holds it
};

// Checks `conversion` (throwing TBindingError in `style`'s words) and runs
// it. `stop` is asked between blocks of input (on the calling thread or a
// worker's); once it says true the run stops there, leaving every file as
// it was. A failure throws TBindingError of kind kConversion with the
// command line's sentence.
TFileConversionResult RunFileConversion(const TFileConversion& conversion,
                                        const TArgumentStyle& style,
                                        const std::function<bool()>& stop);

#endif  // BINDINGS_CORE_FILEJOB_H_
