#include <bitset>

#include "os/ZdOsSystem.h"
#include "os/ZdOsWin32.h"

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
