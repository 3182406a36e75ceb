#include "backup_folders.h"

#include <windows.h>

#include <cstdio>

#include "backup.h"
#include "base/scoped_handle.h"
#include "durable_file.h"
#include "file_util.h"
#include "folder_clean.h"
#include "install_dir.h"
#include "scoped_find.h"
#include "text_util.h"

const wchar_t kKeptFolderPrefix[] = L"backupkept-";

namespace backup_detail {

const wchar_t kBackupFolder[] = L"Backup";
const wchar_t kNewBackupFolder[] = L"backupnew";
const wchar_t kOldBackupFolder[] = L"backupold";
const wchar_t kParkingFolder[] = L"backuptemp";
const wchar_t kListName[] = L"checkinfo.lst";
// Written last into a new backup: its presence marks it complete.
const wchar_t kBackupInfoName[] = L"backupinfo.ini";
const wchar_t kRestoreKind[] = L"restore";
const wchar_t kReplaceKind[] = L"replace";
const wchar_t kDiscardKind[] = L"discard";

namespace {

const wchar_t kRestoredMark[] = L"restored";
const wchar_t kParkingRecord[] = L"backuptemp.ini";

std::vector<std::wstring> TextLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  SplitStringW(text, L"\n", lines);
  for (std::wstring& line : lines) TrimRight(line, L"\r");
  return lines;
}

bool WriteLines(const std::wstring& path, const std::vector<std::wstring>& lines) {
  std::string text;
  for (const std::wstring& line : lines) {
    std::string utf8;
    WideToUtf8(line, utf8);
    text += utf8 + "\n";
  }
  return WriteTextFileAtomically(path, text);
}

// No sharing finds any holder. DELETE is what a move asks for; write access would add nothing
// but a refusal of every read-only file (the copy of a read-only download), which would then
// never be moved.
bool CanOpenExclusively(const std::wstring& path) {
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid();
}

}  // namespace

std::wstring InstallPath(const std::wstring& name) { return JoinPath(LauncherDirectory, name); }

void ParentFolders::MakeFor(const std::wstring& file) {
  const size_t cut = file.find_last_of(L"\\/");
  if (cut == std::wstring::npos || !made_.insert(file.substr(0, cut)).second) return;
  CreateDirectories(file, true);
}

bool AllSafe(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    if (!IsSafeRelativePath(name)) return false;
  }
  return true;
}

bool WriteParkingRecord(const std::wstring& kind, const std::wstring& target) {
  std::vector<std::wstring> lines{kind};
  if (!target.empty()) lines.push_back(target);
  return WriteLines(InstallPath(kParkingRecord), lines);
}

bool ReadParkingRecord(std::wstring& kind, std::wstring& target) {
  std::wstring text;
  if (!ReadTextFileW(InstallPath(kParkingRecord), text)) return false;
  const std::vector<std::wstring> lines = TextLines(text);
  kind = lines.empty() ? std::wstring() : lines[0];
  target = lines.size() > 1 ? lines[1] : std::wstring();
  return true;
}

bool ParkingRecordPending() { return PathExists(InstallPath(kParkingRecord)); }

bool DropParkingRecord() {
  const std::wstring record = InstallPath(kParkingRecord);
  return ::DeleteFileW(record.c_str()) || !PathExists(record);
}

bool WriteBackupInfo(const std::wstring& folder, const std::wstring& version, bool restored) {
  std::vector<std::wstring> lines{version};
  if (restored) lines.push_back(kRestoredMark);
  return WriteLines(JoinPath(folder, kBackupInfoName), lines);
}

void ReadBackupInfo(const std::wstring& folder, std::wstring& version, bool& restored) {
  version.clear();
  restored = false;
  std::wstring text;
  if (!ReadTextFileW(JoinPath(folder, kBackupInfoName), text)) return;
  // SplitStringW drops empty pieces: an empty version line leaves "restored" first.
  for (const std::wstring& line : TextLines(text)) {
    if (line == kRestoredMark) {
      restored = true;
    } else if (version.empty()) {
      version = line;
    }
  }
}

bool FolderHoldsFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  ScopedFind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
  if (!find.IsValid()) return false;
  bool holds = false;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    holds = !dir || link || FolderHoldsFiles(folder + L"\\" + name);
  } while (!holds && ::FindNextFileW(find.Get(), &entry));
  return holds;
}

bool KeepParkedFiles(const std::wstring& parking) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  const std::wstring base = JoinPath(LauncherDirectory, kKeptFolderPrefix + std::wstring(stamp));
  for (int n = 1; n < 1000; ++n) {
    const std::wstring kept = n == 1 ? base : base + L"-" + std::to_wstring(n);
    if (PathExists(kept)) continue;
    return ::MoveFileW(parking.c_str(), kept.c_str()) != 0;
  }
  return false;
}

bool PrepareParking(const std::wstring& parking) {
  if (!FinishInterruptedWork()) return false;
  if (FolderHoldsFiles(parking) && !KeepParkedFiles(parking)) return false;
  DeleteDirectory(parking);
  CreateDirectories(parking, false);
  return DirectoryExists(parking);
}

void CloseParkingAfterFailure(const std::wstring& parking) {
  if (FolderHoldsFiles(parking)) {
    KeepParkedFiles(parking);  // on failure the files stay in "backuptemp", kept by PrepareParking
  } else {
    DeleteDirectory(parking);
  }
}

void DeleteParkingAfterSuccess(const std::wstring& parking) {
  // A replaced original that carried the read-only attribute would otherwise stay and be kept
  // by the next run.
  DeleteFolderEvenReadOnly(parking);
}

bool WaitUntilFree(const std::vector<std::wstring>& paths) {
  // A game still closing gets time to let go of its files; a file that stays held ends the step
  // before anything moves.
  int failures = 0;
  for (const std::wstring& path : paths) {
    while (!CanOpenExclusively(path)) {
      if (++failures > 10) return false;
      ::Sleep(1000);
    }
  }
  return true;
}

}  // namespace backup_detail
