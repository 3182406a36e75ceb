// Self-repair of the game's data folders, the spare copy of the protected base resources in
// "HashRes", the debug-help library, and the small file operations the repair tool runs after
// a repair. Every name is relative to LauncherDirectory.
#pragma once

#include <string>

enum class DbgHelpState {
  kInPlace,      // "dbghelp.dll" exists, or was restored from its spare copy "qzdbghelp.dll"
  kNotRestored,  // the spare is there but could not be copied
  kNoCopy,       // neither file exists
};
DbgHelpState EnsureDbgHelp();

// Seeds "HashRes" from Documents\pkres until every protected resource is copied: false when its
// marker "kvtRes.ini" already exists (nothing done), true after a seeding. The marker is written
// once every copy is in place.
bool SeedHashRes();

// Copies the protected resources found under source into the same layout under target,
// never overwriting a copy that is already there. prefix is the "/"-joined path of source
// relative to where the walk began (empty on the first call). True when every copy is in place.
bool CopyProtectedResources(const std::wstring& source, const std::wstring& target,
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
