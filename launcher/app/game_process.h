// Finding and ending the running instances of the game that belong to this installation.
// Other installations of the game, and the calling process, are never touched.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// True when the process-snapshot functions are available (looked up once, on first use).
bool LoadToolhelpFunctions();

// Ids of the processes named exactly "qzmain.exe" whose image lies under folder, except the
// calling process and the one whose image path equals excluded (ASCII case ignored), in the
// order the system lists them. The list is emptied first.
// Snapshot search: false when the snapshot functions are missing or the snapshot cannot be read.
bool FindGameProcessesToolhelp(const std::wstring& folder, std::vector<DWORD>& ids,
                               const std::wstring& excluded);
// Process-status search, for systems without the snapshot: false when EnumProcesses fails.
bool FindGameProcessesPsapi(const std::wstring& folder, std::vector<DWORD>& ids,
                            const std::wstring& excluded);

// Ends, one after the other, the game instances running from the current directory.
// True when none was found or each was ended (or could not be ended in time, after which the
// rest are left); false when one could not be opened for termination.
bool TerminateRunningGame();
