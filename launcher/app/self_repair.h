// Self-repair of the game's data folders, the spare copy of the protected base resources in
// "HashRes", the debug-help library, and the small file operations the repair tool runs after
// a repair. Every name is relative to LauncherDirectory.
#pragma once

#include <string>

// True when "dbghelp.dll" exists or was restored from its spare copy "qzdbghelp.dll".
bool EnsureDbgHelp();

// Seeds "HashRes" from Documents\pkres once per installation: false when its marker
// "kvtRes.ini" already exists (nothing done), true after seeding.
bool SeedHashRes();

// Copies the protected resources found under source into the same layout under target,
// never overwriting a copy that is already there. prefix is the "/"-joined path of source
// relative to where the walk began (empty on the first call).
void CopyProtectedResources(const std::wstring& source, const std::wstring& target,
                            const std::wstring& prefix);

// Empties Documents\pkres but for the protected resources, removes Documents\subver and
// Documents\patch_cache, and puts back "version.ini" from "HashRes". False only when that
// last copy failed.
bool SelfRepair();

// Puts a waiting replacement "qzmainv2.exe" in place of "qzmain.exe". False only when the
// replacement could not be installed (the old game is then put back).
bool SwapGameExecutable();
bool DeleteGameV2Executable();
bool DeleteBinFolder();
bool DeleteLauncherFile();
