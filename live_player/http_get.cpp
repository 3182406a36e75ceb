#include "http_get.h"

#include <curl/curl.h>

#include "base/lock.h"
#include "trace/trace_log.h"

namespace {

constexpr long kDnsCacheSeconds = 300;

CriticalSection& ShareCreationLock() {
  static CriticalSection lock;
  return lock;
}

// One lock for every kind of data the share holds: only the DNS cache is shared, so there is
// nothing to gain from finer locks.
CriticalSection& ShareDataLock() {
  static CriticalSection lock;
  return lock;
}

// libcurl calls these with the C calling convention on every requesting thread.
void ShareLock(CURL*, curl_lock_data, curl_lock_access, void*) { ShareDataLock().Enter(); }
void ShareUnlock(CURL*, curl_lock_data, void*) { ShareDataLock().Leave(); }

CURLSH* g_share = nullptr;  // created once, kept for the life of the process

}  // namespace

void GetCurlShare(void* handle) {
  static_assert(CURLE_URL_MALFORMAT == kHttpUrlMalformed, "libcurl's code");
  {
    ScopedLock lock(ShareCreationLock());
    if (g_share == nullptr) {
      // The share's own locks are the process's: libcurl's global set-up happens in the first
      // curl_easy_init, which LorvexApp::Start makes before any other thread exists.
      g_share = curl_share_init();
      if (g_share != nullptr) {
        curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, ShareLock);
        curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
      }
    }
  }
  if (g_share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, g_share);
  curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
}

size_t CurlWriteToString(const char* data, size_t size, size_t count, std::string* out) {
  if (data == nullptr || out == nullptr) return 0;
  out->append(data, size * count);
  return size * count;
}

namespace {

struct EasyHandle {
  CURL* h = curl_easy_init();
  ~EasyHandle() {
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

int HttpGet(const char* url, std::string& body, int* status, long timeout_s) {
  EasyHandle easy;
  if (easy.h == nullptr) return kHttpNoHandle;
  GetCurlShare(easy.h);
  std::string response;
  HeaderList headers;
  // A header name without a value keeps libcurl from sending "Expect: 100-continue".
  headers.list = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(easy.h, CURLOPT_URL, url);
  curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, CurlWriteToString);
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &response);
  // Several threads request at once; a time-out must not raise a signal in any of them.
  curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
  TraceLog(3, true, "HttpGet: url = %s", url);
  CURLcode result = curl_easy_perform(easy.h);
  TraceLog(3, true, "HttpGet Completed: url = %s, content = %s", url, response.c_str());
  long code = 0;
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &code);
  if (status != nullptr) *status = static_cast<int>(code);
  if (result == CURLE_OK) body.swap(response);
  return static_cast<int>(result);
}
