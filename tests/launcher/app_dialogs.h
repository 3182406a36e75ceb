// Runs a started program to its end while answering its message boxes: each box is read
// (caption and text) and closed with OK, so no test ever leaves a dialog hanging.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kit_test {

class ChildProcess;

struct MessageBoxSeen {
  std::wstring caption;
  std::wstring text;
};

struct ProgramRun {
  int exit_code = -1000;  // -1000: it did not end in time (and was killed)
  std::vector<MessageBoxSeen> boxes;
};

// The message boxes the process shows now, and the OK that closes one.
std::vector<HWND> MessageBoxesOf(DWORD pid);
void AnswerOk(HWND box);

ProgramRun RunClosingMessageBoxes(ChildProcess& child, DWORD timeout_ms = 60000);

}  // namespace kit_test
