// TRecordingUi: a test double for the conversion window's screen. It keeps the
// eleven edit-box texts in memory, records every message box, dialog and
// cursor change in order, and answers file dialogs from a script.
#ifndef ICD_TESTS_APP_RECORDINGUI_H_
#define ICD_TESTS_APP_RECORDINGUI_H_

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ConvertFormLogic.h"
#include "app/UiPort.h"

class TRecordingUi final : public TUiPort, public TEditBoxes {
 public:
  // One recorded call. kind: "message", "open", "save", "busy", "idle".
  struct Event {
    std::string kind;
    std::string text;     // message text
    std::string caption;  // message caption
    TFileDialog dialog;   // the dialog as it was shown
  };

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

  // --- TEditBoxes ---------------------------------------------------------
  std::string GetText(TEntry entry) const override { return boxes_[Index(entry)]; }
  void SetText(TEntry entry, const std::string& text) override { boxes_[Index(entry)] = text; }

 private:
  static size_t Index(TEntry entry) { return static_cast<size_t>(entry); }

  bool Execute(const char* kind, TFileDialog& dialog) {
    events_.push_back({kind, "", "", dialog});
    if (answers_.empty()) return false;
    std::optional<std::string> answer = answers_.front();
    answers_.pop_front();
    if (!answer) return false;
    dialog.FileName = *answer;
    return true;
  }

  std::array<std::string, kEntryCount> boxes_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<Event> events_;
  bool busy_ = false;
};

#endif  // ICD_TESTS_APP_RECORDINGUI_H_
