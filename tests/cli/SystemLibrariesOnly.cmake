# Fails when PROGRAM (a Windows executable) needs a library that a bare
# Windows does not have, such as the C++ run-time or libsodium as DLLs.
# Run with -DOBJDUMP=<objdump for the target> -DPROGRAM=<file>.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
# Libraries of every Windows: the system's core, and what a window draws with
# (GDI, the common dialogs and controls, themes).
set(system kernel32.dll msvcrt.dll bcrypt.dll shell32.dll user32.dll advapi32.dll
           gdi32.dll comdlg32.dll comctl32.dll uxtheme.dll)
foreach(line ${imports})
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system)
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows does not bring")
  endif()
endforeach()
message(STATUS "${PROGRAM} needs only: ${imports}")
