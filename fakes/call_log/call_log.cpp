/*
 * Formats one call record, adds the calling thread id, and appends the record to the file named by
 * the given environment variable. The file is opened and closed for each line under a process-wide
 * lock.
 */
#include "call_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace fake_call_log {
namespace {
// One writer at a time inside the process; FILE_APPEND_DATA keeps whole lines apart across
// processes that share a log.
SRWLOCK g_log_lock = SRWLOCK_INIT;
}  // namespace

void LogCallTo(const wchar_t* variable, const char* format, ...) {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(variable, path, ARRAYSIZE(path));
  // A result that does not fit the buffer is the size needed, so nothing is logged.
  if (n == 0 || n >= ARRAYSIZE(path)) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (len < 0) return;
  // vsnprintf returns the full length even when it truncated: 5000 keeps the 4095 characters that
  // fit.
  std::string line(text, len < static_cast<int>(sizeof(text)) ? len : sizeof(text) - 1);
  char tail[32];
  snprintf(tail, sizeof(tail), " @%lu\n", static_cast<unsigned long>(GetCurrentThreadId()));
  line += tail;
  AcquireSRWLockExclusive(&g_log_lock);
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  ReleaseSRWLockExclusive(&g_log_lock);
}

}  // namespace fake_call_log
