#include "patch_unpack.h"

#include <windows.h>

#include <atomic>

#include "durable_file.h"
#include "file_util.h"
#include "folder_clean.h"
#include "http_downloader.h"
#include "install_dir.h"
#include "original_data.h"
#include "patch_names.h"
#include "scoped_find.h"
#include "text_util.h"
#include "zip_file.h"

namespace {

// The unpack step's progress, behind its getters: written on the worker thread, read by the
// dialog thread when it handles a posted message, hence atomic.
std::atomic<int> UnzipTotal{0};
std::atomic<int> UnzipCount{0};  // only grows during the life of the process
std::atomic<float> UnzipShare{0.0f};

std::wstring TmpPatch() { return JoinPath(LauncherDirectory, L"TmpPatch"); }

std::string Utf8(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

// Unpacks one archive of "TmpPatch" into its own emptied folder there; false in *made when the
// archive was passed over (its folder could not be reset, or it was never downloaded).
bool UnpackOne(const std::wstring& archive_name, const std::wstring& folder_name, bool post_count,
               bool* made) {
  const std::wstring archive = JoinPath(TmpPatch(), archive_name);
  const std::wstring destination = JoinPath(TmpPatch(), folder_name);
  *made = false;
  if (!ResetDirectory(destination) || !PathExists(archive)) return false;
  *made = true;
  UnzipCount.fetch_add(1);
  HWND window = ProgressWindow();
  if (post_count && window) ::PostMessageW(window, WM_UNZIP_COUNT, 0, 0);
  return UnzipToDirectory(Utf8(archive), Utf8(destination), OnUnzipProgress);
}

}  // namespace

int GetUnzipTotal() { return UnzipTotal.load(); }
int GetUnzipCount() { return UnzipCount.load(); }
float GetUnzipShare() { return UnzipShare.load(); }

void OnUnzipProgress(int, int done, int total) {
  HWND window = ProgressWindow();
  if (window && total >= 1) ::PostMessageW(window, WM_UNZIP_PROGRESS, (done / total) * 100, 0);
}

bool UnzipToDirectory(const std::string& archive, const std::string& destination,
                      ExtractProgressFn progress) {
  ZipFile zip(archive, std::string());
  return zip.ExtractAll(destination, progress);
}

// Each step below works through every item, so that its progress messages stay whole, but
// succeeds only when every item did: a repair must never install data that misses a patch.
bool UnpackPatches(SelectedPatches& selected, bool UseV2Packages) {
  const int total = static_cast<int>(selected.size()) + 1;
  UnzipTotal.store(total);
  UnzipShare.store(1.0f / static_cast<float>(total) * 0.2f);
  bool any_made = false;
  bool failed = false;
  for (size_t i = selected.size(); i > 0; --i) {
    const PatchEntry& entry = selected[i - 1];
    const std::wstring name = ArchiveFileName(entry.FileUrl);
    // Never reset or fill a folder named by an unchecked list line.
    if (!IsPlainFileName(name) || !IsSafeVersionFolder(entry.Version)) {
      failed = true;
      continue;
    }
    bool made = false;
    if (!UnpackOne(name, entry.Version, true, &made)) failed = true;
    any_made = any_made || made;
  }
  FullPackage full;
  if (GetFullPackage(UseV2Packages, full) && IsSafeVersionFolder(full.Version) &&
      GetDownloader()->ProbeSucceeded()) {
    bool made = false;
    if (!UnpackOne(full.FileName, full.Version, false, &made)) failed = true;
    any_made = any_made || made;
  }
  return any_made && !failed;
}

bool MergePatches(SelectedPatches& selected, bool UseV2Packages) {
  const std::wstring all = JoinPath(TmpPatch(), L"All");
  bool made = false;
  bool failed = false;
  for (size_t i = selected.size(); i > 0; --i) {
    const PatchEntry& entry = selected[i - 1];
    if (!IsSafeVersionFolder(entry.Version)) {
      failed = true;
      continue;
    }
    made = true;
    if (!CopyDirectory(JoinPath(TmpPatch(), entry.Version), all)) failed = true;
  }
  FullPackage full;
  if (GetFullPackage(UseV2Packages, full) && IsSafeVersionFolder(full.Version) &&
      GetDownloader()->ProbeSucceeded()) {
    made = true;
    if (!CopyDirectory(JoinPath(TmpPatch(), full.Version), all)) failed = true;
  }
  return made && !failed;
}

namespace {

// Only a source that is not there has nothing to copy. A folder that is there but cannot be
// listed (held without sharing, or not readable) would otherwise pass as empty, and a backup of
// it as complete.
bool NothingToCopy(const std::wstring& source) {
  const DWORD attributes = ::GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// CopyDirectory, handing every file it copied to flushed when one is given.
bool CopyTree(const std::wstring& source, const std::wstring& destination, FlushBatch* flushed) {
  // Paths are limited to MAX_PATH here as everywhere the engine lists folders: a longer one
  // is a failed item, never cut short.
  const std::wstring pattern = source + L"\\*.*";
  if (pattern.size() >= MAX_PATH) return false;
  WIN32_FIND_DATAW item;
  ScopedFind find(::FindFirstFileW(pattern.c_str(), &item));
  if (!find.IsValid()) return NothingToCopy(source);
  if (!DirectoryExists(destination)) CreateDirectories(destination, false);
  // Everything that can be copied is; any failure, at any depth, fails the whole copy so a
  // repair never reports success over a half-filled folder.
  bool complete = true;
  do {
    const std::wstring name = item.cFileName;
    if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name == L"." || name == L"..") continue;
      if (!CopyTree(JoinPath(source, name), JoinPath(destination, name), flushed)) {
        complete = false;
      }
      continue;
    }
    const std::wstring from = source + L"\\" + name;
    const std::wstring to = JoinPath(destination, name);
    // A read-only file left by an earlier copy (a copy takes its source's attribute) is
    // replaced like any other.
    if (from.size() >= MAX_PATH || !CopyFileEvenReadOnly(from, to)) {
      complete = false;
    } else if (flushed) {
      flushed->Add(to);
    }
  } while (::FindNextFileW(find.Get(), &item));
  // Only the end of the list ends the copy whole; any other error leaves items unseen.
  if (::GetLastError() != ERROR_NO_MORE_FILES) complete = false;
  return complete;
}

}  // namespace

