// A second (and third) process for the trace-log tests. Usage:
//   trace_writer <log path> <prefix> <count>   writes count lines "<prefix> <i> <filler>"
//   trace_writer <log path> abandon            takes the log's mutex and exits holding it
// A start gate: when the named event "<prefix>_go" exists, every writer waits for it, so
// several writers begin together.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "trace/trace_log.h"
#include "trace_line.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 1;
  const std::wstring path = argv[1];
  const std::wstring mode = argv[2];
  if (mode == L"abandon") {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, TraceMutexName(path).c_str());
    if (mutex == nullptr || ::WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 2;
    ::ExitProcess(7);  // still the owner: the mutex is abandoned
  }
  if (argc < 4) return 1;
  const std::string prefix(mode.begin(), mode.end());
  const int count = _wtoi(argv[3]);
  HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, (mode + L"_go").c_str());
  if (go != nullptr) {
    ::WaitForSingleObject(go, 30000);
    ::CloseHandle(go);
  }
  OpenTraceLog(prefix.c_str(), path.c_str());
  if (!IsTraceLogOpen()) return 3;
  for (int i = 0; i < count; ++i) {
    TraceLog(kTraceLevel, false, "%s", kit_test::TraceTestText(prefix, i).c_str());
  }
  CloseTraceLog();
  return 0;
}
