// Paints a heading and lines of UTF-8 text from the top left, word-wrapped, tabs as spaces:
// how the stand-ins show what happened to them, for people looking at a screenshot.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace fake_browser {

inline void PaintLines(HWND window, HBRUSH background, const wchar_t* heading,
                       const std::vector<std::string>& lines) {
  std::wstring text = std::wstring(heading) + L"\n\n";
  for (const std::string& line : lines) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 1 ? n - 1 : 0, L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, &wide[0], n);
    for (wchar_t& c : wide) c = c == L'\t' ? L' ' : c;
    text += wide + L"\n";
  }
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(window, &ps);
  RECT r;
  ::GetClientRect(window, &r);
  ::FillRect(dc, &r, background);
  ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
  ::SetBkMode(dc, TRANSPARENT);
  r.left += 8;
  r.top += 8;
  ::DrawTextW(dc, text.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
  ::EndPaint(window, &ps);
}

}  // namespace fake_browser
