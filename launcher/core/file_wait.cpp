#include "file_wait.h"

#include <windows.h>

#include "base/scoped_handle.h"

namespace {

enum class Hold { kFree, kHeld };

// No sharing finds any holder. DELETE is what a move asks for; write access would add nothing
// but a refusal of every read-only file (the copy of a read-only download), which would then
// never be moved.
Hold Probe(const std::wstring& path) {
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.IsValid()) return Hold::kFree;
  // Quarantined by a virus scanner or deleted by a user: waiting would not bring it back, and
  // nothing else keeps the step from going on.
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Hold::kFree
                                                                          : Hold::kHeld;
}

}  // namespace

bool WaitUntilFree(const std::vector<std::wstring>& paths) {
  // A game still closing gets time to let go of its files; a file that stays held ends the step
  // before anything moves.
  int failures = 0;
  for (const std::wstring& path : paths) {
    while (Probe(path) == Hold::kHeld) {
      if (++failures > 10) return false;
      ::Sleep(1000);
    }
  }
  return true;
}
