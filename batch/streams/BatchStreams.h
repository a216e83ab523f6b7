// Byte streams of the batch run: the input record file is read through a
// TInputStream, the output record file and the results report are written
// through TOutputStreams. The run itself only sees these interfaces, so tests
// can hand it in-memory or failing streams; the file-backed kinds below are
// what Wrapper opens.
//
// Every failure raises an ICDException of module "Cwrapper" whose message
// names the file and the system's reason. A stream object is used by one
// thread at a time.
#ifndef BATCH_STREAMS_BATCHSTREAMS_H_
#define BATCH_STREAMS_BATCHSTREAMS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A source of bytes read front to back.
class TInputStream {
 public:
  TInputStream() = default;
  TInputStream(const TInputStream&) = delete;
  TInputStream& operator=(const TInputStream&) = delete;
  virtual ~TInputStream() = default;

  // Reads up to `n` bytes into `buffer` and returns how many were read; 0 only
  // at the end of the input. Throws ICDException when reading fails.
  virtual size_t Read(char* buffer, size_t n) = 0;

  // The total number of bytes the stream holds, or 0 when not known. Used only
  // for progress reports.
  virtual uint64_t Size() const { return 0; }

  // Raises the error Read() gives for an input file that changed size when
  // the file on disk no longer has the size it had when opened; else does
  // nothing. A run that failed on what it read (a file cut short while being
  // read can give bytes that are no records) names the cause with it.
  virtual void CheckSize() const {}
};

// A sink of bytes written front to back.
class TOutputStream {
 public:
  TOutputStream() = default;
  TOutputStream(const TOutputStream&) = delete;
  TOutputStream& operator=(const TOutputStream&) = delete;
  // Releases the stream without reporting errors; call Close() to learn
  // whether everything reached its destination.
  virtual ~TOutputStream() = default;

  // Writes all `n` bytes of `data`, or throws ICDException.
  virtual void Write(const char* data, size_t n) = 0;

  // Flushes and closes the stream; throws ICDException when any byte written
  // so far could not be stored. Writing after Close() is not allowed.
  virtual void Close() = 0;
};

// A stream whose first bytes can be looked at before they are read: Peek()
// reads them from `source` (borrowed; must outlive this) and keeps them,
// Read() hands them out again before the rest of `source`.
class TPeekableInput final : public TInputStream {
 public:
  explicit TPeekableInput(TInputStream& source) : source_(source) {}

  // The first `n` bytes of the stream (fewer only at its end). Call before
  // the first Read(). Throws what `source` throws.
  const std::string& Peek(size_t n);

  size_t Read(char* buffer, size_t n) override;
  uint64_t Size() const override { return source_.Size(); }
  void CheckSize() const override { source_.CheckSize(); }

 private:
  TInputStream& source_;
  std::string head_;  // bytes read ahead, from head_at_ on still to hand out
  size_t head_at_ = 0;
  bool ended_ = false;  // `source_` reached its end while peeking
};

// Opens `path` for reading. Throws ICDException "Cannot open input file ..."
// with the system's reason when it cannot be opened, and "Cannot read input
// file ..." when it is a folder, so a run refuses it before it creates
// anything. `path` is copied.
//
// Reading a file on disk checks it against the size it had when opened: an
// end reached early, or bytes beyond that size, raise "Cannot read input file
// ...: the input file changed size during the run", since the records read
// would no longer be those of one file.
std::unique_ptr<TInputStream> OpenInputFile(const std::string& path);

// The process's standard input as a run's input, "standard input" in
// messages; checked like a file when it is one. Never closed.
std::unique_ptr<TInputStream> OpenStandardInput();

// An output file of a run, replaced whole so that a failed or stopped run
// leaves it exactly as it was. Open() holds the target without changing it or
// making anything under its name: it locks a hidden lock file beside it
// (made when missing) and, when the target exists, the target itself. Start()
// then removes the new files that runs killed on this target left behind and
// creates the new file beside it, which Write() fills; a run holds all its
// files before it starts any, so that a run refused on one of them changes
// nothing. Commit() puts the new file in place of the target in one rename;
// Discard(), or the destructor, removes the new file. The locks last until
// the object goes; the lock file is removed then, only by the run that holds
// its lock and while it still holds it, so that no other run's lock file is
// ever removed.
//
// Beside a target "<name>" the run makes, with <name> cut to 64 bytes and
// <hash> eight hexadecimal digits of the whole name (so that long names with
// one beginning are told apart):
//   .<name>.<hash>.icdo3to2-lock     the lock file, empty
//   .<name>.<hash>.icdo3to2-XXXXXX   the new file (six random characters)
// A run that holds the lock file removes the new files named so that no
// process holds locked: those of killed runs (each run locks its new file
// while it writes it). On a file system without locks nothing is removed,
// since a live run's files cannot be told from a killed one's there.
// The new file lies in the target's folder (so the rename
// stays on one device); it gets the target's permissions, owner and group
// (where the process may set them; a new target's permissions are those of
// any new file) when committed. A symbolic link as the target is followed:
// the file it names is replaced, the link stays. A hard link cannot stay one:
// the other names keep the old content. Nothing is forced to the disk: after
// a power cut (not a killed process) the old file may come back, as the
// system's own write-back allows. While the run goes, a second stop request
// removes the new file and the lock file before the process ends
// (ZdOsNoteScratchFile).
//
// Standard output, and a target that is a device or a pipe (/dev/null, a
// named pipe), cannot be replaced: they are written as the run goes. A pipe
// is locked as a file is; a device is not (everyone shares /dev/null). A write
// to a pipe whose reader went away (EPIPE) marks the file reader_gone() and
// raises a stop, level 1 (halted), as a stop request would.
class TOutputFile final : public TOutputStream {
 public:
  // Holds `path`; Start() must follow before the first Write(). `what` names
  // the file's role in messages ("output file", "report file"). Throws
  // ICDException "Cannot create <what> ..." with the system's reason (also
  // when the lock file cannot be made, for instance without permission to
  // create files in the folder, or when the target cannot be opened for
  // writing), or "Cannot lock <what> ...: it is in use by another program"
  // when another run holds it or another open file holds a lock on it (this
  // run's own files included); either way nothing is left changed: what was
  // opened is closed, and a lock file is removed only when this call made
  // and locked it. On a file system that has no locks the target is used
  // unlocked. `path` is copied.
  static std::unique_ptr<TOutputFile> Open(const std::string& path, const std::string& what);

