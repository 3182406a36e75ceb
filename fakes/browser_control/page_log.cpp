/*
 * Keeps the page's event log. LogLine appends each line to an in-process list, asks the window
 * last given to RepaintOnLog to repaint, and appends the line to the file named by QZPAGE_LOG when
 * that variable is set. Narrow and Widen convert between UTF-16 and UTF-8.
 */
#include "page_log.h"

#include <windows.h>

namespace fake_browser {

namespace {
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
HWND g_painter = nullptr;
}  // namespace

std::string Narrow(const wchar_t* text) {
  if (!text) return std::string();
  // The size asked for includes the terminator: L"ab" gives 3, the buffer takes 3 and the resize
  // keeps 2 characters; an empty input gives 1 and returns an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

std::wstring Widen(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

void RepaintOnLog(HWND window) { g_painter = window; }

void LogLine(const std::string& line) {
  Lines().push_back(line);
  if (g_painter && ::IsWindow(g_painter)) ::InvalidateRect(g_painter, nullptr, TRUE);
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"QZPAGE_LOG", path, MAX_PATH);
  // A length of MAX_PATH or more means the name did not fit the buffer, so nothing is written.
  if (n == 0 || n >= MAX_PATH) return;
  // Opened per line, so that a reader in another process sees every line as soon as it is
  // written, and a killed page leaves a complete log.
  HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

const std::vector<std::string>& LoggedLines() { return Lines(); }

}  // namespace fake_browser
