// The data folders' backup in "TmpPatch\OrgPatch" as the repair's last way back: what a failed
// clearing or copy left is made what it was before, and the copy is never dropped while it may
// be all there is of the data.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "base/scoped_handle.h"
#include "file_util.h"
#include "install_dir.h"
#include "original_data.h"
#include "patch_env.h"
#include "patch_unpack.h"
#include "text_util.h"

namespace {

using patch_test::Exists;
using patch_test::InstallDir;
using patch_test::ReadFile;
using patch_test::WriteFile;

// Every folder and file below folder, files with their bytes: what "as before" compares.
std::map<std::wstring, std::string> Tree(const std::wstring& folder,
                                         const std::wstring& prefix = L"") {
  std::map<std::wstring, std::string> items;
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return items;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      items[prefix + name + L"\\"] = "";
      for (const auto& item : Tree(folder + L"\\" + name, prefix + name + L"\\")) {
        items.insert(item);
      }
    } else {
      items[prefix + name] = ReadFile(folder + L"\\" + name);
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return items;
}

// A file or folder held open as a running game or a virus scanner holds it.
kit::ScopedHandle Hold(const std::wstring& path, DWORD share) {
  return kit::ScopedHandle(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// An installation whose data folders hold nested files, an empty folder and a read-only file;
// "qatools" is missing. Backed up, so the copy is recorded as possibly the only one.
class OriginalData : public ::testing::Test {
 public:  // the cases' arrangements use it too
  void SetUp() override {
    SetLauncherDirectoryForTesting(install_.Path());
    for (const wchar_t* name : {L"pkres\\a.dat", L"pkres\\EF\\33EF2F", L"subver\\s.dat",
                                L"patch_cache\\c.bin", L"patch_cache\\deep\\er\\d.bin"}) {
      ASSERT_TRUE(WriteFile(Documents(name), "data of " + Narrow(name)));
    }
    ASSERT_TRUE(CreateDirectories(Documents(L"pkres\\empty"), false));
    ASSERT_TRUE(WriteFile(Documents(L"other\\o.txt"), "not a data folder"));
    ASSERT_TRUE(WriteFile(read_only_, "read-only"));
    ASSERT_TRUE(::SetFileAttributesW(read_only_.c_str(), FILE_ATTRIBUTE_READONLY));
    before_ = Tree(install_ / L"Documents");
    ASSERT_TRUE(ResetTmpPatch());
    ASSERT_TRUE(BackupOriginalData());
    ASSERT_TRUE(OriginalDataPending());
  }
  void TearDown() override {
    ::SetFileAttributesW(read_only_.c_str(), FILE_ATTRIBUTE_NORMAL);
    LiftCopiesReadOnly();
  }

  // The copy of the read-only file is read-only too: lifted only for the temporary folder's own
  // clean-up at the end of the test.
  void LiftCopiesReadOnly() const {
    ::SetFileAttributesW((install_ / L"TmpPatch\\OrgPatch\\patch_cache\\r.dat").c_str(),
                         FILE_ATTRIBUTE_NORMAL);
  }
  // A fresh backup, as the next repair makes it: the read-only copy in "OrgPatch" goes with
  // the reset.
  void BackUpAgain() const {
    ASSERT_TRUE(ResetTmpPatch());
    EXPECT_FALSE(Exists(install_ / L"TmpPatch\\OrgPatch"));
    ASSERT_TRUE(BackupOriginalData());
  }

  std::wstring Documents(const std::wstring& relative) const {
    return install_ / (L"Documents\\" + relative);
  }
  static std::string Narrow(const std::wstring& text) {
    std::string out;
    return WideToUtf8(text, out);
  }

  InstallDir install_;
  const std::wstring read_only_ = install_ / L"Documents\\patch_cache\\r.dat";
  std::map<std::wstring, std::string> before_;
};

// What a failed step may leave: each is put back to the state before the backup.
TEST_F(OriginalData, RestoreUndoesWhatTheClearingAndTheCopyLeft) {
  const struct {
    const char* label;
    void (*arrange)(OriginalData& t);
  } cases[] = {
      {"nothing cleared yet", [](OriginalData&) {}},
      {"all cleared, the read-only file too",
       [](OriginalData& t) {
         ASSERT_TRUE(ClearGameData());
         EXPECT_FALSE(Exists(t.Documents(L"patch_cache")));
       }},
      {"clearing stopped at a held file",
       [](OriginalData& t) {
         // Held with reading shared only: it was backed up, but cannot be deleted or replaced.
         kit::ScopedHandle held = Hold(t.Documents(L"subver\\s.dat"), FILE_SHARE_READ);
         ASSERT_TRUE(held.IsValid());
         EXPECT_FALSE(ClearGameData());
         EXPECT_FALSE(Exists(t.Documents(L"pkres")));
         EXPECT_TRUE(Exists(t.Documents(L"subver\\s.dat")));
         // the restore below runs while the file is still held
         EXPECT_TRUE(RestoreOriginalData());
       }},
      {"copy into Documents went partly through",
       [](OriginalData& t) {
         ASSERT_TRUE(ClearGameData());
         ASSERT_TRUE(WriteFile(t.Documents(L"pkres\\a.dat"), "new a"));
         ASSERT_TRUE(WriteFile(t.Documents(L"pkres\\new\\n.dat"), "new"));
         ASSERT_TRUE(WriteFile(t.Documents(L"pkres\\EF"), "a file where a folder was"));
         ASSERT_TRUE(WriteFile(t.Documents(L"qatools\\q.dat"), "a folder that was not there"));
         ASSERT_TRUE(WriteFile(t.Documents(L"patch_cache"), "a file where a data folder was"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange(*this);
    if (OriginalDataPending()) {
      EXPECT_TRUE(RestoreOriginalData());
    }
    EXPECT_TRUE(Tree(install_ / L"Documents") == before_);
    EXPECT_EQ(::GetFileAttributesW(read_only_.c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // Back in place, the copy may go with the next reset.
    EXPECT_FALSE(OriginalDataPending());
    BackUpAgain();
  }
}

// A restore that cannot finish keeps the copy and its record; resets refuse to drop it until a
// later restore has put everything back.
TEST_F(OriginalData, CopyOutlivesAFailedRestore) {
  ASSERT_TRUE(ClearGameData());
  ASSERT_TRUE(WriteFile(Documents(L"pkres\\new.dat"), "copied in by the failed step"));
  {
    kit::ScopedHandle held = Hold(Documents(L"pkres\\new.dat"), 0);
    ASSERT_TRUE(held.IsValid());
    EXPECT_FALSE(RestoreOriginalData());
    EXPECT_TRUE(OriginalDataPending());
    EXPECT_FALSE(ResetTmpPatch());
    EXPECT_FALSE(RestoreOriginalData());  // a second failure keeps it all the same
  }
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\OrgPatch\\pkres\\a.dat"), "data of pkres\\a.dat");
  EXPECT_TRUE(RestoreOriginalData());
  EXPECT_TRUE(Tree(install_ / L"Documents") == before_);
  EXPECT_TRUE(ResetTmpPatch());
}

// Without the record the copy may be incomplete: nothing is restored from it.
TEST_F(OriginalData, NoRestoreWithoutTheRecord) {
  ASSERT_TRUE(ReleaseOriginalData());
  ::SetFileAttributesW(read_only_.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(WriteFile(Documents(L"pkres\\a.dat"), "changed"));
  EXPECT_FALSE(RestoreOriginalData());
  EXPECT_EQ(ReadFile(Documents(L"pkres\\a.dat")), "changed");
}

// A read-only record (a cleaner's or a copy tool's doing) still goes, by a release or by a
// restore: one that stayed would have every later start put the old data back over newer ones.
TEST_F(OriginalData, ReadOnlyRecordStillGoes) {
  const std::wstring record = install_ / L"TmpPatch\\OrgPatch\\only_copy.flag";
  ASSERT_TRUE(::SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(ReleaseOriginalData());
  EXPECT_FALSE(OriginalDataPending());
  BackUpAgain();
  ASSERT_TRUE(::SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(RestoreOriginalData());
  EXPECT_FALSE(OriginalDataPending());
}

// No data folder at all (a self-repair or the user removed them): the backup is an empty copy
// with its record, and putting it back leaves no data folder.
TEST_F(OriginalData, NoDataFolderAtAllIsBackedUpToo) {
  ASSERT_TRUE(ClearGameData());
  ASSERT_TRUE(ReleaseOriginalData());
  LiftCopiesReadOnly();
  ASSERT_TRUE(ResetTmpPatch());
  EXPECT_TRUE(BackupOriginalData());
  EXPECT_TRUE(OriginalDataPending());
  ASSERT_TRUE(WriteFile(Documents(L"pkres\\new.dat"), "copied in by a failed step"));
  EXPECT_TRUE(RestoreOriginalData());
  for (const wchar_t* folder : {L"pkres", L"subver", L"patch_cache", L"qatools"}) {
    EXPECT_FALSE(Exists(Documents(folder))) << Narrow(folder);
  }
}

// A data folder nobody can list fails the backup before anything is recorded, at the top of a
// data folder or below it; once it can be listed, the backup goes through.
TEST_F(OriginalData, FolderThatCannotBeListedFailsTheBackup) {
  for (const wchar_t* folder : {L"subver", L"patch_cache\\deep"}) {
    SCOPED_TRACE(Narrow(folder));
    ASSERT_TRUE(ReleaseOriginalData());
    ASSERT_TRUE(ResetTmpPatch());
    {
      kit::ScopedHandle held = Hold(Documents(folder), 0);
      ASSERT_TRUE(held.IsValid());
      EXPECT_FALSE(CopyDirectory(Documents(folder), install_ / L"copy"));
      EXPECT_FALSE(BackupOriginalData());
      EXPECT_FALSE(OriginalDataPending());
    }
    BackUpAgain();
    EXPECT_TRUE(OriginalDataPending());
  }
}

}  // namespace
