// Checkpoints of a record file's selection: a checkpoint remembers the
// selection set at one moment so that it can be restored later
// (ZdFile::RestoreCheckPoint). It listens to its file and expires on the first
// change that could make the remembered state wrong (close, destruction,
// open, refresh, a record added, removed or changed); an expired checkpoint
// stops listening and can no longer be restored.
//
// Ownership: the caller owns a checkpoint (GetFileCheckPoint hands it over);
// the file is borrowed. A checkpoint that has not expired is registered with
// its file and removes itself when destroyed; the file may go first (that
// expires the checkpoint). Not thread-safe.
#ifndef ZD_DB_ZDFILECHECKPOINT_H_
#define ZD_DB_ZDFILECHECKPOINT_H_

#include "zd/ZdArray.h"  // ZdArrayPointerObject
#include "zd/db/ZdFileListener.h"
#include "zd/db/ZdSet.h"

class ZdFileCheckPoint : public ZdFileListener, public ZdArrayPointerObject {
 public:
  // Registers with `file`. REQUIRES: file is not null.
  explicit ZdFileCheckPoint(ZdFile* file);
  // Copies file and mark, and registers the copy unless expired.
  ZdFileCheckPoint(const ZdFileCheckPoint& other);
  ZdFileCheckPoint& operator=(const ZdFileCheckPoint&) = delete;
  // Removes itself from the file's listeners unless expired.
  ~ZdFileCheckPoint() noexcept override;

  ZdFile* GetFile() const { return file_; }
  bool GetIsExpired() const { return expired_; }

  void FLClose(ZdFile& file) override;
  void FLDestroy(ZdFile& file) override;
  void FLOpen(ZdFile& file) override;
  void FLRefresh(ZdFile& file) override;
  void FLRecordRemoved(ZdFile& file, uint32_t record_number, ZdFileRecord* record) override;
  void FLRecordAdded(ZdFile& file, uint32_t record_number, ZdFileRecord* record) override;
  void FLRecordChanged(ZdFile& file, uint32_t old_number, ZdFileRecord* old_record,
                       uint32_t new_number, ZdFileRecord* new_record) override;

 protected:
  // Marks the checkpoint expired (once) and leaves the file's listeners.
  void SetModified();

 private:
  ZdFile* const file_;    // the file; not owned
  bool expired_ = false;  // set on the first change; never cleared
};

// A checkpoint holding a copy of the file's selection set.
class ZdPlainFCheckPoint : public ZdFileCheckPoint {
 public:
  ZdPlainFCheckPoint(ZdFile* file, const ZdSet& selection)
      : ZdFileCheckPoint(file), selection_(selection) {}
  ZdPlainFCheckPoint(const ZdPlainFCheckPoint& other) = default;
  ZdPlainFCheckPoint& operator=(const ZdPlainFCheckPoint&) = delete;
  ~ZdPlainFCheckPoint() noexcept override = default;

  const ZdSet& GetSelection() const { return selection_; }

 private:
  ZdSet selection_;  // the selection when the checkpoint was taken
};

#endif  // ZD_DB_ZDFILECHECKPOINT_H_
