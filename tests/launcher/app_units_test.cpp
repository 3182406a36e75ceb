// The launcher's pieces on their own: argument reading, the installation check, the game
// search and termination, seeding, self-repair and the executable swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <windows.h>
#include <psapi.h>

#include "app_install.h"
#include "base/scoped_handle.h"
#include "child_process.h"
#include "game_launch.h"
#include "game_process.h"
#include "install_dir.h"
#include "launcher.h"
#include "self_repair.h"

namespace kit_test {
namespace {

TEST(LauncherArguments, ProgramPathIsDroppedAndTheFirstTokenTaken) {
  struct Case {
    const wchar_t* command_line;
    const wchar_t* arguments;
    const wchar_t* token;
  } cases[] = {
      {L"\"C:\\a b\\qzLauncher.exe\" __QZULVO_SWITCH_LAUNCH__ 5", L"__QZULVO_SWITCH_LAUNCH__ 5",
       L"__QZULVO_SWITCH_LAUNCH__"},
      {L"C:\\game\\qzLauncher.exe   marigold", L"marigold", L"marigold"},
      {L"qzLauncher.exe", L"", L""},
      {L"\"C:\\x\\qzLauncher.exe\"", L"", L""},
      {L"qzLauncher.exe \"__QZULVO_SWITCH_LAUNCH__\"", L"\"__QZULVO_SWITCH_LAUNCH__\"",
       L"\"__QZULVO_SWITCH_LAUNCH__\""},
      {L"qzLauncher.exe \t a\tb", L"a\tb", L"a"},
  };
  for (const Case& c : cases) {
    const std::wstring arguments = LauncherArguments(c.command_line);
    EXPECT_EQ(arguments, c.arguments) << c.command_line;
    EXPECT_EQ(FirstToken(arguments), c.token) << c.command_line;
  }
  // The token is held in 127 characters: a longer argument is cut and matches no mode.
  const std::wstring long_argument = std::wstring(L"__QZULVO_SWITCH_LAUNCH__") + std::wstring(200, L'x');
  EXPECT_EQ(FirstToken(long_argument), long_argument.substr(0, 127));
}

class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLauncherDirectoryForTesting(install_.Dir()); }
  SampleInstall install_{false};
};

TEST_F(InstallFolderTest, RequiredFilesComeInTwoPairs) {
  EXPECT_FALSE(CheckRequiredFiles(true));
  install_.Write(L"qzmain.exe", "x");
  EXPECT_FALSE(CheckGameFiles());
  install_.Write(L"D3DCompiler_43.dll", "x");
  EXPECT_TRUE(CheckRequiredFiles(true));
  EXPECT_TRUE(CheckGameFiles());
  EXPECT_FALSE(CheckRequiredFiles(false));  // "qzmain.dll" belongs to the second pair only
  install_.Write(L"qzmain.dll", "x");
  EXPECT_TRUE(CheckRequiredFiles(false));
}

// The repair tool's two ways of starting the game.
TEST_F(InstallFolderTest, GameStartsWithTagOrThroughTheShell) {
  install_.CopyGameTo(L"qz.exe");  // what an unquoted command line would run
  EXPECT_FALSE(LaunchGameWithTag());  // no game in the folder
  install_.CopyGameTo(L"qz app\\qzmain.exe");
  ASSERT_TRUE(LaunchGameWithTag());
  ASSERT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), 1));
  EXPECT_EQ(install_.GameStarts()[0].command_line,
            install_.Dir() + L"qzmain.exe __QZLAUNCHER_QZMAIN_TAG__");

  ASSERT_TRUE(OpenGameExecutable());
  ASSERT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), 2));
  EXPECT_EQ(install_.GameStarts()[1].command_line.find(L"__QZLAUNCHER_QZMAIN_TAG__"),
            std::wstring::npos);
  EXPECT_FALSE(install_.DecoyRan());
}