bool CopyDirectory(const std::wstring& source, const std::wstring& destination) {
  return CopyTree(source, destination, nullptr);
}

bool CopyDirectoryToDisk(const std::wstring& source, const std::wstring& destination) {
  FlushBatch flushed;
  const bool copied = CopyTree(source, destination, &flushed);
  return flushed.Wait() && copied;
}

bool ResetDirectory(const std::wstring& folder) {
  DeleteFolderEvenReadOnly(folder);
  return CreateDirectories(folder, false);
}

bool ResetTmpPatch() {
  // "OrgPatch" may hold the only copy of data folders a failed or killed repair left cleared:
  // it goes only once they are back in place.
  if (OriginalDataPending()) return false;
  const std::wstring tmp = TmpPatch();
  // What stays of an earlier run (a read-only copy that would not go) would be written over,
  // or refuse it, in this one: a folder that cannot be emptied fails the step.
  if (!DeleteFolderEvenReadOnly(tmp)) return false;
  if (!CreateDirectories(tmp, false)) return false;
  return CreateDirectories(JoinPath(tmp, L"All"), false);
}

bool BackupOriginalData() {
  // The data folders are cleared next: a copy that misses any file must stop the repair here.
  const std::wstring documents = JoinPath(LauncherDirectory, L"Documents");
  const std::wstring backup = JoinPath(TmpPatch(), L"OrgPatch");
  bool complete = true;
  {
    FlushBatch flushed;
    for (const wchar_t* folder : kGameDataFolders) {
      if (!CopyTree(JoinPath(documents, folder), JoinPath(backup, folder), &flushed)) {
        complete = false;
      }
    }
    // The originals go next: their copies must be on the disk by then, not only in its cache.
    if (!flushed.Wait()) complete = false;
  }
  // From the first deletion on, the copy may be all there is of the data; that is recorded
  // before anything is deleted, so that no later run drops it.
  return complete && MarkOriginalDataPending();
}

bool ClearGameData() {
  const std::wstring documents = JoinPath(LauncherDirectory, L"Documents");
  for (const wchar_t* folder : kGameDataFolders) {
    const std::wstring path = JoinPath(documents, folder);
    // A missing data folder is already clear; one that stays stops the clearing, so that no
    // more is deleted than must be.
    if (!DeleteFolderEvenReadOnly(path)) return false;
  }
  return true;
}
