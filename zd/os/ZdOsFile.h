// What the file classes ask of the system: file handles, byte-range locks,
// temporary names, memory mappings, file-system entries, sleeping and the
// system's version. Part of the thin POSIX layer; the classes above it
// (ZdIO, ZdOSLock, ZdFileMapping) hold no system call of their own.
//
// Conventions: every function retries on EINTR, never throws (unless noted,
// for running out of memory in a std::string), and reports failure by its
// result with errno set, so that the caller can raise with the system's text
// right away. File handles are POSIX descriptors, opened close-on-exec.
// Offsets and sizes are 64-bit here, whatever the classes above keep.
#ifndef ZD_OS_ZDOSFILE_H_
#define ZD_OS_ZDOSFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- file handles ------------------------------------------------------------

// How ZdOsOpenFile opens a file. Without `write` the file is opened for
// reading only and the other three are ignored.
struct ZdOsOpenMode {
  bool write = false;      // reading and writing
  bool create = false;     // create a missing file (permission 0666 less umask)
  bool truncate = false;   // empty an existing file
  bool append = false;     // every write goes to the end of the file
  bool exclusive = false;  // with `create`: fail with EEXIST when `path` exists
  // Without `write`: open for reading and writing where the file allows it,
  // else for reading only. Such a descriptor can hold exclusive locks; the
  // caller still only reads through it.
  bool lockable = false;
};

// Opens `path`; returns the descriptor, or -1 with errno set.
int ZdOsOpenFile(const char* path, const ZdOsOpenMode& mode);

// Closes `fd` and forgets the byte-range locks this layer recorded for it.
// Returns 0, or -1 with errno set (the descriptor is gone either way).
int ZdOsCloseFile(int fd);

// Reads up to `count` bytes at the descriptor's position, repeating short
// reads until `count` bytes or the end of the file. Returns the bytes read
// (0 at the end), or -1 with errno set when nothing could be read.
int64_t ZdOsReadFile(int fd, void* buffer, size_t count);

// Writes `count` bytes at the descriptor's position, repeating short writes.
// Returns the bytes written; fewer than `count` (or -1 when none) means a
// failure, with errno set.
int64_t ZdOsWriteFile(int fd, const void* bytes, size_t count);

// Moves the descriptor's position: origin 0 from the start, 1 from the
// current position, 2 from the end. Returns the new position, or -1 with
// errno set (EINVAL for a negative target, ESPIPE on a pipe, EBADF).
int64_t ZdOsSeekFile(int fd, int64_t offset, int origin);

// The size of the open file, or -1 with errno set.
int64_t ZdOsFileSize(int fd);

// Sets the open file's size to `length` (cutting or extending with zeros).
// Returns 0, or -1 with errno set.
int ZdOsTruncateFile(int fd, int64_t length);

// True when `fd` was opened for writing.
bool ZdOsFileIsWritable(int fd);

// What an open descriptor refers to.
enum class ZdOsFileKind {
  kRegular,    // a file on disk, with a size
  kDirectory,  // a folder
  kDevice,     // a device (/dev/null, a terminal; NUL, CON): shared by everyone, no size
  kOther,      // a pipe or socket: a stream without a size
};

// Stores the kind of `fd`. Returns false with errno set when the system
// cannot tell.
bool ZdOsGetFileKind(int fd, ZdOsFileKind* kind);

// Forces the data of the open file to the disk. Returns 0, or -1 with errno
// set.
int ZdOsSyncFile(int fd);

// --- standard streams ---------------------------------------------------------
//
// The process's standard input, output and error as descriptors of this
// layer, read and written in binary with ZdOsReadFile and ZdOsWriteFile. They
// belong to the process: never close them with ZdOsCloseFile.

int ZdOsStandardInput();
int ZdOsStandardOutput();
int ZdOsStandardError();

// --- byte-range locks ----------------------------------------------------------
//
// POSIX: open-file-description locks (F_OFD_SETLK / F_OFD_SETLKW); Windows:
// LockFileEx (see ZdOsFile_win32.cc for how it differs). They belong to
// the descriptor, not to the process, so two descriptors opened separately
// exclude each other even inside one process, and closing one descriptor never
// drops the locks of another. A descriptor's locks do not stack in the
// kernel: locking a range it partly holds would merge or convert them, and
// unlocking would drop what another of its ranges still covers. This layer
// therefore records every range granted per descriptor and asks the kernel
// only for the difference, so each range is held until it is itself unlocked
// and a shared request inside an exclusive range keeps it exclusive.
// A `length` of 0, or one reaching past the largest offset, runs to the end
// of any file size. REQUIRES: calls for one descriptor are not made from two
// threads at once (the file object's critical section sees to that).

enum class ZdOsLockResult {
  kGranted,  // the range is now held
  kBusy,     // another descriptor holds a conflicting lock (only without wait)
  kFailed,   // any other failure; errno set
};

// Locks `length` bytes from `offset`, shared or exclusive. With `wait` it
// blocks until granted; without, a conflict gives kBusy. An exclusive lock
// needs a descriptor for which ZdOsCanLockExclusively holds (else kFailed
// with EBADF).
ZdOsLockResult ZdOsLockRange(int fd, bool exclusive, uint64_t offset, uint64_t length, bool wait);

