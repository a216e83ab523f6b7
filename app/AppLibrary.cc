/*
 * Forwards the window's start-up and shut-down steps to the Zd library.
 */
#include "AppLibrary.h"

#include "ZdLibrary.h"

void AppLibraryStartup() { ZdLibraryStartup(); }

void AppLibraryShutdown() { ZdLibraryShutdown(); }
