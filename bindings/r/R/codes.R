#' @noRd
code_argument <- function(x, name) {
  if (is.factor(x) || is.character(x)) return(x)
  if (is.null(x)) stop(name, " must be given", call. = FALSE)
  if (is.logical(x) && all(is.na(x))) return(as.character(x))
  stop(name, " must be a character vector or factor of codes, not ", class(x)[1],
       " (codes are text: read them with colClasses = \"character\")", call. = FALSE)
}

convert_codes <- function(site, histology, behaviour = NULL, explain = FALSE) {
  if (!is.logical(explain) || length(explain) != 1L || is.na(explain)) {
    stop("explain must be TRUE or FALSE", call. = FALSE)
  }
  arguments <- list(site = code_argument(site, "site"),
                    histology = code_argument(histology, "histology"))
  if (!is.null(behaviour)) arguments$behaviour <- code_argument(behaviour, "behaviour")
  lengths <- vapply(arguments, length, numeric(1))
  others <- unique(lengths[lengths != 1])
  if (length(others) > 1) {
    stop(paste0(names(arguments), " has ", lengths, collapse = ", "),
         " codes; give vectors of one length (or of length 1)", call. = FALSE)
  }
  rows <- if (length(others) == 1) others else 1
  columns <- .Call(icdo3to2_convert_codes, arguments$site, arguments$histology,
                   arguments$behaviour, rows, explain)
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}
