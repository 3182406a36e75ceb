#include <gtest/gtest.h>

#include <windows.h>

#include "core_test_util.h"
#include "installation_test.h"
#include "file_util.h"
#include "install_dir.h"
#include "version_file.h"

using core_test::Exists;
using core_test::ReadBytes;
using core_test::TempDir;
using core_test::WriteBytes;

namespace {

// A temporary installation with "Documents\subver" and "Documents\pkres" as the game's
// downloader leaves them.
class Update : public core_test::InstallationTest {};

TEST_F(Update, ReadVersionIniFormat) {
  Put(L"v.ini", "\r\n \r\n1.2.3\r\n\r\na.txt 1.2.3 x\r\nshort 1.0.0\r\nsub/b.bin   1.2.4   y  extra\r\n\r\n");
  std::wstring version;
  std::vector<VersionEntry> entries;
  ASSERT_TRUE(ReadVersionIni(At(L"v.ini"), version, &entries));
  EXPECT_EQ(L"1.2.3", version);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(L"a.txt", entries[0].name);
  EXPECT_EQ(L"1.2.3", entries[0].version);
  EXPECT_EQ(L"x\r", entries[0].extra);  // a CR inside the text stays with the last field
  EXPECT_EQ(L"sub/b.bin", entries[1].name);
  EXPECT_EQ(L"1.2.4", entries[1].version);
  EXPECT_EQ(L"y", entries[1].extra);

  Put(L"empty.ini", "");
  version = L"stale";
  EXPECT_TRUE(ReadVersionIni(At(L"empty.ini"), version, &entries));
  EXPECT_EQ(L"", version);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(ReadVersionIni(At(L"missing.ini"), version));
  EXPECT_FALSE(ReadVersionIni(L"", version));
}

// A file named twice (exactly, in other letter case, with the other separator, with the dots a
// Windows name drops) is one entry: its first place and spelling, the newest version of its lines.
TEST_F(Update, ReadVersionIniMergesTheLinesOfOneFile) {
  Put(L"v.ini",
      "1.0.2\na.txt 1.0.1 x\nsub/b.bin 1.0.1 y\nA.TXT 1.0.2 z\nSUB\\B.BIN 1.0.0 w\n"
      "a.txt. 1.0.1 v\nsub//b.bin 1.0.1 u\nc.txt 1.0.1 t\n");
  std::wstring version;
  std::vector<VersionEntry> entries;
  ASSERT_TRUE(ReadVersionIni(At(L"v.ini"), version, &entries));
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(L"a.txt", entries[0].name);
  EXPECT_EQ(L"1.0.2", entries[0].version);
  EXPECT_EQ(L"z", entries[0].extra);
  EXPECT_EQ(L"sub/b.bin", entries[1].name);
  EXPECT_EQ(L"1.0.1", entries[1].version);
  EXPECT_EQ(L"c.txt", entries[2].name);
}

TEST_F(Update, WriteVersionIniRoundTripAndFailure) {
  const std::vector<VersionEntry> entries{{L"a.txt", L"1.0.1", L"x"}, {L"\u4E2D.dat", L"1.0.1", L"y"}};
  ASSERT_TRUE(WriteVersionIni(At(L"v.ini"), L"1.0.1", &entries));
  EXPECT_EQ("1.0.1\r\na.txt 1.0.1 x\r\n\xE4\xB8\xAD.dat 1.0.1 y\r\n", Get(L"v.ini"));
  std::wstring version;
  std::vector<VersionEntry> back;
  ASSERT_TRUE(ReadVersionIni(At(L"v.ini"), version, &back));
  EXPECT_EQ(L"1.0.1", version);
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(L"\u4E2D.dat", back[1].name);
  ASSERT_TRUE(WriteVersionIni(At(L"v.ini"), L"2.0.0"));
  EXPECT_EQ("2.0.0\r\n", Get(L"v.ini"));
  ASSERT_TRUE(::CreateDirectoryW(At(L"dir.ini").c_str(), nullptr));
  EXPECT_FALSE(WriteVersionIni(At(L"dir.ini"), L"1.0.0"));
}

TEST_F(Update, FindVersionIniPrefersSubverThenPkresThenTheInstallation) {
  EXPECT_EQ(L"", FindVersionIni(dir_.Path(), L"version.ini"));
  Put(L"version.ini", "1.0.0\n");
  EXPECT_EQ(At(L"version.ini"), FindVersionIni(dir_.Path(), L"version.ini"));
  Put(L"Documents\\pkres\\version.ini", "1.0.0\n");
  EXPECT_EQ(At(L"Documents\\pkres\\version.ini"), FindVersionIni(dir_.Path(), L"version.ini"));
  Put(L"Documents\\subver\\version.ini", "1.0.0\n");
  EXPECT_EQ(At(L"Documents\\subver\\version.ini"), FindVersionIni(dir_.Path(), L"version.ini"));
  EXPECT_EQ(L"", FindVersionIni(L"", L"version.ini"));
  EXPECT_EQ(L"", FindVersionIni(dir_.Path(), L""));
}

TEST_F(Update, NothingDownloadedOrSameVersionChangesNothing) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"a.txt", "installed");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("1.0.0\n", Get(L"version.ini"));
  // Same version, different entries: nothing happens.
  Put(L"Documents\\pkres\\version.ini", "1.0.0\na.txt 9.9.9 x\n");
  Put(L"Documents\\pkres\\a.txt", "downloaded");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("installed", Get(L"a.txt"));
  EXPECT_EQ("1.0.0\n", Get(L"version.ini"));
}

