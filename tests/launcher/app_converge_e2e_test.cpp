// qzLauncher under Wine on installations in the states users' machines reach: a backup a user
// or a cleaner damaged, a list that names one file twice, an installed file over 2 GiB, a
// read-only "version.ini", a repair killed inside its client install, a list naming the
// launcher in other letter case. From each, ordinary starts end with the version line naming
// what the files are, and the next update installs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app_debug_trace.h"
#include "app_install.h"
#include "base/scoped_handle.h"
#include "text_util.h"

namespace kit_test {
namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

TracedRun Start(const SampleInstall& install) {
  return RunReadingDebugTrace(install.Path(L"qzLauncher.exe"), L"");
}

std::string VersionLine(const SampleInstall& install) {
  const std::string text = install.Read(L"version.ini");
  return text.substr(0, text.find_first_of("\r\n"));
}


void DeleteFolder(const SampleInstall& install, const std::wstring& folder) {
  ::DeleteFileW(install.Path(folder + L"\\a.txt").c_str());
  ::DeleteFileW(install.Path(folder + L"\\c.txt").c_str());
  ::DeleteFileW(install.Path(folder + L"\\checkinfo.lst").c_str());
  ::DeleteFileW(install.Path(folder + L"\\backupinfo.ini").c_str());
  ASSERT_TRUE(::RemoveDirectoryW(install.Path(folder).c_str()));
}

struct DamagedBackup {
  const char* name;
  std::function<void(const SampleInstall&)> damage;
  // What a.txt and c.txt are once the next version is installed: put back, or as 1.0.1 left them.
  const char* a;
  const char* c;
  // What the debug trace must say about the files that could not be put back.
  std::vector<std::wstring> traced;
};

const DamagedBackup kDamage[] = {
    {"BackupDeleted", [](const SampleInstall& i) { DeleteFolder(i, L"Backup"); }, "sub1 a",
     "sub1 c", {L"\"Backup\" holds no list of the files that version 1.0.1 replaced"}},
    {"CopyRemoved", [](const SampleInstall& i) { i.Remove(L"Backup/c.txt"); }, "base a",
     "sub1 c", {L"no whole copy of \"c.txt\""}},
    {"CopyCutShort", [](const SampleInstall& i) { i.Write(L"Backup/c.txt", "base"); }, "base a",
     "sub1 c", {L"no whole copy of \"c.txt\""}},
    {"EveryCopyRemoved",
     [](const SampleInstall& i) {
       i.Remove(L"Backup/a.txt");
       i.Remove(L"Backup/c.txt");
     },
     "sub1 a", "sub1 c", {L"no whole copy of \"a.txt\"", L"no whole copy of \"c.txt\""}},
    {"ListRemoved", [](const SampleInstall& i) { i.Remove(L"Backup/checkinfo.lst"); }, "sub1 a",
     "sub1 c", {L"holds no list"}},
};

void PrintTo(const DamagedBackup& d, std::ostream* out) { *out << d.name; }

class LauncherDamagedBackup : public ::testing::TestWithParam<DamagedBackup> {};

// The next sub-version (1.0.2, b.txt) and then a full version (1.1.0, b.txt and c.txt): each
// installs what it names and records it, whatever the backup could not put back.
TEST_P(LauncherDamagedBackup, NextVersionsInstallAndTheTraceNamesWhatStays) {
  const DamagedBackup& d = GetParam();
  SampleInstall install;
  SubVersionInstalled(install);
  ASSERT_NO_FATAL_FAILURE(d.damage(install));
  install.Write(L"Documents/subver/b.txt", "sub2 b");
  install.Write(L"Documents/subver/version.ini", "1.0.2\nb.txt 1.0.2 x\n");

  TracedRun run = Start(install);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(install.Read(L"b.txt"), "sub2 b");
  EXPECT_EQ(install.Read(L"a.txt"), d.a);
  EXPECT_EQ(install.Read(L"c.txt"), d.c);
  EXPECT_EQ(VersionLine(install), "1.0.2");
  EXPECT_EQ(install.Read(L"Backup/b.txt"), "base b");  // the new backup undoes 1.0.2
  for (const std::wstring& said : d.traced) {
    EXPECT_NE(run.trace.find(said), std::wstring::npos) << Narrow(said) << "\n"
                                                        << Narrow(run.trace);
  }
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install.Dir(), 1));

  // The same start again: nothing left to do.
  run = Start(install);
  EXPECT_EQ(install.Read(L"b.txt"), "sub2 b");
  EXPECT_EQ(VersionLine(install), "1.0.2");
  EXPECT_EQ(run.trace.find(L"could not be put back"), std::wstring::npos) << Narrow(run.trace);

  // Then the full version: 1.0.2's backup goes back, and 1.1.0 installs.
  install.Remove(L"Documents/subver/version.ini");
  install.Write(L"Documents/pkres/version.ini", "1.1.0\nb.txt 1.1.0 x\nc.txt 1.1.0 x\n");
  install.Write(L"Documents/pkres/b.txt", "full b");
  install.Write(L"Documents/pkres/c.txt", "full c");
  Start(install);
  EXPECT_EQ(install.Read(L"b.txt"), "full b");
  EXPECT_EQ(install.Read(L"c.txt"), "full c");
  EXPECT_EQ(VersionLine(install), "1.1.0");
}

