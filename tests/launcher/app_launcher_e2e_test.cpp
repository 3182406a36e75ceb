// qzLauncher run under Wine on real installation folders, one row per road of its dispatch.
// Every installation folder holds a space and sits beside a decoy "qz.exe" that Windows would
// run for an unquoted game command line; no road may ever start it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app_dialogs.h"
#include "app_install.h"
#include "base/scoped_handle.h"
#include "child_process.h"
#include "test_speed.h"

namespace kit_test {
namespace {

const wchar_t kIntegrityText[] = L"校验资源完整性失败，请重新安装客户端";
const wchar_t kMissingComponentText[] = L"程序运行缺失必须组件，确认进行程序自我修复";
const wchar_t kTag[] = L"__QZLAUNCHER_QZMAIN_TAG__";

struct Scene {
  SampleInstall install;
  // Stand-in games started by the test before the launcher, each told to keep running.
  std::unique_ptr<ChildProcess> own_game;    // from the installation
  std::unique_ptr<ChildProcess> other_game;  // from another installation beside it
  kit::ScopedHandle held;                    // a file the test holds with no sharing
};

std::unique_ptr<ChildProcess> StartStayingGame(const std::wstring& folder) {
  auto game = std::make_unique<ChildProcess>();
  const size_t before = SampleInstall::GameStarts(folder).size();
  if (!game->Start(folder + L"qzmain.exe", L"--stay")) return nullptr;
  if (!SampleInstall::WaitForGameStarts(folder, before + 1)) return nullptr;
  return game;
}

void RunningGames(Scene& s) {
  s.own_game = StartStayingGame(s.install.Dir());
  s.install.CopyGameTo(L"other\\qzmain.exe");
  s.other_game = StartStayingGame(s.install.Root() + L"other\\");
  ASSERT_TRUE(s.own_game && s.other_game);
}

// A sub-version the game has downloaded: a.txt 1.0.1 in Documents\subver.
void UpdateWaiting(Scene& s) {
  s.install.Write(L"a.txt", "old");
  s.install.Write(L"Documents/subver/a.txt", "new");
  s.install.Write(L"Documents/subver/version.ini", "1.0.1\na.txt 1.0.1 x\n");
}

void DataFolders(Scene& s) {
  s.install.Write(L"Documents/pkres/EF/33EF2F", "protected");
  s.install.Write(L"Documents/pkres/EF/33EF2F.bak", "copy");
  s.install.Write(L"Documents/pkres/AB/123456", "plain");
  s.install.Write(L"Documents/patch_cache/p.bin", "cache");
  s.install.Write(L"Documents/qatools/t.txt", "tools");
  s.install.Write(L"HashRes/version.ini", "0.9.0\n");
}

void ExpectUpdateInstalled(const Scene& s) {
  EXPECT_EQ(s.install.Read(L"a.txt"), "new");
  EXPECT_EQ(s.install.Read(L"version.ini").substr(0, 5), "1.0.1");
}

void ExpectUpdateNotInstalled(const Scene& s) { EXPECT_EQ(s.install.Read(L"a.txt"), "old"); }

void ExpectSeeded(const Scene& s, bool seeded) {
  EXPECT_EQ(s.install.Exists(L"HashRes/kvtRes.ini"), seeded);
}

void ExpectRepaired(const Scene& s) {
  EXPECT_EQ(s.install.Read(L"Documents/pkres/EF/33EF2F"), "protected");
  EXPECT_FALSE(s.install.Exists(L"Documents/pkres/EF/33EF2F.bak"));
  EXPECT_FALSE(s.install.Exists(L"Documents/pkres/AB"));
  EXPECT_FALSE(s.install.Exists(L"Documents/subver"));
  EXPECT_FALSE(s.install.Exists(L"Documents/patch_cache"));
  EXPECT_TRUE(s.install.Exists(L"Documents/qatools/t.txt"));
  EXPECT_EQ(s.install.Read(L"version.ini"), "0.9.0\n");
}

// Moves an installed file into "backuptemp", as a swap does before it copies the new one in.
void Park(Scene& s, const std::wstring& name) {
  ::CreateDirectoryW(s.install.Path(L"backuptemp").c_str(), nullptr);
  ASSERT_TRUE(::MoveFileW(s.install.Path(name).c_str(),
                          s.install.Path(L"backuptemp\\" + name).c_str()));
}

bool StillRunning(const std::unique_ptr<ChildProcess>& game) {
  return game && game->Wait(0) == -1000;
}

struct Road {
  const char* name;
  const wchar_t* arguments;
  std::function<void(Scene&)> arrange;
  // Expected boxes in order: {caption or nullptr for the system's default, text}.
  std::vector<std::pair<const wchar_t*, const wchar_t*>> boxes;
  const wchar_t* game_argument;  // nullptr: the game must not be started
  std::function<void(Scene&)> check;
};

const Road kRoads[] = {
    {"NormalStartNoUpdate", L"", [](Scene&) {}, {}, kTag,
     [](Scene& s) { ExpectSeeded(s, true); }},
    {"NormalStartWithUpdate", L"", UpdateWaiting, {}, kTag,
     [](Scene& s) {
       ExpectUpdateInstalled(s);
       EXPECT_TRUE(s.install.Exists(L"Backup/checkinfo.lst"));
       ExpectSeeded(s, true);
     }},
    {"PassThroughToken", L"marigold 3", [](Scene&) {}, {}, L"marigold", nullptr},
    {"ModeArgumentQuotedIsNormalStart", L"\"__QZULVO_SWITCH_LAUNCH__\"", RunningGames, {}, kTag,
     [](Scene& s) { EXPECT_TRUE(StillRunning(s.own_game)); }},
    {"ModeArgumentOtherCaseIsNormalStart", L"__qzulvo_switch_launch__", RunningGames, {}, kTag,
     [](Scene& s) { EXPECT_TRUE(StillRunning(s.own_game)); }},
    {"SwitchLaunchEndsRunningGame", L"__QZULVO_SWITCH_LAUNCH__ 12",
     [](Scene& s) {
       RunningGames(s);
       UpdateWaiting(s);
     },
     {}, kTag,
     [](Scene& s) {
       EXPECT_EQ(s.own_game->Wait(10000), 0);
       EXPECT_TRUE(StillRunning(s.other_game));
       ExpectUpdateInstalled(s);
       ExpectSeeded(s, true);
     }},
    {"SwitchLaunchWithoutNumber", L"__QZULVO_SWITCH_LAUNCH__", UpdateWaiting, {}, kTag,
     ExpectUpdateInstalled},
    {"RepairTokenClearsDataKeepsProtected", L"__QZULVO_CLEAR_INDEPENDENT_REPAIR__",
     [](Scene& s) {
       RunningGames(s);
       UpdateWaiting(s);
       DataFolders(s);
     },
     {}, kTag,
     [](Scene& s) {
       EXPECT_EQ(s.own_game->Wait(10000), 0);
       EXPECT_TRUE(StillRunning(s.other_game));
       ExpectRepaired(s);
       ExpectUpdateNotInstalled(s);
       ExpectSeeded(s, false);
     }},
    {"MissingRequiredFileStartsNothing", L"__QZULVO_SWITCH_LAUNCH__",
     [](Scene& s) {
       UpdateWaiting(s);
       s.install.Remove(L"D3DCompiler_43.dll");
     },
     {{L"确定", kIntegrityText}}, nullptr,
     [](Scene& s) {
       ExpectUpdateNotInstalled(s);
       ExpectSeeded(s, false);
     }},
    // Killed in the moment while "qzmain.exe" was parked for its new copy: the replacement is
    // rolled back before the required files are checked, and the update then goes through.
    {"GameParkedByAReplacementCutShort", L"",
     [](Scene& s) {
       UpdateWaiting(s);
       Park(s, L"qzmain.exe");
       s.install.Write(L"backuptemp.ini", "replace\r\n");
     },
     {}, kTag,
     [](Scene& s) {
       ExpectUpdateInstalled(s);
       EXPECT_FALSE(s.install.Exists(L"backuptemp"));
     }},
    // Killed while a restore had parked "D3DCompiler_43.dll" and its backup copy had not moved
    // in yet: the restore is finished first.
    {"CompilerParkedByARestoreCutShort", L"__QZULVO_SWITCH_LAUNCH__",
     [](Scene& s) {
       s.install.Write(L"version.ini", "1.0.1\n");
       s.install.Write(L"Backup/D3DCompiler_43.dll", "base d3d");
       s.install.Write(L"Backup/checkinfo.lst", "D3DCompiler_43.dll 8\r\n");
       s.install.Write(L"Backup/backupinfo.ini", "1.0.1\r\n");
       Park(s, L"D3DCompiler_43.dll");
       s.install.Write(L"backuptemp.ini", "restore\r\n");
       s.install.Write(L"a.txt", "old");
       s.install.Write(L"Documents/subver/a.txt", "new");
       s.install.Write(L"Documents/subver/version.ini", "1.0.2\na.txt 1.0.2 x\n");
     },
     {}, kTag,
     [](Scene& s) {
       EXPECT_EQ(s.install.Read(L"D3DCompiler_43.dll"), "base d3d");
       EXPECT_EQ(s.install.Read(L"a.txt"), "new");
       EXPECT_EQ(s.install.Read(L"version.ini").substr(0, 5), "1.0.2");
       EXPECT_FALSE(s.install.Exists(L"backuptemp"));
     }},
    // Only what the launcher's own record says it moved is put back: a parked game without a
    // record is a broken installation.
    {"ParkedGameWithoutARecordIsNotPutBack", L"",
     [](Scene& s) { Park(s, L"qzmain.exe"); },
     {{L"确定", kIntegrityText}}, nullptr,
     [](Scene& s) { EXPECT_FALSE(s.install.Exists(L"qzmain.exe")); }},
    {"DbgHelpRestoredSilently", L"",
     [](Scene& s) {
       UpdateWaiting(s);
       s.install.Remove(L"dbghelp.dll");
       s.install.Write(L"qzdbghelp.dll", "spare");
     },
     {}, kTag,
     [](Scene& s) {
       EXPECT_EQ(s.install.Read(L"dbghelp.dll"), "spare");
       ExpectUpdateInstalled(s);
       ExpectSeeded(s, true);
     }},
    // The spare is there and cannot be copied (held): the repair the box announces runs.
    {"DbgHelpNotRestorableForcesRepair", L"",
     [](Scene& s) {
       RunningGames(s);
       UpdateWaiting(s);
       DataFolders(s);
       s.install.Remove(L"dbghelp.dll");
       s.install.Write(L"qzdbghelp.dll", "spare");
       s.held.Reset(::CreateFileW(s.install.Path(L"qzdbghelp.dll").c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
       ASSERT_TRUE(s.held.IsValid());
     },
     {{nullptr, kMissingComponentText}}, kTag,
     [](Scene& s) {
       EXPECT_EQ(s.own_game->Wait(10000), 0);
       ExpectRepaired(s);
       ExpectUpdateNotInstalled(s);
       ExpectSeeded(s, false);
       EXPECT_FALSE(s.install.Exists(L"dbghelp.dll"));
     }},
    // Neither the library nor its spare: a repair would bring neither back, and every start would
    // repair again and delete the download. The update installs; the game loads the system's own.
    {"DbgHelpAndSpareMissingStillInstalls", L"",
     [](Scene& s) {
       UpdateWaiting(s);
       DataFolders(s);
       s.install.Remove(L"dbghelp.dll");
     },
     {}, kTag,
     [](Scene& s) {
       ExpectUpdateInstalled(s);
       ExpectSeeded(s, true);
       EXPECT_EQ(s.install.Read(L"Documents/pkres/AB/123456"), "plain");
       EXPECT_EQ(s.install.Read(L"Documents/patch_cache/p.bin"), "cache");
     }},
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class LauncherRoad : public ::testing::TestWithParam<Road> {};

TEST_P(LauncherRoad, RunsItsStepsAndStartsTheGame) {
  const Road& road = GetParam();
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(road.arrange(scene));
  const size_t starts_before = scene.install.GameStarts().size();

  ChildProcess launcher;
  ASSERT_TRUE(launcher.Start(scene.install.Path(L"qzLauncher.exe"), road.arguments));
  const ProgramRun run = RunClosingMessageBoxes(launcher);
  EXPECT_EQ(run.exit_code, 0);

  ASSERT_EQ(run.boxes.size(), road.boxes.size());
  for (size_t i = 0; i < run.boxes.size(); ++i) {
    if (road.boxes[i].first) {
      EXPECT_EQ(run.boxes[i].caption, road.boxes[i].first);
    }
    EXPECT_EQ(run.boxes[i].text, road.boxes[i].second);
  }

  if (road.game_argument) {
    ASSERT_TRUE(SampleInstall::WaitForGameStarts(scene.install.Dir(), starts_before + 1));
    const auto starts = scene.install.GameStarts();
    ASSERT_EQ(starts.size(), starts_before + 1);
    // The game reads its arguments from exactly this text.
    EXPECT_EQ(starts.back().command_line,
              scene.install.Path(L"qzmain.exe") + L" " + road.game_argument);
  } else {
    // The launcher has ended: a game it started would be running now or have logged its start.
    EXPECT_FALSE(scene.install.AnythingRunning());
    EXPECT_EQ(scene.install.GameStarts().size(), starts_before);
  }
  EXPECT_FALSE(scene.install.DecoyRan());
  if (road.check) road.check(scene);
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherRoad, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return std::string(info.param.name);
                         });

ProgramRun RunLauncher(const SampleInstall& install) {
  ChildProcess launcher;
  if (!launcher.Start(install.Path(L"qzLauncher.exe"), L"")) return ProgramRun();
  return RunClosingMessageBoxes(launcher);
}

TEST(LauncherSeeding, HashResIsSeededOnlyOnce) {
  SampleInstall install;
  install.Write(L"Documents/pkres/EF/33EF2F", "first");
  install.Write(L"Documents/pkres/0C/F8A9FE.txt", "not a resource");
  install.Write(L"Documents/pkres/dd/b58b5c", "wrong case");

  ASSERT_EQ(RunLauncher(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"HashRes/kvtRes.ini"), "1\r\n");
  EXPECT_EQ(install.Read(L"HashRes/EF/33EF2F"), "first");
  EXPECT_FALSE(install.Exists(L"HashRes/0C"));
  EXPECT_FALSE(install.Exists(L"HashRes/DD"));

  // A later start finds the marker and copies nothing more.
  install.Write(L"Documents/pkres/06/22E39E", "arrived later");
  install.Write(L"Documents/pkres/EF/33EF2F", "changed");
  ASSERT_EQ(RunLauncher(install).exit_code, 0);
  EXPECT_FALSE(install.Exists(L"HashRes/06"));
  EXPECT_EQ(install.Read(L"HashRes/EF/33EF2F"), "first");
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 2));
}


// Updates that must go through for good, each shown over the starts a user makes: a sub-version
// whose files are all new leaves a backup of nothing, which the next sub-version puts back as
// nothing; a backed-up file someone deleted from the installation is held by nobody.
TEST(LauncherUpdates, SubVersionThatOnlyAddsFilesDoesNotStopTheNext) {
  SampleInstall install;
  install.Write(L"a.dat", "a 1.0.0");
  install.Write(L"Documents/subver/n1.dat", "n1 1.0.1");
  install.Write(L"Documents/subver/version.ini", "1.0.1\nn1.dat 1.0.1 x\n");
  ASSERT_EQ(RunLauncher(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"n1.dat"), "n1 1.0.1");
  EXPECT_EQ(install.Read(L"version.ini").substr(0, 5), "1.0.1");

  install.Write(L"Documents/subver/a.dat", "a 1.0.2");
  install.Write(L"Documents/subver/version.ini", "1.0.2\na.dat 1.0.2 x\n");
  ASSERT_EQ(RunLauncher(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"a.dat"), "a 1.0.2");
  EXPECT_EQ(install.Read(L"version.ini").substr(0, 5), "1.0.2");
  EXPECT_EQ(install.Read(L"Backup/a.dat"), "a 1.0.0");
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 2));
}

