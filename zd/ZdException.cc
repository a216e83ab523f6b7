#include "zd/ZdException.h"

#include <cerrno>

#include "zd/os/ZdOsError.h"

namespace {

// Builds the four fields shared by every constructor that formats a message.
void Fill(ZdErrorFields& fields, va_list* args, const char* format, const char* module,
          signed char level) {
  // The list comes by pointer because va_list may be an array type, which cannot be passed by
  // value. A null format leaves the message empty, and a null module leaves the module name
  // untouched.
  if (format != nullptr && args != nullptr) fields.SetMessageV(format, *args);
  if (module != nullptr) fields.SetModule(module);
  fields.SetLevel(level);
}

}  // namespace

// Formats from a copy, so the caller's list is still usable afterwards and remains the caller's to
// end.
ZdException::ZdException(va_list args, const char* format, const char* module,
                         signed char level) {
  va_list copy;
  va_copy(copy, args);
  Fill(fields_, &copy, format, module, level);
  va_end(copy);
}

ZdException::ZdException(const char* format, const char* module, int level, ...) {
  va_list args;
  va_start(args, level);
  Fill(fields_, &args, format, module, static_cast<signed char>(level));
  va_end(args);
}

// The what() text is copied, so this object does not depend on the lifetime of source. Without a
// function no call-path entry is made, even if a module is given.
ZdException::ZdException(const std::exception& source, const char* function,
                         const char* module) {
  fields_.SetMessageText(source.what());
  if (module != nullptr) fields_.SetModule(module);
  if (function != nullptr) fields_.AddCallPath(function, module, nullptr);
}

// Replaces the message only; module, call path, level and reason stay. The current message may
// itself be an argument, since the new text is complete before the old one is dropped.
void ZdException::SetErrorMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fields_.SetMessageV(format, args);
  va_end(args);
}

// The code is fetched before the text is looked up, because that lookup could itself disturb
// errno. The text lands in both the message and the reason.
void ZdException::AppendSystemError(bool system_text_first) {
  int code = ZdLastSystemError();
  fields_.AppendSystemText(ZdSystemErrorText(code), system_text_first);
}

void ZdException::PrintDiagnostic(std::FILE* out) const {
  fields_.Print(out, "Library Exception");
}

// --- subclasses -------------------------------------------------------------
// With a virtual base, only the most derived constructor builds ZdException,
// so each one fills the shared fields itself.

ZdFileException::ZdFileException(va_list args, const char* format, const char* module,
                                 const char* file_name)
    : ZdException(args, format, module, 0) {
  SetFileName(file_name);
}

// Null gives an empty name, and so does a failed allocation: losing the name is preferred to
// replacing the error being built with another one.
void ZdFileException::SetFileName(const char* file_name) {
  try {
    file_name_ = file_name != nullptr ? file_name : "";
  } catch (...) {
    file_name_.clear();
  }
}

// As the most derived class this one constructs the virtual bases itself. ZdFileException is
// default-constructed here, so the file name must be set in the body.
ZdLRECLException::ZdLRECLException(const char* message, const char* module,
                                   const char* file_name, int32_t record_length)
    : ZdException(), record_length_(record_length) {
  fields().SetMessageText(message);
  fields().SetModule(module);
  SetFileName(file_name);
}

ZdMemoryException::ZdMemoryException(const char* format, long requested_size) : ZdException() {
  try {
    // The text is formatted on the stack, since heap memory may be what has just run out. Longer
    // texts are cut to 255 characters plus the terminator. The size is cast to int to match the %d
    // in the format.
    char text[256];
    std::snprintf(text, sizeof text, format, static_cast<int>(requested_size));
    fields().SetMessageText(text);
  } catch (...) {
  }
}

ZdArrayBoundException::ZdArrayBoundException(va_list args, const char* format)
    : ZdException(args, format, "ZdArray", 0) {}

// Level 3 is shared with the three canceled exceptions below, so a handler has to tell them apart
// by type, not by level.
ZdNotImplementedError::ZdNotImplementedError(va_list args, const char* format,
                                             const char* module)
    : ZdException(args, format, module, 3) {}

ZdSortCanceledException::ZdSortCanceledException(va_list args, const char* format,
                                                 const char* module)
    : ZdException(args, format, module, 3) {}

ZdFileCanceledException::ZdFileCanceledException(va_list args, const char* format,
                                                 const char* module)
    : ZdException(args, format, module, 3) {}

ZdIOCanceledException::ZdIOCanceledException(va_list args, const char* format,
                                             const char* module)
    : ZdException(args, format, module, 3) {}

// The field name is data, not a format, so a name containing a percent sign is kept unchanged.
ZdFieldNotFoundException::ZdFieldNotFoundException(const char* field_name) : ZdException() {
  fields().SetMessageText(field_name);
  fields().SetModule("ZdFileRecord");
}