// A full version straight over the damaged backup.
TEST_P(LauncherDamagedBackup, FullVersionInstallsOverIt) {
  const DamagedBackup& d = GetParam();
  SampleInstall install;
  SubVersionInstalled(install);
  ASSERT_NO_FATAL_FAILURE(d.damage(install));
  install.Write(L"Documents/pkres/version.ini", "1.1.0\nb.txt 1.1.0 x\n");
  install.Write(L"Documents/pkres/b.txt", "full b");
  const TracedRun run = Start(install);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(install.Read(L"b.txt"), "full b");
  EXPECT_EQ(install.Read(L"a.txt"), d.a);
  EXPECT_EQ(VersionLine(install), "1.1.0");
  for (const std::wstring& said : d.traced) {
    EXPECT_NE(run.trace.find(said), std::wstring::npos) << Narrow(run.trace);
  }
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherDamagedBackup, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamagedBackup>& info) {
                           return std::string(info.param.name);
                         });

// One file named twice, in other letter case and with the other separator: merged, installed,
// backed up once; the backup then goes back for the next sub-version. A list an earlier launcher
// wrote with a name twice goes back as well.
TEST(LauncherNames, AFileNamedTwiceIsOneFile) {
  SampleInstall install;
  install.Write(L"a.txt", "base a");
  install.Write(L"sub/b.txt", "base b");
  install.Write(L"Documents/subver/a.txt", "sub1 a");
  install.Write(L"Documents/subver/sub/b.txt", "sub1 b");
  install.Write(L"Documents/subver/version.ini",
                "1.0.1\na.txt 1.0.1 x\nA.TXT 1.0.1 x\nsub/b.txt 1.0.1 x\nSUB\\b.txt 1.0.1 x\n"
                "a.txt 1.0.1 x\n");
  EXPECT_EQ(Start(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"a.txt"), "sub1 a");
  EXPECT_EQ(install.Read(L"sub/b.txt"), "sub1 b");
  EXPECT_EQ(VersionLine(install), "1.0.1");
  EXPECT_EQ(install.Read(L"Backup/checkinfo.lst"), "a.txt 6\r\nsub/b.txt 6\r\n");

  install.Write(L"Documents/subver/version.ini", "1.0.2\nc.txt 1.0.2 x\n");
  install.Write(L"Documents/subver/c.txt", "sub2 c");
  Start(install);
  EXPECT_EQ(install.Read(L"a.txt"), "base a");
  EXPECT_EQ(install.Read(L"sub/b.txt"), "base b");
  EXPECT_EQ(install.Read(L"c.txt"), "sub2 c");
  EXPECT_EQ(VersionLine(install), "1.0.2");

  // What an earlier launcher left: the list names a.txt twice.
  install.Write(L"a.txt", "sub3 a");
  install.Write(L"version.ini", "1.0.3\n");
  install.Write(L"Backup/a.txt", "base a");
  install.Write(L"Backup/checkinfo.lst", "a.txt 6\r\nA.txt 6\r\n");
  install.Write(L"Backup/backupinfo.ini", "1.0.3\r\n");
  install.Write(L"Documents/subver/version.ini", "1.0.4\nc.txt 1.0.4 x\n");
  install.Write(L"Documents/subver/c.txt", "sub4 c");
  Start(install);
  EXPECT_EQ(install.Read(L"a.txt"), "base a");
  EXPECT_EQ(install.Read(L"c.txt"), "sub4 c");
  EXPECT_EQ(VersionLine(install), "1.0.4");
}

