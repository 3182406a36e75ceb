/*
 * Points the InprocServer32 entry of one COM class id under HKLM at a given DLL for as long as the
 * object lives. The constructor opens or creates the key, saves its default value and
 * ThreadingModel, and then writes the DLL path with Apartment threading. Ok() is true only when
 * both writes succeeded. The destructor deletes the key when the constructor created it, and
 * otherwise writes each saved value back or deletes it if it was absent.
 */
#include "fake_control_registration.h"

namespace webview_test {

namespace {

const wchar_t kKey[] =
    L"Software\\Classes\\CLSID\\{8856F961-340A-11D0-A96B-00C04FD705A2}\\InprocServer32";

// An open registry key, closed on every way out.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Asks for the size first, then reads into a buffer one wchar larger, so data stored without a
// terminator still fits. Trailing NULs are trimmed, and the value's type is not checked.
bool ReadText(HKEY key, const wchar_t* name, std::wstring* text) {
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&buf[0]), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  buf.resize(size / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  *text = buf;
  return true;
}

bool WriteText(HKEY key, const wchar_t* name, const std::wstring& text) {
  // The byte count includes the terminating NUL, as REG_SZ expects.
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

ScopedFakeControl::ScopedFakeControl(const std::wstring& dll_path) {
  Key key;
  DWORD disposition = 0;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        key.Out(), &disposition) != ERROR_SUCCESS) {
    return;
  }
  // This decides the destructor's path: a key made here is deleted whole rather than restored.
  key_existed_ = disposition == REG_OPENED_EXISTING_KEY;
  server_.present = ReadText(key.Get(), nullptr, &server_.text);
  threading_.present = ReadText(key.Get(), L"ThreadingModel", &threading_.text);
  ok_ = WriteText(key.Get(), nullptr, dll_path) &&
        WriteText(key.Get(), L"ThreadingModel", L"Apartment");
}

ScopedFakeControl::~ScopedFakeControl() {
  // The destructor also takes this path when the constructor could not open the key at all.
  if (!key_existed_) {
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
    return;
  }
  Key key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, key.Out()) != ERROR_SUCCESS) return;
  // A null name is the key's default value. Each of the two values is written back if it was
  // present before, and deleted if it was not.
  for (auto entry : {std::make_pair(static_cast<const wchar_t*>(nullptr), &server_),
                     std::make_pair(L"ThreadingModel", &threading_)}) {
    if (entry.second->present) {
      WriteText(key.Get(), entry.first, entry.second->text);
    } else {
      ::RegDeleteValueW(key.Get(), entry.first);
    }
  }
}

}  // namespace webview_test
