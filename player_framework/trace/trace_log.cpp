#include "trace/trace_log.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "helpers/md5.h"
#include "trace/fixed_text.h"
#include "helpers/text_util.h"

namespace {

// The longest text of a line, with its terminator: a longer one is cut to fit.
constexpr size_t kLineBufferBytes = kTraceLineBufferBytes;
constexpr size_t kWideLineChars = kLineBufferBytes / sizeof(wchar_t);
// Written after the line that takes the log over its cap; nothing follows it in this run.
constexpr char kFullNote[] =
    "(the trace log is full: no more lines until a player starts and empties it)\r\n";
// Most lines fit on the stack and never touch the heap.
constexpr size_t kShortLineBytes = 1024;
constexpr size_t kShortWideChars = 512;
// "[" + the prefix given at open + "] "; a longer prefix is cut (the players pass their pid).
constexpr size_t kPrefixBytes = 128;
constexpr DWORD kMutexWaitMs = 1000;
// How long a close waits for a last line being written without the mutex.
constexpr DWORD kCloseWaitMs = 1000;

// Process-wide log state. The file handle changes only while the named mutex is held, so a
// writer that got the mutex sees it consistent. Every line is made whole before the mutex is
// taken, and nothing under the mutex allocates: a thread stuck on a locked heap never holds
// the log, so the last line of a process that ends itself still gets in.
struct TraceState {
  HANDLE file = INVALID_HANDLE_VALUE;
  // The same file opened for appending only: the way in of a last line when the mutex cannot
  // be had (a writer that does not let go of it). Its one write lands at the end as a whole.
  HANDLE append = INVALID_HANDLE_VALUE;
  // Held shared by such a write, exclusively by the close of append.
  SRWLOCK append_lock = SRWLOCK_INIT;
  HANDLE mutex = nullptr;
  std::wstring mutex_name;
  // Fixed arrays, not strings: writers read them before they take the mutex, and a reopen
  // rewriting them at that moment could at worst garble one prefix, never free what they read.
  char prefix[kPrefixBytes] = {};
  wchar_t wide_prefix[kPrefixBytes] = {};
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

// Only under the mutex, which every writer of the file holds for its whole line: the end
// found here is still the end when the line goes in.
void AppendAtEnd(HANDLE file, const char* data, size_t size, bool flush) {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER end = {};
  // Another process may have written, or emptied the file at its open.
  if (!::SetFilePointerEx(file, zero, &end, FILE_END)) return;
  // Full: a stream of lines (a peer that sends and sends) must not fill the disk within one
  // run. The next process to open the log empties it.
  const unsigned long long at = static_cast<unsigned long long>(end.QuadPart);
  if (at > kTraceLogMaxBytes) return;
  DWORD written = 0;
  ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  if (at + size > kTraceLogMaxBytes) {
    ::WriteFile(file, kFullNote, sizeof kFullNote - 1, &written, nullptr);
  }
  if (flush) ::FlushFileBuffers(file);
}

// One finished line under the mutex; dropped when the mutex is not obtained.
void WriteLine(const char* data, size_t size, bool flush) {
  TraceState& s = State();
  if (!Acquire(s.mutex)) return;
  if (s.file != INVALID_HANDLE_VALUE) AppendAtEnd(s.file, data, size, flush);
  ::ReleaseMutex(s.mutex);
}

// "[yyyy-mm-dd hh:mm:ss.mmm] " and the prefix, by hand: the C runtime's formatting may take
// its own locks, and the last line of a process must not wait for them.
void AddHead(FixedText& line, const SYSTEMTIME& t, const char* prefix) {
  line.Add("[").AddNumber(t.wYear, 4, ' ').Add("-").AddNumber(t.wMonth, 2).Add("-");
  line.AddNumber(t.wDay, 2).Add(" ").AddNumber(t.wHour, 2).Add(":").AddNumber(t.wMinute, 2);
  line.Add(":").AddNumber(t.wSecond, 2).Add(".").AddNumber(t.wMilliseconds, 3).Add("] ");
  line.Add(prefix);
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
  const std::string given = prefix != nullptr ? prefix : "";
  const std::string tag = "[" + given.substr(0, kPrefixBytes - 4) + "] ";
  std::memcpy(s.prefix, tag.c_str(), tag.size() + 1);
  // UTF-16 never needs more units than UTF-8 has bytes.
  const std::wstring wide_tag = ToWide(tag, CP_UTF8);
  std::wmemcpy(s.wide_prefix, wide_tag.c_str(), std::min(wide_tag.size() + 1, kPrefixBytes));
  s.wide_prefix[kPrefixBytes - 1] = L'\0';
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
    // Opened now, not when it is needed: opening a file takes the heap.
    HANDLE append = ::CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ::AcquireSRWLockExclusive(&s.append_lock);
    s.append = append;
    ::ReleaseSRWLockExclusive(&s.append_lock);
    s.file = file;
  }
  ::ReleaseMutex(s.mutex);
}

void TraceLog(int level, bool flush, const char* format, ...) {
  TraceState& s = State();
  if (level < kTraceLevel || s.file == INVALID_HANDLE_VALUE || format == nullptr) return;
  SYSTEMTIME t;
  ::GetLocalTime(&t);  // before waiting
  char small[kShortLineBytes];
  FixedText head(small, sizeof small);
  AddHead(head, t, s.prefix);
  const size_t head_size = head.Length();
  // Room for the text and its terminator, whose place the CR takes; one byte stays for the LF.
  const size_t short_room = sizeof small - head_size - 1;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small + head_size, short_room, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  size_t text = static_cast<size_t>(n);
  char* line = small;
  std::unique_ptr<char[]> big;
  if (text >= short_room) {
    // A long line: a buffer of its own, the text cut to the line buffer's size.
    text = std::min(text, kLineBufferBytes - 1);
    big.reset(new (std::nothrow) char[head_size + text + 2]);
    if (!big) {
      va_end(again);
      return;
    }
    std::memcpy(big.get(), small, head_size);
    std::vsnprintf(big.get() + head_size, text + 1, format, again);
    line = big.get();
  }
  va_end(again);
  line[head_size + text] = '\r';
  line[head_size + text + 1] = '\n';
  WriteLine(line, head_size + text + 2, flush);
}

void TraceLogW(int level, bool flush, const wchar_t* format, ...) {
  TraceState& s = State();
  if (level < kTraceLevel || s.file == INVALID_HANDLE_VALUE || format == nullptr) return;
  SYSTEMTIME t;
  ::GetLocalTime(&t);  // before waiting
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  wchar_t small[kShortWideChars];
  wchar_t* wide = small;
  size_t capacity = kShortWideChars;
  int n = std::vswprintf(small, capacity, format, args);
  va_end(args);
  std::unique_ptr<wchar_t[]> big;
  if (n < 0 || static_cast<size_t>(n) >= capacity - 1) {
    big.reset(new (std::nothrow) wchar_t[kWideLineChars]());
    if (!big) {
      va_end(again);
      return;
    }
    wide = big.get();
    capacity = kWideLineChars;
    n = std::vswprintf(wide, capacity, format, again);
  }
  va_end(again);
  // An overlong text is cut to what fits. Runtimes differ in what they return then (the
  // full length, or -1), so the length is taken from the buffer whenever it could be wrong.
  wide[capacity - 1] = L'\0';
  const size_t text = n >= 0 && static_cast<size_t>(n) < capacity - 1 ? static_cast<size_t>(n)
                                                                       : std::wcslen(wide);
  wchar_t stamp[64];
  std::swprintf(stamp, 64, L"[%4d-%02d-%02d %02d:%02d:%02d.%03d] ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  std::wstring line;
  line.reserve(text + 64 + kPrefixBytes);
  line += stamp;
  line += s.wide_prefix;
  line.append(wide, text);
  line += L"\r\n";
  const std::string narrow = ToNarrow(line, CP_ACP);
  WriteLine(narrow.data(), narrow.size(), flush);
}

void TraceLogNoHeap(const char* text) {
  TraceState& s = State();
  if (s.file == INVALID_HANDLE_VALUE || text == nullptr) return;
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  // On the stack, formatted by hand.
  char buffer[512];
  FixedText line(buffer, sizeof buffer);
  AddHead(line, t, s.prefix);
  line.Add(text);
  // The line end survives a cut text.
  const size_t end = line.Length() + 2 < sizeof buffer ? line.Length() : sizeof buffer - 3;
  buffer[end] = '\r';
  buffer[end + 1] = '\n';
  if (Acquire(s.mutex)) {
    if (s.file != INVALID_HANDLE_VALUE) AppendAtEnd(s.file, buffer, end + 2, true);
    ::ReleaseMutex(s.mutex);
    return;
  }
  // A writer, in this process or another, holds the mutex and does not let go. This line
  // tells why the process is about to end, so it goes in all the same: one write through the
  // handle opened for appending puts it whole at the end of the file.
  if (!::TryAcquireSRWLockShared(&s.append_lock)) return;  // the log is being closed
  // Without the mutex the end may move meanwhile: the line goes in only when it fits below
  // the cap, so at worst it joins the one line a writer under the mutex takes over it.
  LARGE_INTEGER size = {};
  if (s.append != INVALID_HANDLE_VALUE && ::GetFileSizeEx(s.append, &size) &&
      static_cast<unsigned long long>(size.QuadPart) + end + 2 <= kTraceLogMaxBytes) {
    DWORD written = 0;
    ::WriteFile(s.append, buffer, static_cast<DWORD>(end + 2), &written, nullptr);
    ::FlushFileBuffers(s.append);
  }
  ::ReleaseSRWLockShared(&s.append_lock);
}

void CloseTraceLog() {
  TraceState& s = State();
  if (s.mutex == nullptr || !Acquire(s.mutex)) return;
  if (s.file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
  }
  // A last line may be on its way in without the mutex; one stuck in its write keeps the
  // handle, rather than the close waiting for it for good.
  const DWORD start = ::GetTickCount();
  bool got = false;
  while (!(got = ::TryAcquireSRWLockExclusive(&s.append_lock)) &&
         ::GetTickCount() - start < kCloseWaitMs) {
    ::Sleep(1);
  }
  if (got) {
    if (s.append != INVALID_HANDLE_VALUE) ::CloseHandle(s.append);
    s.append = INVALID_HANDLE_VALUE;
    ::ReleaseSRWLockExclusive(&s.append_lock);
  }
  ::ReleaseMutex(s.mutex);
}
