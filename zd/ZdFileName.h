// ZdFileName: one file name held as four parts (drive, directory, base name,
// extension), with composite texts built from them.
//
// Setting it from a whole path resolves the path first (absolute against the
// current directory, "." and ".." resolved, without following links; see
// os/ZdOsPath.h), so the object holds the absolute, normalised name. Blanks at
// both ends of the resolved name are stripped, and a name whose stripping
// uncovered "." or ".." is resolved again, so the full name it gives is set
// again unchanged. The separator is the system's: '\\' on Windows (where '/'
// is read as one too), '/' elsewhere. Parts:
//   drive      empty; a drive letter and colon ("C:"); or, on Windows, a
//              network server and share "\\server\share" without a trailing
//              separator. Resolved POSIX paths have none.
//   directory  empty or ending with a separator; after Set, the path from the
//              drive's root.
//   file name  the base name without extension; may be empty.
//   extension  empty or beginning with '.'.
// On POSIX systems a leading "//" is the root, like "/".
// Paths have no length limit.
//
// The composite getters (GetFullPath, GetLocation, GetFileNameWithExtension)
// build their text in one scratch string the object owns and return a pointer
// into it; it stays valid until the next composite getter call on the same
// object or its destruction.
//
// Errors: ZdException with module "ZdFileName" (messages at each function).
// Every public operation listed with a call-path entry adds it under
// "ZdFileName" to any ZdException passing through: "Constructor", "Copy
// Constructor", "Assignment operator", "Set()", "SetLocation()", "SetDrive()",
// "SetDirectory()", "SetFileName()", "SetExtension()",
// "ConvertToAbsolutePath()"; the internal copy adds "Copy" under "ZdFilename".
// A failed Set may leave the extension and file name it already assigned; the
// object stays valid.
//
// Threads: no lock; the getters write the scratch string, so one object must
// not be used from two threads at once, not even for reading.
#ifndef ZD_ZDFILENAME_H_
#define ZD_ZDFILENAME_H_

#include "zd/ZdString.h"

class ZdFileName {
 public:
  // Five empty parts; then Set(path) when `path` is not null.
  explicit ZdFileName(const char* path = nullptr);
  ZdFileName(const ZdFileName& other);
  // Nothing when `other` is this object; else takes its four parts.
  ZdFileName& operator=(const ZdFileName& other);
  virtual ~ZdFileName();

  // Resolves `path` and splits it into the four parts. An empty path empties
  // all four. Errors: null "Null pointer"; a path that cannot be resolved
  // "Could not get full path name -- " and the system's text; on Windows, a
  // network name without a separator after the server or one ending the share
  // "Invalid UNC name", and one ending less than three characters behind the
  // server's separator "Start position is longer than string" (module
  // "ZdString").
  void Set(const char* path);
  // Sets drive and directory from `path` exactly as passed (no resolution, no
  // file name or extension handling). Errors as for Set, without resolution.
  void SetLocation(const char* path);
  // A non-empty text not beginning with two separators (a network name) and
  // not ending with ':' gets a ':' appended. Null: "Null parameter".
  void SetDrive(const char* text);
  // A non-empty text gets the separator appended when it does not end with
  // one.
  // Null: "Null parameter".
  void SetDirectory(const char* text);
  // Taken unchanged. Null: "Null parameter".
  void SetFileName(const char* text);
  // A non-empty text gets a '.' put in front when it does not begin with one.
  // Null: "Null parameter".
  void SetExtension(const char* text);
  // Resolves GetFullPath() and Sets the result. Error: "Could not convert
  // \"<full name>\" into an absolute name -- " and the system's text.
  void ConvertToAbsolutePath();

  // drive + directory + file name + extension (scratch text, see above).
  const char* GetFullPath() const;
  // drive + directory (scratch text).
  const char* GetLocation() const;
  // file name + extension (scratch text).
  const char* GetFileNameWithExtension() const;
  const char* GetFileName() const { return file_name_.GetCString(); }
  const char* GetExtension() const { return extension_.GetCString(); }
  const char* GetDrive() const { return drive_.GetCString(); }
  const char* GetDirectory() const { return directory_.GetCString(); }

  // True for the seven reserved path characters < > : " / \ |
  // (asterisk and question mark are not among them).
  static bool GetIsReservedCharacter(char character);

 private:
  // SetDrive, SetDirectory, SetFileName, SetExtension with the other's parts.
  void Copy(const ZdFileName& other);
  // Takes the drive (network server and share, or letter and colon) off the
  // front of `work` and sets the rest as the directory.
  void SetDriveAndDirectory(ZdString& work);

  ZdString drive_;
  ZdString directory_;
  ZdString file_name_;
  ZdString extension_;
  mutable ZdString full_name_;  // scratch of the composite getters
};

#endif  // ZD_ZDFILENAME_H_
