#include "version_file.h"

#include <windows.h>

#include <cstdio>
#include <map>

#include "backup.h"
#include "durable_file.h"
#include "file_names.h"
#include "file_util.h"
#include "folder_clean.h"
#include "install_dir.h"
#include "process_util.h"
#include "text_util.h"

const wchar_t kGameStillRunningText[] =
    L"发现有Torvane手游pc版正在运行，请先关闭其它游戏程序再尝试刷新：\n";

namespace {

const wchar_t kVersionFileName[] = L"version.ini";
const wchar_t kLauncherExe[] = L"qzLauncher.exe";
const wchar_t kHelperExe[] = L"QzWebHelper.exe";

enum class UpdateVariant { kLauncher, kHelper, kLauncherFileOnly };

std::wstring DocumentsFolder(const std::wstring& directory, const wchar_t* name) {
  return JoinPath(JoinPath(directory, L"Documents"), name);
}

VersionNumbers NumbersOf(const std::wstring& version) {
  VersionNumbers numbers;
  return ParseVersion(numbers, version);
}

// The installed files as they are after the installed sub-version's backup was put back: the
// full version it was made on. A failure after that restore must leave that version line, or
// the next start, finding the line unchanged and a download of the same version (a repair puts
// the old data folders back), would never install the sub-version's files again.
std::wstring BaseVersionOf(const VersionNumbers& numbers) {
  return std::to_wstring(numbers.first) + L"." + std::to_wstring(numbers.second) + L".0";
}

// A backup that was put back for an update whose version line is now written records nothing
// any more: a run cut short between that write and the backup's deletion left it. One put back
// for the installed version is still the record that its restore was done.
void DropStaleRestoredBackup(const std::wstring& installed_version) {
  const BackupState backup = ReadBackupState();
  if (backup.restored && backup.version != installed_version) {
    DeleteFolderEvenReadOnly(JoinPath(LauncherDirectory, L"Backup"));
  }
}

// A restore whose backup cannot bring the base back must not stop this update and every later
// one: the update installs what it names all the same, and the debug trace says which files
// stay as the installed version left them.
void TraceWhatStays(const RestoreLoss& loss, const std::wstring& installed_version) {
  if (loss.no_list) {
    const std::wstring line = L"client files: \"Backup\" holds no list of the files that version " +
                              installed_version +
                              L" replaced; they could not be put back and stay as it left them\n";
    ::OutputDebugStringW(line.c_str());
  }
  for (const std::wstring& name : loss.names) {
    const std::wstring line = L"client files: \"Backup\" holds no whole copy of \"" + name +
                              L"\"; it could not be put back and stays as version " +
                              installed_version + L" left it\n";
    ::OutputDebugStringW(line.c_str());
  }
}

// The installed sub-version's backup was put back, and then the run that did it was cut short
// before it recorded anything: the files are the base version's while the line still names the
// sub-version. A repair killed in its client install leaves that, and once its old data folders
// are back the download names that same sub-version again: were equal versions taken as
// nothing to do, the line would name files that are not there for good.
bool BaseFilesUnderSubVersionLine(const std::wstring& installed_version) {
  if (NumbersOf(installed_version).third == 0) return false;
  const BackupState backup = ReadBackupState();
  return backup.restored && backup.version == installed_version;
}

// The installed line is the only record of which version the files are. Without one (the
// file gone, or a line that does not read as three numbers, which would compare equal to every
// download) the launcher's update can only leave the files alone. A repair would fail for good,
// or report success having installed nothing: one that brings a whole full version installs
// every file it lists and records its line instead, and any other repair says it cannot.
// A line that is there but cannot be read (held by another program) is not taken for lost.
bool InstalledLineNamesNoVersion(bool read, const std::wstring& path, const std::wstring& line) {
  return read ? !IsVersionText(line) : !PathExists(path);
}

bool RepairReinstallsAll(const std::wstring& downloaded_version) {
  const bool full = IsVersionText(downloaded_version) && NumbersOf(downloaded_version).third == 0;
  const std::wstring line =
      full ? L"client files: the installed \"version.ini\" names no version; the repair "
             L"installs every file of version " + downloaded_version + L"\n"
           : L"client files: the installed \"version.ini\" names no version, and version " +
             downloaded_version + L" is not a whole full version: nothing is installed\n";
  ::OutputDebugStringW(line.c_str());
  return full;
}

// How a "version.ini" is spelled on disk. The kit writes UTF-8 without a byte-order mark; an
// editor a user or a support script opened it with may have saved it with one, or as UTF-16.
enum class VersionFileSpelling { kKit, kUtf8Mark, kUtf16 };

// The file's text as its spelling gives it. A mark read as text would stick to the version line,
// which would then read as no version: every download would compare equal and nothing would
// ever install again, without a word.
bool ReadVersionText(const std::wstring& path, std::wstring& text, VersionFileSpelling& spelling) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  spelling = VersionFileSpelling::kKit;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const bool le_mark = n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  const bool be_mark = n >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  // Without a mark, UTF-16 of a version line starts with a digit and a zero byte.
  const bool le_bare = !le_mark && !be_mark && n >= 2 && n % 2 == 0 && b[0] != 0 && b[1] == 0;
  if (le_mark || be_mark || le_bare) {
    spelling = VersionFileSpelling::kUtf16;
    text.clear();
    for (size_t i = (le_bare ? 0 : 2); i + 1 < n; i += 2) {
      const wchar_t unit = be_mark ? static_cast<wchar_t>((b[i] << 8) | b[i + 1])
                                   : static_cast<wchar_t>(b[i] | (b[i + 1] << 8));
      if (unit == 0) break;  // as the UTF-8 reading stops at its first NUL
      text.push_back(unit);
    }
    return true;
  }
  size_t start = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    spelling = VersionFileSpelling::kUtf8Mark;
    start = 3;
  }
  text.clear();
  Utf8ToWide(std::string(bytes.c_str() + start), text);
  return true;
}

