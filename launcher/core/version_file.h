// "version.ini" and the installation of the client files that the game has downloaded.
#pragma once

#include <string>
#include <vector>

// One entry line of "version.ini": file name (relative to the source and the install folder),
// file version, third field (kept, never interpreted).
struct VersionEntry {
  std::wstring name;
  std::wstring version;
  std::wstring extra;
};

// False when the file cannot be read; an empty file reads as an empty version.
bool ReadVersionIni(const std::wstring& path, std::wstring& version,
                    std::vector<VersionEntry>* entries = nullptr);
// Replaces the file with the version line and, when given, the entry lines. False when the
// file could not be written completely.
bool WriteVersionIni(const std::wstring& path, const std::wstring& version,
                     const std::vector<VersionEntry>* entries = nullptr);

// First existing of directory\Documents\subver\<name>, directory\Documents\pkres\<name>,
// directory\<name>; empty when none exists or an argument is empty.
std::wstring FindVersionIni(const std::wstring& directory, const std::wstring& file_name);

// Message handed back when other programs of the installation keep running.
extern const wchar_t kGameStillRunningText[];

// True as soon as no other process runs from under LauncherDirectory; false after ten
// one-second retries, with text set to kGameStillRunningText.
bool WaitForGameExit(std::wstring& text);

// The launcher's update; never installs "qzLauncher.exe".
bool UpdateClientFiles();
// The repair tool's update; never installs "QzWebHelper.exe" (a sub-version backup keeps it).
bool UpdateClientFilesForHelper();
// Installs "qzLauncher.exe" alone, without backup or version write.
bool UpdateLauncherFile();
