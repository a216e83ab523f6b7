// ZdProgress: what a long file copy reports while it runs, and how it asks
// whether to go on. ZdIOInterface::Copy and CopyBlockToFile use it.
//
// Every operation has an empty default body, so a display overrides only what
// it shows; ZdNullProgress is the do-nothing object that always continues.
// The copy borrows the object for the length of the call and never deletes
// it. Used by one thread at a time.
#ifndef ZD_ZDPROGRESS_H_
#define ZD_ZDPROGRESS_H_

#include <cstdint>

class ZdProgress {
 public:
  ZdProgress() = default;
  ZdProgress(const ZdProgress&) = delete;
  ZdProgress& operator=(const ZdProgress&) = delete;
  virtual ~ZdProgress() = default;

  // The headline of the work, for example "Copying files...".
  virtual void SetMessage(const char* /*text*/) {}
  // The detail line, for example "\"a.dat\" --> \"b.dat\"".
  virtual void SetDetail(const char* /*text*/) {}
  // The number of steps the work will report.
  virtual void SetRange(int32_t /*steps*/) {}
  // Puts the display at `position` (0 at the start, the range at the end).
  virtual void SetPosition(int32_t /*position*/) {}
  // Step `step` (counted from 1) is done.
  virtual void ReportStep(int32_t /*step*/) {}
  // Asked after every step: false stops the work (it raises a canceled error).
  virtual bool GetContinue() { return true; }
};

// Shows nothing and always continues.
class ZdNullProgress final : public ZdProgress {};

#endif  // ZD_ZDPROGRESS_H_
