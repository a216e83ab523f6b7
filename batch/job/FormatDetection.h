// Finding a file's format from its first bytes, for a job that names none
// (TJobFormat::kAuto), and telling a user who named a format the file does
// not have what the file looks like instead.
//
// The rules, in order, on the input's first bytes (after gzip, which is
// found by its magic bytes, not by the file's name):
//   - a document whose root element is NaaccrData (after a byte-order mark,
//     the XML declaration, comments and processing instructions): NAACCR XML;
//   - lines whose columns 17-19 hold a NAACCR flat record version this
//     program knows and whose length is one of that version's record lengths
//     (record types I, C, A and M): NAACCR flat records;
//   - a first line that is a header naming the site and histology fields
//     (TCsvOptions' names, matched as the CSV format matches them), with `,`,
//     `;` or TAB between its fields: CSV;
//   - anything else: fixed-length records, which need their layout.
#ifndef BATCH_JOB_FORMATDETECTION_H_
#define BATCH_JOB_FORMATDETECTION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "batch/formats/csv/CsvFormat.h"

enum class TJobFormat;

// How many of the first bytes the rules look at: two records of the longest
// NAACCR flat record type, and any header or XML prolog in practice.
constexpr size_t kDetectionBytes = size_t{64} << 10;

// True when `head` begins with gzip's magic bytes (1F 8B).
bool IsGzipMagic(std::string_view head);

// What the rules found.
struct TDetectedFormat {
  TJobFormat format;    // kFixed when none of the others
  char delimiter = 0;   // kCsv: the delimiter of the header
};

// Applies the rules to `head`, the first kDetectionBytes of the input (all of
// it when shorter). `csv` names the fields a CSV header must hold.
TDetectedFormat DetectFormat(std::string_view head, const TCsvOptions& csv);

// Applies the rules to the first bytes of the file `path`, unzipped first
// when they begin with gzip's magic bytes: what a front end shows beside its
// choice of format before any run. Reads at most kDetectionBytes (unzipped)
// and changes nothing. Throws ICDException when the file cannot be opened or
// read (a folder, a damaged gzip file).
TDetectedFormat DetectFileFormat(const std::string& path, const TCsvOptions& csv);

#endif  // BATCH_JOB_FORMATDETECTION_H_
