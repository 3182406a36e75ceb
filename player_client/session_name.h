// Names of one player object's sessions: "LORVEXIPC" + process id + time + object id, all in
// upper-case hexadecimal. The name names both pipes and the run event of a session, so two
// sessions must never share one: the time part is the clock in seconds, but strictly
// increasing per object, so a stop and a new play within one second still get a new name.
#pragma once

#include <cstdint>
#include <string>

class SessionNamer {
 public:
  explicit SessionNamer(int object_id) : object_id_(object_id) {}
  // now: seconds since 1970 (low 32 bits).
  std::wstring Next(uint32_t process_id, uint32_t now);
  std::wstring Next();

 private:
  int object_id_;
  bool used_ = false;
  uint32_t last_time_ = 0;
};

std::wstring FormatSessionName(uint32_t process_id, uint32_t time, int object_id);
