#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "backup.h"
#include "core_test_util.h"
#include "installation_test.h"
#include "file_util.h"
#include "install_dir.h"
#include "text_util.h"

using core_test::Exists;
using core_test::ReadBytes;
using core_test::TempDir;
using core_test::WriteBytes;

namespace {

// A temporary installation that LauncherDirectory points at.
class Install : public core_test::InstallationTest {
 protected:
  // Names of the folders directly under the installation that keep parked files.
  std::vector<std::wstring> KeptFolders() const {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((dir_ / L"backupkept-*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return out;
    do out.push_back(entry.cFileName); while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return out;
  }
};

TEST_F(Install, ManifestReadsLinesWithTwoOrMoreFields) {
  Put(L"Backup\\checkinfo.lst", "a.txt 3\r\n\r\n\nsingle\r\nsub/b.bin 5 extra\r\n  c   12abc\nd x\n");
  FileManifest manifest(At(L"Backup\\checkinfo.lst"), At(L"Backup"), FileManifest::kRead);
  const auto& entries = manifest.Entries();
  ASSERT_EQ(4u, entries.size());
  EXPECT_EQ(L"a.txt", entries[0].name);
  EXPECT_EQ(3, entries[0].size);
  EXPECT_EQ(L"sub/b.bin", entries[1].name);
  EXPECT_EQ(5, entries[1].size);
  EXPECT_EQ(L"c", entries[2].name);
  EXPECT_EQ(12, entries[2].size);
  EXPECT_EQ(0, entries[3].size);
  std::vector<std::wstring> names{L"first"};
  EXPECT_EQ(4, manifest.ListNames(names));
  EXPECT_EQ(5u, names.size());
  EXPECT_FALSE(manifest.AddFile(L"a.txt"));  // read mode only reads
}

// Sizes past 2 GiB and 4 GiB read and write in the same decimal field the lists always had, so
// an earlier launcher's list reads the same; a file listed twice is one entry.
TEST_F(Install, ManifestSizesAre64BitAndEachFileIsListedOnce) {
  Put(L"Backup\\checkinfo.lst",
      "a.txt 3\r\nbig.pak 2300000000\r\nhuge.pak 5000000000\r\nA.TXT 3\r\nsub/b 1\r\nsub\\B 1\r\n");
  FileManifest manifest(At(L"Backup\\checkinfo.lst"), At(L"Backup"), FileManifest::kRead);
  const auto& entries = manifest.Entries();
  ASSERT_EQ(4u, entries.size());
  EXPECT_EQ(3, entries[0].size);
  EXPECT_EQ(2300000000LL, entries[1].size);
  EXPECT_EQ(5000000000LL, entries[2].size);
  EXPECT_EQ(L"sub/b", entries[3].name);
  {
    FileManifest writer(At(L"Backup\\out.lst"), At(L"Backup"), FileManifest::kWrite);
    Put(L"Backup\\a.txt", "abc");
    EXPECT_TRUE(writer.AddFile(L"a.txt"));
    EXPECT_TRUE(writer.AddFile(L"A.TXT"));
    EXPECT_EQ(1u, writer.Entries().size());
  }
  EXPECT_EQ("a.txt 3\r\n", Get(L"Backup\\out.lst"));
  EXPECT_TRUE(ReplaceManifest(At(L"Backup\\out.lst"), entries));
  EXPECT_EQ("a.txt 3\r\nbig.pak 2300000000\r\nhuge.pak 5000000000\r\nsub/b 1\r\n",
            Get(L"Backup\\out.lst"));
}

TEST_F(Install, ManifestVerifiesSizesAndNames) {
  Put(L"Backup\\a.txt", "abc");
  Put(L"Backup\\sub\\b.bin", "12345");
  const std::wstring list = At(L"Backup\\checkinfo.lst");
  const struct {
    std::string content;
    bool verifies;
  } cases[] = {
      {"a.txt 3\nsub/b.bin 5\n", true},
      {"a.txt 3\nsub\\b.bin 5\n", true},
      {"a.txt 4\n", false},
      {"a.txt 3\nmissing 0\n", false},
      {"", false},
      {"..\\Backup\\a.txt 3\n", false},
      {"sub\\..\\a.txt 3\n", false},
  };
  for (const auto& c : cases) {
    Put(L"Backup\\checkinfo.lst", c.content);
    FileManifest manifest(list, At(L"Backup"), FileManifest::kRead);
    EXPECT_EQ(c.verifies, manifest.VerifySizes()) << c.content;
  }
  FileManifest writer(At(L"unused.lst"), At(L"Backup"), FileManifest::kWrite);
  EXPECT_FALSE(writer.VerifySizes());  // write mode only writes
  EXPECT_TRUE(writer.AddFile(L"a.txt"));
  EXPECT_FALSE(writer.AddFile(L"missing"));
  EXPECT_EQ(1u, writer.Entries().size());
}

TEST_F(Install, FileSizeOf) {
  Put(L"five", "12345");
  Put(L"empty", "");
  EXPECT_EQ(5, FileSizeOf(At(L"five")));
  EXPECT_EQ(0, FileSizeOf(At(L"empty")));
  EXPECT_EQ(-1, FileSizeOf(At(L"missing")));
}

TEST_F(Install, CreateBackupDisabledLeavesAnExistingBackupAlone) {
  Put(L"Backup\\checkinfo.lst", "old 1\n");
  Put(L"a.txt", "a");
  EXPECT_FALSE(CreateBackupFor(0, {{L"a.txt", L"1.0.1", L"x"}}, L"1.0.1"));
  EXPECT_EQ("old 1\n", Get(L"Backup\\checkinfo.lst"));
  EXPECT_FALSE(Exists(At(L"Backup\\a.txt")));
}

TEST_F(Install, BackupThenRestorePutsTheOldFilesBack) {
  Put(L"a.txt", "old a");
  Put(L"sub\\b.bin", "old b");
  Put(L"Backup\\stale.txt", "from an earlier backup");
  ASSERT_TRUE(CreateBackupFor(2, {{L"a.txt", L"1.0.2", L"x"},
                                  {L"sub/b.bin", L"1.0.2", L"x"},
                                  {L"new.txt", L"1.0.2", L"x"}},
                              L"1.0.2"));
  // The layout of the installation, and a CR LF list of what exists, in list order.
  EXPECT_EQ("old a", Get(L"Backup\\a.txt"));
  EXPECT_EQ("old b", Get(L"Backup\\sub\\b.bin"));
  EXPECT_FALSE(Exists(At(L"Backup\\stale.txt")));
  EXPECT_EQ("a.txt 5\r\nsub/b.bin 5\r\n", Get(L"Backup\\checkinfo.lst"));

  Put(L"a.txt", "new a, longer");
  Put(L"sub\\b.bin", "new b");
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("old a", Get(L"a.txt"));
  EXPECT_EQ("old b", Get(L"sub\\b.bin"));
  EXPECT_FALSE(Exists(At(L"Backup\\a.txt")));
  EXPECT_TRUE(ReadBackupState().restored);
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_TRUE(KeptFolders().empty());
}

// A sub-version whose files are all new backs up nothing: the empty list, written whole and
// followed by the backup's record, restores as nothing to put back. The same list without the
// record may be one cut short, and never restores.
TEST_F(Install, BackupOfNothingRestoresAsNothing) {
  Put(L"version.ini", "1.0.1\n");
  ASSERT_TRUE(CreateBackupFor(1, {{L"absent.txt", L"1.0.1", L"x"}}, L"1.0.1"));
  EXPECT_EQ("", Get(L"Backup\\checkinfo.lst"));
  EXPECT_TRUE(ReadBackupState().complete);
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_TRUE(ReadBackupState().restored);
  EXPECT_FALSE(Exists(At(L"absent.txt")));
  EXPECT_FALSE(Exists(At(L"backuptemp.ini")));

  ASSERT_TRUE(::DeleteFileW(At(L"Backup\\backupinfo.ini").c_str()));
  EXPECT_FALSE(ReadBackupState().complete);
  EXPECT_FALSE(RestoreBackupFiles());
}

// A backed-up file deleted from the installation (quarantined, removed by hand) is held by
// nobody: its copy goes back with the others.
TEST_F(Install, RestorePutsBackAFileGoneFromTheInstallation) {
  Put(L"a.txt", "new a");
  Put(L"Backup\\a.txt", "old a");
  Put(L"Backup\\gone\\b.txt", "old b");
  Put(L"Backup\\checkinfo.lst", "a.txt 5\ngone/b.txt 5\n");
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("old a", Get(L"a.txt"));
  EXPECT_EQ("old b", Get(L"gone\\b.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
}

// A backup whose list cannot be written could never be restored: it is a failed backup.
TEST_F(Install, BackupWithoutItsListFails) {
  Put(L"a.txt", "a");
  ASSERT_TRUE(::CreateDirectoryW(At(L"Backup").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(At(L"Backup\\checkinfo.lst").c_str(), nullptr));
  EXPECT_FALSE(BackupFiles({L"a.txt"}, dir_.Path(), At(L"Backup")));
  EXPECT_FALSE(Exists(At(L"Backup\\a.txt")));
}

TEST_F(Install, BackupRefusesUnsafeNames) {
  Put(L"a.txt", "a");
  EXPECT_FALSE(BackupFiles({L"a.txt", L"..\\outside.txt"}, dir_.Path(), At(L"Backup")));
  EXPECT_FALSE(Exists(At(L"Backup\\a.txt")));
}

TEST_F(Install, RestoreWithoutBackupOrWithAChangedCopyChangesNothing) {
  Put(L"a.txt", "installed");
  EXPECT_FALSE(RestoreBackupFiles());
  Put(L"Backup\\a.txt", "backup");
  Put(L"Backup\\checkinfo.lst", "a.txt 5\n");  // the copy is 6 bytes now
  EXPECT_FALSE(RestoreBackupFiles());
  EXPECT_EQ("installed", Get(L"a.txt"));
  EXPECT_EQ("backup", Get(L"Backup\\a.txt"));
}

// The list is a file anyone could have written: an entry that leaves the installation stops
// the restore before anything moves, even when its size matches.
TEST_F(Install, RestoreRefusesAnUnsafeListEntry) {
  Put(L"a.txt", "installed a");
  Put(L"Backup\\a.txt", "backup a");
  Put(L"outside.txt", "12345");
  for (const std::string line : {"..\\outside.txt 5", "../outside.txt 5", "\\x 5", "C:x 5"}) {
    Put(L"Backup\\checkinfo.lst", "a.txt 8\n" + line + "\n");
    EXPECT_FALSE(RestoreBackupFiles()) << line;
    EXPECT_EQ("installed a", Get(L"a.txt"));
    EXPECT_EQ("backup a", Get(L"Backup\\a.txt"));
    EXPECT_EQ("12345", Get(L"outside.txt"));
  }
}

TEST_F(Install, RestoreWaitsForAFileThatIsReleased) {
  Put(L"a.txt", "new");
  Put(L"Backup\\a.txt", "old");
  Put(L"Backup\\checkinfo.lst", "a.txt 3\n");
  HANDLE held = ::CreateFileW(At(L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  std::thread release([held] {
    ::Sleep(2500);
    ::CloseHandle(held);
  });
  const bool restored = RestoreBackupFiles();
  release.join();
  EXPECT_TRUE(restored);
  EXPECT_EQ("old", Get(L"a.txt"));
}

TEST_F(Install, RestoreGivesUpOnAFileThatStaysHeld) {
  Put(L"a.txt", "new a");
  Put(L"b.txt", "new b");
  Put(L"Backup\\a.txt", "old a");
  Put(L"Backup\\b.txt", "old b");
  Put(L"Backup\\checkinfo.lst", "a.txt 5\nb.txt 5\n");
  HANDLE held = ::CreateFileW(At(L"b.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(RestoreBackupFiles());
  ::CloseHandle(held);
  EXPECT_EQ("new a", Get(L"a.txt"));
  EXPECT_EQ("new b", Get(L"b.txt"));
  EXPECT_EQ("old a", Get(L"Backup\\a.txt"));
}

// Each file is held for about seven seconds, one after the other: alone, either would be
// waited for; together they use up the one budget of ten waits.
TEST_F(Install, RestoreWaitsShareOneBudget) {
  Put(L"a.txt", "new a");
  Put(L"b.txt", "new b");
  Put(L"Backup\\a.txt", "old a");
  Put(L"Backup\\b.txt", "old b");
  Put(L"Backup\\checkinfo.lst", "a.txt 5\nb.txt 5\n");
  const std::wstring b_path = At(L"b.txt");
  HANDLE a = ::CreateFileW(At(L"a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, a);
  std::thread relay([a, b_path] {
    ::Sleep(6500);
    HANDLE b = ::CreateFileW(b_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ::CloseHandle(a);
    ::Sleep(7000);
    ::CloseHandle(b);
  });
  const bool restored = RestoreBackupFiles();
  relay.join();
  EXPECT_FALSE(restored);
  EXPECT_EQ("new a", Get(L"a.txt"));
  EXPECT_EQ("new b", Get(L"b.txt"));
}

TEST_F(Install, ReplaceInstallsNewFilesAndFolders) {
  Put(L"src\\a.txt", "new a");
  Put(L"src\\deep\\er\\b.bin", "new b");
  Put(L"a.txt", "old a");
  Put(L"keep.txt", "untouched");
  EXPECT_TRUE(ReplaceFiles(At(L"src"), dir_.Path(), {L"a.txt", L"deep/er/b.bin"}));
  EXPECT_EQ("new a", Get(L"a.txt"));
  EXPECT_EQ("new b", Get(L"deep\\er\\b.bin"));
  EXPECT_EQ("untouched", Get(L"keep.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_TRUE(ReplaceFiles(At(L"src"), dir_.Path(), {}));
}

TEST_F(Install, ReplaceRollsBackWhenASourceIsMissing) {
  for (const wchar_t* name : {L"one.txt", L"two.txt", L"three.txt"}) {
    Put(name, std::string("old ") + static_cast<char>(name[0]));
    Put(std::wstring(L"src\\") + name, "new");
  }
  ::DeleteFileW(At(L"src\\three.txt").c_str());
  Put(L"src\\fresh.txt", "fresh");
  EXPECT_FALSE(ReplaceFiles(At(L"src"), dir_.Path(),
                            {L"one.txt", L"fresh.txt", L"two.txt", L"three.txt", L"after.txt"}));
  EXPECT_EQ("old o", Get(L"one.txt"));
  EXPECT_EQ("old t", Get(L"two.txt"));
  EXPECT_EQ("old t", Get(L"three.txt"));
  EXPECT_EQ("fresh", Get(L"fresh.txt"));  // had no installed file: the new copy stays
  EXPECT_FALSE(Exists(At(L"after.txt")));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_TRUE(KeptFolders().empty());
}

TEST_F(Install, ReplaceRollsBackWhenAnInstalledFileIsHeld) {
  Put(L"a.txt", "old a");
  Put(L"b.txt", "old b");
  Put(L"src\\a.txt", "new a");
  Put(L"src\\b.txt", "new b");
  HANDLE held = ::CreateFileW(At(L"b.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(ReplaceFiles(At(L"src"), dir_.Path(), {L"a.txt", L"b.txt"}));
  ::CloseHandle(held);
  EXPECT_EQ("old a", Get(L"a.txt"));
  EXPECT_EQ("old b", Get(L"b.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
}

TEST_F(Install, ReplaceRefusesUnsafeNamesBeforeTouchingAnything) {
  Put(L"a.txt", "old a");
  Put(L"src\\a.txt", "new a");
  for (const wchar_t* bad : {L"..\\evil.dll", L"C:\\Windows\\evil.dll", L"\\evil.dll", L"a\\..\\..\\x"}) {
    EXPECT_FALSE(ReplaceFiles(At(L"src"), dir_.Path(), {L"a.txt", bad}));
    EXPECT_EQ("old a", Get(L"a.txt"));
  }
}

// Parked files left by an interrupted run are the only copies of replaced files: the next run
// keeps them under a dated name that nothing clears, rather than deleting them.
TEST_F(Install, LeftoverParkedFilesAreKeptNotDeleted) {
  Put(L"backuptemp\\orphan.txt", "only copy");
  Put(L"src\\a.txt", "new a");
  EXPECT_TRUE(ReplaceFiles(At(L"src"), dir_.Path(), {L"a.txt"}));
  std::vector<std::wstring> kept = KeptFolders();
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ("only copy", Get(kept[0] + L"\\orphan.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));

  // A second leftover gets its own folder; the first one stays; an empty leftover just goes.
  Put(L"backuptemp\\orphan.txt", "second");
  Put(L"Backup\\a.txt", "backup");
  Put(L"Backup\\checkinfo.lst", "a.txt 6\n");
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("backup", Get(L"a.txt"));
  ASSERT_EQ(2u, KeptFolders().size());
  ::CreateDirectoryW(At(L"backuptemp").c_str(), nullptr);
  ::CreateDirectoryW(At(L"backuptemp\\empty").c_str(), nullptr);
  EXPECT_TRUE(ReplaceFiles(At(L"src"), dir_.Path(), {L"a.txt"}));
  EXPECT_EQ(2u, KeptFolders().size());
  EXPECT_EQ("only copy", Get(kept[0] + L"\\orphan.txt"));
}

}  // namespace

namespace {

// A new backup is built in "backupnew" and its record written last: cut short before the
// record, it is dropped and the old backup stands; with it, it takes the old one's place.
TEST_F(Install, NewBackupCutShortIsDroppedOrPutInPlace) {
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete);
    Put(L"Backup\\a.txt", "older a");
    Put(L"Backup\\checkinfo.lst", "a.txt 7\n");
    Put(L"backupnew\\a.txt", "old a");
    if (complete) {
      Put(L"backupnew\\checkinfo.lst", "a.txt 5\n");
      Put(L"backupnew\\backupinfo.ini", "1.0.2\n");
    }
    EXPECT_TRUE(InterruptedWorkPending());
    EXPECT_TRUE(FinishInterruptedWork());
    EXPECT_FALSE(InterruptedWorkPending());
    EXPECT_FALSE(Exists(At(L"backupnew")));
    EXPECT_EQ(complete ? "old a" : "older a", Get(L"Backup\\a.txt"));
    const BackupState state = ReadBackupState();
    EXPECT_TRUE(state.complete);
    EXPECT_EQ(complete ? L"1.0.2" : L"", state.version);
  }
}

// CreateBackupFor replaces a backup only once the new one is whole; RestoreBackupFiles leaves
// the record that the copies went back.
TEST_F(Install, BackupRecordsItsVersionAndItsRestore) {
  Put(L"version.ini", "1.0.1\n");
  Put(L"a.txt", "old a");
  ASSERT_TRUE(CreateBackupFor(1, {{L"a.txt", L"1.0.1", L"x"}}, L"1.0.1"));
  EXPECT_FALSE(Exists(At(L"backupnew")));
  BackupState state = ReadBackupState();
  EXPECT_TRUE(state.complete);
  EXPECT_FALSE(state.restored);
  EXPECT_EQ(L"1.0.1", state.version);
  Put(L"a.txt", "new a");
  ASSERT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("old a", Get(L"a.txt"));
  state = ReadBackupState();
  EXPECT_FALSE(state.complete);
  EXPECT_TRUE(state.restored);
  EXPECT_EQ(L"1.0.1", state.version);
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  EXPECT_FALSE(Exists(At(L"backuptemp.ini")));
}

}  // namespace

namespace {

// Copies keep the read-only attribute of their source; they are still flushed and recorded.
// Shows something only where a read-only file refuses writing (ctest's
// launcher_core_backup_read_only runs it so).
TEST_F(Install, ReadOnlyFilesAreBackedUpAndReplaced) {
  if (!core_test::ReadOnlyRefusesWriting(dir_.Path())) {
    if (core_test::ReadOnlyRefusalRequired()) FAIL() << "a read-only file opens for writing";
    GTEST_SKIP() << "a read-only file opens for writing here: run as launcher_core_backup_read_only";
  }
  Put(L"a.txt", "old a");
  Put(L"src\\a.txt", "new a");
  core_test::MakeReadOnly(At(L"a.txt"), true);
  core_test::MakeReadOnly(At(L"src\\a.txt"), true);
  EXPECT_TRUE(CreateBackupFor(1, {{L"a.txt", L"1.0.1", L"x"}}, L"1.0.1"));
  EXPECT_EQ("old a", Get(L"Backup\\a.txt"));
  EXPECT_TRUE(ReplaceFiles(At(L"src"), dir_.Path(), {L"a.txt"}));
  EXPECT_EQ("new a", Get(L"a.txt"));
  EXPECT_FALSE(Exists(At(L"backuptemp")));
  // And the backup goes back over the read-only new copy.
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("old a", Get(L"a.txt"));
  for (const wchar_t* name : {L"a.txt", L"src\\a.txt", L"Backup\\a.txt"}) {
    core_test::MakeReadOnly(At(name), false);
  }
}

}  // namespace

namespace {

// The record of a replacement cut short is a file on disk and the roll-back runs elevated: a
// record naming a folder outside the installation moves nothing there; what is parked is kept.
TEST_F(Install, ReplacementRecordNeverSendsFilesOutOfTheInstallation) {
  TempDir outside;
  std::string absolute;
  WideToUtf8(outside.Path(), absolute);
  for (const std::string& target : {absolute, std::string("..\\elsewhere\\")}) {
    SCOPED_TRACE(target);
    Put(L"backuptemp\\evil.dll", "parked");
    Put(L"backuptemp.ini", "replace\r\n" + target + "\r\n");
    EXPECT_TRUE(FinishInterruptedWork());
    EXPECT_FALSE(Exists(outside / L"evil.dll"));
    EXPECT_FALSE(Exists(At(L"..\\elsewhere")));
    EXPECT_FALSE(Exists(At(L"backuptemp.ini")));
  }
  const std::vector<std::wstring> kept = KeptFolders();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ("parked", Get(kept[0] + L"\\evil.dll"));
}

}  // namespace
