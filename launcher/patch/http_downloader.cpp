// libcurl pulls in winsock2.h, which must come before windows.h.
#include <winsock2.h>

#include "http_downloader.h"

// The progress function is libcurl's older four-double one; keep it without the warnings.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <cstdio>
#include <io.h>

#include "file_util.h"
#include "foreground_box.h"
#include "file_writer.h"
#include "install_dir.h"
#include "text_util.h"
#include "transfer_rate.h"
#include "update_url.h"

std::atomic<int> LastDownloadDelta{0};

namespace {

std::atomic<HWND> g_progress_window{nullptr};

HttpDownloader* g_downloader = nullptr;
std::string ResponseBuffer;
// The speed of the current file download; only the worker thread's progress calls touch it.
TransferRate g_rate;

const wchar_t kCaption[] = L"提示";

void ShowBox(const std::wstring& text) {
  ForegroundMessageBox(text.c_str(), kCaption, MB_OK);
}

void ShowNetworkErrorText(const std::wstring& prefix, const std::wstring& detail) {
  ShowBox(prefix + L"网络异常，错误信息：" + detail);
}

// The stream a file download or probe writes into, with the handle whose status decides
// whether a body is worth keeping.
struct WriteTarget {
  FILE* file = nullptr;
  CURL* easy = nullptr;
  bool body_only_on_success = false;
  BackgroundFileWriter* writer = nullptr;  // file downloads: stores on its own thread
};

long ResponseCode(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool IsSuccessStatus(long code) { return code >= 200 && code < 300; }

size_t OnDownloadWrite(char* data, size_t size, size_t count, void* user) {
  if (!g_downloader || !g_downloader->WriteEnabled) return 0;
  auto* target = static_cast<WriteTarget*>(user);
  const size_t bytes = size * count;
  // An error page is consumed but never stored as the archive: the transfer still completes
  // so that its status can be reported.
  if (target->body_only_on_success && !IsSuccessStatus(ResponseCode(target->easy))) return bytes;
  if (target->writer) return target->writer->Append(data, bytes) ? bytes : 0;
  return std::fwrite(data, 1, bytes, target->file);
}

size_t OnProbeWrite(char* data, size_t size, size_t count, void* user) {
  return OnDownloadWrite(data, size, count, user);
}

size_t OnResponseWrite(char* data, size_t size, size_t count, void*) {
  ResponseBuffer.append(data, size * count);
  return size * count;
}

// libcurl's verbose text is dropped: the programs have no console and the tests no use for it.
int DropVerboseText(CURL*, curl_infotype, char*, size_t, void*) { return 0; }

std::wstring TmpPatchPath(const std::wstring& name) {
  return JoinPath(JoinPath(LauncherDirectory, L"TmpPatch"), name);
}

FILE* OpenAppend(const std::wstring& path) { return _wfopen(path.c_str(), L"ab+"); }

std::wstring StatusText(long code) { return L"HTTP " + std::to_wstring(code); }

}  // namespace

HttpDownloader::HttpDownloader() {
  curl_global_init(CURL_GLOBAL_ALL);
  CURL* easy = curl_easy_init();
  EasyHandle = easy;
  if (easy) {
    // Never more than plain and secure HTTP, whatever a patch list names; certificate
    // checks keep libcurl's defaults (on).
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, DropVerboseText);
    // Every socket read is a trip through the system (and Wine's server): large reads keep a
    // fast link from being bound by the count of calls.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 2L * 1024L * 1024L);
  }
}

HttpDownloader::~HttpDownloader() {
  WriteEnabled = false;
  if (EasyHandle) {
    curl_easy_cleanup(static_cast<CURL*>(EasyHandle));
    EasyHandle = nullptr;
  }
  curl_global_cleanup();
}

HttpDownloader* GetDownloader() {
  if (!g_downloader) g_downloader = new HttpDownloader();
  return g_downloader;
}

void ReleaseDownloader() {
  delete g_downloader;
  g_downloader = nullptr;
}

void ShowNetworkError(const std::wstring& prefix, int code) {
  std::wstring detail;
  Utf8ToWide(curl_easy_strerror(static_cast<CURLcode>(code)), detail);
  ShowNetworkErrorText(prefix, detail);
}

int OnDownloadProgress(void*, double total, double now, double, double) {
  if (total > -0.1 && total < 0.1) return 0;
  const int64_t received = now > 0.0 ? static_cast<int64_t>(now) : 0;
  LastDownloadDelta.store(g_rate.Add(::GetTickCount64(), received));
  HWND window = ProgressWindow();
  if (window) {
    ::PostMessageW(window, WM_USER + 1, static_cast<WPARAM>(static_cast<int>(now / total * 100.0)),
                   0);
  }
  return 0;
}

