/*
 * Creates the file through the Win32 API and writes it in pieces, then keeps it (Commit) or
 * deletes it (Discard); path_ stays set from Create until one of those two, so the destructor's
 * Discard still finds the file.
 */
#include "partial_file.h"

#include <algorithm>

bool PartialFile::Create(const std::wstring& path) {
  Discard();
  // Straight to the system rather than through a C stream: file creation is the cost here.
  file_.Reset(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) return false;
  path_ = path;
  return true;
}

bool PartialFile::Write(const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // WriteFile takes a DWORD count, so each call writes at most 1 GiB, and a 3 GiB buffer takes
    // at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file_.Get(), data + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool PartialFile::Commit() {
  if (!file_) return false;
  if (!::CloseHandle(file_.Take())) {
    ::DeleteFileW(path_.c_str());
    path_.clear();
    return false;
  }
  path_.clear();
  return true;
}

void PartialFile::Discard() {
  if (!file_ && path_.empty()) return;
  file_.Close();
  ::DeleteFileW(path_.c_str());
  path_.clear();
}
