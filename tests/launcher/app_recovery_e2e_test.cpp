// qzLauncher under Wine on installations that things outside it left: a "version.ini" an editor
// saved, a backup copy another program holds, a restore cut short whose backup a user then
// deleted, a box the user leaves open while he starts the launcher again, and kills at each
// write a start depends on. From each, ordinary starts converge and the next update installs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_debug_trace.h"
#include "app_dialogs.h"
#include "app_install.h"
#include "base/scoped_handle.h"
#include "child_process.h"
#include "test_speed.h"
#include "text_util.h"

namespace kit_test {
namespace {

const int kKilled = 137;  // the exit code of the test build's kill point

std::string Narrow(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

TracedRun Start(const SampleInstall& install) {
  return RunReadingDebugTrace(install.Path(L"qzLauncher.exe"), L"");
}

// A start killed at its k-th file operation; true when the kill came.
bool StartKilledAt(const SampleInstall& install, int k, const std::wstring& arguments = L"") {
  ::SetEnvironmentVariableW(L"QZ_KILL_AT_FILE_OP", std::to_wstring(k).c_str());
  const TracedRun run = RunReadingDebugTrace(install.Path(L"qzLauncher.exe"), arguments);
  ::SetEnvironmentVariableW(L"QZ_KILL_AT_FILE_OP", nullptr);
  return run.exit_code == kKilled;
}

kit::ScopedHandle Hold(const SampleInstall& install, const std::wstring& name) {
  return kit::ScopedHandle(::CreateFileW(install.Path(name).c_str(), GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void SubVersionWaiting(const SampleInstall& install) {
  install.Write(L"Documents/subver/b.txt", "sub2 b");
  install.Write(L"Documents/subver/version.ini", "1.0.2\nb.txt 1.0.2 x\n");
}

// ---- "version.ini" as an editor saves it -------------------------------------------------

std::string Utf16(const std::string& ascii, bool big_endian, bool mark) {
  std::string out;
  if (mark) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

struct Spelling {
  const char* name;
  std::string (*spell)(const std::string& text);
};

const Spelling kSpellings[] = {
    {"Utf8Mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
    {"Utf16LittleEndian", [](const std::string& t) { return Utf16(t, false, true); }},
    {"Utf16BigEndian", [](const std::string& t) { return Utf16(t, true, true); }},
    {"Utf16WithoutMark", [](const std::string& t) { return Utf16(t, false, false); }},
};

void PrintTo(const Spelling& s, std::ostream* out) { *out << s.name; }

class LauncherVersionSpelling : public ::testing::TestWithParam<Spelling> {};

// The installed line saved by an editor: the waiting sub-version installs, and the line is
// written back as the kit writes it. A download saved so reads as its version too.
TEST_P(LauncherVersionSpelling, ReadsAsTheVersionItHolds) {
  const Spelling& spelling = GetParam();
  SampleInstall install;
  install.Write(L"version.ini", spelling.spell("1.0.0\r\n"));
  install.Write(L"a.txt", "base a");
  install.Write(L"Documents/subver/a.txt", "sub1 a");
  install.Write(L"Documents/subver/version.ini", "1.0.1\na.txt 1.0.1 x\n");
  const TracedRun run = Start(install);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(install.Read(L"a.txt"), "sub1 a") << Narrow(run.trace);
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.1\r\n");
  EXPECT_EQ(install.Read(L"Backup/a.txt"), "base a");

  // The next download saved so, and the installed line saved so again with nothing due.
  install.Write(L"Documents/subver/a.txt", "sub2 a");
  install.Write(L"Documents/subver/version.ini", spelling.spell("1.0.2\r\na.txt 1.0.2 x\r\n"));
  Start(install);
  EXPECT_EQ(install.Read(L"a.txt"), "sub2 a");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.2\r\n");
  install.Write(L"version.ini", spelling.spell("1.0.2\r\n"));
  Start(install);
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.2\r\n");
  EXPECT_EQ(install.Read(L"a.txt"), "sub2 a");
  EXPECT_EQ(install.Read(L"Backup/a.txt"), "base a");
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherVersionSpelling, ::testing::ValuesIn(kSpellings),
                         [](const ::testing::TestParamInfo<Spelling>& info) {
                           return std::string(info.param.name);
                         });

// ---- a backup copy held by another program ------------------------------------------------

// A virus scanner holds a copy while the update wants it back: the copy is not lost. Nothing
// moves while it is held; the next start puts it back with the others and installs.
TEST(LauncherBackup, AHeldCopyStaysListedAndGoesBackAtTheNextStart) {
  SampleInstall install;
  SubVersionInstalled(install);
  SubVersionWaiting(install);
  {
    kit::ScopedHandle held = Hold(install, L"Backup\\c.txt");
    ASSERT_TRUE(held.IsValid());
    const TracedRun run = Start(install);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.trace.find(L"\"c.txt\" is held by another program"), std::wstring::npos)
        << Narrow(run.trace);
  }
  EXPECT_EQ(install.Read(L"Backup/checkinfo.lst"), "a.txt 6\r\nc.txt 6\r\n");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.1\n");

  Start(install);
  EXPECT_EQ(install.Read(L"a.txt"), "base a");
  EXPECT_EQ(install.Read(L"c.txt"), "base c");
  EXPECT_EQ(install.Read(L"b.txt"), "sub2 b");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.2\r\n");
  EXPECT_EQ(install.Read(L"Backup/b.txt"), "base b");
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 2));
}

// ---- a restore cut short, then its backup deleted -----------------------------------------

// The restore of 1.0.1's backup was killed while it moved the copies in: a.txt and c.txt are
// parked, c.txt's copy has moved in, a.txt's not yet. Then the user deleted what is named.
void RestoreCutShort(const SampleInstall& install) {
  SubVersionInstalled(install);
  SubVersionWaiting(install);
  install.Write(L"backuptemp.ini", "restore\r\n");
  install.Write(L"backuptemp/a.txt", "sub1 a");
  install.Write(L"backuptemp/c.txt", "sub1 c");
  install.Remove(L"a.txt");
  install.Write(L"c.txt", "base c");
  install.Remove(L"Backup/c.txt");
}

struct Deleted {
  const char* name;
  std::vector<std::wstring> files;
};

const Deleted kDeleted[] = {
    {"WholeBackup", {L"Backup/a.txt", L"Backup/checkinfo.lst", L"Backup/backupinfo.ini"}},
    {"ListOnly", {L"Backup/checkinfo.lst"}},
};

void PrintTo(const Deleted& d, std::ostream* out) { *out << d.name; }

class LauncherRestoreCutShort : public ::testing::TestWithParam<Deleted> {};

// Without the list nothing tells which copies belong to the restore: it is undone from what is
// on disk. The parked files go back (none is deleted), the copy that had moved in is kept in
// "Backup", and the waiting sub-version installs over the files 1.0.1 left.
TEST_P(LauncherRestoreCutShort, IsUndoneAndTheUpdateInstalls) {
  SampleInstall install;
  RestoreCutShort(install);
  for (const std::wstring& file : GetParam().files) install.Remove(file);
  if (std::string(GetParam().name) == "WholeBackup") {
    ASSERT_TRUE(::RemoveDirectoryW(install.Path(L"Backup").c_str()));
  }
  const TracedRun run = Start(install);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(install.Read(L"a.txt"), "sub1 a") << Narrow(run.trace);
  EXPECT_EQ(install.Read(L"c.txt"), "sub1 c");
  EXPECT_EQ(install.Read(L"b.txt"), "sub2 b");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.2\r\n");
  EXPECT_EQ(install.Read(L"Backup/b.txt"), "base b");
  EXPECT_FALSE(install.Exists(L"backuptemp"));
  EXPECT_FALSE(install.Exists(L"backuptemp.ini"));
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 1));

  // The next sub-version puts 1.0.2's backup back as ever.
  install.Write(L"Documents/subver/c.txt", "sub3 c");
  install.Write(L"Documents/subver/version.ini", "1.0.3\nc.txt 1.0.3 x\n");
  Start(install);
  EXPECT_EQ(install.Read(L"b.txt"), "base b");
  EXPECT_EQ(install.Read(L"c.txt"), "sub3 c");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.3\r\n");
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherRestoreCutShort, ::testing::ValuesIn(kDeleted),
                         [](const ::testing::TestParamInfo<Deleted>& info) {
                           return std::string(info.param.name);
                         });

// With its list, a listed copy deleted since never comes: the file parked for it goes back
// instead of being deleted with the parking folder.
TEST(LauncherRestoreCutShortWithList, AParkedFileWhoseCopyIsGoneGoesBack) {
  SampleInstall install;
  RestoreCutShort(install);
  install.Remove(L"Backup/a.txt");
  const TracedRun run = Start(install);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(install.Read(L"a.txt"), "sub1 a") << Narrow(run.trace);
  EXPECT_EQ(install.Read(L"c.txt"), "base c");
  EXPECT_EQ(install.Read(L"b.txt"), "sub2 b");
  EXPECT_EQ(install.Read(L"version.ini"), "1.0.2\r\n");
  EXPECT_FALSE(install.Exists(L"backuptemp"));
}

// ---- no lock while a box waits --------------------------------------------------------------

bool WaitFor(const std::function<bool()>& done, DWORD timeout_ms) {
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  while (!done()) {
    if (::GetTickCount64() > end) return false;
    ::Sleep(50);
  }
  return true;
}

// The first launcher's box about the missing component waits for the user; meanwhile he starts
// the launcher again, which restores the library and starts the game at once. Once the box is
// answered the first finds the library back and starts the game without a repair.
TEST(LauncherBoxes, ALauncherWaitingOnABoxHoldsNoLock) {
  SampleInstall install;
  install.Remove(L"dbghelp.dll");
  install.Write(L"qzdbghelp.dll", "spare");
  install.Write(L"Documents/patch_cache/p.bin", "cache");
  kit::ScopedHandle held = Hold(install, L"qzdbghelp.dll");
  ASSERT_TRUE(held.IsValid());

  ChildProcess first;
  ASSERT_TRUE(first.Start(install.Path(L"qzLauncher.exe"), L""));
  std::vector<HWND> boxes;
  ASSERT_TRUE(WaitFor([&] { return !(boxes = MessageBoxesOf(first.Pid())).empty(); },
                      Scaled(60000)));
  held.Close();

  ChildProcess second;
  ASSERT_TRUE(second.Start(install.Path(L"qzLauncher.exe"), L""));
  // A second launcher that waited for the lock would wait its ten minutes.
  const int second_code = second.Wait(Scaled(60000));
  EXPECT_EQ(second_code, 0) << "the second launcher waited for the one showing a box";
  if (second_code == 0) {
    EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 1));
    EXPECT_EQ(install.Read(L"dbghelp.dll"), "spare");
  }

