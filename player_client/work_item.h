// One unit of work for a player object's worker thread. Game threads queue the operations,
// session IPC threads queue what their player sent; the worker handles them in queue order.
#pragma once

#include <string>

class LorvexIPC;

enum WorkType : int {
  WORK_NONE = 0,
  WORK_START = 1,         // a = the play request (JSON), program
  WORK_STOP = 2,          //
  WORK_INVOKE = 3,        // a = command name, b = command data
  WORK_RELEASE = 4,       //
  WORK_DISCONNECTED = 5,  // session
  WORK_NOTE = 6,          // session, a = JSON event
  WORK_STATUS = 7,        // session, value = status code
  WORK_FRAME = 8,         // session
};

struct WorkItem {
  WorkType type = WORK_NONE;
  int value = 0;
  LorvexIPC* session = nullptr;
  std::string a;
  std::string b;
  std::wstring program;
};
