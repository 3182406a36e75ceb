// Every on-disk state that a commit of a new backup or a restore can leave behind, killed at the
// wrong moment or stopped by a file that will not go, met by the next two starts of the update:
// 1.0.1 is installed over base files with the backup that undoes it, 1.0.2 is downloaded. Both
// starts must end with every file at 1.0.2, the backup holding the true previous file, the
// version line written and no work folder left.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "backup.h"
#include "core_test_util.h"
#include "install_dir.h"
#include "version_file.h"

using core_test::Exists;
using core_test::Held;
using core_test::MakeReadOnly;
using core_test::ReadBytes;
using core_test::TempDir;
using core_test::WriteBytes;

namespace {

struct Files {
  const TempDir& dir;
  void Put(const std::wstring& relative, const std::string& bytes, bool read_only = false) const {
    ASSERT_TRUE(WriteBytes(dir / relative, bytes));
    if (read_only) MakeReadOnly(dir / relative, true);
  }
};

// 1.0.1 installed (it replaced a.txt, its backup keeps the base one); 1.0.2 downloaded, which
// replaces b.txt. read_only: the files came from read-only downloads, so the installed copies
// and the backup's copies carry the attribute.
void Installed101(const Files& f, bool read_only) {
  f.Put(L"version.ini", "1.0.1\n");
  f.Put(L"a.txt", "sub1 a", read_only);
  f.Put(L"b.txt", "base b", read_only);
  f.Put(L"Backup\\a.txt", "base a", read_only);
  f.Put(L"Backup\\checkinfo.lst", "a.txt 6\r\n");
  f.Put(L"Backup\\backupinfo.ini", "1.0.1\r\n");
  f.Put(L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\n");
  f.Put(L"Documents\\subver\\b.txt", "sub2 b", read_only);
}

// The update cut short after 1.0.1's backup went back (a.txt is the base one again): what is
// left of the old backup is its list and the record of the restore.
void Restored101(const Files& f, const std::wstring& folder) {
  f.Put(L"version.ini", "1.0.1\n");
  f.Put(L"a.txt", "base a");
  f.Put(L"b.txt", "base b");
  f.Put(folder + L"\\checkinfo.lst", "a.txt 6\r\n");
  f.Put(folder + L"\\backupinfo.ini", "1.0.1\r\nrestored\r\n");
  f.Put(L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\n");
  f.Put(L"Documents\\subver\\b.txt", "sub2 b");
}

// The complete backup made for 1.0.2.
void Backup102(const Files& f, const std::wstring& folder) {
  f.Put(folder + L"\\b.txt", "base b");
  f.Put(folder + L"\\checkinfo.lst", "b.txt 6\r\n");
  f.Put(folder + L"\\backupinfo.ini", "1.0.2\r\n");
}

// 1.0.1's backup restored and 1.0.2's in place: only the replacement is left to do.
void Pending102(const Files& f) {
  f.Put(L"version.ini", "1.0.1\n");
  f.Put(L"a.txt", "base a");
  Backup102(f, L"Backup");
  f.Put(L"Documents\\subver\\version.ini", "1.0.2\nb.txt 1.0.2 x\n");
  f.Put(L"Documents\\subver\\b.txt", "sub2 b");
}

struct State {
  const char* name;
  std::function<void(const Files&)> arrange;
  // A path held for both starts (a folder cannot then be deleted or renamed), or empty.
  const wchar_t* held;
  // Needs a read-only file to refuse writing to show anything.
  bool read_only;
};

const State kStates[] = {
    {"CommitBetweenItsRenames",
     [](const Files& f) {
       Restored101(f, L"backupold");
       Backup102(f, L"backupnew");
     },
     nullptr, false},
    {"CommitBeforeTheOldBackupWasDeleted",
     [](const Files& f) {
       Restored101(f, L"backupold");
       Backup102(f, L"Backup");
     },
     nullptr, false},
    {"CommitBeforeTheOldBackupWasPutAside",
     [](const Files& f) {
       Restored101(f, L"Backup");
       Backup102(f, L"backupnew");
     },
     nullptr, false},
    {"LeftoverOldBackupThatCannotBeDeleted",
     [](const Files& f) {
       Installed101(f, false);
       f.Put(L"backupold\\checkinfo.lst", "a.txt 6\r\n");
       f.Put(L"backupold\\a.txt", "older a");
     },
     L"backupold", false},
    {"LeftoverOldBackupWithAReadOnlyCopy",
     [](const Files& f) {
       Installed101(f, false);
       f.Put(L"backupold\\checkinfo.lst", "a.txt 6\r\n");
       f.Put(L"backupold\\a.txt", "older a", true);
     },
     nullptr, false},
    {"BackupBuildCutShortOnAReadOnlyCopy",
     [](const Files& f) {
       Restored101(f, L"Backup");
       f.Put(L"backupnew\\b.txt", "", true);  // created with its source's attribute, not written
     },
     nullptr, true},
    {"ReadOnlyCopiesInTheBackupAndTheInstallation",
     [](const Files& f) { Installed101(f, true); }, nullptr, true},
    {"RestoreCutShortBeforeItParkedAReadOnlyFile",
     [](const Files& f) {
       Installed101(f, true);
       f.Put(L"backuptemp.ini", "restore\r\n");
       ASSERT_TRUE(::CreateDirectoryW((f.dir / L"backuptemp").c_str(), nullptr));
     },
     nullptr, true},
    {"RestoreCutShortWithAReadOnlyFileParked",
     [](const Files& f) {
       Installed101(f, true);
       f.Put(L"backuptemp.ini", "restore\r\n");
       ASSERT_TRUE(::CreateDirectoryW((f.dir / L"backuptemp").c_str(), nullptr));
       ASSERT_TRUE(::MoveFileW((f.dir / L"a.txt").c_str(), (f.dir / L"backuptemp\\a.txt").c_str()));
     },
     nullptr, false},
    {"ReplacementCutShortWithAReadOnlyFileParked",
     [](const Files& f) {
       Pending102(f);
       f.Put(L"backuptemp.ini", "replace\r\n");
       f.Put(L"backuptemp\\b.txt", "base b", true);
       f.Put(L"b.txt", "su", true);  // the new copy, cut short, with its source's attribute
     },
     nullptr, false},
    {"ReplacementDoneWithAReadOnlyFileStillParked",
     [](const Files& f) {
       Pending102(f);
       f.Put(L"backuptemp.ini", "discard\r\n");
       f.Put(L"backuptemp\\b.txt", "base b", true);
       f.Put(L"b.txt", "sub2 b", true);
     },
     nullptr, false},
};

void PrintTo(const State& state, std::ostream* out) { *out << state.name; }

void ExpectUpdated(const TempDir& dir, const State& state) {
  EXPECT_EQ("base a", ReadBytes(dir / L"a.txt"));
  EXPECT_EQ("sub2 b", ReadBytes(dir / L"b.txt"));
  EXPECT_EQ("1.0.2\r\n", ReadBytes(dir / L"version.ini"));
  EXPECT_EQ("base b", ReadBytes(dir / L"Backup\\b.txt"));
  EXPECT_EQ("b.txt 6\r\n", ReadBytes(dir / L"Backup\\checkinfo.lst"));
  EXPECT_EQ("1.0.2\r\n", ReadBytes(dir / L"Backup\\backupinfo.ini"));
  EXPECT_FALSE(Exists(dir / L"Backup\\a.txt"));
  for (const wchar_t* gone : {L"backuptemp", L"backuptemp.ini", L"backupnew", L"backupold",
                              L"backupold-2"}) {
    if (state.held && std::wstring(gone) == state.held) continue;
    EXPECT_FALSE(Exists(dir / gone)) << gone;
  }
}

class UpdateStates : public testing::TestWithParam<State> {
 protected:
  void TearDown() override { SetLauncherDirectoryForTesting(L""); }
};

TEST_P(UpdateStates, TwoStartsInstallTheUpdate) {
  const State& state = GetParam();
  TempDir dir;
  if (state.read_only && !core_test::ReadOnlyRefusesWriting(dir.Path())) {
    if (core_test::ReadOnlyRefusalRequired()) FAIL() << "a read-only file opens for writing";
    GTEST_SKIP() << "a read-only file opens for writing here (run with the capability to "
                    "override file permissions): this state shows nothing";
  }
  SetLauncherDirectoryForTesting(dir.Path());
  ASSERT_NO_FATAL_FAILURE(state.arrange(Files{dir}));
  std::unique_ptr<Held> held;
  if (state.held) {
    held = std::make_unique<Held>(dir / state.held);
    ASSERT_TRUE(held->IsHeld());
  }
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_TRUE(UpdateClientFiles());
    ExpectUpdated(dir, state);
  }
  // What was held goes at a start once it is free; the backup still undoes 1.0.2.
  held.reset();
  EXPECT_TRUE(UpdateClientFiles());
  ExpectUpdated(dir, State{state.name, nullptr, nullptr, false});
  EXPECT_TRUE(RestoreBackupFiles());
  EXPECT_EQ("base a", ReadBytes(dir / L"a.txt"));
  EXPECT_EQ("base b", ReadBytes(dir / L"b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Update, UpdateStates, testing::ValuesIn(kStates),
                         [](const testing::TestParamInfo<State>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
