#include "trace/trace_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "helpers/md5.h"
#include "trace/fixed_text.h"
#include "helpers/text_util.h"

namespace {

constexpr size_t kLineBufferBytes = 2097152;
constexpr DWORD kMutexWaitMs = 1000;

// Process-wide log state. The file handle and the line buffer change only while the named
// mutex is held, so a writer that got the mutex sees them consistent.
struct TraceState {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mutex = nullptr;
  std::wstring mutex_name;
  std::vector<char> buffer;
  std::string prefix;
  std::wstring wide_prefix;
};

TraceState& State() {
  static TraceState* state = new TraceState;  // lives to the very end: any thread may log
  return *state;
}

// An abandoned mutex means a process died while writing; its line may be cut, but the lock
// is ours now and must be released, or every later line of every process would be lost.
bool Acquire(HANDLE mutex) {
  const DWORD rc = ::WaitForSingleObject(mutex, kMutexWaitMs);
  return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

void AppendAtEnd(HANDLE file, const char* data, size_t size, bool flush) {
  LARGE_INTEGER zero = {};
  ::SetFilePointerEx(file, zero, nullptr, FILE_END);  // another process may have written
  DWORD written = 0;
  ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  if (flush) ::FlushFileBuffers(file);
}

}  // namespace

std::wstring TraceMutexName(const std::wstring& path) {
  const std::wstring lower = ToLowerW(path);
  std::string digest;
  // UTF-16LE: wchar_t is two little-endian bytes on every Windows target.
  Md5Hex(lower.data(), digest, lower.size() * sizeof(wchar_t));
  return L"Global\\VX_TRACE_EVENT_" + ToWide(digest, CP_ACP);
}

bool IsTraceLogOpen() { return State().file != INVALID_HANDLE_VALUE; }

void OpenTraceLog(const char* prefix, const wchar_t* path) {
  TraceState& s = State();
  if (s.file != INVALID_HANDLE_VALUE || path == nullptr) return;
  // The mutex stays open after a close; a later open of another path needs that path's.
  const std::wstring name = TraceMutexName(path);
  if (s.mutex == nullptr || s.mutex_name != name) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return;
    if (s.mutex != nullptr) ::CloseHandle(s.mutex);
    s.mutex = mutex;
    s.mutex_name = name;
  }
  if (!Acquire(s.mutex)) return;
  s.buffer.assign(kLineBufferBytes, '\0');
  s.prefix = std::string("[") + (prefix != nullptr ? prefix : "") + "] ";
  s.wide_prefix = ToWide(s.prefix, CP_UTF8);
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER size = {};
    LARGE_INTEGER zero = {};
    if (!::GetFileSizeEx(file, &size) ||
        static_cast<unsigned long long>(size.QuadPart) > kTraceLogMaxBytes) {
      ::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
      ::SetEndOfFile(file);
    } else {
      ::SetFilePointerEx(file, zero, nullptr, FILE_END);
    }
    s.file = file;
  } else {
    std::vector<char>().swap(s.buffer);
  }
  ::ReleaseMutex(s.mutex);
}

void TraceLog(int level, bool flush, const char* format, ...) {
  TraceState& s = State();
  if (level < kTraceLevel || s.file == INVALID_HANDLE_VALUE || format == nullptr) return;
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  if (!Acquire(s.mutex)) return;
  if (s.file != INVALID_HANDLE_VALUE && !s.buffer.empty()) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%4d-%02d-%02d %02d:%02d:%02d.%03d] ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(s.buffer.data(), s.buffer.size(), format, args);
    va_end(args);
    if (n >= 0) {
      // A text longer than the buffer is cut to what fits.
      const size_t text = static_cast<size_t>(n) < s.buffer.size() ? static_cast<size_t>(n)
                                                                    : s.buffer.size() - 1;
      std::string line;
      line.reserve(text + s.prefix.size() + 64);
      line += stamp;
      line += s.prefix;
      line.append(s.buffer.data(), text);
      line += "\r\n";
      AppendAtEnd(s.file, line.data(), line.size(), flush);
    }
  }
  ::ReleaseMutex(s.mutex);
}

void TraceLogW(int level, bool flush, const wchar_t* format, ...) {
  TraceState& s = State();
  if (level < kTraceLevel || s.file == INVALID_HANDLE_VALUE || format == nullptr) return;
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  if (!Acquire(s.mutex)) return;
  if (s.file != INVALID_HANDLE_VALUE && !s.buffer.empty()) {
    wchar_t* wide = reinterpret_cast<wchar_t*>(s.buffer.data());
    const size_t capacity = s.buffer.size() / sizeof(wchar_t);
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(wide, capacity, format, args);
    va_end(args);
    // An overlong text is cut to what fits. Runtimes differ in what they return then (the
    // full length, or -1), so the length is taken from the buffer whenever it could be wrong.
    wide[capacity - 1] = L'\0';
    const size_t text = n >= 0 && static_cast<size_t>(n) < capacity - 1 ? static_cast<size_t>(n)
                                                                         : std::wcslen(wide);
    wchar_t stamp[64];
    std::swprintf(stamp, 64, L"[%4d-%02d-%02d %02d:%02d:%02d.%03d] ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    std::wstring line;
    line.reserve(text + s.wide_prefix.size() + 64);
    line += stamp;
    line += s.wide_prefix;
    line.append(wide, text);
    line += L"\r\n";
    const std::string narrow = ToNarrow(line, CP_ACP);
    AppendAtEnd(s.file, narrow.data(), narrow.size(), flush);
  }
  ::ReleaseMutex(s.mutex);
}

void TraceLogNoHeap(const char* text) {
  TraceState& s = State();
  if (s.file == INVALID_HANDLE_VALUE || text == nullptr) return;
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  if (!Acquire(s.mutex)) return;
  if (s.file != INVALID_HANDLE_VALUE) {
    // On the stack, formatted by hand: the C runtime's formatting may take its own locks.
    char buffer[512];
    FixedText line(buffer, sizeof buffer);
    line.Add("[").AddNumber(t.wYear, 4, ' ').Add("-").AddNumber(t.wMonth, 2).Add("-");
    line.AddNumber(t.wDay, 2).Add(" ").AddNumber(t.wHour, 2).Add(":").AddNumber(t.wMinute, 2);
    line.Add(":").AddNumber(t.wSecond, 2).Add(".").AddNumber(t.wMilliseconds, 3).Add("] ");
    line.Add(s.prefix.c_str()).Add(text);
    // The line end survives a cut text.
    const size_t end = line.Length() + 2 < sizeof buffer ? line.Length() : sizeof buffer - 3;
    buffer[end] = '\r';
    buffer[end + 1] = '\n';
    AppendAtEnd(s.file, buffer, end + 2, true);
  }
  ::ReleaseMutex(s.mutex);
}

void CloseTraceLog() {
  TraceState& s = State();
  if (s.mutex == nullptr || !Acquire(s.mutex)) return;
  if (s.file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
  }
  std::vector<char>().swap(s.buffer);
  ::ReleaseMutex(s.mutex);
}
