#include "zd/ZdFileName.h"

#include <cstring>
#include <string>

#include "zd/ZdException.h"
#include "zd/os/ZdOsPath.h"

namespace {

constexpr char kModule[] = "ZdFileName";
constexpr char kSeparator = kZdOsPathSeparator;

[[noreturn]] void Raise(const char* message) { RaiseZdException("%s", kModule, message); }

// Runs `body`, naming `entry` of `module` in the call path of any ZdException
// leaving it.
template <typename Body>
void Named(const char* entry, const char* module, Body&& body) {
  try {
    body();
  } catch (ZdException& error) {
    error.AddCallPath(entry, module);
    throw;
  }
}

// Strips spaces and control bytes at both ends. Bytes from 128 up are kept:
// here they are parts of UTF-8 names, not blanks, and cutting them would name
// another file.
void StripBlanks(ZdString& text) {
  const char* begin = text.GetCString();
  const char* end = begin + text.GetLength();
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  uint32_t tail = 0;
  while (end - tail > begin && blank(*(end - tail - 1))) ++tail;
  text.Truncate(text.GetLength() - tail);
  uint32_t head = 0;
  while (begin[head] != '\0' && blank(begin[head])) ++head;
  text.Remove(0, head);
}

// True when `text` begins with two separators: the network prefix.
bool BeginsWithNetworkPrefix(const char* text) {
  return ZdOsIsPathSeparator(text[0]) && ZdOsIsPathSeparator(text[1]);
}

// The first separator at or after `start`, -1 when none. The start is
// checked by ZdString::Find, whose error names it.
int32_t FindSeparator(const ZdString& text, uint32_t start) {
  if (kSeparator == '/') return text.Find('/', start);
  int32_t slash = text.Find('/', start);
  int32_t backslash = text.Find('\\', start);
  if (slash < 0) return backslash;
  if (backslash < 0) return slash;
  return slash < backslash ? slash : backslash;
}

// The last separator, -1 when none.
int32_t FindLastSeparator(const ZdString& text) {
  const char* begin = text.GetCString();
  for (uint32_t at = text.GetLength(); at > 0; --at) {
    if (ZdOsIsPathSeparator(begin[at - 1])) return static_cast<int32_t>(at - 1);
  }
  return -1;
}

}  // namespace

ZdFileName::ZdFileName(const char* path) {
  Named("Constructor", kModule, [&] {
    if (path != nullptr) Set(path);
  });
}

ZdFileName::ZdFileName(const ZdFileName& other) {
  Named("Copy Constructor", kModule, [&] { Copy(other); });
}

ZdFileName& ZdFileName::operator=(const ZdFileName& other) {
  Named("Assignment operator", kModule, [&] {
    if (&other != this) Copy(other);
  });
  return *this;
}

ZdFileName::~ZdFileName() = default;

void ZdFileName::Copy(const ZdFileName& other) {
  Named("Copy", "ZdFilename", [&] {
    SetDrive(other.drive_);
    SetDirectory(other.directory_);
    SetFileName(other.file_name_);
    SetExtension(other.extension_);
  });
}

// Splits off the drive (network server and share, or a letter and colon) from
// the front of `work` and makes the rest the directory.
void ZdFileName::SetDriveAndDirectory(ZdString& work) {
  if (kZdOsHasNetworkNames && BeginsWithNetworkPrefix(work)) {
    const int32_t server_end = FindSeparator(work, 2);
    if (server_end < 0) Raise("Invalid UNC name");
    const int32_t share_end = FindSeparator(work, static_cast<uint32_t>(server_end) + 3);
    if (share_end < 0) Raise("Invalid UNC name");
    SetDrive(work.GetSubstring(0, share_end));
    work.Remove(0, static_cast<uint32_t>(share_end));
  } else if (work.Find(':') == 1) {
    SetDrive(work.GetSubstring(0, 2));
    work.Remove(0, 2);
  } else {
    SetDrive("");
  }
  SetDirectory(work);
}

