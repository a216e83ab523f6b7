\name{convert_codes}
\alias{convert_codes}
\title{Convert ICD-O-3 tumour codes to ICD-O-2}
\description{
Converts vectors of ICD-O-3 site, histology and behaviour codes to ICD-O-2
with the conversion of the \samp{icdo3to2} program itself (its own tables, in
C++), for whole columns at once.
}
\usage{
convert_codes(site, histology, behaviour = NULL, explain = FALSE)
}
\arguments{
  \item{site}{ICD-O-3 topography codes: a character vector or factor, such as
    \code{"C181"} or \code{"C18.1"}.}
  \item{histology}{ICD-O-3 histology codes (\code{"8240"}); with
    \code{behaviour = NULL} each may carry its behaviour after a slash
    (\code{"8240/1"}).}
  \item{behaviour}{ICD-O-3 behaviour codes (\code{"1"}), or \code{NULL}.}
  \item{explain}{\code{TRUE} adds the column \code{reasons}.}
}
\details{
The three vectors have one length, or length 1 for a code that applies to
every record. Codes are read as the command line's \samp{icdo3to2 code} reads
them: blanks around a code are ignored, \code{"C18.1"} stands for
\code{"C181"}, and a code of another length is invalid. \code{NA} is an empty,
hence invalid, code. Numbers are refused: read codes as text
(\code{colClasses = "character"}).
}
\value{
A \code{data.frame} with one row per record, in the input's order:
\item{histologyIcdO2, behaviorIcdO2}{the ICD-O-2 codes (character), \code{NA}
  where the record is not converted;}
\item{flags}{the four conversion flags as \code{"0"}/\code{"1"} characters:
  hand review, invalid site, invalid histology, invalid behaviour;}
\item{handReview, invalidSite, invalidHistology, invalidBehavior}{the four
  flags as logicals;}
\item{reasons}{with \code{explain = TRUE}: the review list's words for the
  rules that acted and each invalid code, joined with \code{"; "}
  (\code{""} when there are none).}
The columns join a registry data frame with
\code{dplyr::mutate(df, convert_codes(primarySite, histologicTypeIcdO3,
behaviorCodeIcdO3))}.
}
\seealso{\code{\link{convert_file}} for whole registry files.}
\examples{
convert_codes(c("C181", "C180", "C34.1"), c("8240", "8240", "9133"), c("1", "1", "3"))
convert_codes("C18.1", "8245/1", explain = TRUE)$reasons

registry <- data.frame(primarySite = c("C509", "C619", "D999"),
                       histologicTypeIcdO3 = c("8500", "8140", "7000"),
                       behaviorCodeIcdO3 = c("3", "3", "5"))
cbind(registry, convert_codes(registry$primarySite, registry$histologicTypeIcdO3,
                              registry$behaviorCodeIcdO3))
}
