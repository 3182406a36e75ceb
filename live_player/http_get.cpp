#include "http_get.h"

#include <windows.h>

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

volatile LONG g_cut_short = 0;

// The calling thread's own stop flag, when its owner gave it one.
DWORD ThreadStopSlot() {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}

bool CutShort() {
  const DWORD slot = ThreadStopSlot();
  const void* own = slot != TLS_OUT_OF_INDEXES ? ::TlsGetValue(slot) : nullptr;
  const volatile LONG* stop =
      own != nullptr ? static_cast<const volatile LONG*>(own) : &g_cut_short;
  return ::InterlockedCompareExchange(const_cast<volatile LONG*>(stop), 0, 0) != 0;
}

}  // namespace

void CutWebRequestsShort() { ::InterlockedExchange(&g_cut_short, 1); }

void AllowWebRequestsForTest() { ::InterlockedExchange(&g_cut_short, 0); }

void CutThreadRequestsWhen(const volatile long* stop) {
  const DWORD slot = ThreadStopSlot();
  if (slot != TLS_OUT_OF_INDEXES) ::TlsSetValue(slot, const_cast<long*>(stop));
}

void GetCurlShare(void* handle) {
  static_assert(CURLE_URL_MALFORMAT == kHttpUrlMalformed, "libcurl's code");
  static_assert(CURLE_ABORTED_BY_CALLBACK == kHttpCutShort, "libcurl's code");
  static_assert(CURLE_WRITE_ERROR == kHttpBodyTooLong, "libcurl's code");
  {
    ScopedLock lock(ShareCreationLock());
    if (g_share == nullptr) {
      // The share's own locks are the process's: libcurl's global set-up happens in the first
      // curl_easy_init, which the start-up requests make before any other thread that
      // requests (link, worker, task thread) exists.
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
  // libcurl hands at most CURL_MAX_WRITE_SIZE bytes per call: size * count cannot overflow.
  if (size * count > kHttpBodyLimit - out->size()) return 0;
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

struct MultiHandle {
  CURLM* h = curl_multi_init();
  CURL* easy = nullptr;  // attached
  ~MultiHandle() {
    if (easy != nullptr) curl_multi_remove_handle(h, easy);
    if (h != nullptr) curl_multi_cleanup(h);
  }
};

CURLcode FromMulti(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// curl_easy_perform, with a look at the stop between short waits for the sockets: a request
// the server keeps waiting ends within kHttpCutPollMs of CutWebRequestsShort. libcurl's own
// time-out and every other option of the easy handle apply as they would there.
CURLcode Perform(CURL* easy) {
  if (CutShort()) return CURLE_ABORTED_BY_CALLBACK;
  MultiHandle multi;
  if (multi.h == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLMcode mc = curl_multi_add_handle(multi.h, easy);
  if (mc != CURLM_OK) return FromMulti(mc);
  multi.easy = easy;
  for (;;) {
    int running = 0;
    mc = curl_multi_perform(multi.h, &running);
    if (mc != CURLM_OK) return FromMulti(mc);
    if (running == 0) break;
    if (CutShort()) return CURLE_ABORTED_BY_CALLBACK;
    mc = curl_multi_poll(multi.h, nullptr, 0, kHttpCutPollMs, nullptr);
    if (mc != CURLM_OK) return FromMulti(mc);
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.h, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) return msg->data.result;
  }
  return CURLE_FAILED_INIT;  // libcurl finished without saying how: not seen to happen
}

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
  // A request cut short while its name is still being looked up must not wait for the
  // lookup: libcurl's resolver thread cannot be interrupted, and by default the handle's
  // clean-up joins it, for as long as the name servers take. With this option the clean-up
  // leaves the thread behind instead; it owns its own copy of the name and its result
  // and frees both when its lookup ends (libcurl's threaded resolver), so nothing of this
  // request or of the shared DNS cache is touched after the handle is gone.
  curl_easy_setopt(easy.h, CURLOPT_QUICK_EXIT, 1L);
  TraceLog(3, true, "HttpGet: url = %s", url);
  CURLcode result = Perform(easy.h);
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    TraceLog(3, true, "HttpGet cut short by Stop: url = %s", url);
  } else if (result == CURLE_WRITE_ERROR) {
    // Only CurlWriteToString's bound makes this: the body was longer than the player keeps.
    TraceLog(3, true, "HttpGet: answer longer than %u bytes, dropped: url = %s",
             static_cast<unsigned>(kHttpBodyLimit), url);
  }
  TraceLog(3, true, "HttpGet Completed: url = %s, content = %s", url, response.c_str());
  long code = 0;
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &code);
  if (status != nullptr) *status = static_cast<int>(code);
  if (result == CURLE_OK) body.swap(response);
  return static_cast<int>(result);
}
