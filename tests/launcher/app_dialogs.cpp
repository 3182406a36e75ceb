/*
 * Finds the visible standard dialog windows (class "#32770") that a process owns and answers each
 * with OK, so a started program runs to its end unattended. RunClosingMessageBoxes polls the
 * child: it waits 50 ms, and while the child still runs it lists its boxes, records the caption
 * and first non-empty static text of each box not yet answered, then posts an OK click. Each round
 * the answered set is replaced by the boxes still open, so a handle later reused by a new box is
 * read again.
 */
#include "app_dialogs.h"

#include <set>

#include "child_process.h"

namespace kit_test {

namespace {

struct Search {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectDialogs(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  wchar_t cls[64] = {};
  ::GetClassNameW(window, cls, 64);
  // EnumWindows visits top-level windows only; a box must belong to the wanted process and be
  // visible to be listed.
  if (pid == search->pid && std::wstring(cls) == L"#32770" && ::IsWindowVisible(window)) {
    search->found.push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK FindText(HWND child, LPARAM param) {
  auto* text = reinterpret_cast<std::wstring*>(param);
  wchar_t cls[64] = {};
  ::GetClassNameW(child, cls, 64);
  if (_wcsicmp(cls, L"Static") != 0) return TRUE;
  wchar_t buffer[1024] = {};
  ::GetWindowTextW(child, buffer, 1024);
  if (buffer[0] == L'\0') return TRUE;  // the icon
  *text = buffer;
  // Returning FALSE stops the enumeration, so the first static with text is taken as the box's
  // message.
  return FALSE;
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[1024] = {};
  ::GetWindowTextW(window, buffer, 1024);
  return buffer;
}

}  // namespace

std::vector<HWND> MessageBoxesOf(DWORD pid) {
  Search search{pid, {}};
  ::EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void AnswerOk(HWND box) {
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
}

ProgramRun RunClosingMessageBoxes(ChildProcess& child, DWORD timeout_ms) {
  ProgramRun run;
  std::set<HWND> answered;
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  while (::GetTickCount64() < deadline) {
    const int code = child.Wait(50);
    // -1000 from Wait is treated as "still running"; any other value is the exit code.
    if (code != -1000) {
      run.exit_code = code;
      return run;
    }
    const std::vector<HWND> found = MessageBoxesOf(child.Pid());
    // A box stays listed until it has processed the OK; one that is gone frees its handle.
    std::set<HWND> still_open(found.begin(), found.end());
    for (HWND dialog : found) {
      if (answered.count(dialog)) continue;
      MessageBoxSeen box;
      box.caption = WindowText(dialog);
      ::EnumChildWindows(dialog, FindText, reinterpret_cast<LPARAM>(&box.text));
      run.boxes.push_back(box);
      // Posting the OK does not wait for the box to handle it.
      AnswerOk(dialog);
    }
    answered.swap(still_open);
  }
  // On time-out the child is killed and exit_code stays -1000.
  child.Kill();
  return run;
}

}  // namespace kit_test
