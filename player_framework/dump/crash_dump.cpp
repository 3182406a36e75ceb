#include "dump/crash_dump.h"

#include <dbghelp.h>

#include <cstdio>
#include <vector>

#include "base/wait_bounds.h"
#include "helpers/path_util.h"

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

const wchar_t kDumpKey[] = L"Software\\Kalmora\\VX";
const wchar_t kDumpTypeValue[] = L"DumpType";
const wchar_t kFullMemoryText[] = L"a-w-p";

// Fixed storage: the filter runs on a damaged process, so it allocates as little as it can
// before the dump is written.
wchar_t g_dump_prefix[64] = L"";

// One crash, one dump. The filter can be entered again for the same crash (Wine in WoW64
// mode calls it a second time once its debugger has looked at the process) or by a second
// thread crashing meanwhile; a later entrant waits for the dump being written, so that its
// own way out cannot end the process half-way through the file, and writes none itself.
enum : LONG { kNoDump, kWriting, kWritten };
volatile LONG g_dump_state = kNoDump;

}  // namespace

void SetDumpPrefix(const wchar_t* prefix) {
  std::swprintf(g_dump_prefix, sizeof g_dump_prefix / sizeof g_dump_prefix[0], L"%ls",
                prefix != nullptr ? prefix : L"");
}

std::wstring GetDumpExeDir() { return GetExeDir(); }

std::wstring GetDumpDir() { return GetAppDataDir() + L"\\VX\\logs\\playersdk"; }

std::wstring DumpFileName(const std::wstring& prefix, const SYSTEMTIME& t) {
  wchar_t name[128];
  std::swprintf(name, 128, L"%ls%04d%02d%02d%02d%02d%02d%03d.dmp", prefix.c_str(), t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return name;
}

bool ReadRegistryString(const wchar_t* value_name, std::wstring& out, const wchar_t* subkey) {
  HKEY key = nullptr;
  // Full access: a key the user may only read (one locked down by policy) yields no value,
  // so such a machine keeps the default normal dumps.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<wchar_t> buffer(2600 + 1, L'\0');
  DWORD size = 2600 * sizeof(wchar_t);
  const LONG rc = ::RegQueryValueExW(key, value_name, nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(buffer.data()), &size);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  out = buffer.data();  // up to the first NUL, whatever the value's type
  return true;
}

bool IsFullMemoryDump() {
  std::wstring type;
  return ReadRegistryString(kDumpTypeValue, type, kDumpKey) && type == kFullMemoryText;
}

bool WriteDump(std::wstring* out_path, const wchar_t* folder, EXCEPTION_POINTERS* info) {
  const bool full = IsFullMemoryDump();
  const std::wstring exe_dir = GetDumpExeDir();
  // By full path only: a DbgHelp found through the search order could be anyone's.
  HMODULE dbghelp = ::LoadLibraryExW((exe_dir + L"\\DBGHELP.DLL").c_str(), nullptr,
                                     LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dbghelp == nullptr) return false;
  auto write = reinterpret_cast<MiniDumpWriteDumpFn>(
      reinterpret_cast<void*>(::GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (write == nullptr) return false;  // the library stays loaded either way

  SYSTEMTIME now;
  ::GetLocalTime(&now);
  const std::wstring prefix =
      g_dump_prefix[0] != L'\0' ? std::wstring(g_dump_prefix) : PathBaseNameW(GetExePath());
  const std::wstring dir = (folder != nullptr && folder[0] != L'\0') ? folder : exe_dir;
  const std::wstring path = dir + L"\\" + DumpFileName(prefix, now);

  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  exception.ThreadId = ::GetCurrentThreadId();
  exception.ExceptionPointers = info;
  exception.ClientPointers = FALSE;
  write(::GetCurrentProcess(), ::GetCurrentProcessId(), file,
        full ? MiniDumpWithFullMemory : MiniDumpNormal, info != nullptr ? &exception : nullptr,
        nullptr, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (out_path != nullptr) *out_path = path;
  return true;
}

LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* info) {
  if (::InterlockedCompareExchange(&g_dump_state, kWriting, kNoDump) != kNoDump) {
    for (DWORD waited = 0; g_dump_state == kWriting && waited < kDumpWaitMs; waited += 10) {
      ::Sleep(10);
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  std::wstring path;
  const std::wstring dir = GetDumpDir();
  WriteDump(&path, dir.c_str(), info);
  ::InterlockedExchange(&g_dump_state, kWritten);
  return EXCEPTION_CONTINUE_SEARCH;
}
