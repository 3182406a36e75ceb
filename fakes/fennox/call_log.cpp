/*
 * Formats one call, adds the calling thread's id, and appends the line to the file that the log
 * variable names. The file is opened and closed again for every line.
 */
#include "call_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace fennox {
namespace {

// One writer at a time inside the process; FILE_APPEND_DATA keeps whole lines apart across
// processes that share a log.
SRWLOCK g_log_lock = SRWLOCK_INIT;

std::wstring LogPath() {
  wchar_t path[MAX_PATH * 2];
  DWORD n = ::GetEnvironmentVariableW(kCallLogVariable, path, ARRAYSIZE(path));
  // Zero means the variable is not set, and a count at or above the buffer size means the path did
  // not fit; in both cases nothing is logged.
  if (n == 0 || n >= ARRAYSIZE(path)) return std::wstring();
  return std::wstring(path, n);
}

}  // namespace

void LogCall(const char* format, ...) {
  const std::wstring path = LogPath();
  if (path.empty()) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length before truncation, so a line of 2048 characters or more is cut to
  // the 2047 that were written.
  std::string line(text, n < static_cast<int>(sizeof(text)) ? n : sizeof(text) - 1);
  char tail[32];
  std::snprintf(tail, sizeof(tail), " @%lu\n", static_cast<unsigned long>(::GetCurrentThreadId()));
  line += tail;

  ::AcquireSRWLockExclusive(&g_log_lock);
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
  }
  ::ReleaseSRWLockExclusive(&g_log_lock);
}

}  // namespace fennox
