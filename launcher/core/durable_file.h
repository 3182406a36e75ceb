// Writes that hold when the writer is killed: a file is on disk before anything that depends on
// it is recorded, and a small record is replaced whole or not at all.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Pushes the file's data from the system cache to the disk. False when it cannot be opened.
bool FlushFileToDisk(const std::wstring& path);

// Flushes files on helper threads as they are handed over, while the caller goes on writing the
// next ones, several at a time: each flush waits for the disk, and flushes that wait together
// are served together (one journal commit or log write for many). Wait is the one point where
// the caller waits: it returns once every file handed over is on disk. Not reusable after Wait.
class FlushBatch {
 public:
  FlushBatch() = default;
  ~FlushBatch() { Wait(); }
  FlushBatch(const FlushBatch&) = delete;
  FlushBatch& operator=(const FlushBatch&) = delete;

  void Add(const std::wstring& path);
  // True when every flush succeeded.
  bool Wait();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::wstring> queue_;
  std::vector<std::thread> helpers_;
  bool closing_ = false;
  bool all_ = true;
};

// Replaces path with text, each LF written as CR LF (what a text-mode write gives). The text goes
// to path + ".tmp", is flushed, and is renamed over path, so that a reader finds the old content
// or the new one, never a part. False, with path unchanged, when any of it fails.
bool WriteTextFileAtomically(const std::wstring& path, const std::string& text);

// Replaces to with a copy of from the same way: the copy is written to to + ".tmp", flushed and
// renamed over to, so that a kill leaves the old file or the whole new one. False, with to
// unchanged, when any of it fails.
bool CopyFileAtomically(const std::wstring& from, const std::wstring& to);
