// How long the player framework waits, in one place. Each wait that could otherwise hang a
// player on its way out (stop, exit, close) or a decoder thread behind the library is bounded
// here, with what happens when the bound runs out. The live player keeps the bounds of what
// its outside libraries hold in live_player/runtime/stall_guard.h.
#pragma once

#include <windows.h>

// A frame waits this long for the library to finish copying the previous one; then it is
// skipped (its note still goes).
constexpr DWORD kFrameLockWaitMs = 20;
// At exit the frame block is closed only when the library gives the FrameLock back this
// soon; otherwise it stays until the process is gone, so it never vanishes mid-copy.
constexpr DWORD kFrameLockAtExitMs = 200;
// At shutdown the IPC thread has this long to leave its loop; then the player writes "IPC
// thread did not end; ending the process" and ends its process (PlayerApp).
constexpr DWORD kIpcThreadEndMs = 5000;
// An IPCService destroyed while its thread still runs says so in the debugger output after
// this long, then waits on: freeing the pipes under the thread would run it on freed memory.
constexpr DWORD kIpcLateThreadReportMs = 5000;
// A second crash waits this long for the first one's dump to be written.
constexpr DWORD kDumpWaitMs = 60000;
