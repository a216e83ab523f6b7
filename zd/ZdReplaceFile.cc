#include "zd/ZdReplaceFile.h"

#include "zd/ZdException.h"
#include "zd/ZdFileName.h"
#include "zd/ZdString.h"
#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsFile.h"

namespace {

constexpr const char* kModule = "ZdIO";
// How much of the target's name the temporary name repeats: enough to tell
// what it belongs to, short enough for a name near the system's limit.
constexpr size_t kPrefixNameBytes = 64;

}  // namespace

ZdReplaceFile::ZdReplaceFile(const char* target) {
  try {
    ZdFileName name(target != nullptr ? target : "");
    if (std::string(name.GetFileNameWithExtension()).empty()) {
      RaiseZdException("Could not replace \"%s\" -- no file name given", kModule,
                       target != nullptr ? target : "");
    }
    // Replacing through a link rewrites the file it points to, as writing to
    // the name would, instead of putting a plain file in the link's place.
    std::string linked;
    if (!ZdOsFollowLinks(name.GetFullPath(), &linked)) {
      target_ = name.GetFullPath();
      Fail();
    }
    ZdFileName final_name(linked.c_str());
    target_ = final_name.GetFullPath();
    folder_ = final_name.GetLocation();
    const std::string prefix =
        "." + std::string(final_name.GetFileNameWithExtension()).substr(0, kPrefixNameBytes) + ".";
    ZdString temp;
    ZdIOInterface::GetTempFileName(temp, folder_.c_str(), prefix.c_str());
    temp_name_ = temp.GetCString();
    file_.Open(temp_name_.c_str(), ZdIOInterface::kRead | ZdIOInterface::kReadWrite);
  } catch (ZdException& e) {
    if (!temp_name_.empty()) ZdOsUnlink(temp_name_.c_str());
    e.AddCallPath("ZdReplaceFile()", kModule);
    throw;
  }
}

ZdReplaceFile::~ZdReplaceFile() {
  try {
    file_.Close();
  } catch (...) {
  }
  if (!temp_name_.empty()) ZdOsUnlink(temp_name_.c_str());
}

void ZdReplaceFile::Fail() const {
  const std::string reason = ZdSystemErrorText(ZdLastSystemError());
  ZdException error("Could not replace \"%s\" -- %s", kModule, 0, target_.c_str(), reason.c_str());
  error.SetReason(reason);
  throw error;
}

void ZdReplaceFile::Commit() {
  try {
    // The content reaches the disk before its name does, so that a power cut
    // never leaves the new name on missing data.
    file_.SyncToDisk();
    file_.Close();
    if (ZdOsCopyPermissions(temp_name_.c_str(), target_.c_str()) != 0) Fail();
    if (ZdOsRename(temp_name_.c_str(), target_.c_str()) != 0) Fail();
    temp_name_.clear();
    if (ZdOsSyncDirectory(folder_.c_str()) != 0) Fail();
  } catch (ZdException& e) {
    e.AddCallPath("Commit()", kModule);
    throw;
  }
}
