#include "patch_download.h"

#include <atomic>

#include "http_downloader.h"
#include "patch_names.h"
#include "text_util.h"

namespace {

// The download step's progress, behind its getters: written on the worker thread, read by
// the dialog thread when it handles a posted message, hence atomic.
std::atomic<int> DownloadTotal{0};
std::atomic<int> DownloadCount{0};  // only grows during the life of the process
std::atomic<float> DownloadShare{0.0f};

void Post(UINT message) {
  HWND window = ProgressWindow();
  if (window) ::PostMessageW(window, message, 0, 0);
}

void SelectPatches(SelectedPatches& selected) {
  const std::wstring& last = LastFinishedVersion;
  if (last.empty()) {
    for (auto it = PatchList.rbegin(); it != PatchList.rend() && selected.size() < 8; ++it) {
      if (it->BaseVersion.empty()) selected.push_back(*it);
    }
    return;
  }
  for (auto it = PatchList.rbegin(); it != PatchList.rend(); ++it) {
    if (!it->BaseVersion.empty() && IsNextMinorVersion(last, it->BaseVersion, true)) {
      selected.push_back(*it);
      return;
    }
  }
  for (auto it = PatchList.rbegin(); it != PatchList.rend(); ++it) {
    if (it->BaseVersion.empty() && CompareVersion(it->Version, last, true) > 0) {
      selected.push_back(*it);
    }
  }
}

}  // namespace

int GetDownloadTotal() { return DownloadTotal.load(); }
int GetDownloadCount() { return DownloadCount.load(); }
float GetDownloadShare() { return DownloadShare.load(); }

std::wstring ArchiveFileName(const std::wstring& file_url) {
  const size_t slash = file_url.rfind(L'/');
  return slash == std::wstring::npos ? file_url : file_url.substr(slash + 1);
}

bool GetFullPackage(bool UseV2Packages, FullPackage& out) {
  if (PatchList.empty()) return false;
  const PatchEntry& newest = PatchList.back();
  const size_t dot = newest.Version.rfind(L'.');
  out.Version = dot == std::wstring::npos ? newest.Version : newest.Version.substr(0, dot) + L".1";
  out.FileName = L"patch" + out.Version + (UseV2Packages ? L".qz.all.win32.2" : L".qz.all.win32");
  const size_t slash = newest.FileUrl.rfind(L'/');
  const std::wstring folder =
      slash == std::wstring::npos ? newest.FileUrl : newest.FileUrl.substr(0, slash);
  out.Url = folder + L"/" + out.FileName;
  return true;
}

bool DownloadPatches(SelectedPatches& selected, bool UseV2Packages) {
  const size_t first_new = selected.size();
  SelectPatches(selected);
  const int total = static_cast<int>(selected.size() - first_new) + 1;
  DownloadTotal.store(total);
  DownloadShare.store(1.0f / static_cast<float>(total) * 0.7f);
  Post(WM_DOWNLOAD_START);

  HttpDownloader* downloader = GetDownloader();
  // Every chosen archive is fetched even after one failed (its box has been shown), but the
  // step succeeds only when all of them arrived: a repair must never go on without a patch.
  bool made = false;
  bool failed = false;
  for (size_t i = selected.size(); i > first_new; --i) {
    const PatchEntry& entry = selected[i - 1];
    const std::wstring name = ArchiveFileName(entry.FileUrl);
    // The list travels over plain HTTP: a name that is not one plain file name, or a version
    // that could not be a folder of its own later, is a failed item and never touches a path.
    if (!IsPlainFileName(name) || !IsSafeVersionFolder(entry.Version)) {
      failed = true;
      continue;
    }
    std::string url;
    WideToUtf8(entry.FileUrl, url);
    DownloadCount.fetch_add(1);
    Post(WM_DOWNLOAD_COUNT);
    made = true;
    if (!downloader->DownloadFile(url, name)) failed = true;
  }

  FullPackage full;
  if (GetFullPackage(UseV2Packages, full) && IsSafeVersionFolder(full.Version)) {
    std::string url;
    WideToUtf8(full.Url, url);
    if (downloader->ProbeUrl(url, full.FileName)) {
      DownloadCount.fetch_add(1);
      Post(WM_DOWNLOAD_COUNT);
      made = true;
      if (!downloader->DownloadFile(url, full.FileName)) failed = true;
    }
  }
  return made && !failed;
}
