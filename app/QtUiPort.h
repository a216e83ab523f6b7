// TQtUiPort: the Qt Widgets implementation of TUiPort (UiPort.h): a plain-text
// QMessageBox with one OK button and no icon, a QFileDialog configured from a
// TFileDialog component, and the application's override cursor (Qt's busy
// cursor, the arrow with the hourglass).
//
// Threads: GUI thread only, with a QApplication alive.
#ifndef APP_QTUIPORT_H_
#define APP_QTUIPORT_H_

#include <QStringList>
#include <string>

#include "app/UiPort.h"

class QFileDialog;
class QWidget;

class TQtUiPort final : public TUiPort {
 public:
  // Boxes and dialogs are shown over `parent` (may be null); a non-null
  // `parent` must outlive this object.
  explicit TQtUiPort(QWidget* parent = nullptr) : parent_(parent) {}

  void MessageBox(const std::string& text, const std::string& caption) override;
  bool ExecuteOpen(TFileDialog& dialog) override;
  bool ExecuteSave(TFileDialog& dialog) override;
  void SetBusy(bool busy) override;

 private:
  bool Execute(TFileDialog& dialog, bool save);

  QWidget* const parent_;
};

// The Qt name filters for a filter in the framework's notation
// ("Text (*.txt)|*.txt|All Files (*.*)|*.*"): one "Description (patterns)"
// entry per pair. "*.*" becomes "*", because on Linux a name need not hold a
// dot to be a file.
QStringList ToQtNameFilters(const std::string& filter);

// Sets up `qt_dialog` from `dialog`: accept mode (open or `save`), name
// filters, title, initial folder and name, file mode (only existing files with
// ofFileMustExist), the overwrite question (only with ofOverwritePrompt) and
// the default suffix (DialogDefaultExtension, UiPort.h).
void ConfigureFileDialog(QFileDialog& qt_dialog, const TFileDialog& dialog, bool save);

#endif  // APP_QTUIPORT_H_
