/*
 * Forwards start-up and shut-down directly to ZdLibrary, keeping no state.
 */
#include "app/AppLibrary.h"

#include "zd/db/ZdLibrary.h"

void AppLibraryStartup() { ZdLibraryStartup(); }

void AppLibraryShutdown() { ZdLibraryShutdown(); }
