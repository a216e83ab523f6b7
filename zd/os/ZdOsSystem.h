// What the library asks of the system about the machine it runs on. Part of
// the thin platform layer; never throws.
#ifndef ZD_OS_ZDOSSYSTEM_H_
#define ZD_OS_ZDOSSYSTEM_H_

// The number of processors this process may run on: those of its affinity
// mask when the system tells, else those online; at least 1.
int ZdOsProcessorCount();

// The number of columns of the terminal (on Windows, the console window) on
// descriptor `fd`, or 0 when `fd` is not one or the system does not tell.
int ZdOsTerminalWidth(int fd);

// The value of the environment variable `name`, or null when it is not set;
// valid until the environment changes.
const char* ZdOsEnvironment(const char* name);

#endif  // ZD_OS_ZDOSSYSTEM_H_