TEST(LauncherUpdates, BackedUpFileGoneFromTheInstallationIsPutBack) {
  SampleInstall install;
  install.Write(L"version.ini", "1.0.1\n");
  install.Write(L"Backup/foo.dat", "foo 1.0.0");
  install.Write(L"Backup/checkinfo.lst", "foo.dat 9\r\n");
  install.Write(L"Backup/backupinfo.ini", "1.0.1\r\n");
  install.Write(L"b.dat", "b 1.0.0");
  install.Write(L"Documents/subver/b.dat", "b 1.0.2");
  install.Write(L"Documents/subver/version.ini", "1.0.2\nb.dat 1.0.2 x\n");
  ASSERT_EQ(RunLauncher(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"foo.dat"), "foo 1.0.0");
  EXPECT_EQ(install.Read(L"b.dat"), "b 1.0.2");
  EXPECT_EQ(install.Read(L"version.ini").substr(0, 5), "1.0.2");
  EXPECT_EQ(install.Read(L"Backup/b.dat"), "b 1.0.0");
  EXPECT_FALSE(install.Exists(L"Backup/foo.dat"));
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 1));
}

// A double click while the game is closing: the first launcher waits for the game, the second
// waits for the first. The wait counts the game only: once the game has gone, the first one
// installs the update (the second launcher does not keep it waiting), and the second, finding
// it done, only starts the game. Counted as a program of the installation, the second launcher
// would have the first give up, and then the game it started have the second give up too.
TEST(LauncherUpdates, DoubleClickWhileTheGameClosesInstallsTheUpdate) {
  SampleInstall install;
  install.Write(L"a.txt", "old");
  install.Write(L"Documents/subver/a.txt", "new");
  install.Write(L"Documents/subver/version.ini", "1.0.1\na.txt 1.0.1 x\n");
  // The games the launchers start keep running, as a game does.
  install.Write(L"qzmain.stay", "");
  std::unique_ptr<ChildProcess> closing = StartStayingGame(install.Dir());
  ASSERT_TRUE(closing);
  ChildProcess first, second;
  ASSERT_TRUE(first.Start(install.Path(L"qzLauncher.exe"), L""));
  ASSERT_TRUE(second.Start(install.Path(L"qzLauncher.exe"), L""));
  // Both are up (one in its wait for the game, one waiting for the lock) when the game goes.
  ::Sleep(Scaled(1500));
  closing->Kill();
  EXPECT_EQ(first.Wait(90000), 0);
  EXPECT_EQ(second.Wait(90000), 0);
  EXPECT_EQ(install.Read(L"a.txt"), "new");
  EXPECT_EQ(install.Read(L"version.ini").substr(0, 5), "1.0.1");
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 3));
}

