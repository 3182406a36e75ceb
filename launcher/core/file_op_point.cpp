#include "file_op_point.h"

#include <windows.h>

#include <cwchar>

#ifdef QZ_FILE_OP_KILL_POINT
namespace {

long NumberFromEnvironment(const wchar_t* name) {
  wchar_t value[16] = {};
  const DWORD n = ::GetEnvironmentVariableW(name, value, 16);
  return n > 0 && n < 16 ? std::wcstol(value, nullptr, 10) : 0;
}

void PauseUntilReleased() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"QZ_PAUSE_FLAG", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(file);
  // Bounded: a test that died without deleting it does not leave the program waiting for good.
  for (int i = 0; i < 6000 && ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; ++i) {
    ::Sleep(100);
  }
}

}  // namespace

void FileOperationPoint() {
  // The launcher runs these steps on one thread (the repair tool on its worker alone).
  static long kill_at = -1;
  static long pause_at = -1;
  static long count = 0;
  if (kill_at < 0) {
    kill_at = NumberFromEnvironment(L"QZ_KILL_AT_FILE_OP");
    pause_at = NumberFromEnvironment(L"QZ_PAUSE_AT_FILE_OP");
  }
  ++count;
  if (count == kill_at) ::TerminateProcess(::GetCurrentProcess(), 137);
  if (count == pause_at) PauseUntilReleased();
}
#else
void FileOperationPoint() {}
#endif
