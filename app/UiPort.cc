/*
 * Reads the text notation of a file dialog's filter and default extension. ParseDialogFilter cuts
 * the filter up with Split and Trimmed, and DialogDefaultExtension checks its extension against
 * the resulting patterns. Nothing is kept between calls, so a changed setting counts at the next
 * one.
 */
#include "app/UiPort.h"

#include <cctype>

namespace {

std::string Trimmed(const std::string& text) {
  const char* const kBlanks = " \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// Gives at least one part, and keeps empty ones: "a|" gives "a" and "".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t end = text.find(separator); end != std::string::npos;
       end = text.find(separator, begin)) {
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  parts.push_back(text.substr(begin));
  return parts;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<TFilterEntry> ParseDialogFilter(const std::string& filter) {
  std::vector<TFilterEntry> entries;
  const std::vector<std::string> parts = Split(filter, '|');
  // "A|*.a|B" has three parts and gives one entry; an empty filter gives none.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFilterEntry entry;
    entry.description = Trimmed(parts[i]);
    for (const std::string& pattern : Split(parts[i + 1], ';')) {
      const std::string trimmed = Trimmed(pattern);
      if (!trimmed.empty()) entry.patterns.push_back(trimmed);
    }
    entries.push_back(entry);
  }
  return entries;
}

std::string DialogDefaultExtension(const TFileDialog& dialog) {
  std::string extension = Trimmed(dialog.DefaultExt);
  // "*.cvt" becomes ".cvt", then "cvt"; "*.*" ends as "*", which is refused below.
  if (!extension.empty() && extension[0] == '*') extension.erase(0, 1);
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  if (extension.empty() || extension.find('*') != std::string::npos) return std::string();
  const std::string pattern = "*." + extension;
  for (const TFilterEntry& entry : ParseDialogFilter(dialog.Filter)) {
    for (const std::string& candidate : entry.patterns) {
      if (EqualIgnoringCase(candidate, pattern)) return extension;
    }
  }
  return std::string();
}
