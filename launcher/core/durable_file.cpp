#include "durable_file.h"

#include <windows.h>

#include <system_error>

#include "base/scoped_handle.h"
#include "file_op_point.h"
#include "folder_clean.h"

namespace {

bool FlushOpenable(const std::wstring& path) {
  // Write access is what FlushFileBuffers asks for; sharing everything keeps a reader that holds
  // the file from making the flush fail.
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid() && ::FlushFileBuffers(file.Get());
}

// Renames temp over path. The system refuses to replace a read-only file; a user (or a tool
// that copied the installation from a disc) may have made "version.ini" so, and a record that
// can never be replaced would have every start redo the update it records. The attribute is the
// user's: it is lifted for the rename only and put on the new content.
bool ReplaceKeepingReadOnly(const std::wstring& temp, const std::wstring& path) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(temp.c_str(), path.c_str(), flags)) return true;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  if (!::MoveFileExW(temp.c_str(), path.c_str(), flags)) {
    ::SetFileAttributesW(path.c_str(), attributes);
    return false;
  }
  const DWORD now = ::GetFileAttributesW(path.c_str());
  if (now != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(path.c_str(), now | FILE_ATTRIBUTE_READONLY);
  return true;
}

}  // namespace

bool FlushFileToDisk(const std::wstring& path) {
  if (FlushOpenable(path)) return true;
  // CopyFileW gives the copy its source's read-only attribute, which refuses the write access
  // a flush needs: lift it for the flush only.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (!LiftReadOnly(path)) return false;
  const bool flushed = FlushOpenable(path);
  ::SetFileAttributesW(path.c_str(), attributes);
  return flushed;
}

void FlushBatch::Add(const std::wstring& path) {
  // Enough flushes in flight to fill a disk queue; more only add threads.
  const size_t kHelpers = 16;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(path);
  }
  wake_.notify_one();
  if (helpers_.size() < kHelpers) {
    try {
      helpers_.emplace_back(&FlushBatch::Run, this);
    } catch (const std::system_error&) {
      // Fewer helpers only make it slower; Wait flushes whatever none of them took.
    }
  }
}

void FlushBatch::Run() {
  for (;;) {
    std::wstring path;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      path = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!FlushFileToDisk(path)) {
      std::lock_guard<std::mutex> lock(mutex_);
      all_ = false;
    }
  }
}

bool FlushBatch::Wait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
  for (const std::wstring& path : queue_) {
    if (!FlushFileToDisk(path)) all_ = false;
  }
  queue_.clear();
  return all_;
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
  if (written) FileOperationPoint();
  if (written && ReplaceKeepingReadOnly(temp, path)) return true;
  ::DeleteFileW(temp.c_str());
  return false;
}

bool CopyFileAtomically(const std::wstring& from, const std::wstring& to) {
  const std::wstring temp = to + L".tmp";
  // CopyFileW gives the copy its source's read-only attribute, which would refuse this overwrite
  // of a temporary file left by a copy cut short.
  DeleteFileEvenReadOnly(temp);
  if (!::CopyFileW(from.c_str(), temp.c_str(), FALSE)) {
    DeleteFileEvenReadOnly(temp);
    return false;
  }
  // The moment a kill leaves the whole copy beside the old file, under the temporary name only.
  FileOperationPoint();
  if (FlushFileToDisk(temp) && ReplaceKeepingReadOnly(temp, to)) return true;
  DeleteFileEvenReadOnly(temp);
  return false;
}
