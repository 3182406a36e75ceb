// Runs patch engine steps in order on an install folder, the way the repair worker does, and
// reports every result and every progress message to "<install>\driver.log".
//   patch_driver.exe <install folder> step...
// Steps: fetch, newer, reset, download, unpack, merge, backup, clear, release,
//        get:<url>:<name> (one file download), text:<url>, probe:<url>:<name>.
// A message-only window stands in for the repair dialog as ProgressWindow(); messages are
// recorded in the order they arrive, also while a message box runs its own loop.
#include <windows.h>

#include <cstdio>
#include <string>

#include "http_downloader.h"
#include "install_dir.h"
#include "patch_download.h"
#include "patch_list.h"
#include "patch_unpack.h"
#include "text_util.h"

namespace {

FILE* g_report = nullptr;

void Report(const std::string& line) {
  std::fprintf(g_report, "%s\n", line.c_str());
  std::fflush(g_report);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

LRESULT CALLBACK RecordProgress(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= WM_DOWNLOAD_PROGRESS && message <= WM_DOWNLOAD_START) {
    char line[64];
    std::snprintf(line, sizeof line, "msg %u %d", message - WM_USER, static_cast<int>(wparam));
    Report(line);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void Drain() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

std::string Flag(bool value) { return value ? "1" : "0"; }

// "get:<url>:<name>": the URL holds ":" itself, so the name is after the last one.
bool SplitUrlAndName(const std::wstring& rest, std::string& url, std::wstring& name) {
  const size_t colon = rest.rfind(L':');
  if (colon == std::wstring::npos) return false;
  url = Narrow(rest.substr(0, colon));
  name = rest.substr(colon + 1);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  SetLauncherDirectoryForTesting(argv[1]);
  // The 32-bit engine reads no environment: the driver hands it the test's server itself.
  // The 64-bit one finds it on its own, which is what that build promises.
  wchar_t base_url[2048];
  const DWORD length = ::GetEnvironmentVariableW(L"QZ_UPDATE_BASE_URL", base_url, 2048);
  if (length > 0 && length < 2048) {
    const std::string wanted = Narrow(std::wstring(base_url, length));
    if (UpdateBaseUrl() != wanted) SetUpdateBaseUrl(wanted);
  }
  g_report = _wfopen((LauncherDirectory + L"driver.log").c_str(), L"ab");
  if (!g_report) return 3;

  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = RecordProgress;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"PatchDriverProgress";
  ::RegisterClassW(&window_class);
  SetProgressWindow(::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, window_class.hInstance, nullptr));

  SelectedPatches selected;
  for (int i = 2; i < argc; ++i) {
    const std::wstring step = argv[i];
    if (step == L"fetch") {
      const bool ok = FetchPatchList(false);
      Drain();
      Report("fetch " + Flag(ok));
      for (const PatchEntry& e : PatchList) Report("entry " + Narrow(e.Version));
    } else if (step == L"newer") {
      Report("newer " + Flag(IsNewerPatchListed()));
    } else if (step == L"reset") {
      Report("reset " + Flag(ResetTmpPatch()));
    } else if (step == L"download") {
      const bool ok = DownloadPatches(selected, false);
      Drain();
      Report("download " + Flag(ok));
      std::string versions;
      for (const PatchEntry& e : selected) versions += " " + Narrow(e.Version);
      Report("selected" + versions);
      Report("download counts " + std::to_string(GetDownloadTotal()) + " " +
             std::to_string(GetDownloadCount()));
    } else if (step == L"unpack") {
      const bool ok = UnpackPatches(selected, false);
      Drain();
      Report("unpack " + Flag(ok));
      Report("unpack counts " + std::to_string(GetUnzipTotal()) + " " +
             std::to_string(GetUnzipCount()));
    } else if (step == L"merge") {
      Report("merge " + Flag(MergePatches(selected, false)));
    } else if (step == L"backup") {
      Report("backup " + Flag(BackupOriginalData()));
    } else if (step == L"clear") {
      Report("clear " + Flag(ClearGameData()));
    } else if (step == L"release") {
      ReleaseDownloader();
      Report("release");
    } else if (step.compare(0, 4, L"get:") == 0) {
      std::string url;
      std::wstring name;
      const bool ok = SplitUrlAndName(step.substr(4), url, name) &&
                      GetDownloader()->DownloadFile(url, name);
      Drain();
      Report("get " + Flag(ok));
    } else if (step.compare(0, 5, L"text:") == 0) {
      std::wstring text;
      const bool ok = GetDownloader()->FetchText(Narrow(step.substr(5)), text);
      Drain();
      Report("text " + Flag(ok) + " " + Narrow(text));
    } else if (step.compare(0, 6, L"probe:") == 0) {
      std::string url;
      std::wstring name;
      const bool ok = SplitUrlAndName(step.substr(6), url, name) &&
                      GetDownloader()->ProbeUrl(url, name);
      Drain();
      Report("probe " + Flag(ok));
    } else {
      Report("unknown step");
      return 4;
    }
  }
  std::fclose(g_report);
  return 0;
}