// "QZLauncher.exe" is the running launcher's own file: never backed up, never installed.
TEST(LauncherNames, TheLauncherInOtherLetterCaseIsLeftAlone) {
  SampleInstall install;
  install.Write(L"a.txt", "base a");
  install.Write(L"Documents/subver/QZLauncher.exe", "not this launcher");
  install.Write(L"Documents/subver/a.txt", "sub1 a");
  install.Write(L"Documents/subver/version.ini",
                "1.0.1\nQZLauncher.exe 1.0.1 x\na.txt 1.0.1 x\n./qzlauncher.exe. 1.0.1 x\n");
  const std::string launcher = install.Read(L"qzLauncher.exe");
  ASSERT_GT(launcher.size(), 1000u);
  EXPECT_EQ(Start(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"qzLauncher.exe"), launcher);
  EXPECT_EQ(install.Read(L"a.txt"), "sub1 a");
  EXPECT_EQ(VersionLine(install), "1.0.1");
  EXPECT_EQ(install.Read(L"Backup/checkinfo.lst"), "a.txt 6\r\n");
}

// The installation's "version.ini" made read-only (copied from a disc, or by a user): the update
// is recorded, so the next start does not install it again over the backup of the true old
// files.
TEST(LauncherRecords, ReadOnlyVersionIniStillRecordsTheUpdate) {
  SampleInstall install;
  install.Write(L"a.txt", "base a");
  install.Write(L"Documents/subver/a.txt", "sub1 a");
  install.Write(L"Documents/subver/version.ini", "1.0.1\na.txt 1.0.1 x\n");
  ASSERT_TRUE(::SetFileAttributesW(install.Path(L"version.ini").c_str(), FILE_ATTRIBUTE_READONLY));
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_EQ(Start(install).exit_code, 0);
    EXPECT_EQ(install.Read(L"a.txt"), "sub1 a");
    EXPECT_EQ(VersionLine(install), "1.0.1");
    EXPECT_EQ(install.Read(L"Backup/a.txt"), "base a");
  }
  EXPECT_TRUE(::GetFileAttributesW(install.Path(L"version.ini").c_str()) &
              FILE_ATTRIBUTE_READONLY);
  ::SetFileAttributesW(install.Path(L"version.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What a repair killed inside its client install leaves: it had put 1.0.1's backup back (the
// base files, the backup's record says so) for its own 1.1.0, whose data it was copying into
// "Documents"; the data folders' old copy waits in "TmpPatch\OrgPatch". The next start puts the
// old data back, which name 1.0.1 again, and must not take the base files for 1.0.1.
void RepairKilledInItsClientInstall(const SampleInstall& install, bool old_data_name_101) {
  install.Write(L"version.ini", "1.0.1\n");
  install.Write(L"a.txt", "base a");
  install.Write(L"Backup/checkinfo.lst", "a.txt 6\r\n");
  install.Write(L"Backup/backupinfo.ini", "1.0.1\r\nrestored\r\n");
  install.Write(L"Documents/pkres/version.ini", "1.1.0\na.txt 1.1.0 x\n");
  install.Write(L"Documents/pkres/a.txt", "full a");
  if (old_data_name_101) {
    install.Write(L"TmpPatch/OrgPatch/subver/version.ini", "1.0.1\na.txt 1.0.1 x\n");
    install.Write(L"TmpPatch/OrgPatch/subver/a.txt", "sub1 a");
  } else {
    install.Write(L"TmpPatch/OrgPatch/patch_cache/p.bin", "cache");
  }
  install.Write(L"TmpPatch/OrgPatch/only_copy.flag", "the only copy\r\n");
}

TEST(LauncherRecords, RepairKilledInItsClientInstallLeavesNoBaseFilesUnderTheSubVersion) {
  SampleInstall install;
  RepairKilledInItsClientInstall(install, true);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_EQ(Start(install).exit_code, 0);
    EXPECT_EQ(install.Read(L"a.txt"), "sub1 a");
    EXPECT_EQ(VersionLine(install), "1.0.1");
    EXPECT_EQ(install.Read(L"Backup/a.txt"), "base a");
    EXPECT_FALSE(install.Exists(L"TmpPatch/OrgPatch/only_copy.flag"));
  }
  // And the next sub-version goes back to the base first, as ever.
  install.Write(L"Documents/subver/version.ini", "1.0.2\nb.txt 1.0.2 x\n");
  install.Write(L"Documents/subver/b.txt", "sub2 b");
  Start(install);
  EXPECT_EQ(install.Read(L"a.txt"), "base a");
  EXPECT_EQ(install.Read(L"b.txt"), "sub2 b");
  EXPECT_EQ(VersionLine(install), "1.0.2");
}

// The same where the old data name no download: the line names the base the files are.
TEST(LauncherRecords, RepairKilledInItsClientInstallWithoutADownloadRecordsTheBase) {
  SampleInstall install;
  RepairKilledInItsClientInstall(install, false);
  EXPECT_EQ(Start(install).exit_code, 0);
  EXPECT_EQ(install.Read(L"a.txt"), "base a");
  EXPECT_EQ(VersionLine(install), "1.0.0");
  EXPECT_FALSE(install.Exists(L"Documents/pkres"));
  EXPECT_EQ(install.Read(L"Documents/patch_cache/p.bin"), "cache");
}

// A file of size bytes whose data are three marks, at its start, just past 2 GiB and at its end;
// the rest is a hole, so it takes almost no disk space.
const long long kBig = 2300LL * 1000 * 1000;
const long long kMarks[] = {0, (1LL << 31) + 4096, kBig - 16};

std::string MarkAt(long long offset) { return "mark@" + std::to_string(offset); }

bool WriteSparse(const std::wstring& path) {
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  for (long long offset : kMarks) {
    const std::string mark = MarkAt(offset).substr(0, offset == kMarks[2] ? 16 : std::string::npos);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD done = 0;
    if (!::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) ||
        !::WriteFile(file.Get(), mark.data(), static_cast<DWORD>(mark.size()), &done, nullptr)) {
      return false;
    }
  }
  LARGE_INTEGER end;
  end.QuadPart = kBig;
  return ::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.Get());
}