// The installation's own "version.ini" saved by an editor is written back as the kit writes it,
// same lines, so that every reader of it (an earlier launcher, the game) reads its version.
void RespellInstalledVersionIni(const std::wstring& path) {
  std::wstring text;
  VersionFileSpelling spelling;
  if (!ReadVersionText(path, text, spelling) || spelling == VersionFileSpelling::kKit) return;
  std::wstring version;
  std::vector<VersionEntry> entries;
  if (!ReadVersionIni(path, version, &entries) || !IsVersionText(version)) return;
  if (WriteVersionIni(path, version, &entries)) {
    ::OutputDebugStringW(L"client files: the installed \"version.ini\" was saved with a byte-order "
                         L"mark or as UTF-16; it is written back as UTF-8\n");
  }
}

// True when a program of the game runs from under the installation. The kit's own programs are
// not the game: a second launcher waits for the lock this update holds, and an open repair
// dialog waits for the user; waiting for them would only have this update give up. Neither
// variant installs the program that runs it, and the other one's file is moved aside, which a
// running program allows.
bool GameRuns() {
  std::vector<std::wstring> names;
  if (!FindProcessNamesUnderDirectory(LauncherDirectory, names, std::wstring())) return false;
  for (const std::wstring& name : names) {
    if (!SameFileName(name, kLauncherExe) && !SameFileName(name, kHelperExe)) return true;
  }
  return false;
}

bool RunUpdateSteps(UpdateVariant variant, bool& restored);

bool RunUpdate(UpdateVariant variant) {
  bool restored = false;
  if (RunUpdateSteps(variant, restored)) return true;
  if (restored && variant != UpdateVariant::kLauncherFileOnly) {
    std::wstring installed_version;
    const std::wstring installed = JoinPath(LauncherDirectory, kVersionFileName);
    if (ReadVersionIni(installed, installed_version)) {
      const VersionNumbers numbers = NumbersOf(installed_version);
      if (numbers.third != 0) WriteVersionIni(installed, BaseVersionOf(numbers));
    }
  }
  return false;
}

