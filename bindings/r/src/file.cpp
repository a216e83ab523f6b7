// convert_file's C++ side: the run of a conversion job (bindings/core), with
// R's interrupt as its stop request.
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindings/core/FileJob.h"

namespace {

std::string Text(SEXP x) {
  return Rf_isNull(x) ? std::string() : std::string(Rcpp::as<std::string>(x));
}

// The layout list's entries as the core takes them: whole numbers, texts and
// logicals, each a single value.
std::vector<std::pair<std::string, TOptionValue>> LayoutEntries(SEXP layout) {
  std::vector<std::pair<std::string, TOptionValue>> entries;
  if (Rf_isNull(layout)) return entries;
  const Rcpp::List list(layout);
  const Rcpp::CharacterVector names = list.names();
  for (R_xlen_t i = 0; i < list.size(); ++i) {
    const SEXP value = list[i];
    TOptionValue option;
    option.kind = TOptionValue::kOther;
    const bool single = Rf_xlength(value) == 1;
    if (single && Rf_isLogical(value) && LOGICAL(value)[0] != NA_LOGICAL) {
      option.kind = TOptionValue::kFlag;
      option.flag = LOGICAL(value)[0] == TRUE;
    } else if (single && (Rf_isInteger(value) || Rf_isReal(value)) && !Rf_isFactor(value)) {
      const double number = Rf_asReal(value);
      if (std::isfinite(number) && number == static_cast<double>(static_cast<int64_t>(number))) {
        option.kind = TOptionValue::kNumber;
        option.number = static_cast<int64_t>(number);
      }
    } else if (single && Rf_isString(value) && STRING_ELT(value, 0) != NA_STRING) {
      option.kind = TOptionValue::kText;
      option.text = Rf_translateCharUTF8(STRING_ELT(value, 0));
    }
    // The value as R prints it, for messages.
    Rcpp::Function deparse("deparse");
    const Rcpp::CharacterVector shown = deparse(value);
    option.shown = shown.size() > 0 ? std::string(shown[0]) : std::string();
    entries.emplace_back(std::string(names[i]), std::move(option));
  }
  return entries;
}

void CheckInterrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

// Runs convert_file(). The R side has checked the arguments' types. Returns
// a list: `status` "done" (with `counts` and `text`), "interrupted" (the run
// stopped for an interrupt; `message`), or "type", "value", "failed" (an
// error of that kind; `message`).
extern "C" SEXP icdo3to2_convert_file(SEXP input, SEXP output, SEXP format, SEXP report,
                                      SEXP review, SEXP summary, SEXP replace_icdo2, SEXP layout,
                                      SEXP settings_file) {
  BEGIN_RCPP
  TFileConversion conversion;
  conversion.input = Text(input);
  conversion.output = Text(output);
  conversion.format = Text(format);
  conversion.report = Text(report);
  conversion.review = Text(review);
  conversion.summary = Text(summary);
  conversion.replace_icdo2 = Rf_asLogical(replace_icdo2) == TRUE;
  conversion.layout = LayoutEntries(layout);
  conversion.settings_file = Text(settings_file);
  static const TArgumentStyle kStyle = {"layout$", ""};

  // R may only be asked on its own thread; there, an interrupt is caught by
  // R_ToplevelExec, so that its jump never crosses the run's C++ frames.
  const std::thread::id r_thread = std::this_thread::get_id();
  bool interrupted = false;
  const std::function<bool()> stop = [&] {
    if (std::this_thread::get_id() != r_thread) return false;
    if (!interrupted && !R_ToplevelExec(CheckInterrupt, nullptr)) interrupted = true;
    return interrupted;
  };
  TFileConversionResult result;
  std::string status = "done", message;
  try {
    result = RunFileConversion(conversion, kStyle, stop);
  } catch (const TBindingError& e) {
    status = e.kind() == TBindingError::kType    ? "type"
             : e.kind() == TBindingError::kValue ? "value"
                                                 : "failed";
    message = e.what();
  }
  if (status == "done" && result.stopped) {
    status = interrupted ? "interrupted" : "failed";
    message = result.message;
  }
  const TConversionCounts& c = result.counts;
  Rcpp::NumericVector counts = Rcpp::NumericVector::create(
      Rcpp::Named("records_read") = static_cast<double>(c.records_read),
      Rcpp::Named("records_written") = static_cast<double>(c.records_written),
      Rcpp::Named("not_converted") = static_cast<double>(c.not_converted),
      Rcpp::Named("hand_review") = static_cast<double>(c.hand_review),
      Rcpp::Named("invalid_site") = static_cast<double>(c.invalid_site),
      Rcpp::Named("invalid_histology") = static_cast<double>(c.invalid_histology),
      Rcpp::Named("invalid_behaviour") = static_cast<double>(c.invalid_behaviour));
  return Rcpp::List::create(Rcpp::Named("status") = status, Rcpp::Named("message") = message,
                            Rcpp::Named("counts") = counts,
                            Rcpp::Named("text") = result.report);
  END_RCPP
}
