#include "self_repair.h"

#include <windows.h>

#include "durable_file.h"
#include "file_util.h"
#include "install_dir.h"
#include "scoped_find.h"

namespace {

std::wstring InstallPath(const wchar_t* name) { return JoinPath(LauncherDirectory, name); }

std::wstring DocumentsPath(const wchar_t* name) {
  return JoinPath(InstallPath(L"Documents"), name);
}

std::wstring JoinRelative(const std::wstring& prefix, const std::wstring& name) {
  return prefix.empty() ? name : prefix + L"/" + name;
}

void DeleteIfExists(const std::wstring& path) {
  if (PathExists(path)) ::DeleteFileW(path.c_str());
}

}  // namespace

DbgHelpState EnsureDbgHelp() {
  const std::wstring dbghelp = InstallPath(L"dbghelp.dll");
  if (PathExists(dbghelp)) return DbgHelpState::kInPlace;
  const std::wstring spare = InstallPath(L"qzdbghelp.dll");
  if (!PathExists(spare)) return DbgHelpState::kNoCopy;
  // The game loads it at its start: a copy cut short under its name would be loaded as it is.
  return CopyFileAtomically(spare, dbghelp) ? DbgHelpState::kInPlace : DbgHelpState::kNotRestored;
}

bool SeedHashRes() {
  const std::wstring hash_res = InstallPath(L"HashRes");
  const std::wstring marker = JoinPath(hash_res, L"kvtRes.ini");
  if (PathExists(marker)) return false;
  // The marker goes last, once every copy is whole in place: it stops every later seeding, so
  // one written before the copies would keep for good whatever a kill or a full disk cut
  // short. When "HashRes" does not exist (nothing protected was found to copy into it) the marker
  // cannot be written, and the next start seeds again, copying only what is still missing.
  if (CopyProtectedResources(DocumentsPath(L"pkres"), hash_res, std::wstring())) {
    WriteTextFileAtomically(marker, "1\n");
  }
  return true;
}

bool CopyProtectedResources(const std::wstring& source, const std::wstring& target,
                            const std::wstring& prefix) {
  WIN32_FIND_DATAW found = {};
  ScopedFind find(::FindFirstFileW((source + L"\\*.*").c_str(), &found));
  if (!find.IsValid()) return true;
  bool all = true;
  do {
    const std::wstring name = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name == L"." || name == L"..") continue;
      if (!CopyProtectedResources(JoinPath(source, name), JoinPath(target, name),
                                  JoinRelative(prefix, name))) {
        all = false;
      }
      continue;
    }
    const std::wstring relative = JoinRelative(prefix, name);
    if (relative.find(L'.') != std::wstring::npos || !IsProtectedResourceName(relative)) continue;
    if (!DirectoryExists(target)) CreateDirectories(target, false);
    const std::wstring destination = JoinPath(target, name);
    // Through a temporary name: a copy cut short must not take the name, which seeding never
    // overwrites and a repair keeps.
    if (!PathExists(destination) && !CopyFileAtomically(JoinPath(source, name), destination)) {
      all = false;
    }
  } while (::FindNextFileW(find.Get(), &found));
  return all;
}

bool SelfRepair() {
  DeleteDirectory(DocumentsPath(L"pkres"), true, std::wstring());
  DeleteDirectory(DocumentsPath(L"subver"), false, std::wstring());
  DeleteDirectory(DocumentsPath(L"patch_cache"), false, std::wstring());
  const std::wstring saved = JoinPath(InstallPath(L"HashRes"), L"version.ini");
  if (!PathExists(saved)) return true;
  // Whole or not at all: the next update reads its version line.
  return CopyFileAtomically(saved, InstallPath(L"version.ini"));
}

bool SwapGameExecutable() {
  const std::wstring game = InstallPath(L"qzmain.exe");
  const std::wstring replacement = InstallPath(L"qzmainv2.exe");
  if (!PathExists(replacement)) return true;
  // No game to replace: nothing is started from a replacement alone.
  if (!PathExists(game)) {
    ::DeleteFileW(replacement.c_str());
    return true;
  }
  // Through a flushed copy renamed into place: a kill mid-copy leaves the old game whole, never
  // half of the new one under the game's name, and a failure leaves it untouched (no copy of it
  // aside is needed to put it back).
  const bool swapped = CopyFileAtomically(replacement, game);
  ::DeleteFileW(replacement.c_str());
  return swapped;
}

bool DeleteGameV2Executable() {
  DeleteIfExists(InstallPath(L"qzmainv2.exe"));
  return true;
}

bool DeleteBinFolder() { return DeleteDirectory(InstallPath(L"bin"), false, std::wstring()); }

bool DeleteLauncherFile() {
  DeleteIfExists(InstallPath(L"qzLauncher.exe"));
  return true;
}
