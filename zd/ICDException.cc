/*
 * Formats the message, capped at kMaxMessage, into the field holder and throws the finished
 * object.
 */
#include "zd/ICDException.h"

ICDException::ICDException(va_list args, const char* format, const char* module,
                           signed char level) {
  if (format != nullptr) fields_.SetMessageCappedV(format, args, kMaxMessage);
  if (module != nullptr) fields_.SetModule(module);
  fields_.SetLevel(level);
}

void ICDException::SetErrorMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fields_.SetMessageCappedV(format, args, kMaxMessage);
  va_end(args);
}

void ICDException::PrintDiagnostic(std::FILE* out) const {
  fields_.Print(out, "ICD Conversion Exception");
}

void RaiseICDException(const char* format, const char* module, ...) {
  va_list args;
  va_start(args, module);
  ICDException error(args, format, module, 0);
  // The constructor has already formatted the text, so the list can end here; after the throw it
  // would never be ended.
  va_end(args);
  throw error;
}
