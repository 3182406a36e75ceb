// Path, folder and whole-file helpers. Failures are results only: nothing is logged or shown.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

// left (with '/' turned into '\') joined to right with one '\' unless left is empty or
// already ends in a separator. right is appended unchanged.
std::wstring JoinPath(const std::wstring& left, const std::wstring& right);

std::wstring ToBackslashes(const std::wstring& path);

// Removes folder and everything below it. In keep mode, files whose path relative to the top
// folder ("EF/33EF2F") is a protected resource name stay, with the folders that hold them;
// *all_deleted is cleared when anything stays below folder. Links (junctions, directory and
// file symbolic links) are removed themselves; what they point to is never entered.
// Stops at the first entry that cannot be deleted.
bool DeleteDirectory(const std::wstring& folder, bool keep = false,
                     const std::wstring& relative_prefix = std::wstring(),
                     bool* all_deleted = nullptr);

// Creates every folder of path; with is_file the last component is a file name and is skipped.
bool CreateDirectories(const std::wstring& path, bool is_file);

// Creates one folder; true also when the path exists or is a bare drive ("C:", "C:\").
bool MakeDirectory(const std::wstring& path);

bool PathExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);

// Whole file in a malloc'd block (free() it), plus one NUL byte with terminator. Null on any
// failure, including files too large to hold in memory.
char* LoadFileBuffer(const std::wstring& path, bool terminator);

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using FileBuffer = std::unique_ptr<char, FreeDeleter>;

// The whole file's bytes, NUL bytes included. False on any failure.
bool ReadFileBytes(const std::wstring& path, std::string& out);
// UTF-8 text file up to its first NUL into out (an empty file leaves out unchanged).
bool ReadTextFileW(const std::wstring& path, std::wstring& out);
std::wstring TextFileToWide(const std::wstring& path);

// "qzLauncher.exe" beside the running executable (ModuleFilePath, install_dir.h).
std::wstring LauncherExePath();
// The running executable itself when its folder path holds "bin", else "bin\qzmain.exe" beside it.
std::wstring BinGameExePath();
// The same two rules applied to a given executable path (empty in, empty out).
std::wstring LauncherExePathFor(const std::wstring& module_path);
std::wstring BinGameExePathFor(const std::wstring& module_path);

// Bytes available to the calling user on path's volume; 0 when the system cannot tell.
unsigned long long GetFreeDiskSpace(const std::wstring& path);

// True when the running executable's path holds both "QzWeb" and "Kalmora".
bool IsWebInstallPath();

// A name read from a file (a "version.ini" entry, a "checkinfo.lst" line) that may be joined to
// an install path: not empty, not absolute, no leading separator, no ':' anywhere, and no
// component made only of dots. Everything the launcher copies, moves or deletes by such a name
// passes this first.
bool IsSafeRelativePath(const std::wstring& name);
