#include "host_resolver.h"

#include <process.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// One lookup, shared by the caller and its helper; the last of the two to let go frees it.
struct Lookup {
  std::string host;
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResolveResult result = ResolveResult::kNotFound;  // written by the helper before done
  in_addr address{};
  std::atomic<int> refs{2};

  ~Lookup() {
    if (done != nullptr) ::CloseHandle(done);
  }
  void Release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
};

unsigned __stdcall LookupThread(void* arg) {
  auto* lookup = static_cast<Lookup*>(arg);
  // Its own hold on Winsock: the caller may have cleaned up its own long before this ends.
  WSADATA data;
  const bool started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  // gethostbyname's answer lives in this thread's own storage; it is copied out at once.
  const hostent* entry = started ? ::gethostbyname(lookup->host.c_str()) : nullptr;
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    lookup->result = ResolveResult::kNotFound;
  } else if (entry->h_addrtype != AF_INET || entry->h_length != 4) {
    lookup->result = ResolveResult::kNotIPv4;
  } else {
    std::memcpy(&lookup->address, entry->h_addr_list[0], 4);
    lookup->result = ResolveResult::kOk;
  }
  if (started) ::WSACleanup();
  ::SetEvent(lookup->done);
  lookup->Release();
  return 0;
}

}  // namespace

ResolveResult ResolveHostIPv4(const char* host, in_addr* address, DWORD bound_ms,
                              const std::function<bool()>& cut) {
  auto* lookup = new Lookup;
  lookup->host = host != nullptr ? host : "";
  if (lookup->done == nullptr) {
    delete lookup;
    return ResolveResult::kNotFound;
  }
  const uintptr_t thread = ::_beginthreadex(nullptr, 0, LookupThread, lookup, 0, nullptr);
  if (thread == 0) {
    delete lookup;
    return ResolveResult::kNotFound;
  }
  // Never joined: the caller waits on the lookup's event instead, and may leave before it.
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  ResolveResult result = ResolveResult::kGaveUp;
  const DWORD start = ::GetTickCount();
  for (DWORD spent = 0; spent < bound_ms; spent = ::GetTickCount() - start) {
    if (cut && cut()) break;
    const DWORD step = bound_ms - spent < kResolvePollMs ? bound_ms - spent : kResolvePollMs;
    if (::WaitForSingleObject(lookup->done, step) == WAIT_OBJECT_0) {
      result = lookup->result;
      if (result == ResolveResult::kOk) *address = lookup->address;
      break;
    }
  }
  lookup->Release();
  return result;
}
