// The stand-in page's window: the "Shell Embedding" child the system control makes in its
// host, painting what the page was told so a screenshot shows the exchange.
#pragma once

#include <windows.h>

namespace fake_browser {

class Control;

// Posted by Navigate2: the page's script runs when the loop gets to it.
constexpr UINT kPlayMessage = WM_APP + 1;

HWND CreatePageWindow(HWND parent, const RECT& rect, Control* control);

}  // namespace fake_browser
