// Drives a running QzWebHelper from outside, as a user would: finds its dialog by caption,
// reads and clicks its controls, and reads and closes the message boxes it shows meanwhile.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "repair_state.h"  // the dialog's control ids

namespace repair_test {

extern const wchar_t kDialogCaption[];

struct BoxSeen {
  std::wstring caption;
  std::wstring text;
};

class RepairWindow {
 public:
  // Waits for the dialog (of process pid, or of any process with pid 0). Boxes the process
  // shows before it are read and answered with OK.
  bool Find(DWORD pid, DWORD timeout_ms);
  HWND Handle() const { return dialog_; }
  DWORD Pid() const { return pid_; }
  bool Exists() const { return ::IsWindow(dialog_) != FALSE; }

  std::wstring Text(int id) const;
  bool Visible(int id) const;
  bool Enabled(int id) const;
  int BarPosition() const;
  // Clicks a control the way a mouse click reaches the dialog (posted, never waited for).
  void Click(int id) const;

  // Polls until done() holds, answering boxes meanwhile; false on time-out.
  bool WaitFor(const std::function<bool()>& done, DWORD timeout_ms);
  // Waits until a box whose text is text has been answered.
  bool WaitForBox(const std::wstring& text, DWORD timeout_ms);

  // Every box read so far, in order.
  std::vector<BoxSeen> boxes;
  // Bar positions seen while polling, in order, each once.
  std::vector<int> bar_positions;
  // Called with a line for every change of the status, counter, speed and bar seen while
  // polling, and for every box.
  std::function<void(const std::wstring&)> on_change;

 private:
  void Poll();

  HWND dialog_ = nullptr;
  DWORD pid_ = 0;
  std::vector<HWND> answered_;
  std::wstring last_status_, last_count_, last_speed_;
};

}  // namespace repair_test
