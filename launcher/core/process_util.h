// Looks at the other processes on the machine: by folder, by executable name, by token.
// Failures are quiet: a snapshot that cannot be taken gives an empty result.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Executable file names (no folder) of the processes whose image lies under directory, except
// the calling process and the one whose image path equals excluded (ASCII case ignored).
// The list is cleared first; true when at least one was found.
bool FindProcessNamesUnderDirectory(const std::wstring& directory, std::vector<std::wstring>& names,
                                    const std::wstring& excluded);
// The same walk, collecting process ids.
bool FindProcessesUnderDirectory(const std::wstring& directory, std::vector<DWORD>& ids,
                                 const std::wstring& excluded);

// Compares after lower-casing ASCII letters and turning '/' into '\'.
bool IsPathUnderDirectory(const std::wstring& path, const std::wstring& directory);

// Full image path of an open process (PROCESS_QUERY_LIMITED_INFORMATION is enough); works across
// bitness. Empty when it cannot be read.
std::wstring ProcessImagePath(HANDLE process);

// Terminates (exit code 2) every process whose executable name equals name exactly.
void KillProcessesByName(const std::wstring& name);
int CountProcessesByName(const std::wstring& name);

bool IsProcessElevated(HANDLE process);

// The "multipleProcess.ini" gate beside the running executable: unlocked (false) only when the
// file's content is exactly today's local date as YYYYMMDD followed by the access key.
bool IsMultiProcessLocked();
// The same gate for the "multipleProcess.ini" in folder (ending in a backslash).
bool IsMultiProcessLockedIn(const std::wstring& folder);

// The 32-character access key of the gate. Compiled default (QZ_MULTIPROCESS_KEY at build time),
// replaceable at run time before the gate is asked.
const std::wstring& MultiProcessAccessKey();
void SetMultiProcessAccessKey(const std::wstring& key);