TEST_F(Update, MissingInstalledVersionFails) {
  Put(L"Documents\\pkres\\version.ini", "1.1.0\na.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\a.txt", "downloaded");
  EXPECT_FALSE(UpdateClientFiles());
  EXPECT_FALSE(Exists(At(L"a.txt")));
}

// The installed line is the only record of which version the files are. The launcher leaves
// files it cannot place alone; the repair, which brings a whole full version, installs every file
// of it and records its line. A sub-version has no base to go on and is refused, as is a line
// that cannot be read because something holds it.
TEST_F(Update, RepairOfAFullVersionOverALineThatNamesNoVersionInstallsEveryFile) {
  struct Case {
    const char* name;
    const char* installed_line;  // nullptr: no "version.ini"
    const char* download;        // the downloaded "version.ini"
    bool repair_installs;
  } const cases[] = {
      {"file gone", nullptr, "1.1.0\na.txt 1.1.0 x\nb.txt 1.0.0 x\n", true},
      {"emptied", "", "1.1.0\na.txt 1.1.0 x\nb.txt 1.0.0 x\n", true},
      {"garbled", "\x8f\x01zz\n", "1.1.0\na.txt 1.1.0 x\nb.txt 1.0.0 x\n", true},
      {"two numbers", "1.1\n", "1.1.0\na.txt 1.1.0 x\nb.txt 1.0.0 x\n", true},
      {"sub-version download", "", "1.1.2\na.txt 1.1.2 x\nb.txt 1.0.0 x\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::DeleteFileW(At(L"version.ini").c_str());
    if (c.installed_line) Put(L"version.ini", c.installed_line);
    Put(L"a.txt", "old a");
    Put(L"b.txt", "old b");
    Put(L"Documents\\pkres\\version.ini", c.download);
    Put(L"Documents\\subver\\version.ini", c.download);
    for (const wchar_t* folder : {L"Documents\\pkres\\", L"Documents\\subver\\"}) {
      Put(std::wstring(folder) + L"a.txt", "new a");
      Put(std::wstring(folder) + L"b.txt", "new b");
    }
    const std::string before = c.installed_line ? c.installed_line : "";

    // The launcher cannot tell which files to replace: it changes none.
    EXPECT_EQ(UpdateClientFiles(), c.installed_line != nullptr);
    EXPECT_EQ("old a", Get(L"a.txt"));
    EXPECT_EQ(c.installed_line != nullptr, Exists(At(L"version.ini")));

    EXPECT_EQ(c.repair_installs, UpdateClientFilesForHelper());
    if (c.repair_installs) {
      EXPECT_EQ("new a", Get(L"a.txt"));
      EXPECT_EQ("new b", Get(L"b.txt"));
      EXPECT_EQ("1.1.0\r\n", Get(L"version.ini"));  // written in text mode
      // From there the versions agree: the next repair of the same version has nothing to do.
      Put(L"a.txt", "kept");
      EXPECT_TRUE(UpdateClientFilesForHelper());
      EXPECT_EQ("kept", Get(L"a.txt"));
    } else {
      EXPECT_EQ("old a", Get(L"a.txt"));
      EXPECT_EQ("old b", Get(L"b.txt"));
    }
  }
}

TEST_F(Update, RepairDoesNotGuessOverALineItCannotRead) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"a.txt", "old a");
  Put(L"Documents\\pkres\\version.ini", "1.1.0\na.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\a.txt", "new a");
  // Held with no sharing (another program, a scanner): the line is there but unread.
  HANDLE held = ::CreateFileW(At(L"version.ini").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(UpdateClientFilesForHelper());
  ::CloseHandle(held);
  EXPECT_EQ("old a", Get(L"a.txt"));
  EXPECT_EQ("1.0.0\n", Get(L"version.ini"));
}

