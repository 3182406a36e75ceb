// The launcher's one pass: installation check, dispatch on the first argument, game start.
#pragma once

#include <string>

// Mode arguments of the launcher.
extern const wchar_t kSwitchLaunchArgument[];
extern const wchar_t kClearRepairArgument[];

// The launcher's arguments: its command line without the program path, as Windows hands it to
// the entry point.
std::wstring LauncherArguments(const wchar_t* command_line);

// Runs the launcher on the given arguments; LauncherDirectory is set first. Returns the exit
// code, always 0.
int RunLauncher(const std::wstring& arguments);
