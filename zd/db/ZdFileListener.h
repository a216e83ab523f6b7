// Listeners of a record file: ZdFileListener is the base of every object that
// wants to hear about a file's changes; ZdMultiFileListener fans one call out
// to a list of listeners.
//
// Reference counts: a multi-listener raises the count of each listener it
// holds and lowers it on removal. A listener must be removed from every list
// before it is destroyed; destroying one whose count is not 0 raises
// "Reference count of ZdFileListener is %d at destruction" (unless an error
// is already on its way, when raising would end the program).
//
// Ownership: a multi-listener does not own its listeners; each listener must
// outlive its membership. Files and records passed to the operations are
// borrowed for the call only. Not thread-safe.
#ifndef ZD_DB_ZDFILELISTENER_H_
#define ZD_DB_ZDFILELISTENER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

class ZdFile;
class ZdFileRecord;

// Action codes that the default handlers pass to ActionHandler.
enum ZdFileAction : int32_t {
  kZdActionRecordInserted = 0,
  kZdActionRecordDeleted = 1,
  kZdActionDestroy = 2,
  kZdActionRecordModified = 3,
  kZdActionRefresh = 4,
  kZdActionOpen = 5,
  kZdActionTransactionBegun = 6,
  kZdActionTransactionEnded = 7,
};

class ZdFileListener {
 public:
  ZdFileListener() = default;
  ZdFileListener(const ZdFileListener&) : ZdFileListener() {}  // counts are not copied
  ZdFileListener& operator=(const ZdFileListener&) { return *this; }
  virtual ~ZdFileListener() noexcept(false);

  // `record_number` is -1 for actions that concern the whole file.
  virtual void ActionHandler(ZdFile& file, int32_t action, int32_t record_number);
  virtual void FLActivate(ZdFile& file);
  virtual void FLCheckSystemSet(ZdFile& file);
  virtual void FLClose(ZdFile& file);
  virtual void FLDeactivate(ZdFile& file);
  virtual void FLDestroy(ZdFile& file);
  virtual void FLLock(ZdFile& file, uint32_t mode);
  virtual void FLOpen(ZdFile& file);
  virtual void FLRecordDeleted(ZdFile& file, uint32_t record_number);
  virtual void FLRecordInserted(ZdFile& file, uint32_t record_number);
  virtual void FLRecordModified(ZdFile& file, uint32_t record_number);
  virtual void FLRefresh(ZdFile& file);
  virtual void FLUnlock(ZdFile& file, uint32_t mode);
  virtual void FLTransactionBegun(ZdFile& file);
  virtual void FLTransactionEnded(ZdFile& file);
  virtual void FLRecordRemoved(ZdFile& file, uint32_t record_number, ZdFileRecord* record);
  virtual void FLRecordAdded(ZdFile& file, uint32_t record_number, ZdFileRecord* record);
  virtual void FLRecordChanged(ZdFile& file, uint32_t old_number, ZdFileRecord* old_record,
                               uint32_t new_number, ZdFileRecord* new_record);

  int32_t GetReferenceCount() const { return reference_count_; }
  void IncrementReferenceCount() { ++reference_count_; }
  void DecrementReferenceCount() { --reference_count_; }
  bool GetIsInactive() const { return inactive_; }
  void SetInactive(bool inactive) { inactive_ = inactive; }

 private:
  int32_t reference_count_ = 0;  // lists this listener is in
  bool inactive_ = false;        // a multi-listener forwards nothing while set
};

class ZdMultiFileListener : public ZdFileListener {
 public:
  ZdMultiFileListener() = default;
  ZdMultiFileListener(const ZdMultiFileListener&) = delete;
  ZdMultiFileListener& operator=(const ZdMultiFileListener&) = delete;
  // Releases the counts of the listeners still held.
  ~ZdMultiFileListener() noexcept(false) override;

  // Raises "Cannot add ZdMultiFileListener to itself" for itself; otherwise
  // raises the listener's count and appends it unless it is already held.
  void Add(ZdFileListener& listener);
  // Takes the listener out (when held) and lowers its count.
  void Remove(ZdFileListener& listener);
  bool GetIsHeld(const ZdFileListener& listener) const;
  size_t GetNumListeners() const { return listeners_.size(); }

  // Each forwards to every held listener, last added first, unless inactive.
  void ActionHandler(ZdFile& file, int32_t action, int32_t record_number) override;
  void FLActivate(ZdFile& file) override;
  void FLCheckSystemSet(ZdFile& file) override;
  void FLClose(ZdFile& file) override;
  void FLDeactivate(ZdFile& file) override;
  void FLDestroy(ZdFile& file) override;
  void FLLock(ZdFile& file, uint32_t mode) override;
  void FLOpen(ZdFile& file) override;
  void FLRecordDeleted(ZdFile& file, uint32_t record_number) override;
  void FLRecordInserted(ZdFile& file, uint32_t record_number) override;
  void FLRecordModified(ZdFile& file, uint32_t record_number) override;
  void FLRefresh(ZdFile& file) override;
  void FLUnlock(ZdFile& file, uint32_t mode) override;
  void FLTransactionBegun(ZdFile& file) override;
  void FLTransactionEnded(ZdFile& file) override;
  void FLRecordRemoved(ZdFile& file, uint32_t record_number, ZdFileRecord* record) override;
  void FLRecordAdded(ZdFile& file, uint32_t record_number, ZdFileRecord* record) override;
  void FLRecordChanged(ZdFile& file, uint32_t old_number, ZdFileRecord* old_record,
                       uint32_t new_number, ZdFileRecord* new_record) override;

 private:
  template <class Call>
  void Forward(const char* operation, Call call);

  std::vector<ZdFileListener*> listeners_;  // in order of addition; not owned
};

#endif  // ZD_DB_ZDFILELISTENER_H_
