// Temporary installations and helper processes for the launcher core tests.
#pragma once

#include <windows.h>

#include <string>

#include "child_process.h"

namespace core_test {

// Folder of the running test, ending in a backslash.
using kit_test::ExeDir;

// A fresh folder under the temp folder (unique per process and instance), removed with
// everything in it, read-only files included, on destruction. Path() ends in a backslash.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& relative) const { return path_ + relative; }

 private:
  std::wstring path_;
};

// Writes bytes to path, creating its folders. Asserts nothing: returns success.
bool WriteBytes(const std::wstring& path, const std::string& bytes);
// Whole file, or "<missing>" when it cannot be read.
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
void MakeReadOnly(const std::wstring& path, bool read_only);

// True when a read-only file in folder really refuses to be opened for writing. Wine keeps the
// attribute in the file's Unix write bits, which root ignores: run as root with the capability
// to override file permissions, a read-only file opens for writing and a test of read-only
// files shows nothing. ctest runs those tests once more without that capability.
bool ReadOnlyRefusesWriting(const std::wstring& folder);
// Set by that run: there a read-only file that opens for writing is a failure, not a skip.
bool ReadOnlyRefusalRequired();

// A handle opened without sharing (a file) or without delete sharing (a folder: Windows refuses
// to rename a folder with an open file inside, Wine does not, so the folder itself is held).
class Held {
 public:
  explicit Held(const std::wstring& path) {
    const bool folder = (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    handle_ = ::CreateFileW(path.c_str(), GENERIC_READ,
                            folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                            OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  }
  ~Held() { Release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool IsHeld() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (IsHeld()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A process started from any path; killed on destruction if still running.
class Process {
 public:
  Process() = default;
  ~Process() { Kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Start(const std::wstring& exe, const std::wstring& args);
  // Exit code, or -1000 on time-out.
  int Wait(DWORD timeout_ms);
  void Kill();
  DWORD Pid() const { return pid_; }
  HANDLE Handle() const { return process_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Copies the helper program launcher_probe.exe to target (folders created).
bool CopyProbe(const std::wstring& target);

// Waits until a snapshot lists a process of that exact executable name (start-up under Wine
// takes a moment).
bool WaitUntilListed(const std::wstring& exe_name, DWORD timeout_ms);

}  // namespace core_test
