// The platform session id kept across runs in HKCU "Software\Kalmora\VX\VXPlayer" "SID".
#pragma once

#include <string>

constexpr wchar_t kSidKeyPath[] = L"Software\\Kalmora\\VX\\VXPlayer";
// The read-back buffer: a sid longer than this minus its NUL could never be read again.
constexpr size_t kSidBufferBytes = 1024;

// true and sid = the stored text (up to its first NUL) when the value can be read.
bool ReadSidFromRegistry(std::string& sid);
// Opens or creates the key and stores sid as REG_SZ; false on any failure.
bool WriteSidToRegistry(const std::string& sid);
// The longest session id taken. The service's ids are far shorter; the bound keeps a long
// answer that is no id (a page, a message) out of every later request, and leaves the
// escaped id room in the play URL, which carries it twice.
constexpr size_t kMaxSidLength = 256;
static_assert(kMaxSidLength < kSidBufferBytes, "a stored sid must be readable again");

// Whether text reads as a session id: 1 to kMaxSidLength printable ASCII characters, none
// of them a space or a markup character (< > & " '). A captive portal's page, an error text
// or anything binary does not.
bool IsSessionId(const std::string& text);
// Whether a "/sid" answer may be kept: status 200 and a body that reads as a session id.
bool IsUsableSidAnswer(int status, const std::string& body);
// What the registry gave for the sid.
enum class StoredSid {
  kNone,     // no value (or none readable)
  kRead,     // sid = the stored session id
  kDropped,  // the stored value was no session id (an earlier player kept a portal's page):
             // it is deleted and the caller asks the service again
};
StoredSid ReadStoredSid(std::string& sid);
