/*
 * Sets the application's names and icon, and turns exceptions escaping event delivery into
 * reports.
 */
#include "app/ConvertApplication.h"

#include "app/TopLevelError.h"

TConvertApplication::TConvertApplication(int& argc, char** argv, TUiPort* ui)
    : QApplication(argc, argv), ui_(ui != nullptr ? ui : &own_ui_) {
  setApplicationName(QStringLiteral("icdo3to2-gui"));
  setDesktopFileName(QStringLiteral("icdo3to2"));
  setWindowIcon(ApplicationIcon());
}

QIcon ApplicationIcon() { return QIcon(QStringLiteral(":/icons/icdo3to2.svg")); }

bool TConvertApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Only the port is passed, so this call must stay where the exception is still current.
    ReportUncaughtException(*ui_);
    return false;
  }
}
