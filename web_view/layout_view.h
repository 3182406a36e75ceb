// The view's window: docked beside the game window, filled with the browser control, served
// by one GUI thread.
#pragma once

#include <windows.h>

#include "command_line.h"
#include "qz_web_browser.h"

namespace qzview {

// Process-wide state, owned by the GUI thread.
struct ViewState {
  HWND view_window = nullptr;    // ViewWindow
  HWND parent_window = nullptr;  // ParentWindow, the game's
  ViewArgs args;
};
ViewState& State();
QZWebBrowser& Browser();

class QzLayoutView {
 public:
  static QzLayoutView& GetInstance();
  // Needs State().args. True when the window exists; the browser may still have failed.
  bool InitInstance(HINSTANCE instance, int show_command);
  int Run();
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  void OnRequestUserInfo(const ParamMap& params);
  void OnRequestGameInfo(const ParamMap& params);

 private:
  QzLayoutView() = default;
};

// Flush against the game window's right edge, its height and two thirds of its width.
RECT DockRectBeside(const RECT& game);
void DockBesideParent();
int SetTaskbarButton(HWND window, bool add);
// False for the keys the page must get as typed (Enter, Backspace, Left, Right).
bool IsDialogKeyMessage(HWND window, MSG* message);

}  // namespace qzview
