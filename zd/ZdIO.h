// ZdIOInterface: a stream on a named file with positioning, truncation and
// counted byte-range locks, plus the library's static file functions (copy,
// create, delete, rename, temporary names). ZdIO: its buffered
// implementation, the library's only way to files.
//
// Buffer. A ZdIO reads and writes through one buffer (8000 bytes unless
// SetBufferSize says otherwise, always within 8000..1024000) that covers one
// window of the file. Moving inside the window costs no system call; changes
// reach the file when the buffer is written back: on a Seek outside the
// window, when a Write fills the buffer, on Sync, Truncate, Close,
// SetBufferSize and destruction. Only the bytes changed are written back
// (one run at a time), so writing in the middle of a file keeps every byte
// around the written range, also bytes another writer or WriteTo changed
// since the window was read. Invalidate drops the window, so that the next
// read sees the file as it is. File offsets are 32-bit.
//
// Open flags (the whole word is kept and returned by GetFlags):
//   1 read     2 read-write (the file is opened for reading and writing)
//   4 text     (no line-end translation on this platform; bytes pass as is)
//   8 create   16 truncate   32 append  (8, 16 and 32 act only with bit 2;
//              32 also starts the position at the end without it)
//   256, 512   others may read / write (ZdIO always shares both)
// Values in use: 769 read, 778 and 11 read-write-create, 26 create or empty,
// 3 read-write. A new file gets read and write permission (0666 less umask).
//
// Locks. Lock, TryLock and UnLock keep a registry of counted ZdIOLock entries
// (ZdIOLock.h), one per exact range, sorted by offset then length. Locking a
// range again with the same type counts up; with the other type it is
// refused. Locks belong to the open file: Close releases them all.
//
// Errors: ZdException and its subclasses, module "ZdIO" unless stated; open
// and delete failures are ZdFileOpenFailedException; a canceled copy is a
// ZdIOCanceledException. Call-path entries are named at each function.
//
// Threads: Lock, TryLock and UnLock run inside the object's critical section
// (a mutex), so threads sharing one file object may lock and unlock. Reading,
// writing, seeking and the buffer are not guarded: one thread at a time.
#ifndef ZD_ZDIO_H_
#define ZD_ZDIO_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zd/ZdIOLock.h"
#include "zd/ZdProgress.h"
#include "zd/ZdStreamInterface.h"

class ZdString;

class ZdIOInterface : public ZdStreamInterface {
 public:
  // Open flags.
  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kReadWrite = 2;
  static constexpr uint32_t kText = 4;
  static constexpr uint32_t kCreate = 8;
  static constexpr uint32_t kTruncate = 16;
  static constexpr uint32_t kAppend = 32;
  static constexpr uint32_t kShareRead = 256;
  static constexpr uint32_t kShareWrite = 512;
  // Lock types.
  static constexpr int32_t kReadLock = ZdIOLock::kReadLock;
  static constexpr int32_t kWriteLock = ZdIOLock::kWriteLock;

  ZdIOInterface();
  ZdIOInterface(const ZdIOInterface&) = delete;
  ZdIOInterface& operator=(const ZdIOInterface&) = delete;
  ~ZdIOInterface() override;

  // Assigns GetFileName() to `name`.
  void GetName(ZdString& name) const override;

  // A new lock object (count 0, not taken) on this file's descriptor.
  virtual std::unique_ptr<ZdIOLock> CreateLock(int32_t type, uint32_t offset_low,
                                               uint32_t offset_high, uint32_t length_low,
                                               uint32_t length_high) = 0;
  // A new object open on the same file with the same flags and position.
  virtual std::unique_ptr<ZdIOInterface> Clone() const = 0;
  // A new object opened on `file_name` with `flags`.
  virtual std::unique_ptr<ZdIOInterface> CreateNew(const char* file_name, uint32_t flags) const = 0;
  virtual void Close() = 0;
  // Writes changes back and returns the position (unchanged).
  virtual uint32_t Sync() = 0;
  // The name given to Open; empty when closed. Never null.
  virtual const char* GetFileName() const = 0;
  virtual uint32_t GetLength() = 0;
  virtual bool GetIsEOF() = 0;
  virtual bool GetIsOpen() const = 0;
  virtual uint32_t GetFlags() const = 0;
  virtual void Open(const char* file_name, uint32_t flags) = 0;
  // origin 0: from the start, 1: from the current position, 2: from the end.
  virtual uint32_t Seek(int32_t offset, int origin) = 0;
  virtual uint32_t Tell() const = 0;
  // Cuts `count` bytes from the end (0 empties the file); returns Seek(0, 0).
  virtual uint32_t Truncate(int32_t count) = 0;