TEST_F(Update, FullVersionInstallsFromPkresAndRecordsTheVersion) {
  Put(L"version.ini", "1.0.0\nold entries 1.0.0 x\n");
  Put(L"a.txt", "old a");
  Put(L"third_only.txt", "old third");
  Put(L"older.txt", "old older");
  Put(L"qzLauncher.exe", "running launcher");
  Put(L"outside.txt", "not yours");
  Put(L"Documents\\pkres\\version.ini",
      "1.1.0\r\n"
      "a.txt 1.1.0 x\r\n"
      "deep/new.bin  1.1.0  x\r\n"
      "third_only.txt 1.0.5 x\r\n"
      "older.txt 0.9.0 x\r\n"
      "qzLauncher.exe 1.1.0 x\r\n"
      "..\\outside.txt 1.1.0 x\r\n"
      "two.txt 1.1.0\r\n");
  for (const wchar_t* name : {L"a.txt", L"deep\\new.bin", L"third_only.txt", L"older.txt",
                              L"qzLauncher.exe", L"two.txt"}) {
    Put(std::wstring(L"Documents\\pkres\\") + name, "downloaded");
  }
  Put(L"Documents\\outside.txt", "downloaded");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("downloaded", Get(L"a.txt"));
  EXPECT_EQ("downloaded", Get(L"deep\\new.bin"));
  EXPECT_EQ("old third", Get(L"third_only.txt"));  // differs only in the third number
  EXPECT_EQ("old older", Get(L"older.txt"));
  EXPECT_EQ("running launcher", Get(L"qzLauncher.exe"));
  EXPECT_EQ("not yours", Get(L"outside.txt"));
  EXPECT_FALSE(Exists(At(L"two.txt")));
  EXPECT_EQ("1.1.0\r\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"Backup")));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
}

TEST_F(Update, SubverWinsEvenWithAFullVersionWhoseFilesComeFromPkres) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"Documents\\subver\\version.ini", "1.1.0\na.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\version.ini", "1.2.0\na.txt 1.2.0 x\n");
  Put(L"Documents\\subver\\a.txt", "from subver");
  Put(L"Documents\\pkres\\a.txt", "from pkres");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("from pkres", Get(L"a.txt"));
  EXPECT_EQ("1.1.0\r\n", Get(L"version.ini"));
}

// Data folders older than the line (put back from an older copy, or an old list the game left):
// nothing is installed, restored or recorded, and the next newer download installs as usual.
TEST_F(Update, OlderDownloadIsNeitherInstalledNorRecorded) {
  Put(L"version.ini", "2.0.0\n");
  Put(L"a.txt", "installed");
  Put(L"Documents\\pkres\\version.ini", "1.5.0\na.txt 1.5.0 x\n");
  Put(L"Documents\\pkres\\a.txt", "older download");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("installed", Get(L"a.txt"));
  EXPECT_EQ("2.0.0\n", Get(L"version.ini"));

  // Over a sub-version with its backup: the backup is neither put back nor dropped.
  Put(L"Documents\\subver\\version.ini", "2.0.1\na.txt 2.0.1 x\n");
  Put(L"Documents\\subver\\a.txt", "sub 2.0.1");
  ASSERT_TRUE(UpdateClientFiles());
  ASSERT_EQ("2.0.1\r\n", Get(L"version.ini"));
  const std::string backup_list = Get(L"Backup\\checkinfo.lst");
  Put(L"Documents\\subver\\version.ini", "1.5.1\na.txt 1.5.1 x\n");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("sub 2.0.1", Get(L"a.txt"));
  EXPECT_EQ("installed", Get(L"Backup\\a.txt"));
  EXPECT_EQ(backup_list, Get(L"Backup\\checkinfo.lst"));
  EXPECT_EQ("2.0.1\r\n", Get(L"version.ini"));

  Put(L"Documents\\subver\\version.ini", "2.0.2\na.txt 2.0.2 x\n");
  Put(L"Documents\\subver\\a.txt", "sub 2.0.2");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("sub 2.0.2", Get(L"a.txt"));
  EXPECT_EQ("installed", Get(L"Backup\\a.txt"));
  EXPECT_EQ("2.0.2\r\n", Get(L"version.ini"));
}

