/*
 * Finds processes by scanning a Toolhelp snapshot. WalkProcesses feeds each entry to a callback.
 * WalkProcessesUnder adds the filter on image folder, the calling process and the excluded image,
 * and the two folder searches only differ in what they collect. Paths are compared after folding
 * ASCII case and slashes, so non-ASCII letters must match exactly. The multi-process gate reads a
 * small file and compares it with the local date followed by the access key. The key lives in one
 * function-local static that the getter and setter share.
 */
#include "process_util.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <functional>

#include "install_dir.h"
#include "multiprocess_key.h"
#include "base/scoped_handle.h"
#include "text_util.h"

namespace {

std::wstring& AccessKey() {
  // Initialised on first use. Every later read and write goes through this one reference.
  static std::wstring key = QZ_MULTIPROCESS_KEY;
  return key;
}

// Only A-Z are folded: "Ä" and "ä" stay different.
std::wstring LowerAscii(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

std::wstring Normalised(const std::wstring& path) {
  std::wstring out = LowerAscii(path);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

// Calls visit for every snapshot entry; false when no snapshot or no first entry.
bool WalkProcesses(const std::function<void(const PROCESSENTRY32W&)>& visit) {
  kit::ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  if (!::Process32FirstW(snapshot.Get(), &entry)) return false;
  do {
    visit(entry);
    // Reset before each Process32NextW, which requires dwSize to be set.
    entry.dwSize = sizeof(entry);
  } while (::Process32NextW(snapshot.Get(), &entry));
  return true;
}

// The selection rule shared by both searches under a folder.
void WalkProcessesUnder(const std::wstring& directory, const std::wstring& excluded,
                        const std::function<void(const PROCESSENTRY32W&)>& take) {
  const DWORD self = ::GetCurrentProcessId();
  const std::wstring excluded_lower = LowerAscii(excluded);
  WalkProcesses([&](const PROCESSENTRY32W& entry) {
    if (entry.th32ProcessID == self) return;
    kit::ScopedHandle process(
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID));
    if (!process) return;
    const std::wstring image = ProcessImagePath(process.Get());
    if (image.empty()) return;
    // The excluded path is only case-folded, not slash-normalised, so "C:/x.exe" does not exclude
    // "C:\x.exe".
    if (!excluded.empty() && LowerAscii(image) == excluded_lower) return;
    if (IsPathUnderDirectory(image, directory)) take(entry);
  });
}

}  // namespace

std::wstring ProcessImagePath(HANDLE process) {
  // 32768 characters is the Windows limit for an extended-length path. n counts the characters
  // written, which the resize below trims to.
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameExW(process, nullptr, &path[0], static_cast<DWORD>(path.size()));
  if (n == 0) {
    // A 32-bit caller cannot read a 64-bit process's module list; the image name it can.
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, &path[0], &size)) return std::wstring();
    n = size;
  }
  path.resize(n);
  return path;
}

bool IsPathUnderDirectory(const std::wstring& path, const std::wstring& directory) {
  std::wstring dir = Normalised(directory);
  // Example: "C:/Game" becomes "c:\game\", so "C:\GameX\a.exe" does not match, but
  // "C:\Game\bin\a.exe" does.
  if (dir.empty() || dir.back() != L'\\') dir.push_back(L'\\');
  // A directory given with a trailing separator, such as "c:\game\", arrives here as "c:\game\\"
  // after normalising. One separator is dropped so the prefix test still works.
  if (dir.size() >= 2 && dir[dir.size() - 2] == L'\\') dir.pop_back();
  // An empty or lone-separator directory would match every relative path: it matches nothing.
  if (dir.size() < 2) return false;
  return Normalised(path).compare(0, dir.size(), dir) == 0;
}

bool FindProcessNamesUnderDirectory(const std::wstring& directory,
                                    std::vector<std::wstring>& names,
                                    const std::wstring& excluded) {
  names.clear();
  WalkProcessesUnder(directory, excluded,
                     [&](const PROCESSENTRY32W& entry) { names.push_back(entry.szExeFile); });
  return !names.empty();
}

bool FindProcessesUnderDirectory(const std::wstring& directory, std::vector<DWORD>& ids,
                                 const std::wstring& excluded) {
  ids.clear();
  WalkProcessesUnder(directory, excluded,
                     [&](const PROCESSENTRY32W& entry) { ids.push_back(entry.th32ProcessID); });
  return !ids.empty();
}

void KillProcessesByName(const std::wstring& name) {
  WalkProcesses([&](const PROCESSENTRY32W& entry) {
    // Exact, case-sensitive match against the executable file name alone, with no folder.
    if (name != entry.szExeFile) return;
    kit::ScopedHandle process(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID));
    if (process) ::TerminateProcess(process.Get(), 2);
  });
}

int CountProcessesByName(const std::wstring& name) {
  int count = 0;
  WalkProcesses([&](const PROCESSENTRY32W& entry) {
    // Counts the calling process too when its name matches.
    if (name == entry.szExeFile) ++count;
  });
  return count;
}

bool IsProcessElevated(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return false;
  kit::ScopedHandle token(raw);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  // Any failure, including a size other than TOKEN_ELEVATION's, reads as not elevated.
  if (!::GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size) ||
      size != sizeof(elevation)) {
    return false;
  }
  return elevation.TokenIsElevated != 0;
}

const std::wstring& MultiProcessAccessKey() { return AccessKey(); }

void SetMultiProcessAccessKey(const std::wstring& key) { AccessKey() = key; }

bool IsMultiProcessLockedIn(const std::wstring& folder) {
  // An empty folder or an unreadable file means locked.
  if (folder.empty()) return true;
  // The folder is joined without a separator, so it must already end in a backslash.
  FILE* file = _wfopen((folder + L"multipleProcess.ini").c_str(), L"rb");
  if (!file) return true;
  char content[512];
  const size_t read = fread(content, 1, sizeof(content), file);
  fclose(file);
  size_t length = 0;
  while (length < read && content[length] != '\0') ++length;

  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char date[16];
  snprintf(date, sizeof(date), "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  std::string expected;
  WideToUtf8(AccessKey(), expected);
  // Example: on a day written YYYYMMDD, the expected content is those eight digits followed
  // directly by the key's UTF-8 bytes.
  expected.insert(0, date);
  return std::string(content, length) != expected;
}

bool IsMultiProcessLocked() { return IsMultiProcessLockedIn(ExecutableDirectory()); }
