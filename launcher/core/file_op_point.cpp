#include "file_op_point.h"

#include <windows.h>

#include <cwchar>

#ifdef QZ_FILE_OP_KILL_POINT
void FileOperationPoint() {
  // The launcher runs these steps on one thread (the repair tool on its worker alone).
  static long kill_at = -1;
  static long count = 0;
  if (kill_at < 0) {
    wchar_t value[16] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"QZ_KILL_AT_FILE_OP", value, 16);
    kill_at = n > 0 && n < 16 ? std::wcstol(value, nullptr, 10) : 0;
  }
  if (kill_at > 0 && ++count == kill_at) ::TerminateProcess(::GetCurrentProcess(), 137);
}
#else
void FileOperationPoint() {}
#endif
