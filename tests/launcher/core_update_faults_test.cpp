// The update's failure paths, each met through a file that someone else holds at the wrong
// moment (an antivirus or an indexer does that on Windows), then a fresh start of the update.
// After both, every installed file is checked by content, and "Backup" must still undo the
// installed version.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "backup.h"
#include "folder_clean.h"
#include "core_test_util.h"
#include "installation_test.h"
#include "install_dir.h"
#include "version_file.h"

using core_test::Exists;
using core_test::Held;
using core_test::ReadBytes;
using core_test::TempDir;
using core_test::WriteBytes;

namespace {

// Writes relative -> bytes under an installation.
void PutAll(const TempDir& dir, std::initializer_list<std::pair<const wchar_t*, const char*>> files) {
  for (const auto& file : files) ASSERT_TRUE(WriteBytes(dir / file.first, file.second));
}

// 1.0.1 installed over base files, with the backup that undoes it; 1.0.2 downloaded, which
// replaces b.txt (1.0.1 left it alone).
void LaterSubVersion(const TempDir& dir) {
  PutAll(dir, {{L"version.ini", "1.0.1\n"},
               {L"a.txt", "sub1 a"},
               {L"b.txt", "base b"},
               {L"Backup\\a.txt", "base a"},
               {L"Backup\\checkinfo.lst", "a.txt 6\r\n"},
               {L"Backup\\backupinfo.ini", "1.0.1\r\n"},
               {L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\n"},
               {L"Documents\\subver\\b.txt", "sub2 b"}});
}

// What a finished 1.0.1 -> 1.0.2 leaves, and that its backup still undoes it.
void ExpectLaterSubVersionInstalled(const TempDir& dir) {
  EXPECT_EQ("base a", ReadBytes(dir / L"a.txt"));
  EXPECT_EQ("sub2 b", ReadBytes(dir / L"b.txt"));
  EXPECT_EQ("1.0.2\r\n", ReadBytes(dir / L"version.ini"));
  EXPECT_EQ("base b", ReadBytes(dir / L"Backup\\b.txt"));
  EXPECT_EQ("b.txt 6\r\n", ReadBytes(dir / L"Backup\\checkinfo.lst"));
  for (const wchar_t* gone : {L"backuptemp", L"backuptemp.ini", L"backupnew", L"backupold"}) {
    EXPECT_FALSE(Exists(dir / gone)) << gone;
  }
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("base a", ReadBytes(dir / L"a.txt"));
  EXPECT_EQ("base b", ReadBytes(dir / L"b.txt"));
}

class UpdateFault : public core_test::InstallationTest {
 protected:
  // 300 installed icons with their base copies in "Backup", beside a.txt: a restore of them
  // takes long enough for a watcher thread to catch it in the middle.
  void BackUpManyIcons() {
    std::string list = "a.txt 6\r\n";
    for (int i = 0; i < 300; ++i) {
      const std::wstring name = L"icons\\i" + std::to_wstring(i) + L".png";
      Put(name, "sub1 icon");
      Put(L"Backup\\" + name, "base icon");
      list += "icons/i" + std::to_string(i) + ".png 9\r\n";
    }
    Put(L"Backup\\checkinfo.lst", list);
  }
};

// The new backup cannot take the old one's place: a file below "backupnew" or below "Backup"
// is held while the update commits its backup. Neither backup may be lost: the update fails
// with the installation whole, and the next start puts the new backup in place.
TEST_F(UpdateFault, HeldBackupFolderAtCommitLosesNoBackup) {
  for (const wchar_t* folder : {L"backupnew", L"Backup"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    SetLauncherDirectoryForTesting(dir.Path());
    LaterSubVersion(dir);
    // Named to come last in a folder walk, so a half-done delete has taken the list first.
    const std::wstring scanned = dir / (std::wstring(folder) + L"\\zz_scanned.tmp");
    ASSERT_TRUE(WriteBytes(scanned, "scanned"));
    Held file(scanned);
    Held parent(dir / folder);
    ASSERT_TRUE(file.IsHeld());
    ASSERT_TRUE(parent.IsHeld());

    EXPECT_FALSE(UpdateClientFiles());
    // The restore had been done: the files are 1.0.0's, and so says the version line.
    EXPECT_EQ("1.0.0\r\n", ReadBytes(dir / L"version.ini"));
    EXPECT_EQ("base a", ReadBytes(dir / L"a.txt"));
    EXPECT_EQ("base b", ReadBytes(dir / L"b.txt"));

    file.Release();
    parent.Release();
    EXPECT_TRUE(UpdateClientFiles());
    ExpectLaterSubVersionInstalled(dir);
  }
}

// The old backup holds a file that cannot be deleted (read-only, inside a folder named like
// its list) but can be renamed aside: the new backup takes its place and the update goes on;
// what stays of the old one is removed by a later start, once it can be.
TEST_F(UpdateFault, OldBackupThatCannotBeDeletedDoesNotStopTheUpdate) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"a.txt", "base a");
  Put(L"Backup\\checkinfo.lst\\pinned", "x");
  core_test::MakeReadOnly(At(L"Backup\\checkinfo.lst\\pinned"), true);
  Put(L"Documents\\subver\\version.ini", "1.0.1\na.txt 1.0.1 x\n");
  Put(L"Documents\\subver\\a.txt", "sub1 a");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("sub1 a", Get(L"a.txt"));
  EXPECT_EQ("base a", Get(L"Backup\\a.txt"));
  EXPECT_EQ("a.txt 6\r\n", Get(L"Backup\\checkinfo.lst"));
  EXPECT_EQ("1.0.1\r\n", Get(L"version.ini"));

  core_test::MakeReadOnly(At(L"backupold\\checkinfo.lst\\pinned"), false);
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_FALSE(Exists(At(L"backupold")));
  EXPECT_EQ("sub1 a", Get(L"a.txt"));
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("base a", Get(L"a.txt"));
}

// A restore was cut short after the installed files were parked and the first copy had moved
// in; on the next start the second copy is held. No installed file may go missing: the update
// fails with every name in place, and the start after that finishes the restore.
TEST_F(UpdateFault, HeldCopyWhileFinishingARestoreLeavesNoFileMissing) {
  Put(L"version.ini", "1.0.1\n");
  Put(L"Backup\\checkinfo.lst", "a.txt 6\nb.txt 6\nc.txt 6\n");
  Put(L"backuptemp.ini", "restore\n");
  Put(L"backuptemp\\a.txt", "sub1 a");
  Put(L"backuptemp\\b.txt", "sub1 b");
  Put(L"backuptemp\\c.txt", "sub1 c");
  Put(L"a.txt", "base a");
  Put(L"Backup\\b.txt", "base b");
  Put(L"Backup\\c.txt", "base c");
  Put(L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\n");
  Put(L"Documents\\subver\\b.txt", "sub2 b");
  Held copy(At(L"Backup\\b.txt"));
  ASSERT_TRUE(copy.IsHeld());

  EXPECT_FALSE(UpdateClientFiles());
  EXPECT_EQ("1.0.1\n", Get(L"version.ini"));
  EXPECT_EQ("base a", Get(L"a.txt"));
  EXPECT_EQ("sub1 b", Get(L"b.txt"));
  EXPECT_EQ("sub1 c", Get(L"c.txt"));
  EXPECT_EQ("base c", Get(L"Backup\\c.txt"));
  copy.Release();
  EXPECT_EQ("base b", Get(L"Backup\\b.txt"));

  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("base c", Get(L"c.txt"));
  ExpectLaterSubVersionInstalled(dir_);
}

// The record of a restore is held (it cannot be deleted) from the moment the restore writes it
// until a new backup is being made or the update returns. A record left behind would make the
// next swap "finish" a restore from the backup just made and then drop that backup: removing
// the record belongs to the restore, and failing to is its failure.
TEST_F(UpdateFault, RestoreRecordThatCannotBeRemovedFailsTheRestore) {
  LaterSubVersion(dir_);
  // Enough copies that the restore takes a moment: the watcher must catch its record.
  BackUpManyIcons();

  std::atomic<bool> stop{false};
  std::atomic<bool> caught{false};
  const std::wstring record = At(L"backuptemp.ini");
  const std::wstring fresh = At(L"backupnew");
  std::thread watcher([&] {
    HANDLE held = INVALID_HANDLE_VALUE;
    while (!stop && held == INVALID_HANDLE_VALUE) {
      held = ::CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (held == INVALID_HANDLE_VALUE) return;
    char text[16] = {};
    DWORD got = 0;
    ::ReadFile(held, text, sizeof text - 1, &got, nullptr);
    caught = std::string(text).rfind("restore", 0) == 0;
    while (!stop && !Exists(fresh)) ::Sleep(1);
    ::CloseHandle(held);
  });
  const bool first = UpdateClientFiles();
  stop = true;
  watcher.join();
  ASSERT_TRUE(caught) << "the watcher missed the restore's record";
  EXPECT_FALSE(first);
  EXPECT_EQ("1.0.1\n", Get(L"version.ini"));
  EXPECT_EQ("base a", Get(L"a.txt"));
  EXPECT_EQ("base icon", Get(L"icons\\i299.png"));

  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("base icon", Get(L"icons\\i0.png"));
  ExpectLaterSubVersionInstalled(dir_);
}

// A restore whose copy of one file cannot move in, and whose undo then cannot put one parked
// file back (someone holds it in "backuptemp"): every other file goes back, the record of the
// restore stays, and the next start finishes the restore with no file missing.
TEST_F(UpdateFault, RestoreWhoseUndoFailsTooLeavesNoFileMissing) {
  LaterSubVersion(dir_);
  // Enough copies that the watcher holds both files before the restore reaches the last copy.
  BackUpManyIcons();

  // Once a.txt is parked (the sizes are verified by then), the last copy and the parked a.txt
  // are held until the restore has returned.
  std::atomic<bool> stop{false};
  std::atomic<bool> caught{false};
  const std::wstring parked = At(L"backuptemp\\a.txt");
  const std::wstring last_copy = At(L"Backup\\icons\\i299.png");
  std::thread watcher([&] {
    HANDLE held = INVALID_HANDLE_VALUE;
    while (!stop && held == INVALID_HANDLE_VALUE) {
      held = ::CreateFileW(parked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (held == INVALID_HANDLE_VALUE) return;
    const HANDLE copy =
        ::CreateFileW(last_copy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    caught = copy != INVALID_HANDLE_VALUE;
    while (!stop) ::Sleep(1);
    if (copy != INVALID_HANDLE_VALUE) ::CloseHandle(copy);
    ::CloseHandle(held);
  });
  const bool restored = RestoreBackupFiles();
  stop = true;
  watcher.join();
  ASSERT_TRUE(caught) << "the watcher missed the parked file";
  EXPECT_FALSE(restored);
  EXPECT_EQ("sub1 icon", Get(L"icons\\i0.png"));
  EXPECT_EQ("sub1 icon", Get(L"icons\\i299.png"));
  EXPECT_EQ("sub1 a", Get(L"backuptemp\\a.txt"));
  EXPECT_TRUE(Exists(At(L"backuptemp.ini")));

  EXPECT_TRUE(UpdateClientFiles());
  for (int i : {0, 150, 299}) {
    EXPECT_EQ("base icon", Get(L"icons\\i" + std::to_wstring(i) + L".png")) << i;
  }
  ExpectLaterSubVersionInstalled(dir_);
}

// The second file system stands for a folder of the installation that is a link to another
// drive; a test skips without one.
std::wstring OtherVolumeFolder() {
  const std::wstring other_volume = L"Z:\\dev\\shm";
  const DWORD attributes = ::GetFileAttributesW(other_volume.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::wstring();
  }
  return other_volume + L"\\qzl_faults_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
         std::to_wstring(::GetTickCount()) + L"\\";
}

// A read-only installed file on another volume is parked (copied, then its source deleted) and
// the update goes through; the file is in one place only, never in both.
TEST_F(UpdateFault, ReadOnlyFileOnAnotherVolumeIsReplaced) {
  const std::wstring other = OtherVolumeFolder();
  if (other.empty()) GTEST_SKIP() << "no second file system to move across";
  ASSERT_TRUE(WriteBytes(other + L"a.txt", "old a"));
  core_test::MakeReadOnly(other + L"a.txt", true);
  Put(L"src\\a.txt", "new a");
  EXPECT_TRUE(ReplaceFiles(At(L"src"), other, {L"a.txt"}));
  EXPECT_EQ("new a", ReadBytes(other + L"a.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_FALSE(Exists(At(L"backuptemp.ini")));
  core_test::MakeReadOnly(other + L"a.txt", false);
  ::DeleteFileW((other + L"a.txt").c_str());
  ::RemoveDirectoryW(other.c_str());
}

// A move from another volume into the parking folder (an installation folder that is a link to
// another drive) run by launcher_probe and killed once its copy is written, before that copy
// takes the file's name (the test build ends at its third file operation: the move, the
// clearing of a leftover partial copy, the copy). The installed original is "data\\x.bin" on
// that volume and, standing for the same file seen through the link, in the installation.
// Empty when the test cannot run here (the reason in skip).
std::wstring KillMoveAfterItsCopy(const TempDir& dir, bool read_only, std::string& skip) {
#ifndef QZ_FILE_OP_KILL_POINT
  skip = "only the test build's launcher core ends at a file operation";
  return std::wstring();
#endif
  const std::wstring other = OtherVolumeFolder();
  if (other.empty()) {
    skip = "no second file system to move across";
    return std::wstring();
  }
  EXPECT_TRUE(WriteBytes(other + L"x.bin", "original x"));
  if (read_only) core_test::MakeReadOnly(other + L"x.bin", true);
  EXPECT_TRUE(WriteBytes(dir / L"data\\x.bin", "original x"));
  EXPECT_TRUE(core_test::CopyProbe(other + L"launcher_probe.exe"));
  EXPECT_TRUE(::CreateDirectoryW((dir / L"backuptemp").c_str(), nullptr));
  EXPECT_TRUE(::CreateDirectoryW((dir / L"backuptemp\\data").c_str(), nullptr));
  EXPECT_TRUE(WriteBytes(dir / L"backuptemp.ini", "replace\r\n"));
  core_test::Process probe;
  ::SetEnvironmentVariableW(L"QZ_KILL_AT_FILE_OP", L"3");
  const bool started = probe.Start(other + L"launcher_probe.exe",
                                   L"move \"" + other + L"x.bin\" \"" +
                                       (dir / L"backuptemp\\data\\x.bin") + L"\"");
  ::SetEnvironmentVariableW(L"QZ_KILL_AT_FILE_OP", nullptr);
  EXPECT_TRUE(started);
  EXPECT_EQ(137, probe.Wait(60000));
  EXPECT_EQ("original x", ReadBytes(other + L"x.bin"));
  return other;
}

void RemoveOtherVolumeFolder(const std::wstring& other) {
  core_test::MakeReadOnly(other + L"x.bin", false);
  for (const wchar_t* name : {L"x.bin", L"launcher_probe.exe"}) {
    ::DeleteFileW((other + name).c_str());
  }
  ::RemoveDirectoryW(other.c_str());
}

// A move killed inside its copy leaves a copy cut short, read-only as its source, beside a
// source that is still whole (made here from what a kill after the copy leaves: every file the
// move wrote into the parking folder is cut to its first bytes). Whatever name the move gave it,
// the roll-back drops it and never puts it in the original's place.
TEST_F(UpdateFault, PartialCopyOfAMoveCutShortNeverReplacesTheOriginal) {
  std::string skip;
  const std::wstring other = KillMoveAfterItsCopy(dir_, true, skip);
  if (other.empty()) GTEST_SKIP() << skip;
  std::vector<std::wstring> written;
  ListFiles(At(L"backuptemp"), std::wstring(), written);
  ASSERT_FALSE(written.empty());
  for (const std::wstring& name : written) {
    core_test::MakeReadOnly(At(L"backuptemp\\" + name), false);
    ASSERT_TRUE(WriteBytes(At(L"backuptemp\\" + name), "orig"));
    core_test::MakeReadOnly(At(L"backuptemp\\" + name), true);
  }

  EXPECT_TRUE(FinishInterruptedWork());
  EXPECT_EQ("original x", Get(L"data\\x.bin"));
  EXPECT_EQ("original x", ReadBytes(other + L"x.bin"));
  std::vector<std::wstring> data;
  ListFiles(At(L"data"), std::wstring(), data);
  EXPECT_EQ(std::vector<std::wstring>{L"x.bin"}, data);
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_FALSE(Exists(At(L"backuptemp.ini")));
  RemoveOtherVolumeFolder(other);
}

// The same moment as it is: the copy is there only under its partial name, never under the
// original's, and the next start drops it while the original stays whole.
TEST_F(UpdateFault, MoveAcrossVolumesKilledAfterItsCopyNeverNamesTheCopyAsTheFile) {
  std::string skip;
  const std::wstring other = KillMoveAfterItsCopy(dir_, false, skip);
  if (other.empty()) GTEST_SKIP() << skip;
  EXPECT_FALSE(Exists(At(L"backuptemp\\data\\x.bin")));
  EXPECT_EQ("original x", Get(L"backuptemp\\data\\x.bin.qzpart"));

  EXPECT_TRUE(FinishInterruptedWork());
  EXPECT_EQ("original x", Get(L"data\\x.bin"));
  EXPECT_FALSE(Exists(At(L"data\\x.bin.qzpart")));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_FALSE(Exists(At(L"backuptemp.ini")));
  RemoveOtherVolumeFolder(other);
}

// Parked files go back the way they were parked: a replacement into a folder on another volume
// (a junction to another drive, here a second file system) that fails is rolled back whole.
TEST_F(UpdateFault, RollBackAcrossVolumesPutsEveryFileBack) {
  const std::wstring other_volume = L"Z:\\dev\\shm";
  if (!(::GetFileAttributesW(other_volume.c_str()) & FILE_ATTRIBUTE_DIRECTORY) ||
      ::GetFileAttributesW(other_volume.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no second file system to move across";
  }
  const std::wstring target =
      other_volume + L"\\qzl_faults_" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
  ASSERT_TRUE(WriteBytes(target + L"a.txt", "old a"));
  ASSERT_TRUE(WriteBytes(target + L"b.txt", "old b"));
  Put(L"src\\a.txt", "new a");  // no b.txt: its copy fails after a.txt was replaced
  EXPECT_FALSE(ReplaceFiles(At(L"src"), target, {L"a.txt", L"b.txt"}));
  EXPECT_EQ("old a", ReadBytes(target + L"a.txt"));
  EXPECT_EQ("old b", ReadBytes(target + L"b.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  for (const wchar_t* name : {L"a.txt", L"b.txt"}) ::DeleteFileW((target + name).c_str());
  ::RemoveDirectoryW(target.c_str());
}

// The repair puts a waiting "qzmainv2.exe" in place of the game. Killed at each moment of that
// (the test build's kill point at every file operation, the last one past the rename), the game
// is whole, the old one or the new one, never a part; the swap run again ends with the new one.
TEST_F(UpdateFault, GameSwapKilledAnywhereLeavesAWholeGame) {
#ifndef QZ_FILE_OP_KILL_POINT
  GTEST_SKIP() << "only the test build's launcher core ends at a file operation";
#endif
  const std::string old_game(200 * 1024, 'o');
  const std::string new_game(300 * 1024, 'n');
  ASSERT_TRUE(core_test::CopyProbe(At(L"launcher_probe.exe")));
  int killed = 0;
  for (int k = 1; k <= 20; ++k) {
    SCOPED_TRACE(k);
    Put(L"qzmain.exe", old_game);
    Put(L"qzmainv2.exe", new_game);
    core_test::Process probe;
    ::SetEnvironmentVariableW(L"QZ_KILL_AT_FILE_OP", std::to_wstring(k).c_str());
    const bool started = probe.Start(At(L"launcher_probe.exe"), L"swap");
    ::SetEnvironmentVariableW(L"QZ_KILL_AT_FILE_OP", nullptr);
    ASSERT_TRUE(started);
    const int code = probe.Wait(60000);
    const std::string game = Get(L"qzmain.exe");
    EXPECT_TRUE(game == old_game || game == new_game) << game.size() << " bytes";
    if (code != 137) {
      EXPECT_EQ(0, code);
      EXPECT_EQ(new_game, game);
      break;
    }
    ++killed;
    core_test::Process again;
    ASSERT_TRUE(again.Start(At(L"launcher_probe.exe"), L"swap"));
    EXPECT_EQ(0, again.Wait(60000));
    EXPECT_EQ(new_game, Get(L"qzmain.exe"));
    EXPECT_FALSE(Exists(At(L"qzmainv2.exe")));
    EXPECT_FALSE(Exists(At(L"qzmain.exe.tmp")));
  }
  // The copy into the game's place is a moment of its own: a kill there must find the old game.
  EXPECT_GE(killed, 1) << "no moment of the swap could be met by a kill";
}

}  // namespace
