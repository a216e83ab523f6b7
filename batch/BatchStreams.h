// Byte streams of the batch run: the input record file is read through a
// TInputStream, the output record file and the results report are written
// through TOutputStreams. The run itself only sees these interfaces, so tests
// can hand it in-memory or failing streams; the file-backed kinds below are
// what Wrapper opens.
//
// Every failure raises an ICDException of module "Cwrapper" whose message
// names the file and the system's reason. A stream object is used by one
// thread at a time.
#ifndef BATCH_BATCHSTREAMS_H_
#define BATCH_BATCHSTREAMS_H_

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

// An output file of a run, held before it is changed: Open() opens (or
// creates) it and locks it against other writers but leaves its content, so
// a run can hold all its files before it empties any, and a run that finds
// one of them in use changes nothing. The lock lasts until the file is closed
// or the object goes.
class TOutputFile final : public TOutputStream {
 public:
  // Opens `path` for writing, creating it when missing, and takes an
  // exclusive lock on the whole file without waiting. `what` names the file's
  // role in messages ("output file", "report file"). Throws ICDException
  // "Cannot create <what> ..." with the system's reason, or "Cannot lock
  // <what> ...: it is in use by another program" when another open file holds
  // a lock on it (this run's own files included). On a file system that has
  // no locks the file is used unlocked. `path` is copied.
  static std::unique_ptr<TOutputFile> Open(const std::string& path, const std::string& what);

  // The process's standard output, "standard output" in messages. Locked as
  // above when it is a file on disk; never emptied, removed or closed (what
  // the shell opened, for instance to append, stays as it was opened).
  static std::unique_ptr<TOutputFile> OpenStandardOutput();

  ~TOutputFile() override;

  // Empties a file on disk; pipes, devices and standard output are left as
  // they are. Throws ICDException "Cannot empty <what> ..." with the system's
  // reason.
  void Empty();

  // Removes the file again when Open() created it, for a run that fails
  // before it empties its files; then closes it. Nothing else is removed.
  void Discard();

  void Write(const char* data, size_t n) override;
  void Close() override;

 private:
  TOutputFile(int fd, std::string path, std::string shown, bool owned, bool created);
  // Locks the whole file; throws as Open() says.
  void Lock();
  [[noreturn]] void Fail(const char* verb);

  int fd_;  // -1 once closed
  const std::string path_;
  const std::string shown_;  // the file in messages: <what> "<path>", or "standard output"
  const bool owned_;         // opened here, so closed here
  const bool created_;       // Open() made the file
};

// True when `a` and `b` name the same file on disk however they are spelled
// (same device and inode, through links as well). When neither exists yet,
// true when they name the same entry of the same folder (the folders compared
// by device and inode when they exist, else by their absolute names).
bool IsSameFile(const std::string& a, const std::string& b);

#endif  // BATCH_BATCHSTREAMS_H_
