// A resolver stand-in linked into a test build of LorvexApp.exe (LorvexApp_resolver_test):
// every name that ends in ".unresolvable.test" is looked up for ever, as with name servers
// that never answer, and every other name goes to the system's resolver. It replaces the
// import slots of getaddrinfo (libcurl's threaded resolver) and gethostbyname (the control
// link's lookup), so the player's code is the shipped code, and no query leaves the machine.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace {

bool NeverResolves(const char* name) {
  static const char kSuffix[] = ".unresolvable.test";
  const size_t n = name != nullptr ? std::strlen(name) : 0;
  const size_t k = sizeof(kSuffix) - 1;
  return n >= k && _stricmp(name + n - k, kSuffix) == 0;
}

// The system's function, as a plain pointer (FARPROC's type would not cast cleanly).
void* System(const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ws2_32.dll"), name));
}

int WSAAPI StandInGetaddrinfo(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result) {
  if (NeverResolves(node)) ::Sleep(INFINITE);
  using Fn = int(WSAAPI*)(const char*, const char*, const addrinfo*, addrinfo**);
  return reinterpret_cast<Fn>(System("getaddrinfo"))(node, service, hints, result);
}

hostent* WSAAPI StandInGethostbyname(const char* name) {
  if (NeverResolves(name)) ::Sleep(INFINITE);
  using Fn = hostent*(WSAAPI*)(const char*);
  return reinterpret_cast<Fn>(System("gethostbyname"))(name);
}

}  // namespace

// The import slots the linker would otherwise take from ws2_32's import library.
#if defined(_WIN64)
#define KIT_IMPORT_SLOT(name, decorated) __asm__("__imp_" #name)
#else
#define KIT_IMPORT_SLOT(name, decorated) __asm__("__imp__" decorated)
#endif
extern "C" {
void* kit_getaddrinfo_slot KIT_IMPORT_SLOT(getaddrinfo, "getaddrinfo@16") =
    reinterpret_cast<void*>(&StandInGetaddrinfo);
void* kit_gethostbyname_slot KIT_IMPORT_SLOT(gethostbyname, "gethostbyname@4") =
    reinterpret_cast<void*>(&StandInGethostbyname);
}
