# Each sample: the input, the output's name, the command line's options and
# convert_file's arguments ({samples} stands for the samples' folder).
samples_table <- list(
  "fixed with a settings file" = list("sample.txt", "out.txt", c("--settings", "{samples}/sample.cvt"),
                                      list(layout = "{samples}/sample.cvt")),
  "fixed with a layout and identifiers" = list(
    "sample.txt", "out.txt",
    c("--input-length", "40", "--output-length", "49", "--site-col", "21", "--hist-col", "25",
      "--beh-col", "29", "--icdo2-hist-col", "41", "--icdo2-beh-col", "45", "--flags-col", "46",
      "--id-col", "1", "--id-length", "8"),
    list(layout = c(fixed_layout, id_col = 1, id_length = 8))),
  "csv" = list("sample.csv", "out.csv", c("--format", "csv", "--id-field", "patientIdNumber"),
               list(format = "csv", layout = list(id_field = "patientIdNumber"))),
  "csv found, flag fields, replacing" = list(
    "sample.csv", "out.csv", c("--flags-fields", "--replace-icdo2"),
    list(layout = list(flags_fields = TRUE), replace_icdo2 = TRUE)),
  "naaccr flat, gzip" = list("sample-naaccr.txt.gz", "out.txt.gz", c("--format", "naaccr-flat"),
                             list(format = "naaccr-flat")),
  "naaccr xml found" = list("sample.xml", "out.xml", character(), list()))

read_bytes <- function(path) readBin(path, "raw", file.size(path))

test_that("the samples convert as the command line converts them", {
  cli <- given("ICDO3TO2_CLI")
  samples <- given("ICDO3TO2_SAMPLES")
  fill <- function(x) if (is.character(x)) gsub("{samples}", samples, x, fixed = TRUE) else x
  for (name in names(samples_table)) {
    sample <- samples_table[[name]]
    source <- file.path(samples, sample[[1]])
    dirs <- c(cli = tempfile(), r = tempfile())
    for (dir in dirs) dir.create(dir)
    files <- function(dir) c(output = file.path(dir, sample[[2]]),
                             report = file.path(dir, "report.txt"),
                             review = file.path(dir, "review.txt"),
                             summary = file.path(dir, "summary.txt"))
    cli_files <- files(dirs[["cli"]])
    r_files <- files(dirs[["r"]])
    status <- system2(cli, c("convert", "--quiet", "--input", source, "--output", cli_files[["output"]],
                             "--report", cli_files[["report"]], "--review", cli_files[["review"]],
                             "--summary", cli_files[["summary"]], fill(sample[[3]])))
    expect_identical(status, 0L, label = name)
    arguments <- lapply(sample[[4]], function(x) if (is.list(x)) x else fill(x))
    report <- do.call(convert_file, c(list(source, r_files[["output"]],
                                           report = r_files[["report"]],
                                           review = r_files[["review"]],
                                           summary = r_files[["summary"]]), arguments))
    for (f in names(cli_files)) {
      expect_identical(read_bytes(r_files[[f]]), read_bytes(cli_files[[f]]),
                       label = paste(name, f))
    }
    expect_identical(format(report), rawToChar(read_bytes(r_files[["report"]])))
    expect_s3_class(report, "icdo3to2_report")
    expect_identical(names(report), c("records_read", "records_written", "not_converted",
                                      "hand_review", "invalid_site", "invalid_histology",
                                      "invalid_behaviour"))
    expect_true(is.integer(report) && report[["records_read"]] > 0)
    unlink(dirs, recursive = TRUE)
  }
})

test_that("a run without a report file gives the counts, and prints the report", {
  samples <- given("ICDO3TO2_SAMPLES")
  dir <- tempfile()
  dir.create(dir)
  report <- convert_file(file.path(samples, "sample.csv"), file.path(dir, "out.csv"))
  expect_identical(unclass(report)[1:7],
                   c(records_read = 300L, records_written = 300L, not_converted = 60L,
                     hand_review = 51L, invalid_site = 21L, invalid_histology = 29L,
                     invalid_behaviour = 22L))
  expect_output(print(report), "Records read from input file: +300")
  expect_identical(list.files(dir), "out.csv")
})

test_that("a failed run is an icdo3to2_error and leaves every file as it was", {
  dir <- tempfile()
  dir.create(dir)
  source <- file.path(dir, "in.csv")
  writeBin(charToRaw("primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\nC181,8240,1\r\nC180,8140\r\n"),
           source)
  output <- file.path(dir, "out.csv")
  writeBin(charToRaw("before"), output)
  error <- tryCatch(convert_file(source, output, report = file.path(dir, "report.txt")),
                    error = function(e) e)
  expect_s3_class(error, "icdo3to2_error")
  expect_match(conditionMessage(error), "has 2 fields where the header has 3", fixed = TRUE)
  expect_identical(rawToChar(read_bytes(output)), "before")
  expect_identical(sort(list.files(dir)), c("in.csv", "out.csv"))
})

