/*
 * Shows a message box owned by the foreground window, and shows it again without an owner when
 * that fails.
 */
#include "foreground_box.h"

int ForegroundMessageBox(const wchar_t* text, const wchar_t* caption, UINT type) {
  const HWND owner = ::GetForegroundWindow();
  const int answer = ::MessageBoxW(owner, text, caption, type);
  if (answer > 0 || owner == nullptr) return answer;
  return ::MessageBoxW(nullptr, text, caption, type);
}
