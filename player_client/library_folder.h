// The folder of the library file itself: the players are started from there, wherever the
// game's own executable or current folder is.
#pragma once

#include <windows.h>

#include <string>

// Called once from DllMain on process attach.
void InitLibraryFolder(HMODULE module);
// The folder, without a trailing separator; empty before InitLibraryFolder.
const std::wstring& LibraryFolder();
// The folder part of a full path: cut before the last "\" or "/", the whole path if it has
// neither.
std::wstring FolderOfPath(const std::wstring& path);
