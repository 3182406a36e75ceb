/*
 * Writes and reads the parking record and a backup's info record as lines of UTF-8 text, each file
 * replaced whole through WriteTextFileAtomically. The parking record holds a kind and an optional
 * target; the info record holds a version and an optional "restored" mark. Readers strip trailing
 * carriage returns, so either line ending reads the same.
 */
#include "backup_records.h"

#include <windows.h>

#include <vector>

#include "backup_layout.h"
#include "durable_file.h"
#include "file_op_point.h"
#include "file_util.h"
#include "text_util.h"

namespace backup_detail {

const wchar_t kRestoreKind[] = L"restore";
const wchar_t kReplaceKind[] = L"replace";
const wchar_t kDiscardKind[] = L"discard";

namespace {

const wchar_t kRestoredMark[] = L"restored";
const wchar_t kParkingRecord[] = L"backuptemp.ini";

std::vector<std::wstring> TextLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  SplitStringW(text, L"\n", lines);
  // Without this, a file saved with CRLF endings would never compare equal to kRestoredMark or a
  // kind.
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

}  // namespace

bool WriteParkingRecord(const std::wstring& kind, const std::wstring& target) {
  std::vector<std::wstring> lines{kind};
  if (!target.empty()) lines.push_back(target);
  return WriteLines(InstallPath(kParkingRecord), lines);
}

bool ReadParkingRecord(std::wstring& kind, std::wstring& target) {
  std::wstring text;
  if (!ReadTextFileW(InstallPath(kParkingRecord), text)) return false;
  const std::vector<std::wstring> lines = TextLines(text);
  // Kind is the first line and target the second; missing lines read as empty, so a one-line
  // "discard" record gives an empty target.
  kind = lines.empty() ? std::wstring() : lines[0];
  target = lines.size() > 1 ? lines[1] : std::wstring();
  return true;
}

bool ParkingRecordPending() { return PathExists(InstallPath(kParkingRecord)); }

bool DropParkingRecord() {
  const std::wstring record = InstallPath(kParkingRecord);
  FileOperationPoint();
  // True also when the delete fails because the record is already gone, so a record never written
  // counts as dropped.
  return ::DeleteFileW(record.c_str()) || !PathExists(record);
}

bool WriteBackupInfo(const std::wstring& folder, const std::wstring& version, bool restored) {
  std::vector<std::wstring> lines{version};
  if (restored) lines.push_back(kRestoredMark);
  return WriteLines(JoinPath(folder, kBackupInfoName), lines);
}

bool ReadBackupInfo(const std::wstring& folder, std::wstring& version, bool& restored) {
  version.clear();
  restored = false;
  std::wstring text;
  // A missing or unreadable record returns false, with version empty and restored false.
  if (!ReadTextFileW(JoinPath(folder, kBackupInfoName), text)) return false;
  // SplitStringW drops empty pieces: an empty version line leaves "restored" first.
  for (const std::wstring& line : TextLines(text)) {
    if (line == kRestoredMark) {
      restored = true;
    } else if (version.empty()) {
      version = line;
    }
  }
  return true;
}

}  // namespace backup_detail
