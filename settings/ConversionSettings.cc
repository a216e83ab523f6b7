#include "settings/ConversionSettings.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "zd/ZdException.h"
#include "zd/ZdFileName.h"
#include "zd/ZdIO.h"
#include "zd/ZdIniFile.h"
#include "zd/ZdString.h"
#include "zd/os/ZdOsCodePage.h"
#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsFile.h"

namespace {

constexpr const char kModule[] = "ConversionSettings";
constexpr const char kSection[] = "Conversion Information";
// Read access, others may read and write: what every INI reader passes.
constexpr int32_t kReadMode = 769;
// How much of the settings file's name its temporary file's name repeats.
constexpr size_t kPrefixNameBytes = 64;

using Entry = TSettingsEntryInfo;
constexpr const Entry (&kEntries)[kSettingsEntryCount] = kSettingsEntries;

// The two file names among the later entries: their keys, texts and names
// in messages.
struct TLaterName {
  const char* key;
  std::string TConversionSettings::*field;
  const char* label;
};
constexpr TLaterName kLaterNames[] = {
    {kReviewFileKey, &TConversionSettings::review_file, "review list file name"},
    {kSummaryFileKey, &TConversionSettings::summary_file, "summary file name"},
};

// Every text a file spells in its character set: the eleven entries' and the
// two later names'.
struct TText {
  std::string TConversionSettings::*field;
  const char* label;
};
std::vector<TText> Texts() {
  std::vector<TText> texts;
  for (const Entry& entry : kEntries) texts.push_back({entry.field, entry.label});
  for (const TLaterName& name : kLaterNames) texts.push_back({name.field, name.label});
  return texts;
}

void AddLine(std::string* text, const char* key, const std::string& value) {
  *text += key;
  *text += " = ";
  *text += value;
  *text += "\r\n";
}

// The file's twelve lines, then the later entries that differ from a new
// window's, with the values spelled as `values` holds them.
std::string SettingsText(const TConversionSettings& values) {
  std::string text = "[";
  text += kSection;
  text += "]\r\n";
  for (const Entry& entry : kEntries) AddLine(&text, entry.key, values.*entry.field);
  const TConversionSettings defaults;
  if (values.format != defaults.format) {
    AddLine(&text, kFileFormatKey, JobFormatName(values.format));
  }
  for (const TLaterName& name : kLaterNames) {
    if (values.*name.field != defaults.*name.field) AddLine(&text, name.key, values.*name.field);
  }
  if (values.replace_icdo2 != defaults.replace_icdo2) {
    AddLine(&text, kReplaceIcdo2Key, values.replace_icdo2 ? "Y" : "N");
  }
  return text;
}

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The settings' format and replacing of existing codes as `section` holds
// them: a value the program does not know is refused, naming it, rather
// than read as another format (or as keeping codes) than the one meant.
void ReadFormatEntries(ZdIniSection& section, const char* file, TConversionSettings* settings) {
  const std::string format = section.GetString(kFileFormatKey, "");
  if (!format.empty() && !ParseJobFormat(Lowered(format), &settings->format)) {
    RaiseZdFileException(
        "Could not read the settings file \"%s\" -- \"%s\" is \"%s\"; it must be fixed, "
        "naaccr-xml, naaccr-flat, csv or auto",
        kModule, file, file, kFileFormatKey, format.c_str());
  }
  const std::string replace = Lowered(section.GetString(kReplaceIcdo2Key, ""));
  if (replace != "" && replace != "y" && replace != "n") {
    RaiseZdFileException(
        "Could not read the settings file \"%s\" -- \"%s\" is \"%s\"; it must be Y or N",
        kModule, file, file, kReplaceIcdo2Key, section.GetString(kReplaceIcdo2Key, ""));
  }
  settings->replace_icdo2 = replace == "y";
}

// True when the NUL-terminated `text` is valid UTF-8: no stray continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      const unsigned char lo = i == 0 ? low : 0x80;
      const unsigned char hi = i == 0 ? high : 0xBF;
      if (*p < lo || *p > hi) return false;  // also the terminating NUL
    }
  }
  return true;
}