  // --- locks (module "ZdIOInterface") -----------------------------------------
  // A length of 0 means the whole file. Errors get the file name added to the
  // message, "<message> (<file name>)", and the entry named.

  // Takes the range (waiting until granted) and counts it. Errors: no file
  // ever opened "Base lock not setup"; the exact range held with the other
  // type "Could not establish a %s lock of length %d at offset %d; %s lock
  // already held!" (an entry left untaken by a failed or refused attempt
  // takes the new type instead); system failures (ZdIOLock.h). A failure
  // leaves the registry as it was, except for a new untaken entry. Entry
  // "Lock()".
  void Lock(int32_t type, uint32_t offset_low = 0, uint32_t offset_high = 0,
            uint32_t length_low = 0, uint32_t length_high = 0);
  // As Lock without waiting: true when the range is now held, false when
  // another file object or process holds it. Entry "TryLock()".
  bool TryLock(int32_t type, uint32_t offset_low = 0, uint32_t offset_high = 0,
               uint32_t length_low = 0, uint32_t length_high = 0);
  // Counts the exact range (offset and length; the type is not compared) down
  // once. Returns true when this object no longer holds it (also when it never
  // did), false while it is still counted. Entry "UnLock()".
  bool UnLock(int32_t type, uint32_t offset_low = 0, uint32_t offset_high = 0,
              uint32_t length_low = 0, uint32_t length_high = 0);

  // --- static file functions (entries under "ZdIOInterface") --------------------

  // Makes `destination` an exact copy of `source`: opens the source with 769
  // under a READ lock and an existing destination with 3 under a WRITE lock,
  // copies every byte to a new file beside the destination and puts that in
  // its place in one rename (ZdReplaceFile.h), so that a failure leaves the
  // destination as it was. `progress` may be null. Copying a file onto
  // itself leaves it as it is. Entry "Copy()".
  static void Copy(const char* destination, const char* source, ZdProgress* progress);
  // Moves `count` bytes inside `stream` from `source_offset` to
  // `destination_offset`; overlapping ranges move correctly. Entry
  // "CopyBlock()".
  static void CopyBlock(ZdIOInterface& stream, uint32_t destination_offset, uint32_t source_offset,
                        uint32_t count);
  // Copies `count` bytes from `source` at `source_offset` to `destination` at
  // `destination_offset` in steps of 8192 bytes, reporting each step to
  // `progress` (may be null) and asking it whether to go on; a refusal raises
  // ZdIOCanceledException "Block copy canceled; %d bytes remained to be
  // copied" (module "ZdIOInterface"). Entry "CopyBlockToFile()".
  static void CopyBlockToFile(ZdIOInterface& source, ZdIOInterface& destination,
                              uint32_t destination_offset, uint32_t source_offset, uint32_t count,
                              ZdProgress* progress);
  // Creates `file_name` empty (an existing file is emptied). Entry "Create()".
  static void Create(const char* file_name);
  // Removes `file_name`; when it still exists afterwards,
  // ZdFileOpenFailedException with the action "deleting". Entry "Delete()".
  static void Delete(const char* file_name);
  // Renames `old_name` to `new_name`; where the system cannot (another
  // device, for one), copies the file and deletes the old one. Entry
  // "Rename()".
  static void Rename(const char* new_name, const char* old_name);
  // Creates a new empty file with a unique name in `directory` (null: the
  // system's temporary folder) beginning with `prefix` (null: none), stores
  // its name in `result` and returns result's text. Errors (module "ZdIO"):
  // "Could not get temporary path name -- WIN32 : %s", "Could not get
  // temporary file name -- WIN32 : %s" with the system's text. Entry
  // "GetTempFileName".
  static const char* GetTempFileName(ZdString& result, const char* directory, const char* prefix);
  // True when `file_name` exists.
  static bool GetFileExists(const char* file_name);
  // The size of `file_name`, 0 when it cannot be read (or needs more than 32
  // bits).
  static uint32_t GetFileLength(const char* file_name);

 protected:
  // The system descriptor of the open file, -1 when none.
  int GetHandle() const { return handle_; }
  void SetHandle(int handle) { handle_ = handle; }
  // Makes the base lock (the registry's search key and template), or drops it
  // together with every registry entry (held ones release their system locks).
  void SetBaseLock(std::unique_ptr<ZdIOLock> base_lock);
  void ReleaseAllLocks();

