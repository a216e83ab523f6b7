// TRecordingUi: a test double for the conversion window's screen. It keeps the
// controls' state in memory (edit-box texts, the format list, the check box,
// which controls are usable, the progress bar, the status and found texts,
// the timer), records every message box, dialog and cursor change in order,
// and answers file dialogs from a script.
//
// TDeferredThread: a run thread for tests that runs the work only when told,
// so that a test can act while a run goes and decide when it ends.
#ifndef ICD_TESTS_APP_RECORDINGUI_H_
#define ICD_TESTS_APP_RECORDINGUI_H_

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ConvertFormLogic.h"
#include "app/UiPort.h"

class TRecordingUi final : public TUiPort, public TFormControls {
 public:
  // One recorded call. kind: "message", "open", "save", "busy", "idle".
  struct Event {
    std::string kind;
    std::string text;     // message text
    std::string caption;  // message caption
    TFileDialog dialog;   // the dialog as it was shown
  };

  TRecordingUi() { enabled_.fill(true); }

  // --- script -----------------------------------------------------------
  // The next dialog returns `file_name` as chosen.
  void Choose(const std::string& file_name) { answers_.emplace_back(file_name); }
  // The next dialog is cancelled. Dialogs without a scripted answer cancel too.
  void Cancel() { answers_.emplace_back(std::nullopt); }

  // --- what happened ------------------------------------------------------
  const std::vector<Event>& events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  std::vector<std::pair<std::string, std::string>> Messages() const {
    std::vector<std::pair<std::string, std::string>> result;
    for (const Event& e : events_) {
      if (e.kind == "message") result.emplace_back(e.text, e.caption);
    }
    return result;
  }
  std::vector<Event> Dialogs() const {
    std::vector<Event> result;
    for (const Event& e : events_) {
      if (e.kind == "open" || e.kind == "save") result.push_back(e);
    }
    return result;
  }
  bool busy() const { return busy_; }
  bool enabled(TFormControl control) const { return enabled_[Index(control)]; }
  std::optional<TFormControl> focus() const { return focus_; }
  int progress() const { return progress_; }
  const std::string& status() const { return status_; }
  const std::string& found() const { return found_; }
  bool timer_running() const { return timer_ms_ > 0; }
  int timer_ms() const { return timer_ms_; }

  // --- TUiPort ------------------------------------------------------------
  void MessageBox(const std::string& text, const std::string& caption) override {
    events_.push_back({"message", text, caption, {}});
  }
  bool ExecuteOpen(TFileDialog& dialog) override { return Execute("open", dialog); }
  bool ExecuteSave(TFileDialog& dialog) override { return Execute("save", dialog); }
  void SetBusy(bool busy) override {
    busy_ = busy;
    events_.push_back({busy ? "busy" : "idle", "", "", {}});
  }

  // --- TFormControls ------------------------------------------------------
  std::string GetText(TFormControl box) const override { return boxes_[Index(box)]; }
  void SetText(TFormControl box, const std::string& text) override { boxes_[Index(box)] = text; }
  int GetFormatIndex() const override { return format_index_; }
  void SetFormatIndex(int index) override { format_index_ = index; }
  bool GetReplaceChecked() const override { return replace_checked_; }
  void SetReplaceChecked(bool checked) override { replace_checked_ = checked; }
  void SetEnabled(TFormControl control, bool enabled) override {
    // A real window moves the focus away from a control it disables.
    if (!enabled && focus_ == control) focus_.reset();
    enabled_[Index(control)] = enabled;
  }
  void SetFocus(TFormControl control) override { focus_ = control; }
  void SetFoundText(const std::string& text) override { found_ = text; }
  void SetProgress(int value) override { progress_ = value; }
  void SetStatusText(const std::string& text) override { status_ = text; }
  void StartTimer(int milliseconds) override { timer_ms_ = milliseconds; }
  void StopTimer() override { timer_ms_ = 0; }

  // The eleven entries' boxes by entry.
  std::string GetText(TEntry entry) const { return GetText(ControlOf(entry)); }
  void SetText(TEntry entry, const std::string& text) { SetText(ControlOf(entry), text); }

 private:
  static size_t Index(TFormControl control) { return static_cast<size_t>(control); }

  bool Execute(const char* kind, TFileDialog& dialog) {
    events_.push_back({kind, "", "", dialog});
    if (answers_.empty()) return false;
    std::optional<std::string> answer = answers_.front();
    answers_.pop_front();
    if (!answer) return false;
    dialog.FileName = *answer;
    return true;
  }

  std::array<std::string, kEditBoxCount> boxes_;
  std::array<bool, kFormControlCount> enabled_;
  int format_index_ = 0;
  bool replace_checked_ = false;
  std::optional<TFormControl> focus_;
  int progress_ = 0;
  std::string status_;
  std::string found_;
  int timer_ms_ = 0;
  std::deque<std::optional<std::string>> answers_;
  std::vector<Event> events_;
  bool busy_ = false;
};

// Keeps the work it is given until the test runs it (RunNow); Join() runs
// work still kept, as a real thread would have finished it by then.
class TDeferredThread final : public TRunThread {
 public:
  void Start(std::function<void()> work) override {
    ++starts_;
    work_ = std::move(work);
  }
  void Join() override { RunNow(); }

  // Runs the work kept, if any.
  void RunNow() {
    std::function<void()> work = std::move(work_);
    work_ = nullptr;
    if (work) work();
  }
  bool pending() const { return static_cast<bool>(work_); }
  int starts() const { return starts_; }

 private:
  std::function<void()> work_;
  int starts_ = 0;
};

#endif  // ICD_TESTS_APP_RECORDINGUI_H_
