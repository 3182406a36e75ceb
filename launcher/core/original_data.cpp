#include "original_data.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/scoped_handle.h"
#include "durable_file.h"
#include "file_util.h"
#include "folder_clean.h"
#include "install_dir.h"
#include "scoped_find.h"

const wchar_t* const kGameDataFolders[4] = {L"pkres", L"subver", L"patch_cache", L"qatools"};

namespace {

// Inside "OrgPatch", where no download or unpacked patch ever lands (their names are archive
// file names and version numbers in "TmpPatch" itself), and beside the four copied folders.
const wchar_t kRecordName[] = L"only_copy.flag";

std::wstring Backup() { return JoinPath(JoinPath(LauncherDirectory, L"TmpPatch"), L"OrgPatch"); }
std::wstring Documents() { return JoinPath(LauncherDirectory, L"Documents"); }
std::wstring Record() { return JoinPath(Backup(), kRecordName); }

struct Item {
  std::wstring name;
  bool folder;
};

// The entries of folder; false when it cannot be listed to its end. A missing folder is empty.
bool List(const std::wstring& folder, std::vector<Item>& items) {
  const std::wstring pattern = folder + L"\\*.*";
  if (pattern.size() >= MAX_PATH) return false;
  WIN32_FIND_DATAW found;
  ScopedFind find(::FindFirstFileW(pattern.c_str(), &found));
  if (!find.IsValid()) return !PathExists(folder);
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    items.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find.Get(), &found));
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

kit::ScopedHandle OpenToRead(const std::wstring& path) {
  // Shares everything: the file in question may be held by whoever kept it from being deleted.
  return kit::ScopedHandle(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool SameBytes(const std::wstring& a, const std::wstring& b) {
  kit::ScopedHandle first = OpenToRead(a);
  kit::ScopedHandle second = OpenToRead(b);
  if (!first.IsValid() || !second.IsValid()) return false;
  std::vector<char> one(64 * 1024), two(64 * 1024);
  for (;;) {
    DWORD got_one = 0, got_two = 0;
    if (!::ReadFile(first.Get(), one.data(), static_cast<DWORD>(one.size()), &got_one, nullptr) ||
        !::ReadFile(second.Get(), two.data(), static_cast<DWORD>(two.size()), &got_two, nullptr) ||
        got_one != got_two) {
      return false;
    }
    if (got_one == 0) return true;
    if (!std::equal(one.begin(), one.begin() + got_one, two.begin())) return false;
  }
}

// Deletes from target what copy does not hold as the same kind of item: what a copy into
// "Documents" added where the clearing had made room.
bool RemoveWhatIsNotInCopy(const std::wstring& target, const std::wstring& copy) {
  std::vector<Item> here, there;
  if (!List(target, here) || !List(copy, there)) return false;
  bool complete = true;
  for (const Item& item : here) {
    const std::wstring path = JoinPath(target, item.name);
    bool kept = false;
    for (const Item& other : there) {
      if (other.folder == item.folder && _wcsicmp(other.name.c_str(), item.name.c_str()) == 0) {
        kept = true;
        break;
      }
    }
    if (kept && item.folder) {
      if (!RemoveWhatIsNotInCopy(path, JoinPath(copy, item.name))) complete = false;
    } else if (!kept) {
      const bool removed =
          item.folder ? DeleteFolderEvenReadOnly(path) : DeleteFileEvenReadOnly(path);
      if (!removed) complete = false;
    }
  }
  return complete;
}

// Copies copy over target, every copied file handed to flushed.
bool PutBack(const std::wstring& copy, const std::wstring& target, FlushBatch& flushed) {
  std::vector<Item> items;
  if (!List(copy, items)) return false;
  if (!CreateDirectories(target, false)) return false;
  bool complete = true;
  for (const Item& item : items) {
    const std::wstring from = JoinPath(copy, item.name);
    const std::wstring to = JoinPath(target, item.name);
    if (item.folder) {
      if (!PutBack(from, to, flushed)) complete = false;
    } else if (CopyFileEvenReadOnly(from, to)) {
      flushed.Add(to);
    } else if (!SameBytes(from, to)) {
      complete = false;
    }
  }
  return complete;
}

}  // namespace

bool MarkOriginalDataPending() {
  // Without any data folder (a self-repair or a user removed them) there is no copy folder for
  // the record to lie in; a record that could not be written would fail every repair.
  if (!CreateDirectories(Backup(), false)) return false;
  return WriteTextFileAtomically(
      Record(), "The data folders of Documents may not be in place: this folder holds their only "
                "copy.\n");
}

bool OriginalDataPending() { return PathExists(Record()); }

bool ReleaseOriginalData() {
  // A read-only record (a cleaner's or a copy tool's doing) would otherwise stay for good, and
  // every later start would put the old data back over newer ones.
  return DeleteFileEvenReadOnly(Record());
}

bool RestoreOriginalData() {
  if (!OriginalDataPending()) return false;
  bool complete = true;
  {
    FlushBatch flushed;
    for (const wchar_t* folder : kGameDataFolders) {
      const std::wstring copy = JoinPath(Backup(), folder);
      const std::wstring target = JoinPath(Documents(), folder);
      if (!DirectoryExists(copy)) {
        // The backup copies every data folder there is: this one was not there before.
        if (!DeleteFolderEvenReadOnly(target)) complete = false;
        continue;
      }
      // A file the copy into "Documents" put where the folder belongs.
      if (PathExists(target) && !DirectoryExists(target) && !DeleteFileEvenReadOnly(target)) {
        complete = false;
      }
      if (!RemoveWhatIsNotInCopy(target, copy)) complete = false;
      if (!PutBack(copy, target, flushed)) complete = false;
    }
    // The record goes only once what it stands for is on the disk again.
    if (!flushed.Wait()) complete = false;
  }
  return complete && ReleaseOriginalData();
}
