// One unit of work for a player object's worker thread. Game threads queue the operations,
// session IPC threads queue what their player sent; the worker handles them in queue order.
#pragma once

#include <string>

enum WorkType : int {
  WORK_NONE = 0,
  WORK_START = 1,         // a = the play request (JSON), program
  WORK_STOP = 2,          //
  WORK_INVOKE = 3,        // a = command name, b = command data
  WORK_RELEASE = 4,       //
  WORK_DISCONNECTED = 5,  // session_id
  WORK_NOTE = 6,          // session_id, a = JSON event
  WORK_STATUS = 7,        // session_id, value = status code
  WORK_FRAME = 8,         // session_id
};

struct WorkItem {
  WorkType type = WORK_NONE;
  int value = 0;
  // The session the item comes from, by its id (never 0): the worker finds it among its own,
  // and an id is never reused, so an item of a deleted session can match nothing.
  int session_id = 0;
  std::string a;
  std::string b;
  std::wstring program;
};
