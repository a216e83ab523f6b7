// ICDException: the application's error object (conversion engine, batch run,
// main window). It carries a message, the raising module, a call path and a
// level, and is unrelated to the library's ZdException family, so a handler for
// one never catches the other.
//
// Raise only through RaiseICDException. Functions that want to be named catch
// ICDException, call AddCallPath("Function()", "Module", nullptr) and rethrow.
// Messages hold at most 4095 characters (longer formatted texts are cut).
#ifndef ZD_ICDEXCEPTION_H_
#define ZD_ICDEXCEPTION_H_

#include <cstdarg>
#include <cstdio>

#include "zd/ZdErrorFields.h"

#if defined(__GNUC__)
#define ZD_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define ZD_PRINTF(fmt_index, first_arg)
#endif

class ICDException {
 public:
  // The longest message an ICDException keeps.
  static constexpr size_t kMaxMessage = 4095;

  // `args` is consumed only when `format` is given. Null texts leave fields empty.
  ICDException(va_list args, const char* format, const char* module, signed char level = 0);
  ICDException(const ICDException&) = default;
  ICDException(ICDException&&) noexcept = default;
  ICDException& operator=(const ICDException&) = default;
  ICDException& operator=(ICDException&&) noexcept = default;
  virtual ~ICDException() = default;

  virtual const char* GetErrorMessage() const { return fields_.message().c_str(); }
  const char* GetModuleName() const { return fields_.module().c_str(); }
  const char* GetCallPath() const { return fields_.call_path().c_str(); }
  int GetLevel() const { return fields_.level(); }

  void SetErrorMessage(const char* format, ...) ZD_PRINTF(2, 3);
  void SetModuleName(const char* module) { fields_.SetModule(module); }
  void SetCallPath(const char* call_path) { fields_.SetCallPath(call_path); }
  void SetLevel(signed char level) { fields_.SetLevel(level); }

  void AddCallPath(const char* function, const char* module, const char* detail = nullptr) {
    fields_.AddCallPath(function, module, detail);
  }

  // Writes "ICD Conversion Exception: " and the four fields to `out`
  // (standard output when omitted).
  void PrintDiagnostic(std::FILE* out = stdout) const;

 private:
  ZdErrorFields fields_;
};

// Throws an ICDException of level 0 with the formatted message.
[[noreturn]] void RaiseICDException(const char* format, const char* module, ...) ZD_PRINTF(1, 3);

#endif  // ZD_ICDEXCEPTION_H_
