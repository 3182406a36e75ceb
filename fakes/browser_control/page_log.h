// The stand-in page's record of everything the host did to it, one line per event, appended to
// the file named by QZPAGE_LOG (UTF-8) and kept for the page's own painting.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace fake_browser {

void LogLine(const std::string& line);
// The lines logged so far in this process.
const std::vector<std::string>& LoggedLines();
// A window repainted whenever a line is logged (the page showing its own log).
void RepaintOnLog(HWND window);

std::string Narrow(const wchar_t* text);
std::wstring Widen(const std::string& text);

}  // namespace fake_browser
