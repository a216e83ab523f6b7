/*
 * Keeps a checkpoint's expired_ flag in step with its registration: events that could invalidate
 * it all end in SetModified, which sets the flag and leaves the file's listeners.
 */
#include "zd/db/ZdFileCheckPoint.h"

#include "zd/ZdException.h"
#include "zd/db/ZdFile.h"

ZdFileCheckPoint::ZdFileCheckPoint(ZdFile* file) : file_(file) { file_->AddActionListener(*this); }

ZdFileCheckPoint::ZdFileCheckPoint(const ZdFileCheckPoint& other)
    : ZdFileListener(other), ZdArrayPointerObject(), file_(other.file_), expired_(other.expired_) {
  // The copied base starts with a count of 0, so the copy must register on its own.
  if (!expired_) file_->AddActionListener(*this);
}

ZdFileCheckPoint::~ZdFileCheckPoint() noexcept {
  if (!expired_) file_->RemoveActionListener(*this);
}

void ZdFileCheckPoint::SetModified() {
  if (expired_) return;
  try {
    // Set before the removal, so an event arriving meanwhile returns at once and the destructor
    // never touches file_ again.
    expired_ = true;
    file_->RemoveActionListener(*this);
  } catch (ZdException& e) {
    e.AddCallPath("SetModified()", "ZdFileCheckPoint");
    throw;
  }
}

void ZdFileCheckPoint::FLClose(ZdFile&) { SetModified(); }
void ZdFileCheckPoint::FLDestroy(ZdFile&) { SetModified(); }
void ZdFileCheckPoint::FLOpen(ZdFile&) { SetModified(); }
void ZdFileCheckPoint::FLRefresh(ZdFile&) { SetModified(); }
void ZdFileCheckPoint::FLRecordRemoved(ZdFile&, uint32_t, ZdFileRecord*) { SetModified(); }
void ZdFileCheckPoint::FLRecordAdded(ZdFile&, uint32_t, ZdFileRecord*) { SetModified(); }
void ZdFileCheckPoint::FLRecordChanged(ZdFile&, uint32_t, ZdFileRecord*, uint32_t, ZdFileRecord*) {
  SetModified();
}
