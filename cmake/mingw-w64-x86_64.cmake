# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads
# flavour); tests run under wine. scripts/build-windows.sh passes this file
# and ICD_WIN64_DEPS, the folder with the cross-built libsodium and the
# CLI11 headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(ICD_WIN64_DEPS "" CACHE PATH "Cross-built libraries for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ICD_WIN64_DEPS ICD_WINE_PREFIX)

# Libraries and headers come from the cross toolchain and ICD_WIN64_DEPS
# only, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ICD_WIN64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Debian's wine64, in a wine prefix of the build's
# own, without wine's chatter on standard error.
set(ICD_WINE_PREFIX "" CACHE PATH "Wine prefix the tests run in")
if(ICD_WINE_PREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${ICD_WINE_PREFIX} WINEDEBUG=-all /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all /usr/lib/wine/wine64)
endif()
