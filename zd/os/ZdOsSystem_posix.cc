#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>


#include "zd/os/ZdOsSystem.h"

int ZdOsProcessorCount() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // A module built without threads (the page in the browser) has one: a
  // thread started there fails.
  return 1;
#else
#ifdef CPU_COUNT
  // A process started with `taskset` may use fewer processors than there are.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
#endif
}

int ZdOsTerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

