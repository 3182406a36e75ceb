#include "durable_file.h"

#include <windows.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "base/scoped_handle.h"

namespace {

bool FlushOpenable(const std::wstring& path) {
  // Write access is what FlushFileBuffers asks for; sharing everything keeps a reader that holds
  // the file from making the flush fail.
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid() && ::FlushFileBuffers(file.Get());
}

}  // namespace

bool FlushFileToDisk(const std::wstring& path) {
  if (FlushOpenable(path)) return true;
  // CopyFileW gives the copy its source's read-only attribute, which refuses the write access
  // a flush needs: lift it for the flush only.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      !::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  const bool flushed = FlushOpenable(path);
  ::SetFileAttributesW(path.c_str(), attributes);
  return flushed;
}

bool FlushFilesToDisk(const std::vector<std::wstring>& paths) {
  // Enough flushes in flight to fill a disk queue; more only add threads.
  const size_t kFlushers = 16;
  std::atomic<size_t> next{0};
  std::atomic<bool> all{true};
  auto flush = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      if (!FlushFileToDisk(paths[i])) all = false;
    }
  };
  std::vector<std::thread> helpers;
  const size_t count = paths.size() < kFlushers ? paths.size() : kFlushers;
  try {
    for (size_t i = 1; i < count; ++i) helpers.emplace_back(flush);
  } catch (const std::system_error&) {
    // Fewer helpers only make the pass slower; this thread flushes whatever is left.
  }
  flush();
  for (std::thread& helper : helpers) helper.join();
  return all;
}

bool WriteTextFileAtomically(const std::wstring& path, const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  const std::wstring temp = path + L".tmp";
  bool written = false;
  {
    kit::ScopedHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    DWORD done = 0;
    written = ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                          nullptr) &&
              done == bytes.size() && ::FlushFileBuffers(file.Get());
  }
  if (written && ::MoveFileExW(temp.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  ::DeleteFileW(temp.c_str());
  return false;
}
