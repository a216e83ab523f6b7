// Requests from outside to stop the process: interrupt (Ctrl+C), hang-up (the
// terminal closed) and terminate. A long run asks between blocks whether one
// came, so it can end cleanly and say what it left behind instead of dying
// half-way.
//
// Once ZdOsCatchStopRequests() has run, such a request no longer ends the
// process; it is only noted, and ZdOsStopRequest() tells which came first.
// A second request ends the process as it would have without this, for a
// user who will not wait for the clean stop; before that it removes the
// files noted with ZdOsNoteScratchFile(), so that not even then is anything
// left behind.
// On POSIX the requests are SIGINT, SIGHUP and SIGTERM; on Windows, Ctrl+C
// and Ctrl+Break count as an interrupt, closing the console as a hang-up, and
// logging off or shutting down as a terminate request. Windows gives the
// process about five seconds after the console was closed: if the clean stop
// has not removed the noted files after three, the handler removes them
// itself (the files are opened so that they may be removed while open).
//
// A closed standard output is a stop the program finds itself: with SIGPIPE
// ignored (ZdOsIgnoreBrokenPipes()), a write to a pipe that has no reader
// fails with EPIPE (on Windows ERROR_NO_DATA, turned into EPIPE) instead of
// ending the process, and the caller stops as on a request.
#ifndef ZD_OS_ZDOSSIGNAL_H_
#define ZD_OS_ZDOSSIGNAL_H_

// The numbers ZdOsStopRequest() returns, the same on every system, so that
// callers can exit with 128 plus the number as shells expect (129, 130, 143).
constexpr int kZdOsHangUp = 1;
constexpr int kZdOsInterrupt = 2;
constexpr int kZdOsTerminate = 15;
// Not a request: the number of the signal that a write to a pipe without a
// reader raises where it is not ignored, for the exit status of a program
// that stopped because its standard output was closed (141).
constexpr int kZdOsBrokenPipe = 13;

// Notes stop requests from now on instead of letting them end the process,
// and forgets any noted before. Returns false with errno set when the
// handlers could not be installed.
bool ZdOsCatchStopRequests();

// kZdOsInterrupt, kZdOsHangUp or kZdOsTerminate for the first stop request
// noted since ZdOsCatchStopRequests(), or 0 when none came. Cheap enough to
// ask often; safe from any thread.
int ZdOsStopRequest();

// Lets stop requests end the process again, as before ZdOsCatchStopRequests(),
// and forgets any noted.
void ZdOsReleaseStopRequests();

// Lets writes to a pipe without a reader fail with EPIPE instead of ending
// the process (SIGPIPE ignored), for the whole process and every thread.
// Nothing to do on Windows. Call once at the program's start.
void ZdOsIgnoreBrokenPipes();

// --- steps a stop must not part ------------------------------------------------

// While a hold is on (from ZdOsHoldStopRequests() until the matching
// ZdOsEndStopHold(); holds may nest and come from several threads), a stop
// request is noted as ever, but a second one no longer ends the process or
// removes the noted files: the few steps under the hold (the renames that put
// a run's files in place) finish first, and the caller ends as it would have
// without the request. Safe from any thread.
void ZdOsHoldStopRequests();
void ZdOsEndStopHold();

// A hold for the life of the object.
class ZdOsStopHold {
 public:
  ZdOsStopHold() { ZdOsHoldStopRequests(); }
  ZdOsStopHold(const ZdOsStopHold&) = delete;
  ZdOsStopHold& operator=(const ZdOsStopHold&) = delete;
  ~ZdOsStopHold() { ZdOsEndStopHold(); }
};

// --- files removed when a second request ends the process -------------------

// How many files may be noted at once.
constexpr int kZdOsScratchFiles = 16;

// Notes the file `path` as one to remove should a second stop request end
// the process at once (a new file not yet in place, a lock file). The name is
// copied; call before the file can matter, and ZdOsForgetScratchFile() once
// the file is gone or has become the user's. Returns a ticket for that, or -1
// when kZdOsScratchFiles are noted already or the name is too long to keep
// (the file is then not removed). Safe from any thread.
int ZdOsNoteScratchFile(const char* path);

// Forgets the file of `ticket` (-1: nothing).
void ZdOsForgetScratchFile(int ticket);

#endif  // ZD_OS_ZDOSSIGNAL_H_
