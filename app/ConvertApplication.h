// TConvertApplication: the program's QApplication. Its event delivery is the
// last line of the top-level error handling: an error that leaves an event
// handler is reported (TopLevelError.h) and the event loop goes on, so no
// exception ever crosses the event loop.
//
// Threads: GUI thread only; one object per process, as for QApplication.
#ifndef APP_CONVERTAPPLICATION_H_
#define APP_CONVERTAPPLICATION_H_

#include <QApplication>
#include <QIcon>

#include "app/QtUiPort.h"

class TConvertApplication final : public QApplication {
 public:
  // `argc` and `argv` must outlive the object (a QApplication rule). Reports
  // go through `ui` when given (borrowed, must outlive the object), else
  // through the application's own TQtUiPort.
  TConvertApplication(int& argc, char** argv, TUiPort* ui = nullptr);

  // Delivers `event` to `receiver`; reports any error that comes out and then
  // counts the event as not handled.
  bool notify(QObject* receiver, QEvent* event) override;

  // The port used for the top-level reports that have no window behind them.
  TUiPort& GetUiPort() { return *ui_; }

 private:
  TQtUiPort own_ui_;
  TUiPort* const ui_;  // own_ui_ or the given port
};

// The program's icon (the window's and the desktop entry's), drawn from the
// SVG built into the program. Null when Qt's SVG icon engine is missing.
QIcon ApplicationIcon();

#endif  // APP_CONVERTAPPLICATION_H_
