// ZdFileMapping: one file opened for memory-mapped access; ZdFileView: one
// window of such a file mapped into memory, shared with the file.
//
// A mapping covers the file at its size when the mapping was (re)made; a view
// must lie inside it. Views register with their mapping so that
// AdjustFileLength and Invalidate can remap them; the mapping does not own
// them. Destroy the views first; a mapping destroyed before its views unmaps
// them and leaves them detached (every call on them then fails).
//
// Offsets are 32-bit. A view's file offset needs no alignment: the view maps
// from the nearest lower multiple of the system's allocation granularity (the
// page size, read once, at the first mapping) and hands out the address of
// the byte at the offset.
//
// Errors: ZdException through RaiseZdSystemException, the system's text
// behind the message, module "ZdFileMapping" or "ZdFileView"; call-path
// entries as named at each function.
// Threads: a mapping and its views are used by one thread at a time.
#ifndef ZD_ZDFILEMAPPING_H_
#define ZD_ZDFILEMAPPING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zd/ZdString.h"

class ZdFileView;

class ZdFileMapping {
 public:
  // Opens `file_name` for mapping. Flags as for ZdIO: 1 read, 2 write (the
  // mapping is read-only without it), 8 create (an existing file is deleted
  // first and the new one is `extra_bytes` long; needs 2), 16 empty the file;
  // 256 and 512 (sharing) change nothing here. Errors: "Constructor needs to
  // be able to write the file for a create"; "Could not open file \"%s\" -- ";
  // "Could not adjust file pointer to %d bytes past EOF -- "; "Could not set
  // end of file pointer -- "; "Could not create mapping \"%s\" -- ". Entry
  // "ZdFileMapping()".
  ZdFileMapping(const char* file_name, uint32_t flags, int32_t extra_bytes);
  ZdFileMapping(const ZdFileMapping&) = delete;
  ZdFileMapping& operator=(const ZdFileMapping&) = delete;
  // Closes the file; views still registered are unmapped and detached.
  ~ZdFileMapping();

  // Moves the end of the file by `bytes` (negative cuts) and remaps every
  // view; a view that no longer fits stays unmapped, without error. 0 changes
  // nothing. Errors: "Could not adjust file pointer to %d bytes past EOF -- ",
  // "Could not set end of file pointer -- ". Entry "AdjustFileLength()".
  void AdjustFileLength(int32_t bytes);
  // The file's size now. Error: "Could not retrieve file length -- ". Entry
  // "GetFileLength()".
  uint32_t GetFileLength();
  // Unmaps every view, makes the mapping anew at the file's current size and
  // maps the views again. Entry "Invalidate()".
  void Invalidate();
  // Sets the mangled name from `file_name`: "ZDMAP(" + its absolute path +
  // ")", every backslash turned into '/'. The same file always gives the same
  // name. Entry "CreateMangledName()".
  void CreateMangledName(const char* file_name);

  const char* GetMangledName() const { return mangled_name_.GetCString(); }
  bool GetIsReadOnly() const { return read_only_; }
  // The size the mapping covers.
  uint64_t GetMappedLength() const { return mapped_length_; }

  // The system's allocation granularity (read once, process-wide).
  static uint32_t GetAllocationGranularity();

 private:
  friend class ZdFileView;

  // Makes the mapping at the file's current size. Error: "Could not create
  // mapping \"%s\" -- ".
  void CreateMapping();
  // Sets the file's size to its size + `bytes`.
  void MoveEndOfFile(int32_t bytes);
  void UnmapViews();
  void RemapViews();
  void Register(ZdFileView* view);
  void Unregister(ZdFileView* view);

  int handle_ = -1;                 // the file's descriptor
  bool mapped_ = false;             // the mapping exists
  uint64_t mapped_length_ = 0;      // the file size it covers
  ZdString mangled_name_;           // names the mapping (see CreateMangledName)
  std::vector<ZdFileView*> views_;  // registered views, not owned
  bool read_only_ = true;
};

class ZdFileView {
 public:
  // Maps `length` bytes of `mapping`'s file from `offset`, read-only or
  // writable; `mapping` must outlive the view. Error: "Unable to map %d bytes
  // starting at %d -- " (also for a range beyond the mapping or a writable
  // view of a read-only mapping). Entry "ZdFileView()".
  ZdFileView(ZdFileMapping& mapping, uint32_t offset, int32_t length, bool read_only);
  ZdFileView(const ZdFileView&) = delete;
  ZdFileView& operator=(const ZdFileView&) = delete;
  // Unmaps a mapped view and leaves its mapping (errors ignored).
  ~ZdFileView();

  // Unmaps, takes the new offset and read-only flag and maps again (same
  // length). Errors: "Could not unmap view -- ", and those of mapping.
  // Entry "SetOffset()".
  void SetOffset(uint32_t offset, bool read_only);
  // Writes the view's changes to the file and waits for it. Error: "Could
  // not flush view at 0x%08x -- ". Entry "Flush()".
  void Flush();

  // The byte at the view's offset; null while unmapped.
  char* GetData() const { return address_ != nullptr ? address_ + delta_ : nullptr; }
  uint32_t GetOffset() const { return offset_; }
  int32_t GetLength() const { return length_; }
  bool GetIsReadOnly() const { return read_only_; }
  bool GetIsMapped() const { return address_ != nullptr; }

 private:
  friend class ZdFileMapping;

  void Map();
  void Unmap();
  size_t MappedSize() const { return static_cast<size_t>(length_) + delta_; }

  char* address_ = nullptr;  // start of the mapped range; null: unmapped
  uint32_t offset_;          // file offset of the first byte handed out
  int32_t length_;
  uint32_t delta_ = 0;  // offset modulo the allocation granularity
  bool read_only_;
  ZdFileMapping* mapping_;  // the owning mapping; null once it is gone
};

#endif  // ZD_ZDFILEMAPPING_H_