// The size and the three marks.
std::string SparseState(const std::wstring& path) {
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return "<missing>";
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.Get(), &size)) return "<no size>";
  std::string state = std::to_string(size.QuadPart);
  for (long long offset : kMarks) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    char buffer[32] = {};
    DWORD got = 0;
    ::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN);
    ::ReadFile(file.Get(), buffer, offset == kMarks[2] ? 16 : MarkAt(offset).size(), &got,
               nullptr);
    state += " " + std::string(buffer, got);
  }
  return state;
}

// A resource pack over 2 GiB replaced by a sub-version: backed up, and put back whole for the
// next one.
TEST(LauncherSizes, AFileOver2GiBIsBackedUpAndPutBackWhole) {
  SampleInstall install;
  ASSERT_TRUE(WriteSparse(install.Path(L"big.pak")));
  const std::string whole = SparseState(install.Path(L"big.pak"));
  ASSERT_EQ(whole.substr(0, 10), "2300000000");
  install.Write(L"Documents/subver/big.pak", "sub1 big");
  install.Write(L"Documents/subver/version.ini", "1.0.1\nbig.pak 1.0.1 x\n");
  EXPECT_EQ(Start(install).exit_code, 0);
  // Each start that cannot record the size copies the whole file again: stop at the first.
  ASSERT_EQ(install.Read(L"Backup/checkinfo.lst"), "big.pak 2300000000\r\n");
  EXPECT_EQ(install.Read(L"big.pak"), "sub1 big");
  EXPECT_EQ(VersionLine(install), "1.0.1");

  install.Write(L"Documents/subver/version.ini", "1.0.2\nb.txt 1.0.2 x\n");
  install.Write(L"Documents/subver/b.txt", "sub2 b");
  EXPECT_EQ(Start(install).exit_code, 0);
  EXPECT_EQ(SparseState(install.Path(L"big.pak")), whole);
  EXPECT_EQ(install.Read(L"b.txt"), "sub2 b");
  EXPECT_EQ(VersionLine(install), "1.0.2");
}

}  // namespace
}  // namespace kit_test
