// ZdException and its subclasses: the library's error objects.
//
// Every subclass derives from ZdException as a virtual base, so a class with
// two routes to it (ZdLRECLException, the canceled exceptions) holds a single
// ZdException part. The family does not derive from std::exception (only
// ZdMemoryException adds std::bad_alloc), and it is unrelated to ICDException.
//
// Raise through the Raise... functions below; each throws a verbatim copy of
// the object it built. Handlers that want to be named call AddCallPath and
// rethrow. Levels: 0 ordinary, 1 halted by the user, 3 not implemented or
// canceled.
#ifndef ZD_ZDEXCEPTION_H_
#define ZD_ZDEXCEPTION_H_

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "zd/ICDException.h"  // ZD_PRINTF
#include "zd/ZdErrorFields.h"

class ZdException {
 public:
  ZdException(va_list args, const char* format, const char* module, signed char level = 0);
  // `level` is an int only because the arguments after it are read with
  // va_start, which a promoted type such as signed char would make undefined.
  ZdException(const char* format, const char* module, int level, ...) ZD_PRINTF(2, 5);
  // Turns a standard exception into a library error: its what() text becomes
  // the message and, when `function` is given, the first call-path entry.
  ZdException(const std::exception& source, const char* function, const char* module);
  ZdException(const ZdException&) = default;
  ZdException(ZdException&&) noexcept = default;
  ZdException& operator=(const ZdException&) = default;
  ZdException& operator=(ZdException&&) noexcept = default;

  virtual const char* GetErrorMessage() const { return fields_.message().c_str(); }
  virtual ~ZdException() = default;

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

  // Why the operation failed, in words without the operation (the system's
  // text of a failed call's error code, which the message holds too, or the
  // library's own reason), or "" when the error gives none: for callers that
  // word a sentence of their own.
  const char* GetReason() const { return fields_.reason().c_str(); }
  void SetReason(const std::string& text) { fields_.SetReason(text); }

  // Joins the system text of the calling thread's last error (errno) with the
  // message: in front when `system_text_first`, behind it otherwise. Call it
  // right after the failing system call. No system error: nothing changes.
  void AppendSystemError(bool system_text_first);

  // The same four-field block ICDException prints, headed "Library Exception".
  void PrintDiagnostic(std::FILE* out = stdout) const;

 protected:
  // For subclasses, whose constructors fill the fields themselves.
  ZdException() = default;
  ZdErrorFields& fields() { return fields_; }

 private:
  ZdErrorFields fields_;
};

class ZdFileException : public virtual ZdException {
 public:
  ZdFileException(va_list args, const char* format, const char* module, const char* file_name);
  const char* GetFileName() const { return file_name_.c_str(); }

 protected:
  ZdFileException() = default;
  void SetFileName(const char* file_name);

 private:
  std::string file_name_;
};

class ZdLRECLException : public virtual ZdFileException, public virtual ZdException {
 public:
  ZdLRECLException(const char* message, const char* module, const char* file_name,
                   int32_t record_length);
  int32_t GetRecordLength() const { return record_length_; }

 private:
  int32_t record_length_ = 0;
};

class ZdMemoryException : public std::bad_alloc, public virtual ZdException {
 public:
  // `format` takes one %d argument: the requested size.
  ZdMemoryException(const char* format, long requested_size);
};

class ZdArrayBoundException : public virtual ZdException {
 public:
  ZdArrayBoundException(va_list args, const char* format);
};

class ZdNotImplementedError : public virtual ZdException {
 public:
  ZdNotImplementedError(va_list args, const char* format, const char* module);
};

class ZdCanceledException : public virtual ZdException {
 protected:
  ZdCanceledException() = default;
};

class ZdSortCanceledException : public ZdCanceledException, public virtual ZdException {
 public:
  ZdSortCanceledException(va_list args, const char* format, const char* module);
};

class ZdFileCanceledException : public ZdCanceledException, public virtual ZdException {
 public:
  ZdFileCanceledException(va_list args, const char* format, const char* module);
};

class ZdIOCanceledException : public ZdCanceledException, public virtual ZdException {
 public:
  ZdIOCanceledException(va_list args, const char* format, const char* module);
};

class ZdFieldNotFoundException : public virtual ZdException {
 public:
  // The message is the field name, taken as it stands.
  explicit ZdFieldNotFoundException(const char* field_name);
};

class ZdFileOpenFailedException : public virtual ZdException {
 public:
  explicit ZdFileOpenFailedException(const char* message);
};

class ZdStringException : public virtual ZdException {
 public:
  ZdStringException(const char* message, const char* module, uint8_t error_code);
  uint8_t GetErrorCode() const { return error_code_; }

 private:
  uint8_t error_code_ = 0;
};

class ZdStringTokenizerException : public virtual ZdException {
 public:
  ZdStringTokenizerException(const char* message, const char* module);
};

class ZdMalformedDataException : public virtual ZdException {
 public:
  ZdMalformedDataException(va_list args, const char* format, char type_letter,
                           const char* offending_text, const char* module);
  char GetTypeLetter() const { return type_letter_; }
  const std::string& GetOffendingText() const { return offending_text_; }

 private:
  char type_letter_ = 0;
  std::string offending_text_;
};

// Raise operations: each builds the object and throws it by value.
[[noreturn]] void RaiseZdException(const char* format, const char* module, ...) ZD_PRINTF(1, 3);
[[noreturn]] void RaiseZdSystemException(const char* format, bool system_text_first,
                                         const char* module, ...) ZD_PRINTF(1, 4);
[[noreturn]] void RaiseZdHaltedByUser(const char* format, const char* module, ...) ZD_PRINTF(1, 3);
[[noreturn]] void RaiseZdFileException(const char* format, const char* module,
                                       const char* file_name, ...) ZD_PRINTF(1, 4);
[[noreturn]] void RaiseZdLRECLException(const char* message, const char* module,
                                        const char* file_name, int32_t record_length);
[[noreturn]] void RaiseZdArrayBoundException(const char* format, ...) ZD_PRINTF(1, 2);
[[noreturn]] void RaiseZdNotImplementedError(const char* format, const char* module, ...)
    ZD_PRINTF(1, 3);
[[noreturn]] void RaiseZdSortCanceledException(const char* format, const char* module, ...)
    ZD_PRINTF(1, 3);
[[noreturn]] void RaiseZdFileCanceledException(const char* format, const char* module, ...)
    ZD_PRINTF(1, 3);
[[noreturn]] void RaiseZdIOCanceledException(const char* format, const char* module, ...)
    ZD_PRINTF(1, 3);
[[noreturn]] void RaiseZdStringException(const char* message, const char* module,
                                         uint8_t error_code);
[[noreturn]] void RaiseZdMalformedDataException(const char* format, char type_letter,
                                                const char* offending_text, const char* module, ...)
    ZD_PRINTF(1, 5);
// Message: "Error in <action> file '<name>'.  " and the reason for errno
// (not found, too many open files, permission denied, invalid access code).
[[noreturn]] void RaiseZdFileOpenFailedException(const char* file_name, const char* action);

// The reason text RaiseZdFileOpenFailedException appends for `error_code`.
const char* ZdFileOpenFailureReason(int error_code);

#endif  // ZD_ZDEXCEPTION_H_
