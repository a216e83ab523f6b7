// The application's start-up and shut-down of the Zd library: the one place
// that decides what the window runs while it is constructed (AppLibraryStartup)
// and from FormDestroy (AppLibraryShutdown).
//
// Threads: GUI thread only, before and after all other library use.
#ifndef APP_APPLIBRARY_H_
#define APP_APPLIBRARY_H_

// Runs the library start-up (ZdLibraryStartup). Throws what it throws
// (ZdException family). Running it again replaces what an earlier run made.
void AppLibraryStartup();

// Runs the library shut-down (ZdLibraryShutdown). Throws what it throws.
void AppLibraryShutdown();

#endif  // APP_APPLIBRARY_H_
