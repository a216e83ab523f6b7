\name{convert_file}
\alias{convert_file}
\alias{print.icdo3to2_report}
\alias{format.icdo3to2_report}
\title{Convert a registry file from ICD-O-3 to ICD-O-2}
\description{
Converts the tumour codes of a registry file as the command line's
\samp{icdo3to2 convert} does: fixed-length records, NAACCR XML, NAACCR flat
records or CSV.
}
\usage{
convert_file(input, output, format = "auto", report = NULL, review = NULL,
             summary = NULL, replace_icdo2 = FALSE, layout = NULL)
}
\arguments{
  \item{input, output}{file names. A gzip input is unzipped; a registry
    format's output whose name ends in \code{.gz} is written through gzip.}
  \item{format}{\code{"auto"} (found in the file), \code{"fixed"},
    \code{"naaccr-xml"}, \code{"naaccr-flat"} or \code{"csv"}.}
  \item{report}{the results report file, or \code{NULL} for none.}
  \item{review}{the review list (CSV) of the records that need hand review
    or were not converted, or \code{NULL}.}
  \item{summary}{the summary (CSV) of the mappings the run applied, or
    \code{NULL}.}
  \item{replace_icdo2}{\code{TRUE}: write the conversion's codes over ICD-O-2
    codes a record of a registry format already holds (they are kept
    otherwise).}
  \item{layout}{for fixed-length records, a named list of the command line's
    layout options with \code{_} for \code{-}: \code{input_length},
    \code{output_length}, \code{site_col}, \code{hist_col}, \code{beh_col},
    \code{icdo2_hist_col}, \code{icdo2_beh_col} and optionally
    \code{flags_col}, \code{id_col} and \code{id_length}; or the name of a
    settings file (\code{.cvt}). For CSV, the CSV options \code{delimiter},
    \code{site_field}, \code{hist_field}, \code{beh_field},
    \code{icdo2_hist_field}, \code{icdo2_beh_field}, \code{flags_fields}
    (logical) and \code{id_field}. A record layout means fixed-length
    records.}
}
\details{
The files are replaced only when the run succeeded and are locked
meanwhile; a failed or interrupted run leaves every file as it was. An
interrupt (Ctrl+C, Esc) stops the run at the next block of input and is
then signalled as R's own interrupt.
}
\value{
The seven counts of the results report as a named integer vector of class
\code{icdo3to2_report} (\code{records_read}, \code{records_written},
\code{not_converted}, \code{hand_review}, \code{invalid_site},
\code{invalid_histology}, \code{invalid_behaviour}); printing it prints the
report, \code{format()} gives its text as the report file holds it.
A failure is an error of class \code{icdo3to2_error} whose message is the
command line's sentence; bad arguments are plain errors naming them.
}
\seealso{\code{\link{convert_codes}} for vectors of codes.}
\examples{
input <- tempfile(fileext = ".csv")
writeLines(c("patientIdNumber,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3",
             "00000001,C181,8240,1", "00000002,C509,8500,3", "00000003,D999,7000,5"),
           input)
output <- tempfile(fileext = ".csv")
review <- tempfile(fileext = ".csv")
report <- convert_file(input, output, review = review,
                       layout = list(id_field = "patientIdNumber"))
report
report[["hand_review"]]
read.csv(output, colClasses = "character")
unlink(c(input, output, review))
}
