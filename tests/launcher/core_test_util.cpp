/*
 * Holds the file and process helpers that the launcher core tests share. TempDir builds a folder
 * name from process id, tick count and a counter, and deletes the folder recursively on
 * destruction. WriteBytes and CopyProbe create missing parent folders before writing. Process
 * wraps CreateProcessW with waiting and forced termination, and WaitUntilListed polls process
 * snapshots until a child shows up by executable name.
 */
#include "core_test_util.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>

namespace core_test {
namespace {

// Removes a tree depth-first. Attributes are cleared on each entry so read-only files can be
// deleted, real folders are entered, and the folder itself is removed last. Every failure is
// ignored.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = folder + L"\\" + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A directory reparse point is removed as a link and never entered, so the contents of its
      // target are left alone.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(child);
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ::RemoveDirectoryW(child.c_str());
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(folder.c_str());
}

// Calls CreateDirectoryW on each prefix that ends just before a slash or backslash, ignoring
// errors for folders that already exist. Starting at 3 skips a drive root; for C:\t\a\f.bin it
// creates C:\t, then C:\t\a.
void CreateParents(const std::wstring& path) {
  for (size_t i = 3; i < path.size(); ++i) {
    if (path[i] == L'\\' || path[i] == L'/') ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, temp);
  wchar_t name[96];
  // The process id makes the name differ between test programs running at once, and the counter
  // makes it differ between TempDirs in one process.
  swprintf(name, 96, L"qzl_core_%lu_%lu_%d", ::GetCurrentProcessId(), ::GetTickCount(),
           counter++);
  path_ = std::wstring(temp) + name;
  ::CreateDirectoryW(path_.c_str(), nullptr);
  // The trailing backslash lets operator/ append a relative name directly. The destructor strips
  // it again before removing the folder.
  path_ += L"\\";
}

TempDir::~TempDir() { RemoveTree(path_.substr(0, path_.size() - 1)); }

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  CreateParents(path);
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (!file) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs even when fwrite fell short. A failed close also counts as failure, since buffered
  // bytes may never have reached the file.
  return fclose(file) == 0 && ok;
}

std::string ReadBytes(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  // Returns a marker instead of empty text so that a missing file can be told apart from an empty
  // one.
  if (!file) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, n);
  fclose(file);
  return out;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeReadOnly(const std::wstring& path, bool read_only) {
  ::SetFileAttributesW(path.c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

bool ReadOnlyRefusesWriting(const std::wstring& folder) {
  const std::wstring probe = folder + L"read_only_probe.txt";
  if (!WriteBytes(probe, "probe")) return false;
  MakeReadOnly(probe, true);
  // Opening the read-only probe with write access either fails, meaning the attribute is enforced,
  // or succeeds, in which case the handle is closed. Either way the attribute is cleared
  // afterwards so DeleteFileW can remove the probe.
  const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool refused = file == INVALID_HANDLE_VALUE;
  if (!refused) ::CloseHandle(file);
  MakeReadOnly(probe, false);
  ::DeleteFileW(probe.c_str());
  return refused;
}

bool ReadOnlyRefusalRequired() {
  wchar_t value[8];
  // Only presence matters. Any non-empty value counts, even a long one, because a buffer that is
  // too small makes GetEnvironmentVariableW return the size it needs, which is still above zero.
  return ::GetEnvironmentVariableW(L"QZ_READ_ONLY_REQUIRED", value, 8) > 0;
}

bool Process::Start(const std::wstring& exe, const std::wstring& args) {
  // The executable is quoted as the first token so the child reads a path with spaces as one
  // argument. CreateProcessW may write into the command buffer, which is why a mutable string is
  // passed.
  std::wstring command = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  // DETACHED_PROCESS, not CREATE_NO_WINDOW: under Wine the latter gives each child a headless
  // conhost that inherits this test's output pipes and can outlive a killed child, so ctest
  // would wait for those pipes to close until its time-out.
  if (!::CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi)) {
    return false;
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  return true;
}

int Process::Wait(DWORD timeout_ms) {
  if (!process_) return -1000;
  // Any result other than signaled, a failed wait included, reports -1000.
  if (::WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return -1000;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

void Process::Kill() {
  if (!process_) return;
  // Only a process that is still running is terminated, with exit code 1, and given up to 10
  // seconds to end. process_ is then nulled, so a second Kill, such as the one in the destructor,
  // does nothing.
  if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, 10000);
  }
  ::CloseHandle(process_);
  process_ = nullptr;
}

bool CopyProbe(const std::wstring& target) {
  CreateParents(target);
  return ::CopyFileW((ExeDir() + L"launcher_probe.exe").c_str(), target.c_str(), FALSE) != 0;
}

bool WaitUntilListed(const std::wstring& exe_name, DWORD timeout_ms) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      PROCESSENTRY32W entry;
      entry.dwSize = sizeof(entry);
      bool found = false;
      for (BOOL ok = ::Process32FirstW(snapshot, &entry); ok && !found;
           ok = ::Process32NextW(snapshot, &entry)) {
        found = exe_name == entry.szExeFile;
      }
      ::CloseHandle(snapshot);
      if (found) return true;
    }
    // Unsigned subtraction keeps the elapsed time correct even when GetTickCount wraps between
    // start and now.
    if (::GetTickCount() - start > timeout_ms) return false;
    ::Sleep(50);
  }
}

}  // namespace core_test
