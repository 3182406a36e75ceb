/*
 * Makes session names whose time part rises strictly for each namer. Next moves a time that is not
 * later than the last one used to the last one plus one. It then prints the process id, time and
 * object id as fixed-width hexadecimal.
 */
#include "session_name.h"

#include <windows.h>

#include <cstdio>
#include <ctime>

std::wstring FormatSessionName(uint32_t process_id, uint32_t time, int object_id) {
  wchar_t name[256];
  std::swprintf(name, 256, L"LORVEXIPC%08X%08X%04X", process_id, time,
                static_cast<unsigned>(object_id));
  return name;
}

std::wstring SessionNamer::Next(uint32_t process_id, uint32_t now) {
  // Compared as a signed difference, so the step past 0xFFFFFFFF keeps increasing.
  if (used_ && static_cast<int32_t>(now - last_time_) <= 0) now = last_time_ + 1;
  used_ = true;
  last_time_ = now;
  return FormatSessionName(process_id, now, object_id_);
}

std::wstring SessionNamer::Next() {
  return Next(::GetCurrentProcessId(), static_cast<uint32_t>(std::time(nullptr)));
}
