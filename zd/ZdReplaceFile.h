// ZdReplaceFile: writes a file's new content beside it and puts it in place
// in one rename, so that the file is at every moment either wholly as it was
// or wholly as it should become: after a failed write, a full disk or a
// killed process the old content is still there.
//
// The new content goes to a fresh temporary file in the target's folder
// (".<name>.XXXXXX"). Commit forces it to the disk, gives it the permissions
// the target had (or a new file's), renames it over the target and forces the
// folder entry to the disk. A symbolic link as the target is followed: the
// file it names is replaced and the link stays. Without Commit (an error on
// the way) the destructor removes the temporary file; the target is then
// untouched.
//
// The temporary file needs permission to create a file in the target's
// folder. Others that have the old file open keep reading the old content.
//
// Errors: ZdException (module "ZdIO"), "Could not replace \"%s\" -- %s" with
// the target's name and the system's reason, and those of ZdIO. One thread
// at a time.
#ifndef ZD_ZDREPLACEFILE_H_
#define ZD_ZDREPLACEFILE_H_

#include <string>

#include "zd/ZdIO.h"

class ZdReplaceFile {
 public:
  // Creates the temporary file beside `target` and opens it for writing
  // (flags 3). Errors: no file name in `target`, a loop of links, and the
  // temporary-name errors of ZdIOInterface::GetTempFileName.
  explicit ZdReplaceFile(const char* target);
  ZdReplaceFile(const ZdReplaceFile&) = delete;
  ZdReplaceFile& operator=(const ZdReplaceFile&) = delete;
  // Removes the temporary file unless Commit succeeded; never throws.
  ~ZdReplaceFile();

  // The temporary file, open for reading and writing at offset 0.
  ZdIO& GetFile() { return file_; }
  // The file that Commit replaces (links followed).
  const std::string& GetTargetName() const { return target_; }
  // Puts the written content in place of the target. After a failure the
  // target is as it was (unless the failure came after the rename, when only
  // forcing the folder to the disk failed).
  void Commit();

 private:
  // Raises "Could not replace \"%s\" -- %s" with the last system error.
  [[noreturn]] void Fail() const;

  std::string target_;     // the file to replace, absolute, links followed
  std::string folder_;     // its folder
  std::string temp_name_;  // the temporary file; empty once renamed or removed
  ZdIO file_;
};

#endif  // ZD_ZDREPLACEFILE_H_
