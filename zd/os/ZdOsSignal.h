// Requests from outside to stop the process: interrupt (Ctrl+C) and terminate.
// A long run asks between blocks whether one came, so it can end cleanly and
// say what it left behind instead of dying half-way.
//
// Once ZdOsCatchStopRequests() has run, such a request no longer ends the
// process; it is only noted, and ZdOsStopRequest() tells which came first.
// A second request ends the process as it would have without this, for a
// user who will not wait for the clean stop.
// On POSIX the requests are SIGINT and SIGTERM; on Windows, Ctrl+C and
// Ctrl+Break count as an interrupt and closing the console, logging off or
// shutting down as a terminate request.
#ifndef ZD_OS_ZDOSSIGNAL_H_
#define ZD_OS_ZDOSSIGNAL_H_

// The numbers ZdOsStopRequest() returns, the same on every system, so that
// callers can exit with 128 plus the number as shells expect (130, 143).
constexpr int kZdOsInterrupt = 2;
constexpr int kZdOsTerminate = 15;

// Notes stop requests from now on instead of letting them end the process,
// and forgets any noted before. Returns false with errno set when the
// handlers could not be installed.
bool ZdOsCatchStopRequests();

// kZdOsInterrupt or kZdOsTerminate for the first stop request noted since
// ZdOsCatchStopRequests(), or 0 when none came. Cheap enough to ask often;
// safe from any thread.
int ZdOsStopRequest();

// Lets stop requests end the process again, as before ZdOsCatchStopRequests(),
// and forgets any noted.
void ZdOsReleaseStopRequests();

#endif  // ZD_OS_ZDOSSIGNAL_H_
