// icdo3to2-grab-window: renders the conversion window with a sample job filled
// in and saves it as a PNG (the picture in the README). Run it on a display or
// under Xvfb: xvfb-run icdo3to2-grab-window docs/main-window.png
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/Convertform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icdo3to2-grab-window <picture.png>\n");
    return 1;
  }
  QApplication application(argc, argv);
  TfrmConvert frmConvert;
  const std::pair<const char*, const char*> sample[] = {
      {"ebInputFile", "/data/registry/cases2024.txt"},
      {"ebOutputFile", "/data/registry/cases2024-icdo2.txt"},
      {"ebReportFile", "/data/registry/cases2024-report.txt"},
      {"ebSiteCol", "21"},
      {"ebHistCol", "25"},
      {"ebBehCol", "29"},
      {"ebInLength", "120"},
      {"ebICD2HistCol", "121"},
      {"ebICD2BehCol", "125"},
      {"ebFlagsCol", "126"},
      {"ebOutLength", "129"}};
  for (const auto& [name, text] : sample) {
    frmConvert.findChild<QLineEdit*>(QLatin1String(name))->setText(QLatin1String(text));
  }
  frmConvert.show();
  int status = 1;
  // Give the window a moment to be mapped and painted before the picture.
  QTimer::singleShot(500, [&] {
    const QPixmap picture = frmConvert.grab();
    status = picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
    frmConvert.close();
  });
  application.exec();
  return status;
}