// A repair killed while it copied "TmpPatch\All" into "Documents": the data folders are half
// new (a sub-version list and a file cut short) and "OrgPatch" holds the only whole copy of the
// old ones. The launcher puts the old data back before it looks for an update, so nothing of the
// half copy is installed.
TEST(LauncherUpdates, RepairCutShortIsPutBackBeforeAnyInstall) {
  SampleInstall install;
  install.Write(L"c.dat", "c 1.0.0");
  install.Write(L"Documents/pkres/old.dat", "old data");
  install.Write(L"Documents/subver/c.dat", "c 1.0");  // cut short
  install.Write(L"Documents/subver/version.ini", "1.0.1\nc.dat 1.0.1 x\n");
  install.Write(L"TmpPatch/OrgPatch/pkres/old.dat", "old data");
  install.Write(L"TmpPatch/OrgPatch/patch_cache/p.bin", "cache");
  install.Write(L"TmpPatch/OrgPatch/only_copy.flag", "the only copy\r\n");
  ASSERT_EQ(RunLauncher(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"c.dat"), "c 1.0.0");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.0\n");
  EXPECT_FALSE(install.Exists(L"Documents/subver"));
  EXPECT_EQ(install.Read(L"Documents/pkres/old.dat"), "old data");
  EXPECT_EQ(install.Read(L"Documents/patch_cache/p.bin"), "cache");
  EXPECT_FALSE(install.Exists(L"TmpPatch/OrgPatch/only_copy.flag"));
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 1));
}

