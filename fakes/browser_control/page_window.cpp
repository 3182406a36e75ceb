/*
 * Makes the page's child window and runs its window procedure. The Control pointer lives in the
 * window's user data. Through it, kPlayMessage posted by Navigate2 reaches PlayPage, WM_PAINT
 * shows the logged lines, and WM_DESTROY cuts the link both ways.
 */
#include "page_window.h"

#include <string>

#include "control.h"
#include "page_log.h"
#include "paint_lines.h"

// The linker's symbol for this module's base, used as the instance handle so the class is
// registered to this DLL rather than to the host program.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace fake_browser {

namespace {

const wchar_t kClass[] = L"Shell Embedding";

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for messages sent before CreatePageWindow stores the pointer, and after WM_DESTROY clears
  // it.
  auto* control = reinterpret_cast<Control*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case kPlayMessage:
      if (control) control->PlayPage();
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintLines(window, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)),
                 L"Stand-in page (no page engine here): what the host did to it", LoggedLines());
      return 0;
    case WM_DESTROY:
      if (control) control->WindowGone();
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

HWND CreatePageWindow(HWND parent, const RECT& rect, Control* control) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(&__ImageBase);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PageProc;
  wc.hInstance = module;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);  // a second control in the process finds it registered
  HWND window = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                  rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent, nullptr, module, nullptr);
  if (window) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    RepaintOnLog(window);
  }
  return window;
}

}  // namespace fake_browser
