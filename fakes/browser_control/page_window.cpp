#include "page_window.h"

#include <string>

#include "control.h"
#include "page_log.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace fake_browser {

namespace {

const wchar_t kClass[] = L"Shell Embedding";

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* control = reinterpret_cast<Control*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case kPlayMessage:
      if (control) control->PlayPage();
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      RECT r;
      ::GetClientRect(window, &r);
      ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
      ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
      ::SetBkMode(dc, TRANSPARENT);
      std::wstring text = L"Stand-in page (no page engine here): what the host did to it\n\n";
      for (const std::string& line : LoggedLines()) {
        std::wstring wide = Widen(line);
        for (wchar_t& c : wide) c = c == L'\t' ? L' ' : c;
        text += wide + L"\n";
      }
      r.left += 8;
      r.top += 8;
      ::DrawTextW(dc, text.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
      ::EndPaint(window, &ps);
      return 0;
    }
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
