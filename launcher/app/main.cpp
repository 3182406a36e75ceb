// qzLauncher: no window of its own; it speaks to the user through message boxes only and ends
// as soon as the game is started.
#include <windows.h>

#include "launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // MinGW's lpCmdLine drops the first argument; take the arguments from the full command line.
  return RunLauncher(LauncherArguments(::GetCommandLineW()));
}