ZdFileOpenFailedException::ZdFileOpenFailedException(const char* message) : ZdException() {
  fields().SetMessageText(message);
  fields().SetModule("ZdIO");
}

ZdStringException::ZdStringException(const char* message, const char* module,
                                     uint8_t error_code)
    : ZdException(), error_code_(error_code) {
  fields().SetMessageText(message);
  fields().SetModule(module);
}

ZdStringTokenizerException::ZdStringTokenizerException(const char* message, const char* module)
    : ZdException() {
  fields().SetMessageText(message);
  fields().SetModule(module);
}

ZdMalformedDataException::ZdMalformedDataException(va_list args, const char* format,
                                                   char type_letter, const char* offending_text,
                                                   const char* module)
    : ZdException(args, format, module, 0), type_letter_(type_letter) {
  // The text is copied because the caller's buffer may be gone by the time a handler reads it. If
  // the copy fails, the message and type letter still reach the handler.
  try {
    offending_text_ = offending_text != nullptr ? offending_text : "";
  } catch (...) {
    offending_text_.clear();
  }
}

// --- raise operations -------------------------------------------------------

void RaiseZdException(const char* format, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ZdException error(args, format, module, 0);
  // The list must be closed before the throw, which leaves the function at once. The object
  // already owns its formatted text and no longer needs the arguments.
  va_end(args);
  throw error;
}

void RaiseZdSystemException(const char* format, bool system_text_first, const char* module,
                            ...) {
  int code = errno;  // before anything else can change it
  va_list args;
  va_start(args, module);
  ZdException error(args, format, module, 0);
  va_end(args);
  // Formatting and allocating may have changed errno, and AppendSystemError reads the current
  // value. Without this line the message could name an unrelated failure.
  errno = code;
  error.AppendSystemError(system_text_first);
  throw error;
}

// Differs from RaiseZdException only in level 1, by which a handler can recognize a halt by the
// user.
void RaiseZdHaltedByUser(const char* format, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ZdException error(args, format, module, 1);
  va_end(args);
  throw error;
}

// The variable arguments begin after file_name, so the name is not available to the format unless
// it is passed a second time.
void RaiseZdFileException(const char* format, const char* module, const char* file_name, ...) {
  va_list args;
  va_start(args, file_name);
  ZdFileException error(args, format, module, file_name);
  va_end(args);
  throw error;
}

void RaiseZdLRECLException(const char* message, const char* module, const char* file_name,
                           int32_t record_length) {
  throw ZdLRECLException(message, module, file_name, record_length);
}

void RaiseZdArrayBoundException(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZdArrayBoundException error(args, format);
  va_end(args);
  throw error;
}

void RaiseZdNotImplementedError(const char* format, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ZdNotImplementedError error(args, format, module);
  va_end(args);
  throw error;
}

void RaiseZdSortCanceledException(const char* format, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ZdSortCanceledException error(args, format, module);
  va_end(args);
  throw error;
}

void RaiseZdFileCanceledException(const char* format, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ZdFileCanceledException error(args, format, module);
  va_end(args);
  throw error;
}

void RaiseZdIOCanceledException(const char* format, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ZdIOCanceledException error(args, format, module);
  va_end(args);
  throw error;
}

void RaiseZdStringException(const char* message, const char* module, uint8_t error_code) {
  throw ZdStringException(message, module, error_code);
}

void RaiseZdMalformedDataException(const char* format, char type_letter,
                                   const char* offending_text, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ZdMalformedDataException error(args, format, type_letter, offending_text, module);
  va_end(args);
  throw error;
}

// Several codes share one text: a missing file and a path component that is not a directory both
// read as not found. The results are string literals, so callers never free them.
const char* ZdFileOpenFailureReason(int error_code) {
  switch (error_code) {
    case ENOENT:
    case ENOTDIR:
      return "No such file or directory.";
    case EMFILE:
    case ENFILE:
      return "Too many open files.";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Permission denied.";
    case EINVAL:
      return "Invalid access code.";
    default:
      return "Unknown error.";
  }
}

void RaiseZdFileOpenFailedException(const char* file_name, const char* action) {
  // Saved first, because building the string below may change errno.
  const int code = errno;
  // With ENOENT, action "opening" and name "a.txt", the message becomes "Error in opening file
  // 'a.txt'.  No such file or directory." Null arguments count as empty.
  std::string message = "Error in ";
  message += action != nullptr ? action : "";
  message += " file '";
  message += file_name != nullptr ? file_name : "";
  message += "'.  ";
  message += ZdFileOpenFailureReason(code);
  ZdFileOpenFailedException error(message.c_str());
  // The reason carries the system's own wording, while the message holds the fixed text from
  // ZdFileOpenFailureReason; the two can differ.
  error.SetReason(ZdSystemErrorText(code));
  throw error;
}