// True when every text the INI reader kept of `file` (section names, keys,
// values) is UTF-8.
bool IniFileIsUtf8(ZdIniFile& file) {
  for (int32_t s = 0; s < file.GetNumSections(); ++s) {
    ZdIniSection* section = file.GetSection(s);
    if (section->GetName() != nullptr && !IsUtf8(section->GetName())) return false;
    for (int32_t l = 0; l < section->GetNumLines(); ++l) {
      const ZdIniLine* line = section->GetLine(l);
      if (line->GetKey() != nullptr && !IsUtf8(line->GetKey())) return false;
      if (line->GetValue() != nullptr && !IsUtf8(line->GetValue())) return false;
    }
  }
  return true;
}

// The file a name finally stands for, following symbolic links (also one to a
// file not there yet); the name itself when it is no link. False for a loop
// of links (or a chain longer than the system follows).
bool FollowLinks(const std::string& path, std::string* file) {
  namespace fs = std::filesystem;
  constexpr int kMaxLinks = 40;
  fs::path current(path);
  std::error_code error;
  for (int hops = 0; fs::is_symlink(current, error); ++hops) {
    if (hops == kMaxLinks) return false;
    const fs::path link = fs::read_symlink(current, error);
    if (error) break;
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  *file = current.string();
  return true;
}

// True when `path` could be opened for writing, or does not exist. Opens
// without truncating, so the file is not changed. False with the system's
// error otherwise.
bool CanWriteExisting(const std::string& path) {
  ZdOsOpenMode mode;
  mode.write = true;
  const int fd = ZdOsOpenFile(path.c_str(), mode);
  if (fd < 0) return ZdLastSystemError() == ENOENT;
  ZdOsCloseFile(fd);
  return true;
}

// Writes `text` to the existing file `path` and closes it. Returns 0, or the
// system's error code when any byte did not get there.
int WriteWhole(const char* path, const std::string& text) {
  ZdOsOpenMode mode;
  mode.write = true;
  const int fd = ZdOsOpenFile(path, mode);
  if (fd < 0) return ZdLastSystemError();
  int error = 0;
  if (ZdOsWriteFile(fd, text.data(), text.size()) != static_cast<int64_t>(text.size())) {
    error = ZdLastSystemError();
  }
  if (ZdOsCloseFile(fd) != 0 && error == 0) error = ZdLastSystemError();
  return error;
}

// Refuses to save `target` for `reason`, which the error keeps apart too
// (ZdException::GetReason).
[[noreturn]] void RaiseSaveFailure(const std::string& target, const std::string& reason) {
  try {
    RaiseZdFileException("Could not save the settings file \"%s\" -- %s", kModule, target.c_str(),
                         target.c_str(), reason.c_str());
  } catch (ZdException& e) {
    e.SetReason(reason);
    throw;
  }
}

}  // namespace