// The instances of this installation are found by both searches, wherever they sit below it;
// another installation, and a name that differs in letter case, are not.
TEST_F(InstallFolderTest, GameSearchTakesOnlyThisInstallation) {
  install_.CopyGameTo(L"qz app\\qzmain.exe");
  install_.CopyGameTo(L"qz app\\bin\\qzmain.exe");
  install_.CopyGameTo(L"qz app\\upper\\QZMAIN.EXE");
  install_.CopyGameTo(L"qz app2\\qzmain.exe");
  const std::wstring folders[] = {install_.Dir(), install_.Dir() + L"bin\\",
                                  install_.Dir() + L"upper\\", install_.Root() + L"qz app2\\"};
  std::vector<std::unique_ptr<ChildProcess>> games;
  for (const std::wstring& folder : folders) {
    games.push_back(std::make_unique<ChildProcess>());
    const wchar_t* exe = folder == folders[2] ? L"QZMAIN.EXE" : L"qzmain.exe";
    ASSERT_TRUE(games.back()->Start(folder + exe, L"--stay"));
    ASSERT_TRUE(SampleInstall::WaitForGameStarts(folder, 1));
  }
  std::vector<DWORD> expected = {games[0]->Pid(), games[1]->Pid()};
  std::sort(expected.begin(), expected.end());
  const std::wstring folder = install_.Dir().substr(0, install_.Dir().size() - 1);

  ASSERT_TRUE(LoadToolhelpFunctions());
  std::vector<DWORD> ids = {12345};
  ASSERT_TRUE(FindGameProcessesToolhelp(folder, ids, std::wstring()));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, expected);

  ids = {12345};
  ASSERT_TRUE(FindGameProcessesPsapi(folder, ids, std::wstring()));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, expected);

  // The excluded image path takes one instance out, whatever its letter case.
  std::wstring excluded = install_.Dir() + L"BIN\\QZMAIN.exe";
  ASSERT_TRUE(FindGameProcessesPsapi(folder, ids, excluded));
  EXPECT_EQ(ids, std::vector<DWORD>{games[0]->Pid()});

  // Termination works from the current directory, as the launcher sets it. The previous one
  // comes back afterwards: a folder that is current cannot be removed when the test ends.
  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
  EXPECT_TRUE(TerminateRunningGame());
  EXPECT_EQ(games[0]->Wait(10000), 0);
  EXPECT_EQ(games[1]->Wait(10000), 0);
  EXPECT_EQ(games[2]->Wait(0), -1000);
  EXPECT_EQ(games[3]->Wait(0), -1000);
  // Nothing left to end.
  EXPECT_TRUE(TerminateRunningGame());
  ::SetCurrentDirectoryW(previous);
}

