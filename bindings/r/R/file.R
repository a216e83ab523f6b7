format.icdo3to2_report <- function(x, ...) attr(x, "text")

print.icdo3to2_report <- function(x, ...) {
  cat(gsub("\r\n", "\n", attr(x, "text"), fixed = TRUE))
  invisible(x)
}
