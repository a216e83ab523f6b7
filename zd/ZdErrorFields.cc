#include "zd/ZdErrorFields.h"

#include <new>

namespace {

// Assigns `text` (null = empty) without letting an allocation failure escape.
void AssignOrClear(std::string& field, const char* text) noexcept {
  try {
    if (text == nullptr) {
      field.clear();
    } else {
      field.assign(text);
    }
  } catch (...) {
    // A failed assign leaves the old text in place, which would then describe the wrong error.
    field.clear();
  }
}

}  // namespace

void ZdErrorFields::SetMessageV(const char* format, va_list args) noexcept {
  SetMessageCappedV(format, args, std::string::npos);
}

// vsnprintf consumes its list, so both passes run on copies of args. For "%d items" with 12, the
// first pass returns 8, the buffer gets 9 to fit the terminator, and a cap of 5 leaves "12 it".
// The message changes only at the swap, so args may point into the old one.
void ZdErrorFields::SetMessageCappedV(const char* format, va_list args, size_t max_chars) noexcept {
  if (format == nullptr) {
    message_.clear();
    return;
  }
  try {
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
      message_.clear();
      return;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    va_list fill;
    va_copy(fill, args);
    std::vsnprintf(&text[0], text.size(), format, fill);
    va_end(fill);
    text.resize(static_cast<size_t>(needed));
    if (text.size() > max_chars) text.resize(max_chars);
    message_.swap(text);
  } catch (...) {
    message_.clear();
  }
}

void ZdErrorFields::SetMessageText(const char* text) noexcept { AssignOrClear(message_, text); }

void ZdErrorFields::SetModule(const char* module) noexcept { AssignOrClear(module_, module); }

void ZdErrorFields::SetCallPath(const char* call_path) noexcept {
  AssignOrClear(call_path_, call_path);
}

void ZdErrorFields::AddCallPath(const char* function, const char* module,
                                const char* detail) noexcept {
  try {
    // Built on a copy, so a failure halfway leaves no partial entry.
    std::string path = call_path_;
    if (!path.empty()) path += "\r\n";
    if (function != nullptr) path += function;
    if (module != nullptr) {
      path += " of ";
      path += module;
    }
    if (detail != nullptr) {
      path += " (";
      path += detail;
      path += ")";
    }
    call_path_.swap(path);
  } catch (...) {
    // Keep the former call path: an error object never raises a second error.
  }
}

void ZdErrorFields::AppendSystemText(const std::string& system_text, bool system_first) noexcept {
  if (system_text.empty()) return;
  try {
    message_ = system_first ? system_text + message_ : message_ + system_text;
  } catch (...) {
    // The message stays as it was.
  }
  // Runs even when the join failed, so the reason can hold text that the message lacks.
  SetReason(system_text);
}

void ZdErrorFields::SetReason(const std::string& reason) noexcept {
  try {
    reason_ = reason;
  } catch (...) {
    reason_.clear();
  }
}

void ZdErrorFields::Print(std::FILE* out, const char* header) const {
  std::fprintf(out, "%s: \n", header);
  std::fprintf(out, "  Message:   %s\n", message_.c_str());
  std::fprintf(out, "  Module:    %s\n", module_.c_str());
  std::fprintf(out, "  Call Path: %s\n", call_path_.c_str());
  std::fprintf(out, "  Level:     %d\n\n", level_);
  std::fflush(out);
}
