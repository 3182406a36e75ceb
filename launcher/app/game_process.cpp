#include "game_process.h"

#include <psapi.h>
#include <tlhelp32.h>

#include "base/scoped_handle.h"
#include "process_util.h"

namespace {

// Resolved at run time so that the launcher still starts on systems without the snapshot
// interface. The pointers must carry the system's calling convention: a mismatch goes unseen
// in a 64-bit build and unbalances the stack on every call in the 32-bit one.
using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD flags, DWORD process_id);
using ProcessWalkFn = BOOL(WINAPI*)(HANDLE snapshot, PROCESSENTRY32W* entry);

struct ToolhelpFunctions {
  CreateSnapshotFn create_snapshot = nullptr;
  ProcessWalkFn first = nullptr;
  ProcessWalkFn next = nullptr;
  bool looked_up = false;
};

ToolhelpFunctions g_toolhelp;

const wchar_t kGameExeName[] = L"qzmain.exe";

void LowerAscii(std::wstring& text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
}

bool SameImagePath(std::wstring a, std::wstring b) {
  LowerAscii(a);
  LowerAscii(b);
  return a == b;
}

// The selection rule shared by both searches. The image path is read into a buffer of
// path_capacity characters; name is the executable name the search knows for the process, or
// empty to take it from the image path.
bool IsGameInstance(DWORD id, const std::wstring& folder, const std::wstring& excluded,
                    const wchar_t* name, DWORD path_capacity) {
  if (id == ::GetCurrentProcessId()) return false;
  kit::ScopedHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!process) return false;
  std::wstring image(path_capacity, L'\0');
  DWORD length = ::GetModuleFileNameExW(process.Get(), nullptr, &image[0], path_capacity);
  if (length == 0) {
    // The 32-bit launcher cannot read a 64-bit game's module list; its image name it can.
    DWORD size = path_capacity;
    if (::QueryFullProcessImageNameW(process.Get(), 0, &image[0], &size)) length = size;
  }
  if (length == 0) return false;
  image.resize(length);
  if (SameImagePath(image, excluded)) return false;
  if (!IsPathUnderDirectory(image, folder)) return false;
  const std::wstring exe_name = name ? std::wstring(name) : image.substr(image.rfind(L'\\') + 1);
  return exe_name == kGameExeName;
}

}  // namespace

bool LoadToolhelpFunctions() {
  if (!g_toolhelp.looked_up) {
    g_toolhelp.looked_up = true;
    if (HMODULE kernel = ::LoadLibraryW(L"Kernel32.DLL")) {
      g_toolhelp.create_snapshot = reinterpret_cast<CreateSnapshotFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
      g_toolhelp.first = reinterpret_cast<ProcessWalkFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "Process32FirstW")));
      g_toolhelp.next = reinterpret_cast<ProcessWalkFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "Process32NextW")));
      // Kernel32 is mapped into every process for its whole life, so the pointers outlive
      // this reference.
      ::FreeLibrary(kernel);
    }
  }
  return g_toolhelp.create_snapshot && g_toolhelp.first && g_toolhelp.next;
}

bool FindGameProcessesToolhelp(const std::wstring& folder, std::vector<DWORD>& ids,
                               const std::wstring& excluded) {
  if (!LoadToolhelpFunctions()) return false;
  ids.clear();
  kit::ScopedHandle snapshot(g_toolhelp.create_snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  if (!g_toolhelp.first(snapshot.Get(), &entry)) return false;
  do {
    if (IsGameInstance(entry.th32ProcessID, folder, excluded, entry.szExeFile, 256)) {
      ids.push_back(entry.th32ProcessID);
    }
  } while (g_toolhelp.next(snapshot.Get(), &entry));
  return true;
}

bool FindGameProcessesPsapi(const std::wstring& folder, std::vector<DWORD>& ids,
                            const std::wstring& excluded) {
  ids.clear();
  std::vector<DWORD> all(4096);
  DWORD bytes = 0;
  if (!::EnumProcesses(all.data(), static_cast<DWORD>(all.size() * sizeof(DWORD)), &bytes)) {
    return false;
  }
  const DWORD count = bytes / sizeof(DWORD);
  for (DWORD i = 0; i < count; ++i) {
    if (IsGameInstance(all[i], folder, excluded, nullptr, MAX_PATH)) ids.push_back(all[i]);
  }
  return true;
}

bool TerminateRunningGame() {
  // The launcher made its own folder current at start-up.
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) folder[0] = L'\0';

  std::vector<DWORD> ids;
  if (!FindGameProcessesToolhelp(folder, ids, std::wstring())) {
    FindGameProcessesPsapi(folder, ids, std::wstring());
  }
  for (DWORD id : ids) {
    kit::ScopedHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
    if (!process) return false;
    if (!::TerminateProcess(process.Get(), 0)) return true;
    if (::WaitForSingleObject(process.Get(), 500) != WAIT_OBJECT_0) return true;
  }
  return true;
}
