// What the library asks of the system about the machine it runs on. Part of
// the thin platform layer; never throws.
#ifndef ZD_OS_ZDOSSYSTEM_H_
#define ZD_OS_ZDOSSYSTEM_H_

// The number of processors this process may run on: those of its affinity
// mask when the system tells, else those online; at least 1. A WebAssembly
// module built without threads (Emscripten, no -pthread) reports 1, so that
// a run starts no thread there.
int ZdOsProcessorCount();

// The number of columns of the terminal (on Windows, the console window) on
// descriptor `fd`, or 0 when `fd` is not one or the system does not tell.
int ZdOsTerminalWidth(int fd);

#endif  // ZD_OS_ZDOSSYSTEM_H_
