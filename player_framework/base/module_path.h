// The full path of a loaded module's file: the kit's one way to find its own program's or
// library's folder.
#pragma once

#include <windows.h>

#include <string>

// GetModuleFileNameW of module (null: the running program), never cut: the buffer grows until
// the whole path fits, long paths (up to the system's 32767 characters) included. Empty when
// the path cannot be read, as a cut path would name another folder.
std::wstring ModulePath(HMODULE module);
