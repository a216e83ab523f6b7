// File-name parsing (ZdFileName::Set). The input, up to its first NUL, is a
// path. It must either be refused with a library error or give parts that
// fit together: the full name is location plus name plus extension, the
// directory ends with '/', the extension begins with '.' and holds no path
// character, the name holds no '/', and a non-empty path becomes absolute.
// Setting the full name again names the same file, and a third time changes
// nothing more.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "zd/ZdException.h"
#include "zd/ZdFileName.h"
#include "zd/os/ZdOsPath.h"

namespace {

bool HasReservedCharacter(const std::string& text) {
  for (char c : text) {
    if (ZdFileName::GetIsReservedCharacter(c)) return true;
  }
  return false;
}

void CheckParts(const ZdFileName& name, bool from_empty) {
  const std::string drive = name.GetDrive();
  const std::string directory = name.GetDirectory();
  const std::string file = name.GetFileName();
  const std::string extension = name.GetExtension();
  const std::string full = name.GetFullPath();
  FUZZ_CHECK(full == drive + directory + file + extension, "full name of \"" + full + "\"");
  FUZZ_CHECK(std::string(name.GetLocation()) == drive + directory, "location of \"" + full + "\"");
  FUZZ_CHECK(std::string(name.GetFileNameWithExtension()) == file + extension,
             "name and extension of \"" + full + "\"");
  FUZZ_CHECK(directory.empty() || directory.back() == '/', "directory \"" + directory + "\"");
  FUZZ_CHECK(extension.empty() || (extension[0] == '.' && !HasReservedCharacter(extension)),
             "extension \"" + extension + "\"");
  FUZZ_CHECK(file.find('/') == std::string::npos, "file name \"" + file + "\"");
  if (from_empty) {
    FUZZ_CHECK(full.empty(), "an empty path gives an empty name");
  } else {
    FUZZ_CHECK(!full.empty() && full[0] == '/', "absolute: \"" + full + "\"");
  }
}

// The name the system resolves `path` to.
std::string Resolved(const std::string& path) {
  std::string full;
  FUZZ_CHECK(ZdOsGetFullPathName(path.c_str(), &full), "resolving \"" + path + "\"");
  return full;
}

// Sets `name` to `path`, a full name the class made itself: that must work.
void SetAgain(ZdFileName& name, const std::string& path) {
  try {
    name.Set(path.c_str());
  } catch (const ZdException& e) {
    FUZZ_CHECK(false, "\"" + path + "\" cannot be set again: " + e.GetErrorMessage());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  ZdFileName name;
  try {
    name.Set(path.c_str());
  } catch (const ZdException&) {
    return 0;
  }
  CheckParts(name, path.empty());
  if (path.empty()) return 0;

  const std::string first = name.GetFullPath();
  ZdFileName again;
  SetAgain(again, first);
  CheckParts(again, false);
  const std::string second = again.GetFullPath();
  FUZZ_CHECK(Resolved(first) == Resolved(second),
             "\"" + first + "\" and \"" + second + "\" name the same file");
  ZdFileName third;
  SetAgain(third, second);
  FUZZ_CHECK(second == third.GetFullPath(), "\"" + second + "\" is set again unchanged");

  // A copy holds the same parts.
  ZdFileName copy(name);
  FUZZ_CHECK(first == copy.GetFullPath(), "copy of \"" + first + "\"");
  return 0;
}
