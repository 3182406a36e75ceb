// The repair itself, on a thread of its own: the patch engine's steps in order, then the
// installation of the merged data and the client files it carries.
#pragma once

#include <windows.h>

// Thread start function; the parameter is not used. Returns 0 whether or not the repair
// succeeded; a failure has shown its box.
DWORD WINAPI RepairThreadProc(LPVOID unused);
