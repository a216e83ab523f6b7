// icdo3to2-grab-window: renders the conversion window during a run of a
// sample job and saves it as a PNG (the picture in the README). Run it on a
// display or under Xvfb: xvfb-run icdo3to2-grab-window docs/main-window.png
//
// The run is a stand-in that stays at 40% of a 7 GB NAACCR XML file, and the
// window's clock says it started 84 seconds ago, so that the progress bar,
// the status line and the disabled controls show as in a real long run.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "app/Convertform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icdo3to2-grab-window <picture.png>\n");
    return 1;
  }
  QApplication application(argc, argv);
  const QString picture_name = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  // The job's input must be there for Run's checks; the names are relative
  // to a scratch folder, so the picture shows them short.
  QTemporaryDir scratch;
  QFile input(scratch.filePath(QStringLiteral("cases2024.xml")));
  if (!scratch.isValid() || !input.open(QIODevice::WriteOnly) || !QDir::setCurrent(scratch.path())) {
    std::fprintf(stderr, "icdo3to2-grab-window: no scratch folder\n");
    return 1;
  }
  input.close();
  std::atomic<bool> grabbed{false};
  auto run = [&](const TConversionJob&, TRunObserver* observer) {
    observer->Progress(uint64_t{2800} << 20, uint64_t{7000} << 20, 9481236);
    while (!grabbed && !observer->StopRequested()) QThread::msleep(10);
    return TJobResult();  // stopped
  };
  int clock_calls = 0;
  auto clock = [&clock_calls] { return clock_calls++ == 0 ? 0.0 : 84.0; };
  TfrmConvert frmConvert(nullptr, run, nullptr, clock);
  const std::pair<const char*, const char*> sample[] = {
      {"ebInputFile", "cases2024.xml"},
      {"ebOutputFile", "cases2024-icdo2.xml"},
      {"ebReportFile", "cases2024-report.txt"},
      {"ebReviewFile", "cases2024-review.csv"},
      {"ebSiteCol", "0"},
      {"ebHistCol", "0"},
      {"ebBehCol", "0"},
      {"ebInLength", "0"},
      {"ebICD2HistCol", "0"},
      {"ebICD2BehCol", "0"},
      {"ebFlagsCol", "0"},
      {"ebOutLength", "0"}};
  for (const auto& [name, text] : sample) {
    frmConvert.findChild<QLineEdit*>(QLatin1String(name))->setText(QLatin1String(text));
  }
  auto* formats = frmConvert.findChild<QComboBox*>(QStringLiteral("cbFileFormat"));
  formats->setCurrentIndex(1);  // NAACCR XML
  emit formats->activated(1);
  frmConvert.show();
  int status = 1;
  // A moment for the run to start and the timer to show it, then the picture.
  QTimer::singleShot(200, [&] { frmConvert.findChild<QPushButton*>("pbRun")->click(); });
  QTimer::singleShot(1000, [&] {
    const QPixmap picture = frmConvert.grab();
    status = picture.save(picture_name, "PNG") ? 0 : 1;
    grabbed = true;
    frmConvert.close();
  });
  application.exec();
  return status;
}
