/*
 * Delivers file events to listeners, either directly or through a list that repeats each call to
 * its members. In the base class the detailed record events fall back to simpler ones, and those
 * end in ActionHandler with an action code, so a listener may override whichever level suits it.
 * The list overrides every event and sends it through Forward under the same name, leaving that
 * fallback to each member. Membership and reference counts are tied together: a listener has to
 * leave its lists before its base destructor runs.
 */
#include "zd/db/ZdFileListener.h"

#include <algorithm>
#include <exception>

#include "zd/ZdException.h"

// Declared noexcept(false) because destructors are noexcept by default, and raising would then end
// the program. It runs after the derived destructor, which is therefore the last place where a
// listener can still leave its lists.
ZdFileListener::~ZdFileListener() noexcept(false) {
  // Raising while another error unwinds the stack would end the program.
  if (reference_count_ != 0 && std::uncaught_exceptions() == 0) {
    RaiseZdException("Reference count of ZdFileListener is %d at destruction", "ZdFileListener",
                     static_cast<int>(reference_count_));
  }
}

void ZdFileListener::ActionHandler(ZdFile&, int32_t, int32_t) {}
void ZdFileListener::FLActivate(ZdFile&) {}
void ZdFileListener::FLCheckSystemSet(ZdFile&) {}
// Like activation, locking and the system set check, closing has no action code, so a listener
// that overrides only ActionHandler does not hear of it.
void ZdFileListener::FLClose(ZdFile&) {}
void ZdFileListener::FLDeactivate(ZdFile&) {}
void ZdFileListener::FLDestroy(ZdFile& file) { ActionHandler(file, kZdActionDestroy, -1); }
void ZdFileListener::FLLock(ZdFile&, uint32_t) {}
void ZdFileListener::FLOpen(ZdFile& file) { ActionHandler(file, kZdActionOpen, -1); }
void ZdFileListener::FLRecordDeleted(ZdFile& file, uint32_t record_number) {
  ActionHandler(file, kZdActionRecordDeleted, static_cast<int32_t>(record_number));
}
void ZdFileListener::FLRecordInserted(ZdFile& file, uint32_t record_number) {
  ActionHandler(file, kZdActionRecordInserted, static_cast<int32_t>(record_number));
}
void ZdFileListener::FLRecordModified(ZdFile& file, uint32_t record_number) {
  ActionHandler(file, kZdActionRecordModified, static_cast<int32_t>(record_number));
}
void ZdFileListener::FLRefresh(ZdFile& file) { ActionHandler(file, kZdActionRefresh, -1); }
void ZdFileListener::FLUnlock(ZdFile&, uint32_t) {}
void ZdFileListener::FLTransactionBegun(ZdFile& file) {
  ActionHandler(file, kZdActionTransactionBegun, -1);
}
void ZdFileListener::FLTransactionEnded(ZdFile& file) {
  ActionHandler(file, kZdActionTransactionEnded, -1);
}
// First step of the fallback: the record pointer is dropped here, then FLRecordDeleted passes the
// number on to ActionHandler. An override that does not call this version cuts off both later
// steps.
void ZdFileListener::FLRecordRemoved(ZdFile& file, uint32_t record_number, ZdFileRecord*) {
  FLRecordDeleted(file, record_number);
}
void ZdFileListener::FLRecordAdded(ZdFile& file, uint32_t record_number, ZdFileRecord*) {
  FLRecordInserted(file, record_number);
}
// Only the old number survives the fallback: a change from record 5 to record 9 reaches
// ActionHandler as kZdActionRecordModified with 5. A listener that needs the new number or either
// record must override this method.
void ZdFileListener::FLRecordChanged(ZdFile& file, uint32_t old_number, ZdFileRecord*, uint32_t,
                                     ZdFileRecord*) {
  FLRecordModified(file, old_number);
}

// --- ZdMultiFileListener ------------------------------------------------------

ZdMultiFileListener::~ZdMultiFileListener() noexcept(false) {
  // Members may outlive the list, and a count left raised would make their own destructors raise
  // later. The list's own count is checked afterwards by the base destructor, since a list can
  // itself be a member of another list.
  for (ZdFileListener* listener : listeners_) listener->DecrementReferenceCount();
  listeners_.clear();
}

void ZdMultiFileListener::Add(ZdFileListener& listener) {
  try {
    // A list holding itself would make Forward call itself without end.
    if (&listener == this) {
      RaiseZdException("Cannot add ZdMultiFileListener to itself", "ZdMultiFileListener");
    }
    listener.IncrementReferenceCount();
    if (!GetIsHeld(listener)) listeners_.push_back(&listener);
  } catch (ZdException& e) {
    e.AddCallPath("Add()", "ZdMultiFileListener");
    throw;
  }
}

void ZdMultiFileListener::Remove(ZdFileListener& listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), &listener);
  // Removing a listener that is not held changes nothing, so its count stays matched to the lists
  // it is really in.
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  listener.DecrementReferenceCount();
}

bool ZdMultiFileListener::GetIsHeld(const ZdFileListener& listener) const {
  return std::find(listeners_.begin(), listeners_.end(), &listener) != listeners_.end();
}

