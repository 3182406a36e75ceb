/*
 * Keeps the process-wide launcher folder, taken from the running executable's path or set by
 * tests, and the fixed protected resource names with an exact-match lookup. LauncherDirectory is a
 * read-only reference to that one string.
 */
#include "install_dir.h"

#include <windows.h>

#include <algorithm>

#include "base/module_path.h"

namespace {
// Written only by InitLauncherDirectory and SetLauncherDirectoryForTesting; everyone else reads it
// through LauncherDirectory.
std::wstring g_launcher_directory;
}  // namespace

const std::wstring& LauncherDirectory = g_launcher_directory;

const std::array<const wchar_t*, 47> ProtectedResourceNames = {
    L"EF/33EF2F", L"0C/F8A9FE", L"DD/B58B5C", L"5A/B50CAE", L"BD/926D03", L"7A/E3E809",
    L"57/D4F341", L"D2/D577D3", L"B4/E045ED", L"87/DF9B0D", L"18/C385E5", L"8B/C00187",
    L"93/73E7B9", L"55/702F58", L"80/44729E", L"05/47EE10", L"24/110288", L"68/558E5F",
    L"15/84489D", L"92/87CCEF", L"B8/808D3B", L"FE/1EE473", L"13/E8F293", L"96/E876E5",
    L"7E/B36E5C", L"76/F2BF7A", L"36/02CD56", L"89/034EC8", L"69/08F011", L"C0/A62B7B",
    L"CD/D94E1B", L"40/D9D26D", L"A8/C0EA11", L"26/CEBAD6", L"EE/EA570C", L"75/119DFF",
    L"68/ADD9FE", L"F3/DEF2FC", L"46/DF6E4E", L"71/93A3B4", L"A5/C90DDF", L"F9/18A935",
    L"4C/192AB7", L"B1/514F23", L"A2/5EA926", L"81/235F1C", L"06/22E39E",
};

bool IsProtectedResourceName(const std::wstring& relative_name) {
  // Each entry is compared with ==, so a backslash or lower-case spelling of a listed name is not
  // protected.
  return std::any_of(ProtectedResourceNames.begin(), ProtectedResourceNames.end(),
                     [&](const wchar_t* name) { return relative_name == name; });
}

std::wstring ModuleFilePath() { return ModulePath(nullptr); }

std::wstring ExecutableDirectory() {
  const std::wstring path = ModuleFilePath();
  // Example: "C:\Games\qz\qzLauncher.exe" gives "C:\Games\qz\"; a path with no backslash, an empty
  // one included, gives an empty folder.
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::wstring();
  return path.substr(0, slash + 1);
}

void InitLauncherDirectory() {
  g_launcher_directory = ExecutableDirectory();
  // An unreadable own path leaves the current directory alone rather than guessing one.
  if (!LauncherDirectory.empty()) ::SetCurrentDirectoryW(LauncherDirectory.c_str());
}

void SetLauncherDirectoryForTesting(const std::wstring& folder) { g_launcher_directory = folder; }
