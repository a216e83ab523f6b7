# What the tests compare with: the command line's own answers.
# scripts/test-bindings.sh sets ICDO3TO2_CLI (the built command line),
# ICDO3TO2_CODE_TABLE (bindings/code-table.sh's table of `code` answers) and
# ICDO3TO2_SAMPLES (the project's samples/). Without them the tests that
# need them are skipped, unless ICDO3TO2_REQUIRE_ALL is set (as in CI).
given <- function(name) {
  value <- Sys.getenv(name)
  if (!nzchar(value)) {
    if (nzchar(Sys.getenv("ICDO3TO2_REQUIRE_ALL"))) stop(name, " is not set")
    skip(paste(name, "is not set (scripts/test-bindings.sh sets it)"))
  }
  value
}

# What convert_codes gives for `code`'s answer "HHHH B FFFF" and reasons.
expected_codes <- function(answer, reasons) {
  parts <- do.call(rbind, strsplit(answer, " ", fixed = TRUE))
  converted <- parts[, 1] != "9999"
  flags <- parts[, 3]
  flag <- function(k) substr(flags, k, k) == "1"
  data.frame(histologyIcdO2 = ifelse(converted, parts[, 1], NA_character_),
             behaviorIcdO2 = ifelse(converted, parts[, 2], NA_character_),
             flags = flags, handReview = flag(1), invalidSite = flag(2),
             invalidHistology = flag(3), invalidBehavior = flag(4), reasons = reasons,
             stringsAsFactors = FALSE)
}

fixed_layout <- list(input_length = 40, output_length = 49, site_col = 21, hist_col = 25,
                     beh_col = 29, icdo2_hist_col = 41, icdo2_beh_col = 45, flags_col = 46)