// Common path of all the events below. The inactive flag is read once on entry, so setting it
// during a round does not stop that round. A listener that raises ends the round, and those not
// yet told miss the event; a ZdException gains the operation's name on its way out.
template <class Call>
void ZdMultiFileListener::Forward(const char* operation, Call call) {
  if (GetIsInactive()) return;
  // A listener may leave the list while it is being told (a checkpoint that
  // expires does), so walk a copy and skip those that have gone.
  std::vector<ZdFileListener*> snapshot(listeners_);
  try {
    // With A, B and C added in that order, C is told first and A last. If C removes A during its
    // call, A is skipped; a listener added during the round is not in the copy and first hears the
    // next event.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
      // Looks in the live list and compares addresses only, so a listener that was removed and
      // then destroyed earlier in the round is not called.
      if (GetIsHeld(**it)) call(**it);
    }
  } catch (ZdException& e) {
    e.AddCallPath(operation, "ZdMultiFileListener");
    throw;
  }
}

void ZdMultiFileListener::ActionHandler(ZdFile& file, int32_t action, int32_t record_number) {
  Forward("ActionHandler()",
          [&](ZdFileListener& l) { l.ActionHandler(file, action, record_number); });
}
void ZdMultiFileListener::FLActivate(ZdFile& file) {
  Forward("FLActivate()", [&](ZdFileListener& l) { l.FLActivate(file); });
}
void ZdMultiFileListener::FLCheckSystemSet(ZdFile& file) {
  Forward("FLCheckSystemSet()", [&](ZdFileListener& l) { l.FLCheckSystemSet(file); });
}
void ZdMultiFileListener::FLClose(ZdFile& file) {
  Forward("FLClose()", [&](ZdFileListener& l) { l.FLClose(file); });
}
void ZdMultiFileListener::FLDeactivate(ZdFile& file) {
  Forward("FLDeactivate()", [&](ZdFileListener& l) { l.FLDeactivate(file); });
}
void ZdMultiFileListener::FLDestroy(ZdFile& file) {
  Forward("FLDestroy()", [&](ZdFileListener& l) { l.FLDestroy(file); });
}
void ZdMultiFileListener::FLLock(ZdFile& file, uint32_t mode) {
  Forward("FLLock()", [&](ZdFileListener& l) { l.FLLock(file, mode); });
}
void ZdMultiFileListener::FLOpen(ZdFile& file) {
  Forward("FLOpen()", [&](ZdFileListener& l) { l.FLOpen(file); });
}
void ZdMultiFileListener::FLRecordDeleted(ZdFile& file, uint32_t record_number) {
  Forward("FLRecordDeleted()", [&](ZdFileListener& l) { l.FLRecordDeleted(file, record_number); });
}
void ZdMultiFileListener::FLRecordInserted(ZdFile& file, uint32_t record_number) {
  Forward("FLRecordInserted()",
          [&](ZdFileListener& l) { l.FLRecordInserted(file, record_number); });
}
void ZdMultiFileListener::FLRecordModified(ZdFile& file, uint32_t record_number) {
  Forward("FLRecordModified()",
          [&](ZdFileListener& l) { l.FLRecordModified(file, record_number); });
}
void ZdMultiFileListener::FLRefresh(ZdFile& file) {
  Forward("FLRefresh()", [&](ZdFileListener& l) { l.FLRefresh(file); });
}
void ZdMultiFileListener::FLUnlock(ZdFile& file, uint32_t mode) {
  Forward("FLUnlock()", [&](ZdFileListener& l) { l.FLUnlock(file, mode); });
}
void ZdMultiFileListener::FLTransactionBegun(ZdFile& file) {
  Forward("FLTransactionBegun()", [&](ZdFileListener& l) { l.FLTransactionBegun(file); });
}
void ZdMultiFileListener::FLTransactionEnded(ZdFile& file) {
  Forward("FLTransactionEnded()", [&](ZdFileListener& l) { l.FLTransactionEnded(file); });
}
// Forwarded as the detailed event, not as FLRecordDeleted, so members that need the record receive
// it and the others fall back by themselves, each hearing of the removal once.
void ZdMultiFileListener::FLRecordRemoved(ZdFile& file, uint32_t record_number,
                                          ZdFileRecord* record) {
  Forward("FLRecordRemoved()",
          [&](ZdFileListener& l) { l.FLRecordRemoved(file, record_number, record); });
}
void ZdMultiFileListener::FLRecordAdded(ZdFile& file, uint32_t record_number,
                                        ZdFileRecord* record) {
  Forward("FLRecordAdded()",
          [&](ZdFileListener& l) { l.FLRecordAdded(file, record_number, record); });
}
void ZdMultiFileListener::FLRecordChanged(ZdFile& file, uint32_t old_number,
                                          ZdFileRecord* old_record, uint32_t new_number,
                                          ZdFileRecord* new_record) {
  Forward("FLRecordChanged()", [&](ZdFileListener& l) {
    l.FLRecordChanged(file, old_number, old_record, new_number, new_record);
  });
}