// An instance whose module list cannot be read (a 64-bit game seen from the 32-bit launcher;
// here a game held before its loader ran) is still found through its image name, and ended.
TEST_F(InstallFolderTest, GameWithUnreadableModuleListIsFoundAndEnded) {
  install_.CopyGameTo(L"qz app\\qzmain.exe");
  std::wstring exe = install_.Dir() + L"qzmain.exe";
  std::wstring command_line = L"\"" + exe + L"\" --stay";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), &command_line[0], nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &started));
  ::CloseHandle(started.hThread);
  struct Ender {
    HANDLE process;
    ~Ender() {
      ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, 5000);
      ::CloseHandle(process);
    }
  } ender{started.hProcess};

  wchar_t image[MAX_PATH] = {};
  if (::GetModuleFileNameExW(started.hProcess, nullptr, image, MAX_PATH) != 0) {
    GTEST_SKIP() << "this system reads the module list of a process held before its loader ran";
  }
  const std::wstring folder = install_.Dir();
  std::vector<DWORD> ids;
  ASSERT_TRUE(FindGameProcessesToolhelp(folder, ids, std::wstring()));
  EXPECT_EQ(ids, std::vector<DWORD>{started.dwProcessId});
  ASSERT_TRUE(FindGameProcessesPsapi(folder, ids, std::wstring()));
  EXPECT_EQ(ids, std::vector<DWORD>{started.dwProcessId});

  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
  EXPECT_TRUE(TerminateRunningGame());
  ::SetCurrentDirectoryW(previous);
  EXPECT_EQ(::WaitForSingleObject(started.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(started.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(InstallFolderTest, SeedingCopiesOnlyProtectedResourcesAndNeverOverwrites) {
  install_.Write(L"HashRes/EF/33EF2F", "seeded before");
  install_.Write(L"Documents/pkres/EF/33EF2F", "newer");
  install_.Write(L"Documents/pkres/68/558E5F", "a");
  install_.Write(L"Documents/pkres/68/ADD9FE", "b");
  install_.Write(L"Documents/pkres/68/ADD9FE.bak", "c");
  install_.Write(L"Documents/pkres/sub/EF/33EF2F", "deeper");
  install_.Write(L"Documents/pkres/5a/b50cae", "lower case");

  EXPECT_TRUE(SeedHashRes());
  EXPECT_EQ(install_.Read(L"HashRes/kvtRes.ini"), "1\r\n");
  EXPECT_EQ(install_.Read(L"HashRes/EF/33EF2F"), "seeded before");
  EXPECT_EQ(install_.Read(L"HashRes/68/558E5F"), "a");
  EXPECT_EQ(install_.Read(L"HashRes/68/ADD9FE"), "b");
  EXPECT_FALSE(install_.Exists(L"HashRes/68/ADD9FE.bak"));
  EXPECT_FALSE(install_.Exists(L"HashRes/sub"));
  EXPECT_FALSE(install_.Exists(L"HashRes/5A"));
  EXPECT_FALSE(SeedHashRes());
}

// The marker is written once the copies are in place: without "HashRes", the first copy makes
// it. With nothing protected to copy there is no "HashRes" for the marker, and seeding runs again.
TEST_F(InstallFolderTest, SeedingWithoutHashResFolderCopiesAndMarksOnceCopied) {
  install_.Write(L"Documents/pkres/EF/33EF2F", "x");
  EXPECT_TRUE(SeedHashRes());
  EXPECT_EQ(install_.Read(L"HashRes/EF/33EF2F"), "x");
  EXPECT_TRUE(install_.Exists(L"HashRes/kvtRes.ini"));
  EXPECT_FALSE(SeedHashRes());
}

// A copy that cannot be made (its source held by another program) leaves no marker: the next
// seeding copies what is still missing.
TEST_F(InstallFolderTest, SeedingMarksOnlyWhenEveryCopyIsInPlace) {
  install_.Write(L"HashRes/EF/33EF2F", "seeded before");
  install_.Write(L"Documents/pkres/68/558E5F", "a");
  {
    kit::ScopedHandle held(::CreateFileW(install_.Path(L"Documents\\pkres\\68\\558E5F").c_str(),
                                         GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.IsValid());
    EXPECT_TRUE(SeedHashRes());
    EXPECT_FALSE(install_.Exists(L"HashRes/kvtRes.ini"));
    EXPECT_FALSE(install_.Exists(L"HashRes/68/558E5F"));
  }
  EXPECT_TRUE(SeedHashRes());
  EXPECT_EQ(install_.Read(L"HashRes/68/558E5F"), "a");
  EXPECT_TRUE(install_.Exists(L"HashRes/kvtRes.ini"));
}

TEST_F(InstallFolderTest, RepairWithoutSavedVersionFileEmptiesTheFolders) {
  install_.Write(L"version.ini", "1.2.3\n");
  install_.Write(L"Documents/pkres/EF/33EF2F", "keep");
  install_.Write(L"Documents/pkres/x.dat", "go");
  install_.Write(L"Documents/patch_cache/a", "go");
  EXPECT_TRUE(SelfRepair());  // no Documents\subver at all
  EXPECT_EQ(install_.Read(L"Documents/pkres/EF/33EF2F"), "keep");
  EXPECT_FALSE(install_.Exists(L"Documents/pkres/x.dat"));
  EXPECT_FALSE(install_.Exists(L"Documents/patch_cache"));
  EXPECT_EQ(install_.Read(L"version.ini"), "1.2.3\n");
}

TEST_F(InstallFolderTest, DbgHelpIsRestoredFromItsSpareCopy) {
  EXPECT_EQ(EnsureDbgHelp(), DbgHelpState::kNoCopy);
  install_.Write(L"qzdbghelp.dll", "spare");
  {
    kit::ScopedHandle held(::CreateFileW(install_.Path(L"qzdbghelp.dll").c_str(), GENERIC_READ, 0,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(EnsureDbgHelp(), DbgHelpState::kNotRestored);
    EXPECT_FALSE(install_.Exists(L"dbghelp.dll"));
  }
  EXPECT_EQ(EnsureDbgHelp(), DbgHelpState::kInPlace);
  EXPECT_EQ(install_.Read(L"dbghelp.dll"), "spare");
  EXPECT_FALSE(install_.Exists(L"dbghelp.dll.tmp"));
  install_.Write(L"dbghelp.dll", "own");
  EXPECT_EQ(EnsureDbgHelp(), DbgHelpState::kInPlace);
  EXPECT_EQ(install_.Read(L"dbghelp.dll"), "own");
}

TEST_F(InstallFolderTest, GameExecutableSwap) {
  EXPECT_TRUE(SwapGameExecutable());  // nothing waiting

  install_.Write(L"qzmain.exe", "old");
  install_.Write(L"qzmainv2.exe", "new");
  EXPECT_TRUE(SwapGameExecutable());
  EXPECT_EQ(install_.Read(L"qzmain.exe"), "new");
  EXPECT_FALSE(install_.Exists(L"qzmainv2.exe"));
  EXPECT_FALSE(install_.Exists(L"qzmainTemp.exe"));

  // A replacement that cannot be copied aside-first leaves no game at all, as it always has.
  install_.Remove(L"qzmain.exe");
  install_.Write(L"qzmainv2.exe", "new");
  EXPECT_TRUE(SwapGameExecutable());
  EXPECT_FALSE(install_.Exists(L"qzmainv2.exe"));
  EXPECT_FALSE(install_.Exists(L"qzmain.exe"));

  install_.Write(L"qzmainv2.exe", "v2");
  install_.Write(L"bin/qzmain.exe", "bin");
  install_.Write(L"qzLauncher.exe", "l");
  EXPECT_TRUE(DeleteGameV2Executable());
  EXPECT_TRUE(DeleteBinFolder());
  EXPECT_TRUE(DeleteLauncherFile());
  EXPECT_FALSE(install_.Exists(L"qzmainv2.exe"));
  EXPECT_FALSE(install_.Exists(L"bin"));
  EXPECT_FALSE(install_.Exists(L"qzLauncher.exe"));
  EXPECT_TRUE(DeleteLauncherFile());
}

}  // namespace
}  // namespace kit_test