void ZdFileName::Set(const char* path) {
  Named("Set()", kModule, [&] {
    if (path == nullptr) Raise("Null pointer");
    ZdString work;
    if (path[0] != '\0') {
      std::string full;
      if (!ZdOsGetFullPathName(path, &full)) {
        RaiseZdSystemException("Could not get full path name -- ", false, kModule);
      }
      work = full.c_str();
      StripBlanks(work);
      // Blanks stripped from the end can uncover a "." or ".." component
      // ("/a/b/..\t"); resolving again until nothing is stripped gives a name
      // that is set again unchanged. Each round is shorter, so this ends.
      while (work.GetLength() != full.size()) {
        if (!ZdOsGetFullPathName(work.GetCString(), &full)) {
          RaiseZdSystemException("Could not get full path name -- ", false, kModule);
        }
        work = full.c_str();
        StripBlanks(work);
      }
    }

    // Extension: from the last dot, unless a path character follows it.
    const int32_t dot = work.Find('.', 0, true);
    bool has_extension = dot >= 0;
    for (uint32_t at = has_extension ? static_cast<uint32_t>(dot) : 0;
         has_extension && at < work.GetLength(); ++at) {
      if (GetIsReservedCharacter(work.GetCString()[at])) has_extension = false;
    }
    if (has_extension) {
      SetExtension(work.GetCString() + dot);
      work.Truncate(static_cast<uint32_t>(dot));
    } else {
      SetExtension("");
    }

    // File name: behind the last separator (or colon).
    int32_t separator = FindLastSeparator(work);
    if (separator < 0) separator = work.Find(':', 0, true);
    if (separator < 0) {
      SetFileName(work);
      work.Clear();
    } else {
      SetFileName(work.GetCString() + separator + 1);
      work.Truncate(static_cast<uint32_t>(separator) + 1);
    }

    SetDriveAndDirectory(work);
  });
}

void ZdFileName::SetLocation(const char* path) {
  Named("SetLocation()", kModule, [&] {
    if (path == nullptr) Raise("Null pointer");
    ZdString work(path);
    StripBlanks(work);
    SetDriveAndDirectory(work);
  });
}

void ZdFileName::SetDrive(const char* text) {
  Named("SetDrive()", kModule, [&] {
    if (text == nullptr) Raise("Null parameter");
    drive_ = text;
    if (!drive_.GetIsEmpty() && !BeginsWithNetworkPrefix(drive_) && !drive_.EndsWith(':')) {
      drive_.Append(':');
    }
  });
}

void ZdFileName::SetDirectory(const char* text) {
  Named("SetDirectory()", kModule, [&] {
    if (text == nullptr) Raise("Null parameter");
    directory_ = text;
    if (!directory_.GetIsEmpty() &&
        !ZdOsIsPathSeparator(directory_.GetCString()[directory_.GetLength() - 1])) {
      directory_.Append(kSeparator);
    }
  });
}

void ZdFileName::SetFileName(const char* text) {
  Named("SetFileName()", kModule, [&] {
    if (text == nullptr) Raise("Null parameter");
    file_name_ = text;
  });
}

void ZdFileName::SetExtension(const char* text) {
  Named("SetExtension()", kModule, [&] {
    if (text == nullptr) Raise("Null parameter");
    extension_ = text;
    if (!extension_.GetIsEmpty() && extension_.GetCString()[0] != '.') extension_.Insert(".", 0);
  });
}

void ZdFileName::ConvertToAbsolutePath() {
  Named("ConvertToAbsolutePath()", kModule, [&] {
    const char* full_name = GetFullPath();
    std::string resolved;
    if (!ZdOsGetFullPathName(full_name, &resolved)) {
      RaiseZdSystemException("Could not convert \"%s\" into an absolute name -- ", false, kModule,
                             full_name);
    }
    Set(resolved.c_str());
  });
}

const char* ZdFileName::GetFullPath() const {
  full_name_.Clear();
  full_name_ << drive_ << directory_ << file_name_ << extension_;
  return full_name_.GetCString();
}

const char* ZdFileName::GetLocation() const {
  full_name_.Clear();
  full_name_ << drive_ << directory_;
  return full_name_.GetCString();
}

const char* ZdFileName::GetFileNameWithExtension() const {
  full_name_.Clear();
  full_name_ << file_name_ << extension_;
  return full_name_.GetCString();
}

bool ZdFileName::GetIsReservedCharacter(char character) {
  switch (character) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}