// 1.0.0 -> 1.0.1 backs up what it replaces; 1.0.1 -> 1.0.2 first restores that backup, then
// backs up again and installs from subver.
TEST_F(Update, SubVersionsBackUpAndRestore) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"a.txt", "base a");
  Put(L"b.txt", "base b");
  Put(L"Documents\\subver\\version.ini", "1.0.1\na.txt 1.0.1 x\nnew.txt 1.0.1 x\n");
  Put(L"Documents\\subver\\a.txt", "sub1 a");
  Put(L"Documents\\subver\\new.txt", "sub1 new");
  ASSERT_TRUE(UpdateClientFiles());
  EXPECT_EQ("sub1 a", Get(L"a.txt"));
  EXPECT_EQ("sub1 new", Get(L"new.txt"));
  EXPECT_EQ("base a", Get(L"Backup\\a.txt"));
  EXPECT_EQ("a.txt 6\r\n", Get(L"Backup\\checkinfo.lst"));
  EXPECT_EQ("1.0.1\r\n", Get(L"version.ini"));

  Put(L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\na.txt 1.0.1 x\n");
  Put(L"Documents\\subver\\b.txt", "sub2 b");
  ASSERT_TRUE(UpdateClientFiles());
  EXPECT_EQ("base a", Get(L"a.txt"));  // restored, and 1.0.1 is not newer than 1.0.1
  EXPECT_EQ("sub2 b", Get(L"b.txt"));
  EXPECT_EQ("base b", Get(L"Backup\\b.txt"));
  EXPECT_EQ("b.txt 6\r\n", Get(L"Backup\\checkinfo.lst"));
  EXPECT_EQ("1.0.2\r\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
}

TEST_F(Update, HelperBacksUpButNeverInstallsItself) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"QzWebHelper.exe", "running helper");
  Put(L"qzLauncher.exe", "old launcher");
  Put(L"Documents\\subver\\version.ini",
      "1.0.1\nQzWebHelper.exe 1.0.1 x\nqzLauncher.exe 1.0.1 x\n");
  Put(L"Documents\\subver\\QzWebHelper.exe", "new helper");
  Put(L"Documents\\subver\\qzLauncher.exe", "new launcher");
  EXPECT_TRUE(UpdateClientFilesForHelper());
  EXPECT_EQ("running helper", Get(L"QzWebHelper.exe"));
  EXPECT_EQ("running helper", Get(L"Backup\\QzWebHelper.exe"));
  EXPECT_EQ("new launcher", Get(L"qzLauncher.exe"));
  EXPECT_EQ("QzWebHelper.exe 14\r\nqzLauncher.exe 12\r\n", Get(L"Backup\\checkinfo.lst"));
}