test_that("problems are said in the arguments' words", {
  samples <- given("ICDO3TO2_SAMPLES")
  txt <- file.path(samples, "sample.txt")
  csv <- file.path(samples, "sample.csv")
  cases <- list(
    list(txt, list(layout = utils::modifyList(fixed_layout, list(site_col = 39))), TRUE,
         "layout$site_col is 39; it must be from 1 to 37 so that its 4 characters lie within the input record of 40 bytes"),
    list(txt, list(layout = c(fixed_layout, id_col = 1, id_length = 8)), TRUE,
         "layout$id_col names the record identifier of the review list: give review too"),
    list(csv, list(format = "csv", layout = list(hist_field = "primarySite")), TRUE,
         "layout$site_field and layout$hist_field both name the field \"primarySite\""),
    list(txt, list(layout = list(site_col = 21)), FALSE, "layout lacks input_length, output_length"),
    list(txt, list(layout = utils::modifyList(fixed_layout, list(site_col = "21"))), FALSE,
         "layout$site_col must be a whole number, not \"21\""),
    list(txt, list(layout = utils::modifyList(fixed_layout, list(site_col = 21.5))), FALSE,
         "layout$site_col must be a whole number, not 21.5"),
    list(csv, list(format = "xml"), FALSE, "format \"xml\" is not a format"),
    list(csv, list(format = "naaccr-xml"), TRUE, "looks like CSV, not NAACCR XML"),
    list(csv, list(report = "-"), FALSE, "report is \"-\": standard streams are for the command line"),
    list(csv, list(layout = 3), FALSE, "layout must be a named list"),
    list(csv, list(layout = "missing.cvt"), TRUE, "Cannot read settings file \"missing.cvt\""))
  for (case in cases) {
    dir <- tempfile()
    dir.create(dir)
    error <- tryCatch(do.call(convert_file, c(list(case[[1]], file.path(dir, "out")), case[[2]])),
                      error = function(e) e)
    expect_s3_class(error, "error")
    expect_identical(inherits(error, "icdo3to2_error"), case[[3]], label = case[[4]])
    expect_true(grepl(case[[4]], conditionMessage(error), fixed = TRUE),
                label = conditionMessage(error))
    expect_identical(list.files(dir), character())
  }
})

test_that("an interrupt stops the run and leaves every file as it was", {
  skip_on_os("windows")
  dir <- tempfile()
  dir.create(dir)
  fifo <- file.path(dir, "in.txt")
  output <- file.path(dir, "out.txt")
  writeBin(charToRaw("before"), output)
  expect_identical(system2("mkfifo", fifo), 0L)
  pid_file <- file.path(dir, "pid")
  script <- file.path(tempdir(), "interrupted-run.R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(.libPaths()[1])),
    "library(icdo3to2)",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
    sprintf("layout <- %s", paste(deparse(fixed_layout), collapse = "")),
    sprintf("r <- tryCatch(convert_file(%s, %s, layout = layout, report = %s),",
            deparse(fifo), deparse(output), deparse(file.path(dir, "report.txt"))),
    "              interrupt = function(c) 'interrupted')",
    "cat(if (identical(r, 'interrupted')) 'interrupted' else 'finished', '\\n')"), script)
  log <- file.path(tempdir(), "interrupted-run.log")
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = log, stderr = log, wait = FALSE)
  line <- charToRaw(paste0("00000001", strrep(" ", 12), "C1818240", "1", strrep(" ", 11), "\r\n"))
  block <- rep(line, 25000)
  feed <- fifo(fifo, "wb", blocking = TRUE)
  written <- 0
  tryCatch({
    for (k in 1:2000) {
      writeBin(block, feed)
      flush(feed)
      written <- k
      if (k == 5) {
        while (!file.exists(pid_file)) Sys.sleep(0.05)
        tools::pskill(as.integer(readLines(pid_file)), tools::SIGINT)
      }
    }
  }, error = function(e) NULL, warning = function(w) NULL)
  close(feed)
  for (i in 1:200) {
    if (file.exists(log) && any(grepl("interrupted|finished", readLines(log)))) break
    Sys.sleep(0.1)
  }
  expect_true(written < 2000)
  expect_true(any(grepl("^interrupted", readLines(log))))
  expect_identical(rawToChar(read_bytes(output)), "before")
  expect_identical(sort(list.files(dir)), c("in.txt", "out.txt", "pid"))
})