 private:
  // CopyBlockToFile's work, naming the destination `destination_name` in
  // the progress messages.
  static void CopyBlocks(ZdIOInterface& source, ZdIOInterface& destination,
                         const char* destination_name, uint32_t destination_offset,
                         uint32_t source_offset, uint32_t count, ZdProgress* progress);

  using Registry = std::vector<std::unique_ptr<ZdIOLock>>;
  // Resets the base lock to the request and finds the first entry whose range
  // is not below it. REQUIRES: mutex_ held, base lock set.
  Registry::iterator Find(int32_t type, uint32_t offset_low, uint32_t offset_high,
                          uint32_t length_low, uint32_t length_high);
  // The registry entry to lock for the request, inserted when new.
  ZdIOLock& Entry(int32_t type, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                  uint32_t length_high);

  int16_t reserved_ = 0;                 // kept for the stored layout; unused
  Registry registry_;                    // held ranges, sorted by offset, then length
  std::unique_ptr<ZdIOLock> base_lock_;  // null until the first Open
  std::mutex mutex_;                     // the critical section of the lock calls
  int handle_ = -1;                      // system descriptor; -1 when closed
};

class ZdIO : public ZdIOInterface {
 public:
  static constexpr int32_t kDefaultBufferSize = 8000;
  static constexpr int32_t kMinBufferSize = 8000;
  static constexpr int32_t kMaxBufferSize = 1024000;

  // Closed, with an 8000-byte buffer.
  ZdIO();
  // Closed, then Open(file_name, flags). Entry "Constructor(char * sFile...)".
  ZdIO(const char* file_name, uint32_t flags);
  // Closed, then the other's buffer size; when the other has a file name,
  // Open it with the other's flags and Seek to the other's position (changes
  // still in the other's buffer are not seen). Entry "Copy constructor()".
  ZdIO(const ZdIO& other);
  ZdIO& operator=(const ZdIO&) = delete;
  // Closes (errors ignored).
  ~ZdIO() override;

  using ZdIOInterface::Copy;  // the static file copy stays visible

  // Opens `file_name` with `flags`, closing the current file first. The
  // position starts at 0 (at the end with bit 32). A failed open leaves the
  // object closed with the new name kept. Errors: null name "Null pointer to
  // filename"; neither bit 1 nor 2 "Invalid file flags"; the system's refusal
  // ZdFileOpenFailedException "Error in opening file '<name>'.  <reason>".
  // Entry "Open".
  void Open(const char* file_name, uint32_t flags) override;
  // Releases every lock, writes the buffer back and closes the file; the name
  // becomes empty. The file is closed even when writing back fails (that
  // error is then raised). Entry "Close()".
  void Close() override;
  // Delivers up to `count` bytes from the position. Errors: no read access
  // "Attempt to read from a write-only file"; with `required` and the end
  // reached "Unable to perform a required read at offset %ld of \"%s\"";
  // buffer refill and write-back failures. Entry "Read".
  int32_t Read(void* buffer, int32_t count, bool required) override;
  // Writes `count` bytes at the position. Errors: no write access "Attempt to
  // write to a read-only file"; buffer write-back "Unable to write %ld bytes
  // at offset %ld of file \"%s\"", "Only able to write %d bytes of %ld bytes
  // at offset %ld of file \"%s\"". Entry "Write()".
  void Write(const void* bytes, int32_t count) override;
  // Moves the position; returns it. Errors: another origin "Invalid seek
  // operation"; "Error: <reason>, in repositioning file \"%s\" to byte %ld ";
  // a target beyond 32 bits "ZdIO only supports 32-bit offsets". Entry
  // "Seek()".
  uint32_t Seek(int32_t offset, int origin) override;
  uint32_t Tell() const override;
  // Writes changes back; the position and the window stay.
  uint32_t Sync() override;
  // Writes changes back and forces the file's data to the disk. Error: "Could
  // not force \"%s\" to the disk -- " with the system's text. Entry
  // "SyncToDisk()".
  void SyncToDisk();
  // Writes changes back and forgets the buffered bytes, so that the next
  // read comes from the file as it is now (another file object or process
  // may have changed it). The position stays. Entry "Invalidate()".
  void Invalidate();
  // Errors: no write access "Attempt to truncate file \"%s\" without write
  // permission."; a count above the size (or negative) "Attempt to truncate %d
  // bytes from a file which is %d bytes long"; the system "Win32 Error : %s".
  // Entry "Truncate()".
  uint32_t Truncate(int32_t count) override;
  // The size on disk (bytes only in the buffer are not counted); 0 when it
  // cannot be read.
  uint32_t GetLength() override;
  // The size on disk, for callers that must not take a failure for an empty
  // file. Errors: "Could not learn the size of \"%s\" -- " with the system's
  // text; the 32-bit check. Entry "GetExactLength()".
  uint32_t GetExactLength();
  // Tell() at or past the size on disk. Error: closed "Cannot check for EOF
  // on unopened file.".
  bool GetIsEOF() override;
  bool GetIsOpen() const override { return GetHandle() != -1; }
  uint32_t GetFlags() const override { return flags_; }
  const char* GetFileName() const override;
  int32_t GetBufferSize() const { return buffer_size_; }
  // Holds `size` within 8000..1024000 and reallocates the buffer when the
  // size changes. On an open file the changes are written back first and the
  // new buffer is filled at the current position. Entry "SetBufferSize()".
  void SetBufferSize(int32_t size);

