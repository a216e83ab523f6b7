# 10 million tumours of the samples' wide code mix through the R package's
# convert_codes(), against match() on the same results.
#
# Usage: Rscript bench/convert_codes.R [RECORDS]   (run by bench/bindings.sh,
# from the repository's root). Prints one line per subject: its name and the
# best of three wall-clock times.
library(icdo3to2)

args <- commandArgs(trailingOnly = TRUE)
records <- if (length(args) > 0) as.numeric(args[1]) else 1e7
text <- paste(readLines("samples/weighted-codes.sh"), collapse = "\n")
mix <- gsub("\\\\\n", "", sub('(?s).*weighted_codes="(.*?)".*', "\\1", text, perl = TRUE))
triples <- strsplit(mix, "|", fixed = TRUE)[[1]]
set.seed(2026)
pick <- sample.int(length(triples), records, replace = TRUE)
# Made through paste0 of substrings, so that each record's codes are its own
# strings, as in a data frame read from a file.
site <- substr(triples, 1, 4)[pick]
histology <- substr(triples, 6, 9)[pick]
behaviour <- substr(triples, 11, 11)[pick]

best <- function(run, times = 3) {
  min(vapply(seq_len(times), function(i) system.time(run())[["elapsed"]], numeric(1)))
}

cat(sprintf("records %d\n", records))
cat(sprintf("convert_codes %.3f s\n", best(function() convert_codes(site, histology, behaviour))))
cat(sprintf("convert_codes explain = TRUE %.3f s\n",
            best(function() convert_codes(site, histology, behaviour, explain = TRUE))))

# The baseline: each distinct triple's result, found for each record with
# match() on the pasted codes.
distinct <- unique(data.frame(site = substr(triples, 1, 4), histology = substr(triples, 6, 9),
                              behaviour = substr(triples, 11, 11)))
table <- cbind(distinct, convert_codes(distinct$site, distinct$histology, distinct$behaviour))
key <- paste(table$site, table$histology, table$behaviour)
lookup <- function() {
  at <- match(paste(site, histology, behaviour), key)
  table[at, 4:10]
}
cat(sprintf("match() with paste(), into a data frame %.3f s\n", best(lookup)))
cat(sprintf("match() on keys already pasted %.3f s\n", {
  keys <- paste(site, histology, behaviour)
  best(function() match(keys, key))
}))
