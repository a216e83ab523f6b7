// convert_codes' C++ side: R's character vectors and factors read as code
// columns, converted by the program's own tables (bindings/core), and the
// output columns made as R vectors. R's API is single-threaded, so the
// records are read and converted on the calling thread.
#include <Rcpp.h>

#include <memory>
#include <string>
#include <vector>

#include "bindings/core/CodeColumns.h"

namespace {

// A character vector or factor; one of length 1 stands for every record.
class TRColumn final : public TCodeColumn {
 public:
  explicit TRColumn(SEXP x) : x_(x), single_(Rf_xlength(x) == 1), factor_(Rf_isFactor(x)) {
    if (!factor_) return;
    const SEXP levels = Rf_getAttrib(x, R_LevelsSymbol);
    for (R_xlen_t i = 0; i < Rf_xlength(levels); ++i) levels_.push_back(Utf8(STRING_ELT(levels, i)));
  }

  void Read(size_t first, size_t n, std::string_view* texts, std::string* scratch) const override {
    scratch->clear();
    std::vector<std::pair<size_t, size_t>> copied;  // record, end in scratch
    for (size_t i = 0; i < n; ++i) {
      const R_xlen_t row = single_ ? 0 : static_cast<R_xlen_t>(first + i);
      if (factor_) {
        const int code = INTEGER(x_)[row];
        texts[i] = code == NA_INTEGER || code < 1 || static_cast<size_t>(code) > levels_.size()
                       ? std::string_view()
                       : std::string_view(levels_[static_cast<size_t>(code) - 1]);
        continue;
      }
      const SEXP text = STRING_ELT(x_, row);
      if (text == NA_STRING) {
        texts[i] = std::string_view();
      } else if (Rf_getCharCE(text) == CE_LATIN1) {
        scratch->append(Utf8(text));
        copied.emplace_back(i, scratch->size());
      } else {
        texts[i] = std::string_view(CHAR(text), static_cast<size_t>(LENGTH(text)));
      }
    }
    size_t at = 0;
    for (const auto& [i, end] : copied) {
      texts[i] = std::string_view(scratch->data() + at, end - at);
      at = end;
    }
  }

  static std::string Utf8(SEXP text) {
    if (text == NA_STRING) return std::string();
    return Rf_getCharCE(text) == CE_LATIN1 ? std::string(Rf_translateCharUTF8(text))
                                           : std::string(CHAR(text), static_cast<size_t>(LENGTH(text)));
  }

 private:
  SEXP x_;
  bool single_;
  bool factor_;
  std::vector<std::string> levels_;
};

// A character vector of `codes` (indexes into `categories`, -1: NA).
template <typename Code>
Rcpp::CharacterVector Strings(const std::vector<Code>& codes,
                              const std::vector<std::string>& categories) {
  std::vector<SEXP> texts;
  Rcpp::List keep(categories.size());  // protects the CHARSXPs meanwhile
  for (size_t k = 0; k < categories.size(); ++k) {
    const SEXP text = Rf_mkCharLenCE(categories[k].data(), static_cast<int>(categories[k].size()),
                                     CE_UTF8);
    keep[static_cast<R_xlen_t>(k)] = Rf_ScalarString(text);
    texts.push_back(text);
  }
  Rcpp::CharacterVector out(static_cast<R_xlen_t>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) {
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                   codes[i] < 0 ? NA_STRING : texts[static_cast<size_t>(codes[i])]);
  }
  return out;
}

Rcpp::LogicalVector Logicals(const std::vector<uint8_t>& values) {
  Rcpp::LogicalVector out(static_cast<R_xlen_t>(values.size()));
  int* p = LOGICAL(out);
  for (size_t i = 0; i < values.size(); ++i) p[i] = values[i];
  return out;
}

}  // namespace

// The columns of convert_codes(), as a named list. `behaviour` NULL: the
// behaviour is in the histology ("8240/1"). The R side has checked the
// arguments: character vectors or factors of length `rows` or 1.
extern "C" SEXP icdo3to2_convert_codes(SEXP site, SEXP histology, SEXP behaviour, SEXP rows,
                                       SEXP explain) {
  BEGIN_RCPP
  const size_t n = static_cast<size_t>(Rf_asReal(rows));
  const bool explained = Rf_asLogical(explain) == TRUE;
  const TRColumn site_column(site), histology_column(histology);
  std::unique_ptr<TRColumn> behaviour_column;
  if (!Rf_isNull(behaviour)) behaviour_column = std::make_unique<TRColumn>(behaviour);
  TColumnConversion conversion(&site_column, &histology_column, behaviour_column.get(), n, 1);
  conversion.Convert();  // the columns above never defer a record

  std::vector<int16_t> histology_codes(n);
  std::vector<int8_t> behaviour_codes(n), flags_codes(n);
  std::vector<uint8_t> hand_review(n), invalid_site(n), invalid_histology(n), invalid_behaviour(n);
  std::vector<int32_t> reasons(explained ? n : 0);
  TColumnConversion::TOutputs outputs;
  outputs.histology = histology_codes.data();
  outputs.behaviour = behaviour_codes.data();
  outputs.flags = flags_codes.data();
  outputs.hand_review = hand_review.data();
  outputs.invalid_site = invalid_site.data();
  outputs.invalid_histology = invalid_histology.data();
  outputs.invalid_behaviour = invalid_behaviour.data();
  outputs.reasons = explained ? reasons.data() : nullptr;
  conversion.Finish(outputs);

  Rcpp::List columns = Rcpp::List::create(
      Rcpp::Named("histologyIcdO2") = Strings(histology_codes, conversion.histology_categories()),
      Rcpp::Named("behaviorIcdO2") = Strings(behaviour_codes, conversion.behaviour_categories()),
      Rcpp::Named("flags") = Strings(flags_codes, conversion.flags_categories()),
      Rcpp::Named("handReview") = Logicals(hand_review),
      Rcpp::Named("invalidSite") = Logicals(invalid_site),
      Rcpp::Named("invalidHistology") = Logicals(invalid_histology),
      Rcpp::Named("invalidBehavior") = Logicals(invalid_behaviour));
  if (explained) columns["reasons"] = Strings(reasons, conversion.reason_categories());
  return columns;
  END_RCPP
}
