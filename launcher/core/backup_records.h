// The two small records of the backup steps, each a few lines replaced whole: "backuptemp.ini"
// beside the parking folder while files are parked in it, and "backupinfo.ini" in a backup.
#pragma once

#include <string>

namespace backup_detail {

extern const wchar_t kRestoreKind[];
extern const wchar_t kReplaceKind[];
extern const wchar_t kDiscardKind[];

// "backuptemp.ini": "restore"; "replace" and the target folder; or "discard" once a swap
// succeeded and what is parked only has to go. A run cut short leaves it, and the next run ends
// the swap from it (FinishInterruptedWork).
bool WriteParkingRecord(const std::wstring& kind, const std::wstring& target = std::wstring());
bool ReadParkingRecord(std::wstring& kind, std::wstring& target);
bool ParkingRecordPending();
// A record that stays would be acted on again by the next swap: failing to remove it is a
// failure of the step that ends with it.
bool DropParkingRecord();

// "backupinfo.ini" in a backup: the version whose update it undoes, then "restored".
bool WriteBackupInfo(const std::wstring& folder, const std::wstring& version, bool restored);
// False when the folder holds no record (a backup cut short, or one an earlier launcher made).
bool ReadBackupInfo(const std::wstring& folder, std::wstring& version, bool& restored);

}  // namespace backup_detail