  AnswerOk(boxes[0]);
  EXPECT_EQ(first.Wait(Scaled(60000)), 0);
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), second_code == 0 ? 2 : 1));
  EXPECT_EQ(install.Read(L"Documents/patch_cache/p.bin"), "cache");  // no repair ran
}

// ---- kills at the writes a start depends on -------------------------------------------------

// Each start is killed at its k-th file operation, k = 1, 2, ... until one runs to its end; after
// each kill an ordinary start must leave the state whole. check says what whole is.
void KillAtEveryOperation(const std::function<void(SampleInstall&)>& arrange,
                          const std::wstring& arguments,
                          const std::function<void(const SampleInstall&)>& check) {
  for (int k = 1; k < 40; ++k) {
    SCOPED_TRACE("killed at file operation " + std::to_string(k));
    SampleInstall install;
    arrange(install);
    const bool killed = StartKilledAt(install, k, arguments);
    // Every one of these starts has a file operation: only a shipped image, which has no kill
    // point, runs through the first.
    if (k == 1 && !killed) GTEST_SKIP() << "this launcher has no kill point (a shipped image)";
    RunReadingDebugTrace(install.Path(L"qzLauncher.exe"), arguments);
    check(install);
    if (::testing::Test::HasFailure() || !killed) return;
  }
  ADD_FAILURE() << "the start never ran to its end";
}

