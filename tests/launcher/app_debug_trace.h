// Runs a program as its debugger to read its debug trace (what it hands to OutputDebugString),
// the only place the launcher reports what it could not do.
#pragma once

#include <windows.h>

#include <string>

namespace kit_test {

struct TracedRun {
  int exit_code = -1000;  // -1000: it did not end in time (and was killed)
  std::wstring trace;     // every debug string, in order
};

// Starts exe with the argument text as the only process it debugs (programs it starts run on
// their own) and runs it to its end.
TracedRun RunReadingDebugTrace(const std::wstring& exe, const std::wstring& args,
                               DWORD timeout_ms = 120000);

}  // namespace kit_test
