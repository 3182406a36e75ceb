// Message boxes of the launcher, the repair tool and the patch engine, owned by whatever
// window is in the foreground.
#pragma once

#include <windows.h>

// MessageBoxW with the foreground window as owner. That window may be another program's and
// close between the lookup and the box's creation; the box then fails at once, unseen (0 on
// Windows, -1 under Wine), and the user would never get the message: it is shown again
// without an owner.
int ForegroundMessageBox(const wchar_t* text, const wchar_t* caption, UINT type);