const char* const kProtected[] = {"EF/33EF2F", "0C/F8A9FE", "06/22E39E"};

// The seeding's marker stops every later seeding: it comes after the copies, each of which takes
// its name whole.
TEST(LauncherKilled, SeedingLeavesEveryProtectedCopyWhole) {
  KillAtEveryOperation(
      [](SampleInstall& install) {
        for (const char* name : kProtected) {
          const std::wstring wide(name, name + std::strlen(name));
          install.Write(L"Documents/pkres/" + wide, std::string(40000, name[0]) + name);
        }
      },
      L"",
      [](const SampleInstall& install) {
        EXPECT_EQ(install.Read(L"HashRes/kvtRes.ini"), "1\r\n");
        for (const char* name : kProtected) {
          const std::wstring wide(name, name + std::strlen(name));
          EXPECT_TRUE(install.Read(L"HashRes/" + wide) == std::string(40000, name[0]) + name)
              << "HashRes\\" << name << " is not its whole copy";
          EXPECT_FALSE(install.Exists(L"HashRes/" + wide + L".tmp"));
        }
      });
}

// "dbghelp.dll" restored from its spare: the game loads whatever has the name.
TEST(LauncherKilled, DbgHelpIsRestoredWholeOrNotAtAll) {
  const std::string spare(300000, 'd');
  KillAtEveryOperation(
      [&](SampleInstall& install) {
        install.Remove(L"dbghelp.dll");
        install.Write(L"qzdbghelp.dll", spare);
      },
      L"",
      [&](const SampleInstall& install) {
        EXPECT_TRUE(install.Read(L"dbghelp.dll") == spare) << "dbghelp.dll is not the spare";
        EXPECT_FALSE(install.Exists(L"dbghelp.dll.tmp"));
      });
}

// The repair mode's copy of "HashRes\version.ini" over the installed one.
TEST(LauncherKilled, RepairRecordsTheSavedVersionWholeOrNotAtAll) {
  const std::string saved = "1.0.0\n" + std::string(20000, '#') + "\n";
  KillAtEveryOperation(
      [&](SampleInstall& install) {
        install.Write(L"version.ini", "1.0.3\n");
        install.Write(L"HashRes/version.ini", saved);
        install.Write(L"Documents/subver/x.dat", "data");
      },
      L"__QZULVO_CLEAR_INDEPENDENT_REPAIR__",
      [&](const SampleInstall& install) {
        EXPECT_TRUE(install.Read(L"version.ini") == saved) << "version.ini is not the saved one";
        EXPECT_FALSE(install.Exists(L"version.ini.tmp"));
      });
}

}  // namespace
}  // namespace kit_test
