// The patch engine's one HTTP client: a process-wide downloader around a single reusable
// libcurl easy handle. Each request sets only the options it needs on that handle; the rest
// stay as the previous request left them. Errors are shown in message boxes and returned as
// false. Used by one thread at a time (the repair worker).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

class HttpDownloader {
 public:
  HttpDownloader();
  ~HttpDownloader();
  HttpDownloader(const HttpDownloader&) = delete;
  HttpDownloader& operator=(const HttpDownloader&) = delete;

  // GET appended to "TmpPatch\<name>" below LauncherDirectory. True when the transfer
  // completed with a 2xx status; an error page is never stored as the file.
  bool DownloadFile(const std::string& url, const std::wstring& name);
  // GET returned as text (UTF-8 on the wire); text is set only on success.
  bool FetchText(const std::string& url, std::wstring& text);
  // HEAD; the response header goes to "TmpPatch\<name>_tmp". True on status 200.
  bool ProbeUrl(const std::string& url, const std::wstring& name);
  bool ProbeSucceeded() const { return ProbeOk; }

  // The write functions of file downloads and probes store data only while this is set; both
  // requests set it, a released downloader clears it.
  bool WriteEnabled = false;
  void* EasyHandle = nullptr;  // CURL*; null when curl_easy_init failed
  bool ProbeOk = false;
};

// The process-wide downloader, created on first use.
HttpDownloader* GetDownloader();
// Destroys it; the next GetDownloader builds a new one with a new easy handle.
void ReleaseDownloader();

// Box "<prefix>网络异常，错误信息：<libcurl's text for code>" captioned "提示".
void ShowNetworkError(const std::wstring& prefix, int code);

// libcurl's progress function of file downloads (total, received, and two upload figures):
// keeps LastDownloadDelta and posts WM_DOWNLOAD_PROGRESS once the size is known. Always 0.
int OnDownloadProgress(void* user, double total, double now, double upload_total,
                       double uploaded);

// Bytes the current download received over about the last second, never negative; the repair
// dialog reads it on its own thread as the speed.
extern std::atomic<int> LastDownloadDelta;
// Receiver of the progress messages; set by the repair dialog to itself, none in the launcher
// (nothing is posted then). The engine only reads it, on the worker thread.
void SetProgressWindow(HWND window);
HWND ProgressWindow();

// The update server's base URL (the built-in setting; test builds let the environment
// variable QZ_UPDATE_BASE_URL replace it) and the patch list below it.
std::string UpdateBaseUrl();
std::string PatchListUrl();
// Replaces the base URL for the rest of the process: for test programs, so that a build that
// reads no environment (the shipped i686 one) can be pointed at a loopback server too.
void SetUpdateBaseUrl(const std::string& url);
