#include <io.h>

#include <bitset>

#include "zd/os/ZdOsSystem.h"
#include "zd/os/ZdOsWin32.h"

int ZdOsProcessorCount() {
  // A process started with an affinity mask may use fewer processors than
  // there are.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    const size_t count = std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count();
    if (count > 0) return static_cast<int>(count);
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

int ZdOsTerminalWidth(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(handle), &info)) return 0;
  // The visible window, not the buffer, which is often far wider.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