TEST_F(Update, AHeldFileRollsTheWholeUpdateBack) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"a.txt", "old a");
  Put(L"b.txt", "old b");
  Put(L"Documents\\pkres\\version.ini", "1.1.0\na.txt 1.1.0 x\nc.txt 1.1.0 x\nb.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\a.txt", "new a");
  Put(L"Documents\\pkres\\b.txt", "new b");
  Put(L"Documents\\pkres\\c.txt", "new c");
  HANDLE held = ::CreateFileW(At(L"b.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(UpdateClientFiles());
  ::CloseHandle(held);
  EXPECT_EQ("old a", Get(L"a.txt"));
  EXPECT_EQ("old b", Get(L"b.txt"));
  EXPECT_EQ("1.0.0\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  // Once the file is free the same update goes through.
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("new b", Get(L"b.txt"));
}

// Shows something only where a read-only file refuses writing (ctest's
// launcher_core_update_read_only runs it so).
TEST_F(Update, ReadOnlyInstalledFileIsReplaced) {
  if (!core_test::ReadOnlyRefusesWriting(dir_.Path())) {
    if (core_test::ReadOnlyRefusalRequired()) FAIL() << "a read-only file opens for writing";
    GTEST_SKIP() << "a read-only file opens for writing here: run as launcher_core_update_read_only";
  }
  Put(L"version.ini", "1.0.0\n");
  Put(L"ro.txt", "old");
  core_test::MakeReadOnly(At(L"ro.txt"), true);
  Put(L"Documents\\pkres\\version.ini", "1.1.0\nro.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\ro.txt", "new");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("new", Get(L"ro.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
}

// A leftover where the new backup is made: read-only copies in it go like any other; one that
// someone holds stops the update before anything is replaced, and the next start goes through.
TEST_F(Update, LeftoverNewBackupIsClearedOrStopsBeforeAnyReplacement) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"a.txt", "old a");
  Put(L"backupnew\\checkinfo.lst\\pinned", "x");
  core_test::MakeReadOnly(At(L"backupnew\\checkinfo.lst\\pinned"), true);
  Put(L"backupnew\\held.txt", "x");
  Put(L"Documents\\subver\\version.ini", "1.0.1\na.txt 1.0.1 x\n");
  Put(L"Documents\\subver\\a.txt", "new a");
  {
    core_test::Held held(At(L"backupnew\\held.txt"));
    ASSERT_TRUE(held.IsHeld());
    EXPECT_FALSE(UpdateClientFiles());
    EXPECT_EQ("old a", Get(L"a.txt"));
    EXPECT_EQ("1.0.0\n", Get(L"version.ini"));
  }
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("new a", Get(L"a.txt"));
  EXPECT_EQ("old a", Get(L"Backup\\a.txt"));
  EXPECT_EQ("1.0.1\r\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"backupnew")));
}

TEST_F(Update, UnwritableVersionFileIsReportedAsFailure) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"Documents\\pkres\\version.ini", "1.1.0\na.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\a.txt", "new a");
  // Readable by everyone, writable by nobody while this handle is open.
  HANDLE reader = ::CreateFileW(At(L"version.ini").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  EXPECT_FALSE(UpdateClientFiles());
  ::CloseHandle(reader);
  EXPECT_EQ("1.0.0\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"version.ini.tmp")));
}

TEST_F(Update, WaitsForAProgramOfTheInstallationToExit) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"Documents\\pkres\\version.ini", "1.1.0\na.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\a.txt", "new a");
  const std::wstring name = L"game_" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(core_test::CopyProbe(At(L"bin\\" + name)));
  core_test::Process game;
  ASSERT_TRUE(game.Start(At(L"bin\\" + name), L"sleep 3000"));
  ASSERT_TRUE(core_test::WaitUntilListed(name, 30000));
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ(0, game.Wait(0));  // the update went on only after the game had gone
  EXPECT_EQ("new a", Get(L"a.txt"));
}

TEST_F(Update, WaitForGameExitGivesUpAfterTenRetries) {
  std::wstring text;
  EXPECT_TRUE(WaitForGameExit(text));
  EXPECT_EQ(L"", text);
  const std::wstring name = L"stuck_" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(core_test::CopyProbe(At(name)));
  core_test::Process game;
  ASSERT_TRUE(game.Start(At(name), L"sleep 120000"));
  ASSERT_TRUE(core_test::WaitUntilListed(name, 30000));
  EXPECT_FALSE(WaitForGameExit(text));
  EXPECT_EQ(kGameStillRunningText, text);
  EXPECT_EQ(-1000, game.Wait(0));
}

// The kit's own programs are not the game: a second launcher waiting for the lock and an open
// repair dialog, in any letter case, are not waited for.
TEST_F(Update, WaitForGameExitDoesNotWaitForTheKitsOwnPrograms) {
  std::vector<core_test::Process> programs(2);
  const wchar_t* const names[] = {L"QZLauncher.exe", L"qzwebhelper.EXE"};
  for (size_t i = 0; i < programs.size(); ++i) {
    ASSERT_TRUE(core_test::CopyProbe(At(names[i])));
    ASSERT_TRUE(programs[i].Start(At(names[i]), L"sleep 120000"));
    ASSERT_TRUE(core_test::WaitUntilListed(names[i], 30000));
  }
  std::wstring text;
  const ULONGLONG began = ::GetTickCount64();
  EXPECT_TRUE(WaitForGameExit(text));
  EXPECT_LT(::GetTickCount64() - began, 5000u) << "it waited for them";
  for (core_test::Process& program : programs) EXPECT_EQ(-1000, program.Wait(0));
}

// Run from the installation itself: LauncherDirectory comes from the program's own path.
TEST_F(Update, UpdateLauncherFileInstallsOnlyTheLauncher) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"qzLauncher.exe", "old launcher");
  Put(L"a.txt", "old a");
  Put(L"Documents\\pkres\\version.ini", "1.1.0\nqzLauncher.exe 1.1.0 x\na.txt 1.1.0 x\n");
  Put(L"Documents\\pkres\\qzLauncher.exe", "new launcher");
  Put(L"Documents\\pkres\\a.txt", "new a");
  ASSERT_TRUE(core_test::CopyProbe(At(L"launcher_probe.exe")));
  core_test::Process probe;
  ASSERT_TRUE(probe.Start(At(L"launcher_probe.exe"), L"update-launcher"));
  EXPECT_EQ(0, probe.Wait(60000));
  EXPECT_EQ("new launcher", Get(L"qzLauncher.exe"));
  EXPECT_EQ("old a", Get(L"a.txt"));
  EXPECT_EQ("1.0.0\n", Get(L"version.ini"));
}

}  // namespace

