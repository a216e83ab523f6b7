/*
 * Turns the exception being handled into a box text and a report on standard error.
 * ReportUncaughtException throws it again to sort it by type, and DescribeError joins message and
 * call path for the two error families. The box comes last, so the report is already written if
 * showing it fails.
 */
#include "app/TopLevelError.h"

#include <cstdio>
#include <exception>
#include <string>

#include "zd/ICDException.h"
#include "app/UiPort.h"
#include "zd/ZdException.h"

namespace {

template <typename Error>
std::string DescribeError(const Error& error) {
  std::string text = error.GetErrorMessage();
  const std::string call_path = error.GetCallPath();
  if (!call_path.empty()) text += "\r\n\r\n" + call_path;
  return text;
}

}  // namespace

void ReportUncaughtException(TUiPort& ui) noexcept {
  std::string text;
  try {
    try {
      // Outside a catch handler this bare throw would end the program through std::terminate.
      throw;
    } catch (const ZdException& error) {
      text = DescribeError(error);
      error.PrintDiagnostic(stderr);
    } catch (const ICDException& error) {
      text = DescribeError(error);
      error.PrintDiagnostic(stderr);
    } catch (const std::exception& error) {
      text = error.what();
      std::fprintf(stderr, "Error: %s\n", error.what());
    } catch (...) {
      text = "Unknown error.";
      std::fprintf(stderr, "Error: unknown exception\n");
    }
    ui.MessageBox(text, kTopLevelErrorCaption);
  } catch (...) {
    // Out of memory or a failing message box: the standard error report above
    // is all the user gets.
    std::fprintf(stderr, "Error: could not show the error box\n");
  }
}