bool HttpDownloader::DownloadFile(const std::string& url, const std::wstring& name) {
  const std::wstring target = TmpPatchPath(name);
  const bool existed = PathExists(target);
  FILE* file = OpenAppend(target);
  if (!file) {
    ShowBox(L"can not create file " + target);
    return false;
  }
  if (!EasyHandle) {
    std::fclose(file);
    ShowBox(L"获取PatchList libcurl库初始化失败");
    return false;
  }
  CURL* easy = static_cast<CURL*>(EasyHandle);
  BackgroundFileWriter writer(file);
  WriteTarget sink{file, easy, true, &writer};
  WriteEnabled = true;
  g_rate.Start(::GetTickCount64());
  LastDownloadDelta.store(0);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnDownloadWrite);
  curl_easy_setopt(easy, CURLOPT_PROGRESSFUNCTION, OnDownloadProgress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 5L);
  const CURLcode code = curl_easy_perform(easy);
  // The sink lives on this stack frame; a later probe sets its own before it runs.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  const bool stored = writer.Finish();
  const bool empty = std::fflush(file) == 0 && _filelengthi64(_fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (code != CURLE_OK) {
    ShowNetworkError(L"下载Patch", code);
    return false;
  }
  // The last block is stored after the transfer: a failure there is still a failed download.
  if (!stored || !closed) {
    ShowNetworkError(L"下载Patch", CURLE_WRITE_ERROR);
    return false;
  }
  const long status = ResponseCode(easy);
  if (!IsSuccessStatus(status)) {
    // Only the empty file this request created goes; an older partial one stays as it was.
    if (!existed && empty) ::DeleteFileW(target.c_str());
    ShowNetworkErrorText(L"下载Patch", StatusText(status));
    return false;
  }
  return true;
}

bool HttpDownloader::FetchText(const std::string& url, std::wstring& text) {
  if (!EasyHandle) return false;
  CURL* easy = static_cast<CURL*>(EasyHandle);
  ResponseBuffer.clear();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnResponseWrite);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 5L);
  // A probe leaves the handle on HEAD with headers in the output; the list must be a GET of
  // the body alone.
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
  const CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK) {
    ShowNetworkError(L"获取PatchList", code);
    return false;
  }
  const long status = ResponseCode(easy);
  if (!IsSuccessStatus(status)) {
    ShowNetworkErrorText(L"获取PatchList", StatusText(status));
    return false;
  }
  std::wstring converted;
  Utf8ToWide(ResponseBuffer, converted);
  text = converted;
  return true;
}

bool HttpDownloader::ProbeUrl(const std::string& url, const std::wstring& name) {
  ProbeOk = EasyHandle != nullptr;
  const std::wstring probe_path = TmpPatchPath(name + L"_tmp");
  FILE* file = OpenAppend(probe_path);
  if (!file) {
    ShowBox(L"can not create tmp file " + probe_path);
    ProbeOk = false;
    return false;
  }
  if (!EasyHandle) {
    std::fclose(file);
    return false;
  }
  CURL* easy = static_cast<CURL*>(EasyHandle);
  WriteTarget sink{file, easy, false};
  // The probe answers by its status alone: a downloader that has fetched no file yet must not
  // refuse the header and turn an existing full package into a failed probe.
  WriteEnabled = true;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADER, 1L);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnProbeWrite);
  const CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  if (code != CURLE_OK) {
    std::fclose(file);
    ProbeOk = false;
    return false;
  }
  ProbeOk = ResponseCode(easy) == 200;
  std::fclose(file);
  return ProbeOk;
}

namespace {
std::string g_base_url_override;
}  // namespace

void SetProgressWindow(HWND window) { g_progress_window.store(window); }

HWND ProgressWindow() { return g_progress_window.load(); }

void SetUpdateBaseUrl(const std::string& url) { g_base_url_override = url; }

std::string UpdateBaseUrl() {
  if (!g_base_url_override.empty()) return g_base_url_override;
#ifdef QZ_UPDATE_URL_FROM_ENVIRONMENT
  wchar_t buffer[2048];
  const DWORD n = ::GetEnvironmentVariableW(L"QZ_UPDATE_BASE_URL", buffer, 2048);
  if (n > 0 && n < 2048) {
    std::string url;
    return WideToUtf8(std::wstring(buffer, n), url);
  }
#endif
  return QZ_UPDATE_BASE_URL_DEFAULT;
}

std::string PatchListUrl() {
  std::string base = UpdateBaseUrl();
  if (!base.empty() && base.back() != '/') base.push_back('/');
  return base + "qz_patchlist_win32.2";
}
