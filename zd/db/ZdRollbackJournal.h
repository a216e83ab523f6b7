// ZdRollbackJournal: lets an operation change files in place and still leave
// them either wholly as they were or wholly as they became, after a failure
// at any point, a full disk or a killed process.
//
// Before the operation touches anything, Begin saves the parts of the files
// it may change (from a given offset to the end, with the file's size, or the
// fact that the file does not exist) to a journal file beside them and forces
// it to the disk. While the journal exists the saved state is the valid one:
// Restore (or Recover, after a crash, by whoever opens the files next) writes
// the saved bytes back, gives each file its old size (removing a file that
// did not exist) and then removes the journal. Commit, called once the
// operation has forced its changes to the disk, removes the journal and so
// makes the new state the valid one.
//
// A journal cut short (the process was killed while writing it) never became
// valid: nothing had been changed yet, and Recover only removes it.
//
// Layout (little-endian): "ZdJrnl01", entry count (u32); per entry: existed
// (u8), name length (u32) and name (the file's name without its folder: the
// journal lies beside the files), old size (u32), offset (u32), byte count
// (u32) and the saved bytes; then a 32-bit FNV-1a checksum of everything
// before it and "DONE".
//
// Errors: ZdException (module "ZdRollbackJournal") "Journal \"%s\" is
// damaged" for a complete journal that does not verify, and ZdIO's errors.
// One thread at a time.
#ifndef ZD_DB_ZDROLLBACKJOURNAL_H_
#define ZD_DB_ZDROLLBACKJOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

class ZdRollbackJournal {
 public:
  // A journal named `journal_name`; nothing is written before Begin.
  explicit ZdRollbackJournal(std::string journal_name);
  ZdRollbackJournal(const ZdRollbackJournal&) = delete;
  ZdRollbackJournal& operator=(const ZdRollbackJournal&) = delete;
  // Leaves a begun journal in place (a later Recover restores from it).
  ~ZdRollbackJournal() = default;

  // The bytes of `file_name` from `offset` to its end will be saved. The file
  // must lie in the journal's folder.
  void Keep(const std::string& file_name, uint32_t offset);
  // Writes the journal and forces it (and its folder entry) to the disk.
  // After a failure nothing was changed and no journal is left. Entry
  // "Begin()".
  void Begin();
  // The operation's changes are on the disk: removes the journal. Entry
  // "Commit()".
  void Commit();
  // Brings every kept file back to its saved state and removes the journal.
  // Entry "Restore()".
  void Restore();
  bool GetIsBegun() const { return begun_; }

  // When a journal named `journal_name` exists: a complete one is restored
  // from, an incomplete one removed. True when files were restored. Entry
  // "Recover()".
  static bool Recover(const std::string& journal_name);

 private:
  struct Kept {
    std::string file_name;
    uint32_t offset;
  };

  std::string journal_name_;
  std::vector<Kept> kept_;
  bool begun_ = false;
};

#endif  // ZD_DB_ZDROLLBACKJOURNAL_H_