const TSettingsEntryInfo kSettingsEntries[kSettingsEntryCount] = {
    {TSettingsEntry::kInputFile, "Input File Name", &TConversionSettings::input_file, false,
     "input file name", -1},
    {TSettingsEntry::kOutputFile, "Output File Name", &TConversionSettings::output_file, false,
     "output file name", -1},
    {TSettingsEntry::kReportFile, "Report File Name", &TConversionSettings::report_file, false,
     "report file name", -1},
    {TSettingsEntry::kSiteCol, "Site Column", &TConversionSettings::site_col, true, "site column",
     static_cast<int>(TLayoutEntry::kSiteCol)},
    {TSettingsEntry::kHistCol, "Hist Column", &TConversionSettings::hist_col, true,
     "histology column", static_cast<int>(TLayoutEntry::kHistCol)},
    {TSettingsEntry::kBehCol, "Beh Column", &TConversionSettings::beh_col, true, "behaviour column",
     static_cast<int>(TLayoutEntry::kBehCol)},
    {TSettingsEntry::kInLength, "Input File Length", &TConversionSettings::in_length, true,
     "input record length", static_cast<int>(TLayoutEntry::kInLength)},
    {TSettingsEntry::kICD2HistCol, "ICDO2 Hist Column", &TConversionSettings::icd2_hist_col, true,
     "ICD-O-2 histology column", static_cast<int>(TLayoutEntry::kIcd2HistCol)},
    {TSettingsEntry::kICD2BehCol, "ICDO2 Beh Column", &TConversionSettings::icd2_beh_col, true,
     "ICD-O-2 behaviour column", static_cast<int>(TLayoutEntry::kIcd2BehCol)},
    {TSettingsEntry::kFlagsCol, "Flags Column", &TConversionSettings::flags_col, true,
     "flags column", static_cast<int>(TLayoutEntry::kFlagsCol)},
    {TSettingsEntry::kOutLength, "Output Length", &TConversionSettings::out_length, true,
     "output record length", static_cast<int>(TLayoutEntry::kOutLength)},
};

TConversionJob JobOfSettings(const TConversionSettings& settings) {
  TConversionJob job;
  job.format = settings.format;
  job.input.name = settings.input_file;
  job.output.name = settings.output_file;
  job.report.name = settings.report_file;
  job.review.name = settings.review_file;
  job.summary.name = settings.summary_file;
  job.replace_icdo2 = settings.replace_icdo2;
  for (const TSettingsEntryInfo& entry : kSettingsEntries) {
    if (entry.layout < 0) continue;
    job.layout.values[entry.layout] = ReadLayoutNumber((settings.*entry.field).c_str());
  }
  return job;
}

TConversionSettings ReadConversionSettings(const std::string& path) {
  ZdFileName chosen(path.c_str());
  ZdFileName full_name;
  full_name = chosen;
  // Never creates a file: a missing settings file is an error, not a new one.
  ZdIniFile file(full_name.GetFullPath(), true, false, kReadMode);
  // Older Windows programs wrote their files in the ANSI code page; a file
  // that is not UTF-8 can only be one of theirs.
  const bool ansi = ZdOsHasAnsiCodePage() && !IniFileIsUtf8(file);
  ZdIniSection* section = file.GetSection(kSection);

  TConversionSettings settings;
  settings.encoding = ansi ? TSettingsEncoding::kAnsiCodePage : TSettingsEncoding::kUtf8;
  auto read_text = [&](const char* key, std::string TConversionSettings::*field,
                       const char* label) {
    const std::string value = section->GetString(key, "");
    if (!ansi) {
      settings.*field = value;
    } else if (!ZdOsAnsiToUtf8(value, &(settings.*field))) {
      RaiseZdFileException(
          "Could not read the settings file \"%s\" -- the %s is neither UTF-8 nor text in the "
          "system's code page (%s)",
          kModule, full_name.GetFullPath(), full_name.GetFullPath(), label,
          ZdOsAnsiCodePageName().c_str());
    }
  };
  for (const Entry& entry : kEntries) {
    if (entry.number) {
      // Digits are the same in every code page.
      settings.*entry.field = std::to_string(section->GetInt(entry.key, 0));
    } else {
      read_text(entry.key, entry.field, entry.label);
    }
  }
  for (const TLaterName& name : kLaterNames) read_text(name.key, name.field, name.label);
  // Format names and Y/N are ASCII in every code page.
  ReadFormatEntries(*section, full_name.GetFullPath(), &settings);
  return settings;
}