namespace {

// A later sub-version finds the earlier one's restore cut short at any point of its two moves
// (installed files out to "backuptemp", then the backup's copies in): the restore is finished,
// and the update ends as an unbroken run would.
TEST_F(Update, RestoreCutShortAnywhereIsFinished) {
  const wchar_t* names[] = {L"a.txt", L"b.txt", L"c.txt"};
  for (int step = 0; step <= 6; ++step) {
    SCOPED_TRACE(step);
    const int parked = step < 3 ? step : 3;  // first loop: installed files moved out
    const int moved_in = step < 3 ? 0 : step - 3;  // second loop: copies moved in
    TempDir dir;
    SetLauncherDirectoryForTesting(dir.Path());
    auto put = [&](const std::wstring& relative, const std::string& bytes) {
      ASSERT_TRUE(WriteBytes(dir / relative, bytes));
    };
    put(L"version.ini", "1.0.1\n");
    put(L"Backup\\checkinfo.lst", "a.txt 6\nb.txt 6\nc.txt 6\n");  // as an earlier launcher made it
    put(L"backuptemp.ini", "restore\n");
    for (int i = 0; i < 3; ++i) {
      const std::wstring name = names[i];
      const std::string letter(1, static_cast<char>('a' + i));
      put((i < parked ? L"backuptemp\\" : L"") + name, "sub1 " + letter);
      put((i < moved_in ? L"" : L"Backup\\") + name, "base " + letter);
    }
    put(L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\n");
    put(L"Documents\\subver\\b.txt", "sub2 b");
    EXPECT_TRUE(UpdateClientFiles());
    EXPECT_EQ("base a", ReadBytes(dir / L"a.txt"));
    EXPECT_EQ("sub2 b", ReadBytes(dir / L"b.txt"));
    EXPECT_EQ("base c", ReadBytes(dir / L"c.txt"));
    EXPECT_EQ("base b", ReadBytes(dir / L"Backup\\b.txt"));
    EXPECT_EQ("b.txt 6\r\n", ReadBytes(dir / L"Backup\\checkinfo.lst"));
    EXPECT_EQ("1.0.2\r\n", ReadBytes(dir / L"version.ini"));
    for (const wchar_t* gone : {L"backuptemp", L"backuptemp.ini", L"backupnew", L"Backup\\a.txt"}) {
      EXPECT_FALSE(Exists(dir / gone)) << gone;
    }
  }
}

// A first sub-version cut short while it replaced files: one file new, one truncated, one not
// yet there. The backup it had made holds the true old files and is kept, not made again from
// the half-updated installation.
TEST_F(Update, ReplacementCutShortKeepsTheBackupOfTheTrueOldFiles) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"Documents\\subver\\version.ini", "1.0.1\na.txt 1.0.1 x\nb.txt 1.0.1 x\nn.txt 1.0.1 x\n");
  Put(L"Documents\\subver\\a.txt", "new a");
  Put(L"Documents\\subver\\b.txt", "new b");
  Put(L"Documents\\subver\\n.txt", "new n");
  Put(L"Backup\\a.txt", "old a");
  Put(L"Backup\\b.txt", "old b");
  Put(L"Backup\\checkinfo.lst", "a.txt 5\r\nb.txt 5\r\n");
  Put(L"Backup\\backupinfo.ini", "1.0.1\r\n");
  Put(L"backuptemp.ini", "replace\r\n");  // into the installation, wherever it now is
  Put(L"backuptemp\\a.txt", "old a");
  Put(L"a.txt", "new a");
  Put(L"backuptemp\\b.txt", "old b");
  Put(L"b.txt", "ne");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("new a", Get(L"a.txt"));
  EXPECT_EQ("new b", Get(L"b.txt"));
  EXPECT_EQ("new n", Get(L"n.txt"));
  EXPECT_EQ("old a", Get(L"Backup\\a.txt"));
  EXPECT_EQ("old b", Get(L"Backup\\b.txt"));
  EXPECT_EQ("a.txt 5\r\nb.txt 5\r\n", Get(L"Backup\\checkinfo.lst"));
  EXPECT_EQ("1.0.1\r\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_FALSE(Exists(At(L"backuptemp.ini")));
}

// The previous sub-version's backup was restored, and the run was cut short before the new
// backup took its place: the restore is not asked for again (there is nothing left to restore).
TEST_F(Update, RestoredBackupIsNotRestoredAgain) {
  Put(L"version.ini", "1.0.1\n");
  Put(L"a.txt", "base a");
  Put(L"Backup\\checkinfo.lst", "a.txt 6\n");
  Put(L"Backup\\backupinfo.ini", "1.0.1\nrestored\n");
  Put(L"backupnew\\a.txt", "half");  // no record yet: it was still being made
  Put(L"Documents\\subver\\version.ini", "1.0.2\na.txt 1.0.2 x\n");
  Put(L"Documents\\subver\\a.txt", "sub2 a");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("sub2 a", Get(L"a.txt"));
  EXPECT_EQ("base a", Get(L"Backup\\a.txt"));
  EXPECT_EQ("1.0.2\r\n", Get(L"Backup\\backupinfo.ini"));
  EXPECT_EQ("1.0.2\r\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"backupnew")));
}

// An update to 1.0.1 was cut short after it had replaced its files but before it recorded its
// version, and the game has since downloaded 1.0.2: 1.0.1's files are undone with the backup
// made for them before 1.0.2 is installed, as if 1.0.1 had never been.
TEST_F(Update, BackupLeftByAnUpdateCutShortIsUndoneForANewerDownload) {
  Put(L"version.ini", "1.0.0\n");
  Put(L"a.txt", "sub1 a");
  Put(L"b.txt", "base b");
  Put(L"Backup\\a.txt", "base a");
  Put(L"Backup\\checkinfo.lst", "a.txt 6\r\n");
  Put(L"Backup\\backupinfo.ini", "1.0.1\r\n");
  Put(L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\n");
  Put(L"Documents\\subver\\b.txt", "sub2 b");
  EXPECT_TRUE(UpdateClientFiles());
  EXPECT_EQ("base a", Get(L"a.txt"));
  EXPECT_EQ("sub2 b", Get(L"b.txt"));
  EXPECT_EQ("base b", Get(L"Backup\\b.txt"));
  EXPECT_EQ("b.txt 6\r\n", Get(L"Backup\\checkinfo.lst"));
  EXPECT_EQ("1.0.2\r\n", Get(L"version.ini"));
  EXPECT_FALSE(Exists(At(L"Backup\\a.txt")));
}

}  // namespace
