// The installation folder, found from the running program's own path, and the base resources
// that self-repair keeps. Both are process-wide and set before any other launcher step runs;
// read-only afterwards. Nothing here builds on the other launcher utilities: they build on it.
#pragma once

#include <array>
#include <string>

// Folder of the running executable with its trailing backslash; empty until initialised.
// Read-only: set once, before any other step runs.
extern const std::wstring& LauncherDirectory;

// Sets LauncherDirectory from the running executable's path and makes it current.
void InitLauncherDirectory();
// Tests and tools stand an installation in a folder of their own: they set it here, in place of
// InitLauncherDirectory, before the steps they drive run.
void SetLauncherDirectoryForTesting(const std::wstring& folder);

// Full path of the running executable, never truncated; empty when it cannot be read.
std::wstring ModuleFilePath();

// The folder part (with its trailing backslash) of the running executable's full path, or an
// empty string when that path cannot be read in full.
std::wstring ExecutableDirectory();

// Paths relative to "Documents\pkres" ("XX/XXXXXX", upper-case hex) of the base resources.
extern const std::array<const wchar_t*, 47> ProtectedResourceNames;

// Exact, case-sensitive membership in ProtectedResourceNames.
bool IsProtectedResourceName(const std::wstring& relative_name);
