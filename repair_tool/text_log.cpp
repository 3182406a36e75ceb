/*
 * Implements the log: one lazily built TextLogFile appends to LogFilePath, and WriteLogLine stamps
 * each line with the local time and flushes it.
 */
#include "text_log.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

wchar_t LogFilePath[64] = L"C:\\qzwin32pc_log.txt";

void TextLogFile::Open() { file_ = ::_wfopen(LogFilePath, L"a+"); }

void TextLogFile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void TextLogFile::Reset() {
  if (!file_) return;
  Close();
  file_ = ::_wfopen(LogFilePath, L"w");
}

TextLogFile& GetTextLog() {
  static TextLogFile log;
  return log;
}

int WriteLogLine(TextLogFile& log, const wchar_t* format, ...) {
  FILE* file = log.File();
  if (!file) return -1;
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  std::fwprintf(file, L"[%02d:%02d.%02d] ", now.wHour, now.wMinute, now.wSecond);
  va_list args;
  va_start(args, format);
  std::vfwprintf(file, format, args);
  va_end(args);
  std::fwprintf(file, L"\n");
  std::fflush(file);
  return 0;
}

void SetLogFilePath(const wchar_t* path) {
  // Copies at most 63 characters so the buffer stays terminated. An already open file stays on its
  // old path until the next Open or Reset.
  std::wcsncpy(LogFilePath, path, 63);
  LogFilePath[63] = L'\0';
}