// True when `fd` may hold exclusive locks: POSIX asks for a descriptor open
// for writing; Windows locks exclusively through any handle.
bool ZdOsCanLockExclusively(int fd);

// Releases one range granted with exactly these arguments; other ranges of
// the descriptor stay held where they overlap it. Releasing a range never
// granted changes nothing. Returns 0, or -1 with errno set.
int ZdOsUnlockRange(int fd, bool exclusive, uint64_t offset, uint64_t length);

// --- file-system entries -----------------------------------------------------

// True when `path` names an existing entry (access with F_OK).
bool ZdOsPathExists(const char* path);

// The size of the file `path`, or -1 with errno set.
int64_t ZdOsPathSize(const char* path);

// True when both paths name the same existing file (device and inode).
bool ZdOsSameFile(const char* first, const char* second);

// True when the existing file `path` is the file open on descriptor `fd`
// (device and inode), as when standard output is redirected to it.
bool ZdOsIsFileOnDescriptor(const char* path, int fd);

// True when descriptors `a` and `b` refer to the same file (device and
// inode), as when standard input and output are redirected to one file.
bool ZdOsSameFileOnDescriptors(int a, int b);

// True when descriptor `fd` is a pipe whose reading end has been closed, so
// that writing to it fails (EPIPE; on Windows ERROR_NO_DATA). Asks without
// writing anything.
bool ZdOsPipeReaderGone(int fd);

// True when descriptor `fd` is a terminal.
bool ZdOsIsTerminal(int fd);

// The file `path` finally names, following symbolic links (also one to a
// file not there yet); `path` itself when it is no link. False with errno
// set (ELOOP) for a loop of links or a chain longer than the system follows.
bool ZdOsFollowLinks(const char* path, std::string* file);

// Stores the names of the entries of the folder `path` ("." and ".."
// left out), in no particular order. Returns false with errno set when the
// folder cannot be read.
bool ZdOsListFolder(const char* path, std::vector<std::string>* names);

// Whether a rename may replace a file that this process still holds open:
// POSIX yes; Windows refuses it while any handle to the file is open.
#ifdef _WIN32
constexpr bool kZdOsCanReplaceOpenFiles = false;
#else
constexpr bool kZdOsCanReplaceOpenFiles = true;
#endif

// Renames `from` to `to` (replacing `to`). Fails with EXDEV across devices.
// Returns 0, or -1 with errno set.
int ZdOsRename(const char* from, const char* to);

// Removes the file `path`. Returns 0, or -1 with errno set.
int ZdOsUnlink(const char* path);

// Gives `path` the permission bits, owner and group of `model` when `model`
// exists, else the permission bits a newly created file gets (0666 less the
// umask). Used before a file made under a private temporary name replaces a
// user's file. The owner and group are set where the process may set them
// (root any; an owner a group it belongs to) and otherwise stay the
// process's own, without an error. Windows: the security descriptor of
// `model` instead (its access list; its owner and group where the process
// may set them). Returns 0, or -1 with errno set.
int ZdOsCopyPermissions(const char* path, const char* model);

// Forces the data of the file `path` to the disk. Returns 0, or -1 with errno
// set.
int ZdOsSyncPath(const char* path);

// Forces the entries of the folder `path` (names created, renamed or
// removed in it) to the disk, so that a rename survives a power cut. Returns
// 0, or -1 with errno set.
int ZdOsSyncDirectory(const char* path);

// For tests: the next ZdOsRename fails with `error_code` without doing
// anything (0 disarms every injected failure; see ZdOsFault.h).
void ZdOsFailNextRenameForTesting(int error_code);

// --- temporary names -----------------------------------------------------------

// The folder for temporary files, ending with '/': $TMPDIR when set and not
// empty, else /tmp. Returns false with errno set when it is not an existing
// folder (ENOTDIR for a file).
bool ZdOsTempDirectory(std::string* directory);

// Creates a new empty file with a unique name in `directory` (a trailing '/'
// is added when missing): the prefix followed by six random characters, made
// by mkstemp with permission 0600. Stores the name; returns false with errno
// set when no file could be created.
bool ZdOsCreateTempFile(const std::string& directory, const char* prefix, std::string* name);

// --- memory mappings -------------------------------------------------------------

// The alignment a mapping's file offset needs: the page size.
uint32_t ZdOsAllocationGranularity();

// Maps `length` bytes of `fd` from `offset` (a multiple of the granularity),
// shared with the file, writable or read-only. Returns the address, or null
// with errno set. A `length` of 0 fails with EINVAL.
void* ZdOsMapFile(int fd, uint64_t offset, size_t length, bool writable);

// Unmaps a range from ZdOsMapFile. Returns 0, or -1 with errno set.
int ZdOsUnmapFile(void* address, size_t length);

// Writes a mapped range's changes to the file and waits for it. Returns 0, or
// -1 with errno set.
int ZdOsFlushMappedFile(void* address, size_t length);

// --- system ------------------------------------------------------------------

// Gives up the processor for `milliseconds` (0: just yields).
void ZdOsSleep(uint32_t milliseconds);

// The system's name and release, for example "Linux 6.1.0" (uname). Returns
// false with errno set when the system cannot tell.
bool ZdOsSystemVersion(std::string* text);

#endif  // ZD_OS_ZDOSFILE_H_
