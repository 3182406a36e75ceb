// Path pieces, the executable's folder, the application-data folder and whole-file reads.
// Both "\" and "/" count as separators, as the paths the players meet come from either side.
#pragma once

#include <string>

// The part before the last separator; the whole path when it has none.
std::wstring PathDirW(const std::wstring& path);
// The part after the last separator; the whole path when it has none.
std::string PathFileNameA(const std::string& path);
std::wstring PathFileNameW(const std::wstring& path);
// The file name without its last extension; the whole file name when it has no ".".
std::string PathBaseNameA(const std::string& path);
std::wstring PathBaseNameW(const std::wstring& path);

// Full path of the running executable.
std::wstring GetExePath();
// Folder of the running executable, without a trailing separator.
std::wstring GetExeDir();
// The user's roaming application-data folder (not created); empty when it cannot be found.
std::wstring GetAppDataDir();

// Always true. A file that cannot be opened leaves out unchanged; otherwise out becomes the
// file's bytes (empty for an empty file).
bool ReadWholeFile(const std::wstring& path, std::string& out);

// Creates path when GetFileAttributesW says it is missing; true when it exists afterwards.
bool EnsureFolder(const std::wstring& path);
