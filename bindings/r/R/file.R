#' @noRd
file_argument <- function(x, name, required = FALSE) {
  if (is.null(x) && !required) return(NULL)
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    stop(name, " must be a file name (a single character string)", call. = FALSE)
  }
  if (!nzchar(x)) stop(name, " must name a file; it is empty", call. = FALSE)
  if (x == "-") {
    stop(name, " is \"-\": standard streams are for the command line; give a file name",
         call. = FALSE)
  }
  path.expand(x)
}

#' @noRd
conversion_error <- function(message, call) {
  structure(class = c("icdo3to2_error", "error", "condition"),
            list(message = message, call = call))
}

convert_file <- function(input, output, format = "auto", report = NULL, review = NULL,
                         summary = NULL, replace_icdo2 = FALSE, layout = NULL) {
  call <- sys.call()
  input <- file_argument(input, "input", required = TRUE)
  output <- file_argument(output, "output", required = TRUE)
  report <- file_argument(report, "report")
  review <- file_argument(review, "review")
  summary <- file_argument(summary, "summary")
  if (!is.character(format) || length(format) != 1L || is.na(format)) {
    stop("format must be a single character string, such as \"csv\"", call. = FALSE)
  }
  if (!is.logical(replace_icdo2) || length(replace_icdo2) != 1L || is.na(replace_icdo2)) {
    stop("replace_icdo2 must be TRUE or FALSE", call. = FALSE)
  }
  settings_file <- NULL
  if (is.character(layout) && is.null(names(layout)) && length(layout) == 1L) {
    settings_file <- file_argument(layout, "layout")
    layout <- NULL
  } else if (!is.null(layout)) {
    if (!is.list(layout) && !is.atomic(layout) || is.null(names(layout)) ||
        any(!nzchar(names(layout)))) {
      stop("layout must be a named list of layout options (such as list(site_col = 21)) ",
           "or the name of a settings file (.cvt)", call. = FALSE)
    }
    layout <- as.list(layout)
  }
  result <- .Call(icdo3to2_convert_file, input, output, format, report, review, summary,
                  replace_icdo2, layout, settings_file)
  switch(result$status,
    done = NULL,
    interrupted = {
      # The run stopped for the interrupt with every file as it was; now the
      # interrupt goes on as R's own would.
      message("icdo3to2: ", result$message)
      signalCondition(structure(class = c("interrupt", "condition"),
                                list(message = result$message, call = call)))
      invokeRestart("abort")
    },
    failed = stop(conversion_error(result$message, call)),
    stop(result$message, call. = FALSE))
  counts <- result$counts
  if (all(counts <= .Machine$integer.max)) counts <- stats::setNames(as.integer(counts), names(counts))
  structure(counts, text = result$text, class = "icdo3to2_report")
}

format.icdo3to2_report <- function(x, ...) attr(x, "text")

print.icdo3to2_report <- function(x, ...) {
  cat(gsub("\r\n", "\n", attr(x, "text"), fixed = TRUE))
  invisible(x)
}