// The same where the data cannot go back (a file of the half copy is held): nothing is installed
// from "Documents", and the copy with its marker stays for the next start or repair.
TEST(LauncherUpdates, RepairCutShortThatCannotBePutBackInstallsNothing) {
  SampleInstall install;
  install.Write(L"c.dat", "c 1.0.0");
  install.Write(L"Documents/subver/c.dat", "c 1.0");
  install.Write(L"Documents/subver/version.ini", "1.0.1\nc.dat 1.0.1 x\n");
  install.Write(L"TmpPatch/OrgPatch/pkres/old.dat", "old data");
  install.Write(L"TmpPatch/OrgPatch/only_copy.flag", "the only copy\r\n");
  {
    kit::ScopedHandle held(::CreateFileW(install.Path(L"Documents\\subver\\c.dat").c_str(),
                                         GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                         nullptr));
    ASSERT_TRUE(held.IsValid());
    ASSERT_EQ(RunLauncher(install).exit_code, 0);
  }
  EXPECT_EQ(install.Read(L"c.dat"), "c 1.0.0");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.0\n");
  EXPECT_TRUE(install.Exists(L"TmpPatch/OrgPatch/only_copy.flag"));
  EXPECT_EQ(install.Read(L"TmpPatch/OrgPatch/pkres/old.dat"), "old data");
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 1));
}

}  // namespace
}  // namespace kit_test
