#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "zd/os/ZdOsProcess.h"
#include "zd/os/ZdOsWin32.h"

std::vector<std::string> ZdOsUtf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(ZdWin32Narrow(wide[i], std::char_traits<wchar_t>::length(wide[i])));
  }
  LocalFree(wide);
  return arguments;
}

void ZdOsUseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

// Writes all of `text` to `handle`: as characters to a console, as bytes to
// a file or pipe.
bool WriteText(HANDLE handle, const std::string& text) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // The text is ours (help, usage): any byte that is not UTF-8 may show as
    // a replacement character.
    const int bytes = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, &wide[0], units);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
      if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool ZdOsPrintToCaller(int stream, const std::string& text) {
  std::fflush(stream == 2 ? stderr : stdout);
  // A window program has no standard streams of its own; the program that
  // started it may still have given it a file or pipe, or a console.
  HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      GetFileType(handle) != FILE_TYPE_UNKNOWN) {
    try {
      return WriteText(handle, text);
    } catch (...) {
      return false;  // out of memory
    }
  }
  // Started from a console (cmd), which does not wait for a window program:
  // the text goes after the prompt it has already printed, so it starts on a
  // line of its own.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  bool written = false;
  try {
    written = WriteText(console, "\n" + text);
  } catch (...) {
    // Out of memory: nothing written.
  }
  CloseHandle(console);
  return written;
}
