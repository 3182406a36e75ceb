// Keeps the Wine session's desktop, and the Wine helper that serves it, alive for a whole
// test run. Usage: wine_session_keeper [ready-file]
//
// Why: Wine starts its desktop helper ("explorer.exe /desktop") from the first process that
// needs the desktop - any window, a message-only one included - and ends it about a second
// after the desktop's last user has gone. Every process Wine starts inherits its starter's
// standard error, and ctest ends a test only once the test's output pipe has closed. With
// tests running side by side the desktop never falls idle, so a helper that a test happened
// to start outlives that test by minutes, and ctest reports a test whose body passed as timed
// out. The test runner starts this program before the tests, with its output going nowhere:
// it starts the helper itself and stays a user of the desktop until the run ends, so no test
// ever starts one.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  // Returns once the helper has made the desktop window, starting it if needed.
  if (::GetDesktopWindow() == nullptr) return 1;
  if (argc > 1) {
    HANDLE ready = ::CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 2;
    ::CloseHandle(ready);
  }
  // Ended with the whole session by the runner's "wineserver -k".
  ::Sleep(INFINITE);
  return 0;
}
