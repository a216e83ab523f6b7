// Conversion settings files (*.cvt): the entries of the conversion window
// kept in a small INI text file, section "Conversion Information": the
// eleven of the fixed-length records, and the four of the registry formats
// and the review list.
//
// This module holds no window code, so the window, the command line and the
// tests share one reader and one writer.
//
// Written form: exactly twelve lines, each ended by CR LF:
//   [Conversion Information]
//   Input File Name = <input_file>
//   Output File Name = <output_file>
//   Report File Name = <report_file>
//   Site Column = <site_col>
//   Hist Column = <hist_col>
//   Beh Column = <beh_col>
//   Input File Length = <in_length>
//   ICDO2 Hist Column = <icd2_hist_col>
//   ICDO2 Beh Column = <icd2_beh_col>
//   Flags Column = <flags_col>
//   Output Length = <out_length>
// then, each only when it differs from a new window's (so that a fixed job
// is the twelve lines above, byte for byte, and older programs read every
// file they wrote as before):
//   File Format = <format>               fixed (default), naaccr-xml, naaccr-flat, csv, auto
//   Review File Name = <review_file>     empty (default): no review list
//   Summary File Name = <summary_file>   empty (default): no summary
//   Replace ICD-O-2 Codes = Y            N (default): existing codes kept
// Values are written exactly as held: not trimmed, quoted or tested.
//
// Read form: the INI syntax of ZdIniFile (keys ignore case, the first of a
// duplicated key wins, blanks around keys and values are dropped, a value in a
// pair of double quotes loses them, CR LF and LF line ends both accepted).
// A missing or empty key of the four later ones reads as its default.
//
// Character sets: the library works in UTF-8. On Windows, settings files
// written by older programs hold their texts in the system's ANSI code page
// (os/ZdOsCodePage.h) instead: a file whose texts are not all valid UTF-8 is read
// in that code page, and the settings remember it, so that saving them writes
// that code page again. Elsewhere the texts are the file's bytes, unchanged.
//
// Errors: both functions throw only the library's ZdException family, never
// ICDException. Failures of the library classes they use pass unchanged;
// failures this module detects itself are ZdFileException objects with the
// module "ConversionSettings" that carry the settings file's name.
//
// Thread safety: none needed; every call works on its own objects and files.
#ifndef SETTINGS_CONVERSIONSETTINGS_H_
#define SETTINGS_CONVERSIONSETTINGS_H_

#include <string>
#include <vector>

#include "batch/job/ConversionJob.h"

// How a settings file spells its texts.
enum class TSettingsEncoding {
  // UTF-8; on POSIX systems, the bytes as they are.
  kUtf8,
  // The system's ANSI code page (Windows only).
  kAnsiCodePage,
};

// The entries of the conversion window (texts UTF-8 on Windows), and the
// character set of the file they came from or go to.
struct TConversionSettings {
  // The eleven, as the window's boxes hold them.
  std::string input_file, output_file, report_file, site_col, hist_col, beh_col, in_length,
      icd2_hist_col, icd2_beh_col, flags_col, out_length;
  // The group "Registry Formats and Review", as a new window has it unless
  // set: the format, the review list's and the summary's names (empty: none)
  // and whether existing ICD-O-2 codes are written over.
  TJobFormat format = TJobFormat::kFixed;
  std::string review_file, summary_file;
  bool replace_icdo2 = false;
  TSettingsEncoding encoding = TSettingsEncoding::kUtf8;
};

// The keys of the four later entries.
constexpr const char kFileFormatKey[] = "File Format";
constexpr const char kReviewFileKey[] = "Review File Name";
constexpr const char kSummaryFileKey[] = "Summary File Name";
constexpr const char kReplaceIcdo2Key[] = "Replace ICD-O-2 Codes";

// The eleven entries, in the order of the file's lines, which is also the
// order of the window's boxes (File > Clear empties them so).
enum class TSettingsEntry {
  kInputFile,
  kOutputFile,
  kReportFile,
  kSiteCol,
  kHistCol,
  kBehCol,
  kInLength,
  kICD2HistCol,
  kICD2BehCol,
  kFlagsCol,
  kOutLength,
};
constexpr int kSettingsEntryCount = 11;

