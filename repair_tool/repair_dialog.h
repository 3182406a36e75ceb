// The repair dialog: repair mode when the update server lists a newer version than the one
// installed, start mode otherwise; progress and speed fed by the patch engine's messages.
#pragma once

#include <windows.h>

// Creates the dialog's child controls in ProgressWindow and chooses the mode.
void CreateRepairControls();

INT_PTR CALLBACK RepairDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