  // Reads `count` bytes at `offset` without moving the position, seeing
  // changes still in the buffer. Errors: an offset beyond 32 bits "ZdIO only
  // supports 32-bit offsets"; with `required`, fewer bytes "Unable to read %d
  // bytes from position %d of file \"%s\"; file length is %d". Entry
  // "ReadFrom()".
  virtual int32_t ReadFrom(uint64_t offset, void* buffer, int32_t count, bool required);
  // Writes `count` bytes at `offset` without moving the position: the part
  // inside the buffer window goes into the buffer, the rest to the file.
  // Errors: the 32-bit check; no write access "Attempt to write to a
  // read-only file"; a short write "Unable to write %d bytes at position %d
  // of file \"%s\"" with the system text behind. Entry "WriteTo()".
  virtual void WriteTo(uint64_t offset, const void* bytes, int32_t count);
  // Reads straight from the file at `offset`; neither the position nor the
  // buffer changes. Errors: the 32-bit check; "Unable to get current file
  // pointer for \"%s\"", "Unable to position file pointer of \"%s\" to byte
  // %d", "Could not read %d bytes at %d in file \"%s\"" with the system text
  // behind; with `required` and fewer bytes "Unable to read %d bytes from
  // position %d of file \"%s\"; file length is %d". Entry "PositionedRead()".
  int32_t PositionedRead(uint64_t offset, void* buffer, int32_t count, bool required);

  std::unique_ptr<ZdIOLock> CreateLock(int32_t type, uint32_t offset_low, uint32_t offset_high,
                                       uint32_t length_low, uint32_t length_high) override;
  std::unique_ptr<ZdIOInterface> Clone() const override;
  std::unique_ptr<ZdIOInterface> CreateNew(const char* file_name, uint32_t flags) const override;

 private:
  // Writes a changed buffer back at the buffer offset; with `refill`, fills
  // the buffer from the descriptor's position, which becomes the buffer
  // offset, and puts the position in buffer at 0.
  void SyncBuffer(bool refill);
  // Fills the buffer at the current position.
  void Refill();
  // No changes pending.
  void MarkClean();
  // Bytes [begin, end) of the buffer now differ from the file.
  void MarkChanged(uint32_t begin, uint32_t end);
  // Makes the bytes between the buffered data and the position part of the
  // window, from the file where it has them.
  void FillGap();
  // The copy constructor's work. Entry "Copy()".
  void CopyFrom(const ZdIO& other);
  void FreeBuffer();

  uint32_t flags_ = 0;              // flags of the last Open
  char* file_name_ = nullptr;       // owned (ZdAlloc); null or "" when closed
  char* buffer_ = nullptr;          // owned (ZdAlloc), buffer_size_ bytes
  int32_t position_in_buffer_ = 0;  // current position - buffer offset
  uint32_t bytes_in_buffer_ = 0;    // bytes of the buffer that hold file data
  int32_t buffer_size_ = kDefaultBufferSize;
  uint32_t buffer_offset_ = 0;  // file offset of the buffer's first byte
  bool clean_ = true;           // false while the buffer holds changes
  uint32_t dirty_begin_ = 0;    // the changed bytes of the buffer, one run;
  uint32_t dirty_end_ = 0;      // both 0 while clean
};

#endif  // ZD_ZDIO_H_
