#include "AppLibrary.h"

// The build defines ICD_HAVE_ZD_LIBRARY when the record-file library, which
// holds the start-up, is part of it.
#ifdef ICD_HAVE_ZD_LIBRARY
#include "ZdLibrary.h"
#endif

void AppLibraryStartup() {
#ifdef ICD_HAVE_ZD_LIBRARY
  ZdLibraryStartup();
#endif
}

void AppLibraryShutdown() {
#ifdef ICD_HAVE_ZD_LIBRARY
  ZdLibraryShutdown();
#endif
}