// restored: set once the installed files are those from before the installed sub-version.
bool RunUpdateSteps(UpdateVariant variant, bool& restored) {
  const std::wstring downloaded = FindVersionIni(LauncherDirectory, kVersionFileName);
  const std::wstring installed = JoinPath(LauncherDirectory, kVersionFileName);
  RespellInstalledVersionIni(installed);
  std::wstring new_version;
  std::wstring old_version;
  if (!ReadVersionIni(downloaded, new_version)) return false;
  const bool installed_read = ReadVersionIni(installed, old_version);
  if (variant == UpdateVariant::kHelper &&
      InstalledLineNamesNoVersion(installed_read, installed, old_version)) {
    if (!RepairReinstallsAll(new_version)) return false;
    old_version = L"0.0.0";
  } else if (!installed_read) {
    return false;
  }
  // A run cut short is ended even when the versions now agree: its files are half-swapped.
  const bool interrupted = InterruptedWorkPending();
  // A download older than the line is no update: data folders put back from an older copy, or an
  // old list the game left behind. Recording it would name a version older than the files for
  // good, and restoring for it would put back what the line's own update replaced. The one
  // exception is the line itself being wrong (below).
  if (!interrupted && CompareVersion(new_version, old_version, true) <= 0 &&
      !BaseFilesUnderSubVersionLine(old_version)) {
    DropStaleRestoredBackup(old_version);
    return true;
  }

  std::wstring still_running;
  if (!WaitForGameExit(still_running)) return false;
  if (!FinishInterruptedWork()) return false;
  if (CompareVersion(new_version, old_version, true) <= 0) {
    if (!BaseFilesUnderSubVersionLine(old_version)) {
      DropStaleRestoredBackup(old_version);
      return true;
    }
    // The line names what the files are first; from there it is an ordinary update of the base
    // version, which a kill at any later point leaves as such. Without a download of its own
    // the installation's own "version.ini" was read as the download: it now names the base.
    const std::wstring base_version = BaseVersionOf(NumbersOf(old_version));
    if (!WriteVersionIni(installed, base_version)) return false;
    old_version = base_version;
    if (!ReadVersionIni(downloaded, new_version)) return false;
    if (CompareVersion(new_version, old_version, true) <= 0) {
      DropStaleRestoredBackup(old_version);
      return true;
    }
  }

  std::vector<VersionEntry> entries;
  if (!ReadVersionIni(downloaded, new_version, &entries)) return false;
  const VersionNumbers new_numbers = NumbersOf(new_version);
  const VersionNumbers old_numbers = NumbersOf(old_version);
  const bool backs_up = new_numbers.third != 0 && variant != UpdateVariant::kLauncherFileOnly;

  // "version.ini" changes only at the very end, so a run cut short is seen again as this same
  // update; the backup tells how far that run came. A complete backup made for this version
  // means the previous sub-version was already restored and the true previous files are kept:
  // it is neither restored nor made again (a new one would copy the half-updated files).
  const BackupState backup = ReadBackupState();
  const bool backup_is_ours = backup.complete && !backup.restored && backup.version == new_version;
  if (!(backs_up && backup_is_ours)) {
    // A backup made for another version than the installed one was left by an update that was
    // cut short and then replaced by a newer download: it is undone like the installed one's.
    const bool left_by_other_update = backup.complete && !backup.restored &&
                                      !backup.version.empty() && backup.version != old_version;
    const bool installed_one_restored = backup.restored && backup.version == old_version;
    restored = old_numbers.third != 0 && installed_one_restored;
    if ((old_numbers.third != 0 && !installed_one_restored) || left_by_other_update) {
      RestoreLoss loss;
      if (!RestoreWhatTheBackupHolds(loss)) return false;
      TraceWhatStays(loss, old_version);
      restored = old_numbers.third != 0 && !loss.nothing_put_back;
    }
  } else {
    // This version's backup was made after the installed one's was put back.
    restored = old_numbers.third != 0;
  }

  std::vector<VersionEntry> candidates;
  for (const VersionEntry& entry : entries) {
    if (CompareVersion(entry.version, old_version, true) <= 0) continue;
    // The launcher runs elevated and the list comes from a downloaded file: a name that could
    // leave the installation is never copied, backed up or replaced.
    if (!IsSafeRelativePath(entry.name)) continue;
    // Windows opens "QZLauncher.exe" as the running launcher's own file.
    const bool launcher_file = SameFileName(entry.name, kLauncherExe);
    if (variant == UpdateVariant::kLauncher && launcher_file) continue;
    if (variant == UpdateVariant::kLauncherFileOnly && !launcher_file) continue;
    candidates.push_back(entry);
  }

  std::wstring source;
  std::vector<std::wstring> install;
  if (new_numbers.third == 0) {
    source = DocumentsFolder(LauncherDirectory, L"pkres");
    for (const VersionEntry& entry : candidates) {
      if (CompareVersion(entry.version, old_version, false) > 0) install.push_back(entry.name);
    }
  } else {
    source = DocumentsFolder(LauncherDirectory, L"subver");
    if (backs_up && !backup_is_ours &&
        !CreateBackupFor(new_numbers.third, candidates, new_version)) {
      return false;
    }
    for (const VersionEntry& entry : candidates) install.push_back(entry.name);
  }
  if (variant == UpdateVariant::kHelper) {
    std::vector<std::wstring> kept;
    for (const std::wstring& name : install) {
      if (!SameFileName(name, kHelperExe)) kept.push_back(name);
    }
    install.swap(kept);
  }

  if (!ReplaceFiles(source, LauncherDirectory, install)) return false;
  if (variant == UpdateVariant::kLauncherFileOnly) return true;
  // The files are in place; a version line that did not reach the disk would make the next
  // start install them again, so the caller has to hear about it.
  if (!WriteVersionIni(installed, new_version)) return false;
  // A backup that was put back and not replaced by a new one records only that restore, which
  // the version line now says. A full version keeps no backup: one whose list was lost could
  // put nothing back and would otherwise stay, copies and all, until the next sub-version.
  if (ReadBackupState().restored || (new_numbers.third == 0 && !backs_up)) {
    DeleteFolderEvenReadOnly(JoinPath(LauncherDirectory, L"Backup"));
  }
  return true;
}

}  // namespace

