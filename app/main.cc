// icdo3to2-gui: opens the conversion window and runs until it closes.
#include "ConvertApplication.h"
#include "Convertform.h"
#include "TopLevelError.h"

int main(int argc, char** argv) {
  TConvertApplication application(argc, argv);
  try {
    TfrmConvert frmConvert;
    frmConvert.show();
    application.exec();
  } catch (...) {
    // Only the window's construction (the library start-up) can get here.
    ReportUncaughtException(application.GetUiPort());
  }
  return 0;
}
