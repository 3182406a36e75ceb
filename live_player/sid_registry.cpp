/*
 * Keeps the session id in a current-user registry value. ScopedRegKey closes each opened key on
 * every return path. ReadStoredSid combines reading with IsSessionId. A stored value that does not
 * pass is deleted, so the caller fetches a new id.
 */
#include "sid_registry.h"

#include <windows.h>

#include <vector>

namespace {

// Closes an open registry key on every way out.
class ScopedRegKey {
 public:
  ScopedRegKey() = default;
  ~ScopedRegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;
  // Gives an open or create call the address it fills. Get then reads the key it left there.
  HKEY* Receive() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool ReadSidFromRegistry(std::string& sid) {
  ScopedRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSidKeyPath, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
    return false;
  }
  // `size` starts as the buffer's capacity and comes back as the bytes written. A value larger
  // than the buffer makes the query fail, so the function returns false.
  std::vector<char> buffer(kSidBufferBytes, '\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  // The stored type is not checked: older players may have written it differently.
  if (RegQueryValueExA(key.Get(), "SID", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
    return false;
  }
  // A value without its NUL fills the buffer exactly; the text still ends at the buffer.
  size_t n = 0;
  while (n < size && n < buffer.size() && buffer[n] != '\0') ++n;
  sid.assign(buffer.data(), n);
  return true;
}

bool WriteSidToRegistry(const std::string& sid) {
  ScopedRegKey key;
  // Tries to open the key first and creates it only when the open fails.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSidKeyPath, 0, KEY_WRITE, key.Receive()) != ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_CURRENT_USER, kSidKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr,
                      key.Receive(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size counts the terminating NUL, so "abc" is written as 4 bytes.
  return RegSetValueExA(key.Get(), "SID", 0, REG_SZ, reinterpret_cast<const BYTE*>(sid.c_str()),
                        static_cast<DWORD>(sid.size() + 1)) == ERROR_SUCCESS;
}

bool IsSessionId(const std::string& text) {
  // For example, a 257-character text is refused before any character is looked at.
  if (text.empty() || text.size() > kMaxSidLength) return false;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c > '~') return false;  // controls, space, DEL and every non-ASCII byte
    if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') return false;
  }
  return true;
}

bool IsUsableSidAnswer(int status, const std::string& body) {
  return status == 200 && IsSessionId(body);
}

StoredSid ReadStoredSid(std::string& sid) {
  std::string stored;
  if (!ReadSidFromRegistry(stored)) return StoredSid::kNone;
  if (IsSessionId(stored)) {
    sid = stored;
    return StoredSid::kRead;
  }
  ScopedRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSidKeyPath, 0, KEY_SET_VALUE, key.Receive()) ==
      ERROR_SUCCESS) {
    // Whether the delete succeeds is not checked. The result is kDropped either way.
    RegDeleteValueA(key.Get(), "SID");
  }
  return StoredSid::kDropped;
}