bool ReadVersionIni(const std::wstring& path, std::wstring& version,
                    std::vector<VersionEntry>* entries) {
  std::wstring text;
  VersionFileSpelling spelling;
  if (!ReadVersionText(path, text, spelling)) return false;
  TrimLeft(text);
  TrimRight(text);
  std::vector<std::wstring> lines;
  SplitStringW(text, L"\n", lines);
  std::wstring first = lines.empty() ? std::wstring() : lines[0];
  TrimLeft(first, L"\r");
  TrimRight(first, L"\r");
  version = first;
  if (entries) {
    entries->clear();
    // A file named twice (in other letter case, or with the other separator) is one entry: two
    // would have the update back up, park and copy the one file twice, which fails every time.
    // It keeps its first place and spelling and the newest version any of its lines gives.
    std::map<std::wstring, size_t> index;
    for (size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::wstring> fields;
      SplitStringW(lines[i], L" ", fields);
      if (fields.size() < 3) continue;
      const auto found = index.emplace(FileNameKey(fields[0]), entries->size());
      if (found.second) {
        entries->push_back(VersionEntry{fields[0], fields[1], fields[2]});
        continue;
      }
      VersionEntry& first = (*entries)[found.first->second];
      if (CompareVersion(fields[1], first.version, true) > 0) {
        first.version = fields[1];
        first.extra = fields[2];
      }
    }
  }
  return true;
}

bool WriteVersionIni(const std::wstring& path, const std::wstring& version,
                     const std::vector<VersionEntry>* entries) {
  std::string text;
  WideToUtf8(version, text);
  text += "\n";
  if (entries) {
    for (const VersionEntry& entry : *entries) {
      std::string name, file_version, extra;
      WideToUtf8(entry.name, name);
      WideToUtf8(entry.version, file_version);
      WideToUtf8(entry.extra, extra);
      text += name + " " + file_version + " " + extra + "\n";
    }
  }
  // Whole or not at all: a cut-short write must not leave a version line that names nothing.
  return WriteTextFileAtomically(path, text);
}

std::wstring FindVersionIni(const std::wstring& directory, const std::wstring& file_name) {
  if (directory.empty() || file_name.empty()) return std::wstring();
  const std::wstring candidates[] = {
      JoinPath(DocumentsFolder(directory, L"subver"), file_name),
      JoinPath(DocumentsFolder(directory, L"pkres"), file_name),
      JoinPath(directory, file_name),
  };
  for (const std::wstring& candidate : candidates) {
    if (PathExists(candidate)) return candidate;
  }
  return std::wstring();
}

bool WaitForGameExit(std::wstring& text) {
  bool running = GameRuns();
  for (int retry = 0; running && retry < 10; ++retry) {
    ::Sleep(1000);
    running = GameRuns();
  }
  if (running) text = kGameStillRunningText;
  return !running;
}

bool UpdateClientFiles() { return RunUpdate(UpdateVariant::kLauncher); }

bool UpdateClientFilesForHelper() { return RunUpdate(UpdateVariant::kHelper); }

bool UpdateLauncherFile() {
  // The installation is the program's own folder, set once at start-up.
  if (LauncherDirectory.empty()) return false;
  return RunUpdate(UpdateVariant::kLauncherFileOnly);
}
