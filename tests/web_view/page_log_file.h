// The stand-in page's log: a fresh file named through QZPAGE_LOG, read back as lines.
#pragma once

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace webview_test {

class PageLogFile {
 public:
  explicit PageLogFile(const std::wstring& path) : path_(path) {
    ::DeleteFileW(path_.c_str());
    ::SetEnvironmentVariableW(L"QZPAGE_LOG", path_.c_str());
  }
  ~PageLogFile() { ::SetEnvironmentVariableW(L"QZPAGE_LOG", nullptr); }
  PageLogFile(const PageLogFile&) = delete;
  PageLogFile& operator=(const PageLogFile&) = delete;

  const std::wstring& Path() const { return path_; }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_.c_str());  // MinGW's ifstream takes a narrow name only
    if (!in) in.open(Narrow(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Has(const std::string& line) const {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  size_t CountStartingWith(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : Lines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

 private:
  static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
  std::wstring path_;
};

// A unique file name in the temporary folder.
inline std::wstring TempFile(const wchar_t* stem) {
  wchar_t dir[MAX_PATH];
  ::GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + stem + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
         std::to_wstring(::GetTickCount()) + L".log";
}

}  // namespace webview_test
