/*
 * Finds the repair dialog among top-level windows by dialog class, visibility and caption, limited
 * to one process when a pid is set, and reads or clicks its controls by id. Poll is the single
 * pass that each wait repeats every 20 ms. Each pass adopts the first matching dialog, reads each
 * other dialog of the process once and posts OK to it, then records changes of the bar and the
 * labels through on_change. Find must run first, because every control accessor uses the handle it
 * stores.
 */
#include "repair_driver.h"

#include <commctrl.h>

#include <algorithm>

namespace repair_test {

const wchar_t kDialogCaption[] = L"《Torvane》手游客户端修复工具";

namespace {

std::wstring WindowText(HWND window) {
  wchar_t buffer[1024] = {};
  ::GetWindowTextW(window, buffer, 1024);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[64] = {};
  ::GetClassNameW(window, buffer, 64);
  return buffer;
}

struct Search {
  DWORD pid;
  HWND dialog;
  std::vector<HWND> boxes;
};

BOOL CALLBACK CollectDialogs(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  // With pid 0 every process matches, but then no box is collected, so only the dialog itself is
  // searched for.
  if (search->pid != 0 && pid != search->pid) return TRUE;
  if (ClassOf(window) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
  if (WindowText(window) == kDialogCaption) {
    if (!search->dialog) search->dialog = window;
  } else if (search->pid != 0) {
    search->boxes.push_back(window);
  }
  return TRUE;
}

// A message box's text is its one non-empty static control (the other holds the icon).
BOOL CALLBACK FindBoxText(HWND child, LPARAM param) {
  if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0) return TRUE;
  const std::wstring text = WindowText(child);
  if (text.empty()) return TRUE;
  *reinterpret_cast<std::wstring*>(param) = text;
  return FALSE;
}

}  // namespace

bool RepairWindow::Find(DWORD pid, DWORD timeout_ms) {
  pid_ = pid;
  dialog_ = nullptr;
  // Poll adopts a dialog only while dialog_ is null, so clearing it here restarts the search.
  WaitFor([this] { return dialog_ != nullptr; }, timeout_ms);
  // With pid 0 the owner is taken from the found dialog, so later polls answer only that process's
  // boxes.
  if (dialog_ && pid_ == 0) ::GetWindowThreadProcessId(dialog_, &pid_);
  return dialog_ != nullptr;
}

std::wstring RepairWindow::Text(int id) const { return WindowText(::GetDlgItem(dialog_, id)); }

bool RepairWindow::Visible(int id) const {
  // Reads only the control's own WS_VISIBLE bit, not its parents', unlike IsWindowVisible.
  return (::GetWindowLongW(::GetDlgItem(dialog_, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

bool RepairWindow::Enabled(int id) const {
  return ::IsWindowEnabled(::GetDlgItem(dialog_, id)) != FALSE;
}

int RepairWindow::BarPosition() const {
  return static_cast<int>(::SendMessageW(::GetDlgItem(dialog_, IDC_PROGRESS), PBM_GETPOS, 0, 0));
}

void RepairWindow::Click(int id) const {
  ::PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog_, id)));
}

void RepairWindow::Poll() {
  Search search{pid_, nullptr, {}};
  ::EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&search));
  if (!dialog_) dialog_ = search.dialog;
  // A box stays listed until it has handled its OK; one that is gone frees its handle.
  std::vector<HWND> still_open;
  // Every box still listed is kept in still_open, so a box that needs several polls to close is
  // read and clicked once; boxes that are gone drop out at the swap.
  for (HWND box : search.boxes) {
    still_open.push_back(box);
    if (std::find(answered_.begin(), answered_.end(), box) != answered_.end()) continue;
    BoxSeen seen{WindowText(box), L""};
    ::EnumChildWindows(box, FindBoxText, reinterpret_cast<LPARAM>(&seen.text));
    boxes.push_back(seen);
    if (on_change) on_change(L"box [" + seen.caption + L"] " + seen.text);
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
  }
  answered_.swap(still_open);
  // With the dialog gone, boxes are still answered, but the bar and labels are not read.
  if (!Exists()) return;
  const int bar = BarPosition();
  // Only changes are kept: readings 0, 0, 40, 40, 90 record as 0, 40, 90.
  if (bar_positions.empty() || bar_positions.back() != bar) {
    bar_positions.push_back(bar);
    if (on_change) on_change(L"bar " + std::to_wstring(bar));
  }
  struct Label {
    int id;
    std::wstring* last;
    const wchar_t* name;
  } labels[] = {{IDC_STATUS, &last_status_, L"status"},
                {IDC_DOWNLOAD_COUNT, &last_count_, L"counter"},
                {IDC_DOWNLOAD_SPEED, &last_speed_, L"speed"}};
  for (const Label& label : labels) {
    const std::wstring text = Text(label.id);
    // The last_* strings start empty, so a label that first reads empty reports nothing.
    if (text == *label.last) continue;
    *label.last = text;
    if (on_change) on_change(std::wstring(label.name) + L": " + text);
  }
}

bool RepairWindow::WaitFor(const std::function<bool()>& done, DWORD timeout_ms) {
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  for (;;) {
    Poll();
    if (done()) return true;
    // A timeout of 0 still polls and tests done once.
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(20);
  }
}

bool RepairWindow::WaitForBox(const std::wstring& text, DWORD timeout_ms) {
  return WaitFor(
      [&] {
        // boxes keeps growing until the caller clears it, so a box answered before this call also
        // matches.
        return std::any_of(boxes.begin(), boxes.end(),
                           [&](const BoxSeen& box) { return box.text == text; });
      },
      timeout_ms);
}

}  // namespace repair_test
