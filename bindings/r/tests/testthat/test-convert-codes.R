test_that("every histology and behaviour converts as the code command converts it", {
  table <- utils::read.delim(given("ICDO3TO2_CODE_TABLE"), header = FALSE, quote = "",
                             colClasses = "character", na.strings = character(),
                             col.names = c("site", "histology", "behaviour", "code", "reasons"))
  got <- convert_codes(table$site, table$histology, table$behaviour, explain = TRUE)
  expect_identical(got, expected_codes(table$code, table$reasons))
  slashed <- convert_codes(table$site, paste0(table$histology, "/", table$behaviour))
  expect_identical(slashed, expected_codes(table$code, table$reasons)[, 1:7])
})

test_that("codes are read as the code command reads them", {
  cases <- list(
    list("C18.1", "8240", "1", c("C181", "8240", "1")),
    list(" C181 ", "\t8240 ", " 1", c("C181", "8240", "1")),
    list("c181", "8240", "1", c("c181", "8240", "1")),
    list("C181", " 8240 / 1 ", NULL, c("C181", "8240", "1")),
    list("C181", "8240/12", NULL, c("C181", "8240", "12")),
    list("C1811", "8240", "1", c("C1811", "8240", "1")),
    list(NA, NA, NA, c("", "", "")))
  cli <- given("ICDO3TO2_CLI")
  for (case in cases) {
    answer <- system2(cli, c("code", shQuote(case[[4]]), "--explain"), stdout = TRUE)
    reasons <- paste(setdiff(answer[-1], "no flags set: converted without remarks"),
                     collapse = "; ")
    got <- convert_codes(case[[1]], case[[2]], case[[3]], explain = TRUE)
    expect_identical(got, expected_codes(answer[1], reasons), label = paste(case[[4]], collapse = " "))
  }
})

test_that("factors, single codes and NA give what character vectors give", {
  site <- c("C181", "C180", "C18.1", "C999", NA, "C340")
  histology <- c("8240", "8240", "8245", "8140", "8140", "9133")
  behaviour <- c("1", "1", "1", "3", "3", "3")
  want <- convert_codes(site, histology, behaviour, explain = TRUE)
  expect_identical(convert_codes(factor(site), factor(histology), factor(behaviour),
                                 explain = TRUE), want)
  expect_identical(convert_codes(site, "8240", "1"),
                   convert_codes(site, rep("8240", 6), rep("1", 6)))
  expect_identical(nrow(convert_codes(character(), character(), character())), 0L)
  one <- convert_codes("C181", "8240", "1")
  expect_identical(one$flags, "1000")
  expect_true(one$handReview)
  expect_identical(convert_codes("C18.1", "9999/3")$histologyIcdO2, NA_character_)
  latin1 <- iconv("8\u00e940", "UTF-8", "latin1")
  expect_identical(convert_codes(c("C181", "C180"), latin1, "1", explain = TRUE)$reasons[1],
                   "invalid histology: 8\u00e940 is not an ICD-O-3 histology code (8000 to 9999)")
})

test_that("the columns join a data frame through dplyr::mutate", {
  skip_if_not_installed("dplyr")
  registry <- data.frame(patientIdNumber = c("00000001", "00000002"),
                         primarySite = c("C181", "C340"), histologicTypeIcdO3 = c("8240", "9133"),
                         behaviorCodeIcdO3 = c("1", "3"))
  out <- dplyr::mutate(registry, convert_codes(primarySite, histologicTypeIcdO3,
                                               behaviorCodeIcdO3))
  expect_identical(names(out), c(names(registry), "histologyIcdO2", "behaviorIcdO2", "flags",
                                 "handReview", "invalidSite", "invalidHistology",
                                 "invalidBehavior"))
  expect_identical(out$histologyIcdO2, c("8240", "9134"))
  expect_identical(out$behaviorIcdO2, c("1", "1"))
})

test_that("bad arguments name the argument", {
  expect_error(convert_codes(c("C181", "C180"), c("8240", "8240", "8240"), "1"),
               "site has 2, histology has 3, behaviour has 1 codes")
  expect_error(convert_codes("C181", 8240, "1"), "histology must be a character vector or factor")
  expect_error(convert_codes("C181", "8240", "1", explain = NA), "explain must be TRUE or FALSE")
  expect_error(convert_codes(NULL, "8240", "1"), "site must be given")
})
