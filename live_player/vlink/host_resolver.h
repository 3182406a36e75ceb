// Name resolution that its caller can walk away from. The system resolver (gethostbyname)
// cannot be interrupted and may take as long as the network's name servers do; a thread that
// must see its owner's stop cannot wait inside it. So the lookup runs on a helper thread of
// its own and the caller waits for it in short steps, giving up when its owner stops or the
// bound runs out. An abandoned helper finishes its lookup on its own and frees what it used:
// the request it shares with the caller is reference-counted, and the helper holds its own
// reference to Winsock, so neither the caller's return nor its WSACleanup pulls anything from
// under it.
#pragma once

#include <winsock2.h>

#include <functional>

enum class ResolveResult {
  kOk,        // *address is the name's first IPv4 address
  kNotFound,  // no such name, or no helper thread could be made
  kNotIPv4,   // the name's addresses are not IPv4
  kGaveUp,    // cut() held, or the bound ran out, before the lookup ended
};

// How often the waiting caller looks at cut().
constexpr DWORD kResolvePollMs = 50;

// Looks host up with gethostbyname on a helper thread; waits at most bound_ms, and returns
// kGaveUp within about kResolvePollMs once cut() holds (cut may be empty).
ResolveResult ResolveHostIPv4(const char* host, in_addr* address, DWORD bound_ms,
                              const std::function<bool()>& cut);