TSettingsFileContents InspectConversionSettings(const std::string& path) {
  ZdFileName chosen(path.c_str());
  ZdIniFile file(chosen.GetFullPath(), true, false, kReadMode);
  TSettingsFileContents contents;
  contents.has_section = file.GetSectionIndex(kSection) >= 0;
  ZdIniSection* section = contents.has_section ? file.GetSection(kSection) : nullptr;
  for (const Entry& entry : kEntries) {
    TSettingsFileEntry found{entry.key, entry.field, entry.number, false, std::string()};
    if (section != nullptr && section->FindKey(entry.key) >= 0) {
      found.present = true;
      found.text = section->GetString(entry.key, "");
    }
    contents.entries.push_back(std::move(found));
  }
  return contents;
}

void WriteConversionSettings(const std::string& path, const TConversionSettings& settings) {
  ZdFileName name(path.c_str());
  const std::string target = name.GetFullPath();
  if (std::string(name.GetFileNameWithExtension()).empty()) {
    // An empty path or a folder: there is no file to replace.
    RaiseZdFileException("Could not save the settings file \"%s\" -- no file name given", kModule,
                         path.c_str(), path.c_str());
  }
  // A line break inside a value would end its line early: the file would read
  // back with other entries (or not at all).
  const std::vector<TText> texts = Texts();
  for (const TText& entry : texts) {
    if ((settings.*entry.field).find_first_of("\r\n") != std::string::npos) {
      RaiseSaveFailure(target, std::string("the ") + entry.label +
                                   " holds a line break, which a settings file cannot keep");
    }
  }
  TConversionSettings spelled = settings;
  if (settings.encoding == TSettingsEncoding::kAnsiCodePage) {
    // A character the code page lacks would come back as another one, or as
    // a question mark: refused rather than saved wrongly.
    for (const TText& entry : texts) {
      if (!ZdOsUtf8ToAnsi(settings.*entry.field, &(spelled.*entry.field))) {
        RaiseSaveFailure(target, std::string("the ") + entry.label +
                                     " holds characters that the file's character set, the "
                                     "system's code page (" +
                                     ZdOsAnsiCodePageName() + "), cannot hold");
      }
    }
  }
  const std::string text = SettingsText(spelled);
  // Saving through a symbolic link rewrites the file it points to, as writing
  // to the name does, instead of putting a plain file in the link's place.
  std::string linked_file;
  if (!FollowLinks(target, &linked_file)) RaiseSaveFailure(target, ZdSystemErrorText(ELOOP));
  ZdFileName destination_name(linked_file.c_str());
  const std::string destination = destination_name.GetFullPath();
  // The file is replaced rather than written to, so ask first whether it may
  // be written to at all: a read-only file stays as it is.
  if (!CanWriteExisting(destination)) {
    RaiseSaveFailure(target, ZdSystemErrorText(ZdLastSystemError()));
  }
  const std::string folder = destination_name.GetLocation();
  // The temporary name repeats the start of the file's name; kept short
  // enough that a file name near the system's limit still leaves room for it.
  const std::string prefix =
      "." + std::string(destination_name.GetFileNameWithExtension()).substr(0, kPrefixNameBytes) +
      ".";

  // The new content goes to a fresh file beside the target first, which then
  // replaces the target in one rename: a failure on the way (disk full, no
  // permission) leaves the previous file as it was.
  ZdString temp_name;
  ZdIOInterface::GetTempFileName(temp_name, folder.c_str(), prefix.c_str());
  try {
    // Failures name the file being saved, never the hidden temporary one.
    // The temporary file is private; the saved file keeps the permissions
    // the target had (or a new file's), and reaches the disk before it
    // replaces the target.
    int error = WriteWhole(temp_name.GetCString(), text);
    if (error == 0 && (ZdOsCopyPermissions(temp_name.GetCString(), destination.c_str()) != 0 ||
                       ZdOsSyncPath(temp_name.GetCString()) != 0 ||
                       ZdOsRename(temp_name.GetCString(), destination.c_str()) != 0)) {
      error = ZdLastSystemError();
    }
    if (error != 0) RaiseSaveFailure(target, ZdSystemErrorText(error));
  } catch (...) {
    ZdOsUnlink(temp_name.GetCString());
    throw;
  }
}
