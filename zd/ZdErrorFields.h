// ZdErrorFields: the four fields that both error families carry (message,
// module, call path, level) and the rules for changing them.
//
// Internal to the error objects: ICDException and ZdException each hold one of
// these by value, so the two families share their behaviour while staying
// unrelated classes to a handler. Every mutator is noexcept: running out of
// memory inside an error object must never raise a second error.
#ifndef ZD_ZDERRORFIELDS_H_
#define ZD_ZDERRORFIELDS_H_

#include <cstdarg>
#include <cstdio>
#include <string>

class ZdErrorFields final {
 public:
  ZdErrorFields() = default;

  const std::string& message() const { return message_; }
  const std::string& module() const { return module_; }
  const std::string& call_path() const { return call_path_; }
  int level() const { return level_; }
  const std::string& reason() const { return reason_; }

  // Formats `format` with `args` into the message; no upper limit on the
  // length. A null format empties the message; out of memory leaves it empty.
  void SetMessageV(const char* format, va_list args) noexcept;
  // Like SetMessageV but keeps at most `max_chars` characters.
  void SetMessageCappedV(const char* format, va_list args, size_t max_chars) noexcept;
  // Takes an already formatted text as it stands (never formatted again).
  void SetMessageText(const char* text) noexcept;
  void SetModule(const char* module) noexcept;
  void SetCallPath(const char* call_path) noexcept;
  void SetLevel(signed char level) noexcept { level_ = level; }

  // Appends "function[ of module][ (detail)]", CR LF between entries. Any of
  // the three may be null. Out of memory keeps the former call path.
  void AddCallPath(const char* function, const char* module, const char* detail) noexcept;

  // Joins `system_text` and the message without a separator, the system text
  // in front when `system_first` is set, and keeps it as the reason. An
  // empty system text changes nothing.
  void AppendSystemText(const std::string& system_text, bool system_first) noexcept;

  // Why the operation failed, in words without the operation: the system's
  // text of a failed call's error code, or the library's own reason; kept
  // apart from the message so that a caller can word a sentence of its own
  // around it. Empty when the error gives none.
  void SetReason(const std::string& reason) noexcept;

  // Writes the diagnostic block (header, message, module, call path, level).
  void Print(std::FILE* out, const char* header) const;

 private:
  std::string message_;
  std::string module_;
  std::string call_path_;
  int level_ = 0;
  std::string reason_;
};

#endif  // ZD_ZDERRORFIELDS_H_
