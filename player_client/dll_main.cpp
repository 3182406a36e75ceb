// Entry points of Lorvex.dll / Lorvex64.dll.
#include <windows.h>

#include "library_folder.h"
#include "lorvex.h"
#include "lorvex_impl.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  // Only the folder: the loader lock is held here, so nothing that waits or starts threads.
  if (reason == DLL_PROCESS_ATTACH) InitLibraryFolder(module);
  return TRUE;
}

extern "C" KALMORA_VX::Lorvex* __cdecl CreateLorvex(PlayerListener* listener) {
  try {
    return LorvexImpl::Create(listener);
  } catch (...) {
    return nullptr;  // nothing is thrown into the game
  }
}
