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
// Whether a "/sid" answer may be kept: status 200, a body that is not empty, has no NUL and
// fits the read-back buffer with its terminating NUL.
bool IsUsableSidAnswer(int status, const std::string& body);