  // The process's standard output, "standard output" in messages, written
  // as it goes. Locked as above when it is a file on disk; never emptied,
  // removed or closed (what the shell opened, for instance to append, stays
  // as it was opened).
  static std::unique_ptr<TOutputFile> OpenStandardOutput();

  // The start of the names of the files a run makes beside `target` (links
  // not followed here): ".<name>.<hash>.icdo3to2-". May throw
  // std::bad_alloc.
  static std::string ScratchPrefix(const std::string& target);

  ~TOutputFile() override;

  // Removes what killed runs left beside the target and creates the new
  // file. Nothing when streamed. Throws ICDException "Cannot create <what>
  // ..." with the system's reason.
  void Start();

  // True for standard output, a device or a pipe, written as the run goes
  // instead of replaced whole.
  bool streamed() const { return !replaced_; }

  // The file in messages: <what> "<path>", or "standard output".
  const std::string& shown() const { return shown_; }

  // Bytes handed to the system successfully so far.
  uint64_t written() const { return written_; }

  // True once a write found that the file's reader had gone (a pipe closed
  // at its other end).
  bool reader_gone() const { return reader_gone_; }

  // Gives the closed new file the permissions, owner and group it will keep,
  // so that Commit() is a rename and nothing else. Nothing when streamed.
  // Throws ICDException "Cannot create <what> ..." with the system's reason.
  void Prepare();

  // Puts the closed, prepared new file in place of the target. Nothing when
  // streamed. Throws ICDException "Cannot replace <what> ..." with
  // the system's reason; the target is then as it was.
  void Commit();

  // Unless committed: removes the new file. Then lets go of the target and
  // removes the lock file (and closes a streamed file opened here). Never
  // throws.
  void Discard();

  // Writes all `n` bytes, or throws ICDException: "Cannot write <what> ...",
  // or the stop of a reader gone (see above).
  void Write(const char* data, size_t n) override;
  // Closes the new file (the target is still the old one until Commit()).
  void Close() override;

 private:
  TOutputFile(int fd, std::string shown, bool owned);
  // Locks the lock file beside `target_`; throws as Open() says.
  void HoldLockFile();
  // Locks `target_` when it exists and makes sure the lock is on the file
  // the name still names; throws as Open() says.
  void HoldTarget();
  // Removes the new files of runs killed on `target_` (those no process
  // holds locked); failures are ignored. REQUIRES: the lock file is held.
  void RemoveLeftovers();
  // Makes and opens the new file beside `target_`; throws as Open() says.
  void MakeNewFile();
  // Raises "Cannot <verb> <what> ...: <reason>" for the last system error,
  // or for `code`.
  [[noreturn]] void Fail(const char* verb);
  [[noreturn]] void FailWith(const char* verb, int code);

  int fd_ = -1;              // the new file (standard output); -1 once closed
  const std::string shown_;  // the file in messages: <what> "<path>", or "standard output"
  const bool owned_;         // opened here, so closed here
  bool replaced_ = false;    // written as a new file that replaces the target
  bool reader_gone_ = false;
  std::string target_;     // the file replaced, links followed
  std::string folder_;     // its folder
  std::string prefix_;     // ScratchPrefix(target_)
  std::string new_name_;   // the new file; empty once renamed or removed
  int new_ticket_ = -1;    // of the new file, for ZdOsForgetScratchFile
  int held_ = -1;          // the target, open and locked; -1 when missing
  std::string lock_name_;  // the lock file
  int lock_fd_ = -1;       // the lock file, open (locked when lock_held_)
  bool lock_held_ = false;  // lock_fd_ holds the lock file's lock
  int lock_ticket_ = -1;   // of the lock file, for ZdOsForgetScratchFile
  uint64_t written_ = 0;
};

// True when `a` and `b` name the same file on disk however they are spelled
// (same device and inode, through links as well). When neither exists yet,
// true when they name (after links) the same entry of the same folder: names
// compared as the system does (ZdOsFileNameKey), the folders by device and
// inode when they exist, else by their absolute names.
bool IsSameFile(const std::string& a, const std::string& b);

#endif  // BATCH_STREAMS_BATCHSTREAMS_H_
