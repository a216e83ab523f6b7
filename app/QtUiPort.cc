/*
 * Shows the framework's message boxes and file dialogs with Qt Widgets. Texts come in as local
 * 8-bit strings and pass through FromLocal; a chosen file name goes back the same way. For a
 * dialog, Execute builds a new QFileDialog, ConfigureFileDialog fills it from the TFileDialog, and
 * only an accepted name is written back, so whatever lasts between two uses lives in the
 * TFileDialog.
 */
#include "app/QtUiPort.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>

namespace {

QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The entries of a filter in the framework's notation, as Qt texts.
struct TQtFilterEntry {
  QString description;
  QStringList patterns;
};

QList<TQtFilterEntry> ParseFilter(const std::string& filter) {
  QList<TQtFilterEntry> entries;
  for (const TFilterEntry& entry : ParseDialogFilter(filter)) {
    TQtFilterEntry qt_entry;
    qt_entry.description = FromLocal(entry.description);
    for (const std::string& pattern : entry.patterns) qt_entry.patterns << FromLocal(pattern);
    entries << qt_entry;
  }
  return entries;
}

}  // namespace

// For example, "Text (*.txt)|*.txt;*.*" gives the single entry "Text (*.txt *)".
QStringList ToQtNameFilters(const std::string& filter) {
  QStringList result;
  for (const TQtFilterEntry& entry : ParseFilter(filter)) {
    QString description = entry.description;
    // The description usually repeats its patterns in parentheses; Qt reads
    // the patterns from there, so they are written anew.
    const qsizetype open = description.lastIndexOf(QLatin1String(" ("));
    // Cuts at the last " (" so that earlier parentheses stay: "Data (old) (*.dat)" becomes "Data
    // (old)".
    if (open >= 0 && description.endsWith(QLatin1Char(')'))) description.truncate(open);
    QStringList patterns;
    for (const QString& pattern : entry.patterns) {
      patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    }
    // An entry without patterns, as from "All|", shows every file.
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    result << description + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) +
                  QLatin1Char(')');
  }
  return result;
}

void ConfigureFileDialog(QFileDialog& qt_dialog, const TFileDialog& dialog, bool save) {
  qt_dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  qt_dialog.setFileMode((dialog.Options & ofFileMustExist) != 0 ? QFileDialog::ExistingFile
                                                                : QFileDialog::AnyFile);
  // Qt asks by default and its option turns the question off, hence the inverted test.
  qt_dialog.setOption(QFileDialog::DontConfirmOverwrite, (dialog.Options & ofOverwritePrompt) == 0);
  qt_dialog.setWindowTitle(FromLocal(dialog.Title));
  const QStringList filters = ToQtNameFilters(dialog.Filter);
  if (!filters.isEmpty()) qt_dialog.setNameFilters(filters);
  qt_dialog.setDefaultSuffix(FromLocal(DialogDefaultExtension(dialog)));
  // The folder is set before the name: selecting a full path moves the dialog to that path's
  // folder, which a later setDirectory would undo.
  if (!dialog.InitialDir.empty()) qt_dialog.setDirectory(FromLocal(dialog.InitialDir));
  if (!dialog.FileName.empty()) qt_dialog.selectFile(FromLocal(dialog.FileName));
}

void TQtUiPort::MessageBox(const std::string& text, const std::string& caption) {
  // Call paths separate their entries with CR LF; a label wants LF only.
  QString body = FromLocal(text);
  body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QMessageBox box(QMessageBox::NoIcon, FromLocal(caption), body, QMessageBox::Ok, parent_);
  // With Qt's default format, a text that looks like markup would be rendered as rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool TQtUiPort::ExecuteOpen(TFileDialog& dialog) { return Execute(dialog, false); }

bool TQtUiPort::ExecuteSave(TFileDialog& dialog) { return Execute(dialog, true); }

bool TQtUiPort::Execute(TFileDialog& dialog, bool save) {
  QFileDialog qt_dialog(parent_);
  ConfigureFileDialog(qt_dialog, dialog, save);
  if (qt_dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = qt_dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  // The byte array is kept in a variable because constData() points into it.
  const QByteArray name = QFileInfo(chosen.first()).absoluteFilePath().toLocal8Bit();
  dialog.FileName.assign(name.constData(), static_cast<size_t>(name.size()));
  return true;
}

// Qt keeps override cursors on a stack, so each SetBusy(true) needs one SetBusy(false). With two
// nested TBusyCursor guards the busy cursor stays until the outer one ends.
void TQtUiPort::SetBusy(bool busy) {
  if (busy) {
    // The arrow with the hourglass: a run goes on its thread while the window
    // answers, Cancel among all.
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  } else {
    QApplication::restoreOverrideCursor();
  }
}