// One entry: its key in the file, its text in TConversionSettings, whether
// it is a number (a column or a length), its name in messages, and its
// place in a record layout (TLayoutEntry; -1 for a file name).
struct TSettingsEntryInfo {
  TSettingsEntry entry;
  const char* key;
  std::string TConversionSettings::*field;
  bool number;
  const char* label;
  int layout;
};

// The eleven entries, indexed by TSettingsEntry: the one list the window,
// the command line and the settings files share.
extern const TSettingsEntryInfo kSettingsEntries[kSettingsEntryCount];

// The job the entries describe: their format, the files by name ("-" is a
// name here too; an empty review list or summary name writes none), the
// layout's eight numbers read as the window reads its boxes
// (ReadLayoutNumber: "12a" is 12, an empty flags column 0, no flags), and
// whether existing codes are replaced.
TConversionJob JobOfSettings(const TConversionSettings& settings);

// Reads the settings file at `path` (made absolute first). The three file
// names come back as read; each of the eight number entries comes back as the
// signed decimal text of its whole-number value, "0" when the key is missing,
// empty or not a number ("12a" gives "0", "0x1A" gives "26", " 7 " gives "7").
// A file without the section gives empty names and "0" for every number.
// The four later keys: "File Format" one of the format names
// (ParseJobFormat, any case), "Replace ICD-O-2 Codes" Y or N (any case);
// missing or empty, the defaults.
// `encoding` tells how the file spelled its texts: where the system has an
// ANSI code page (Windows) and the file's section names, keys or values are
// not all valid UTF-8, they are read in that code page (kAnsiCodePage);
// otherwise kUtf8.
//
// Never creates a file. Throws ZdFileException (module "ZdIniFile", message
// "\"<absolute path>\" does not exist.") when there is no such file; read and
// syntax errors (for instance a lone carriage return) are ZdException objects
// of the INI and file classes; a name that is not text in the code page it
// must be read in, and a format or a Y/N the program does not know, are
// ZdFileExceptions of this module naming the file, the key and the value.
TConversionSettings ReadConversionSettings(const std::string& path);

// What a settings file holds, entry by entry, as written: for checks finer
// than ReadConversionSettings' (which reads a missing or broken number as
// "0", as the window needs), such as the command line's.
struct TSettingsFileEntry {
  const char* key;                          // "Site Column", ...
  std::string TConversionSettings::*field;  // the entry it fills
  bool number;                              // a column or a length
  bool present;                             // the section has the key
  std::string text;                         // its value as read (blanks and quotes dropped)
};
struct TSettingsFileContents {
  bool has_section = false;  // [Conversion Information]
  std::vector<TSettingsFileEntry> entries;  // the eleven, in file order
};

// The contents of the settings file at `path`, read as
// ReadConversionSettings reads it (and throwing what it throws); values in
// the system's code page are left as their bytes.
TSettingsFileContents InspectConversionSettings(const std::string& path);

// Writes `settings` to `path` in the form above (twelve lines, and any of the
// four later ones that differ from their defaults), in the character
// set `settings.encoding` names. Refused: a value holding a carriage return or
// line feed (it would read back as other entries), with kAnsiCodePage a value
// holding a character the code page cannot hold, and a `path` that exists but
// may not be written to (a read-only file stays as it is); messages name
// `path`. The lines go to a new temporary file in the same folder, which then
// replaces `path` by a rename, so `path` is either the old file or the
// complete new one. On any failure the temporary file is removed, `path` keeps
// its previous content and a ZdException (or subclass) is thrown; nothing is
// reported as success that did not reach the file. The saved file keeps the
// permissions of the file it replaces; a new one gets the usual ones (0666
// less the umask). Its data is on the disk before the rename. When `path` is a
// symbolic link, the file it points to is the one replaced (or created), and
// the link stays.
void WriteConversionSettings(const std::string& path, const TConversionSettings& settings);

#endif  // SETTINGS_CONVERSIONSETTINGS_H_
