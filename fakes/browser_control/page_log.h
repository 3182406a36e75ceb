// The stand-in page's record of everything the host did to it, one line per event, appended to
// the file named by QZPAGE_LOG (UTF-8) and kept for the page's own painting.
#pragma once

#include <string>
#include <vector>

namespace fake_browser {

void LogLine(const std::string& line);
// The lines logged so far in this process.
const std::vector<std::string>& LoggedLines();

std::string Narrow(const wchar_t* text);
std::wstring Widen(const std::string& text);

}  // namespace fake_browser
