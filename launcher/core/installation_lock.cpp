#include "installation_lock.h"

#include <cwchar>

#include "file_util.h"
#include "install_dir.h"
#include "md5.h"
#include "text_util.h"

namespace {

const DWORD kLauncherWaitMs = 10 * 60 * 1000;  // an update of large files on a slow disk
const DWORD kRepairWaitMs = 2 * 60 * 1000;     // the user watches the dialog meanwhile
const DWORD kSliceMs = 100;

// The folder itself, not a spelling of it: a second drive letter mapped to it (subst, a mapped
// share), a junction, its short name or a UNC path reach the same folder, and each spelling
// would otherwise name a lock of its own, with two launchers acting on one installation. The
// volume's serial number and the folder's file id name it on every path. Empty when the folder
// cannot be opened or its file system gives no id.
std::wstring FolderIdentity(const std::wstring& folder) {
  // FILE_FLAG_BACKUP_SEMANTICS is what opens a folder; no access right is needed to read its
  // information, and sharing everything keeps the open from ever being refused or refusing.
  kit::ScopedHandle handle(::CreateFileW(folder.c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
  if (!handle.IsValid()) return std::wstring();
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return std::wstring();
  // Wine answers with the serial of the drive letter whose mapping holds the folder most
  // narrowly, the same whichever path opened it while the mappings stay as they are. Some network
  // file systems answer with no id at all: every folder there would share one lock.
  if (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0) return std::wstring();
  wchar_t text[40] = {};
  std::swprintf(text, 40, L"%08lx-%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return text;
}

// The installation folder's identity; when it has none, the folder as Windows compares names
// (letter case and "/" against "\" make no difference, nor does a trailing separator). A
// digest keeps the name short and free of "\".
std::wstring InstallationKey() {
  std::wstring folder = ToBackslashes(LauncherDirectory);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  const std::wstring identity = FolderIdentity(folder + L"\\");
  if (!identity.empty()) return L"id-" + identity;
  if (!folder.empty()) ::CharUpperBuffW(&folder[0], static_cast<DWORD>(folder.size()));
  std::string bytes;
  WideToUtf8(folder, bytes);
  Md5State md5;
  Md5Init(md5);
  Md5Update(md5, bytes.data(), bytes.size());
  unsigned char digest[16];
  Md5Final(md5, digest);
  wchar_t hex[33] = {};
  for (int i = 0; i < 16; ++i) std::swprintf(hex + 2 * i, 3, L"%02x", digest[i]);
  return hex;
}

// The mark exists while any process holds a handle to it; one made by a process of another
// account may refuse this one access, and still exists.
bool RepairMarkExists() {
  kit::ScopedHandle mark(::OpenMutexW(SYNCHRONIZE, FALSE, RepairMarkName().c_str()));
  return mark.IsValid() || ::GetLastError() == ERROR_ACCESS_DENIED;
}

DWORD WaitBound(DWORD normal) {
#ifdef QZ_FILE_OP_KILL_POINT
  wchar_t value[16] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"QZ_LOCK_WAIT_MS", value, 16);
  if (n > 0 && n < 16) return static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
#endif
  return normal;
}

}  // namespace

DWORD LauncherLockWaitMs() { return WaitBound(kLauncherWaitMs); }
DWORD RepairLockWaitMs() { return WaitBound(kRepairWaitMs); }

std::wstring InstallationLockName() { return L"Local\\qzLauncher.installation." + InstallationKey(); }
std::wstring RepairMarkName() { return L"Local\\QzWebHelper.repair." + InstallationKey(); }

bool InstallationLock::OpenLock() {
  if (lock_.IsValid()) return true;
  lock_.Reset(::CreateMutexW(nullptr, FALSE, InstallationLockName().c_str()));
  if (!lock_.IsValid()) {
    lock_.Reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                             InstallationLockName().c_str()));
  }
  return lock_.IsValid();
}

LockResult InstallationLock::Wait(DWORD timeout_ms, bool watch_repair) {
  if (owned_) return LockResult::kAcquired;
  if (!OpenLock()) {
    // A name no process of this account may open: nobody it could be kept from is using it.
    // The step goes on unlocked, as the programs did before they had a lock.
    ::OutputDebugStringW(L"qzLauncher: the installation's lock cannot be made; going on without it\n");
    return LockResult::kAcquired;
  }
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  for (;;) {
    if (watch_repair && RepairMarkExists()) return LockResult::kRepairRunning;
    const ULONGLONG now = ::GetTickCount64();
    const DWORD slice = now >= end ? 0 : static_cast<DWORD>(end - now < kSliceMs ? end - now : kSliceMs);
    const DWORD got = ::WaitForSingleObject(lock_.Get(), slice);
    // Abandoned: its holder ended without giving it back (killed, or the power went). What it
    // left half done is on disk with its records, and the new holder's first steps end it.
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
      owned_ = true;
      // A repair that came while this launcher waited goes first.
      if (watch_repair && RepairMarkExists()) {
        Release();
        return LockResult::kRepairRunning;
      }
      return LockResult::kAcquired;
    }
    if (got != WAIT_TIMEOUT || slice == 0) return LockResult::kTimedOut;
  }
}

LockResult InstallationLock::AcquireForLauncher(DWORD timeout_ms) {
  return Wait(timeout_ms, true);
}

LockResult InstallationLock::AcquireForRepair(DWORD timeout_ms) {
  if (!repair_mark_.IsValid()) {
    repair_mark_.Reset(::CreateMutexW(nullptr, FALSE, RepairMarkName().c_str()));
  }
  return Wait(timeout_ms, false);
}

bool InstallationLock::RepairAsked() { return RepairMarkExists(); }

void InstallationLock::Release() {
  if (owned_ && lock_.IsValid()) ::ReleaseMutex(lock_.Get());
  owned_ = false;
  lock_.Close();
  repair_mark_.Close();
}
