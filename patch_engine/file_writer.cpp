/*
 * Writes a file in blocks of kBlock bytes, with fwrite done on a background thread. Append fills
 * filling_ and at kBlock HandOver swaps it into pending_ for Run, which writes outside the mutex.
 * Finish hands over the rest, joins the thread and reports any failed write. filling_ is touched
 * unlocked, so Append and Finish belong to one thread.
 */
#include "file_writer.h"

#include <system_error>

BackgroundFileWriter::BackgroundFileWriter(FILE* file) : file_(file) {
  try {
    thread_ = std::thread(&BackgroundFileWriter::Run, this);
  } catch (const std::system_error&) {
    // No thread: every block is written on the caller's thread instead.
  }
}

bool BackgroundFileWriter::Append(const char* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return false;
  }
  filling_.insert(filling_.end(), data, data + size);
  if (filling_.size() >= kBlock) HandOver();
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

void BackgroundFileWriter::HandOver() {
  if (!thread_.joinable()) {
    const bool ok = std::fwrite(filling_.data(), 1, filling_.size(), file_) == filling_.size();
    filling_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = failed_ || !ok;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // At most one block waits: the caller blocks here until Run has written the previous block.
  changed_.wait(lock, [&] { return !has_pending_; });
  filling_.swap(pending_);
  filling_.clear();
  has_pending_ = true;
  changed_.notify_all();
}

void BackgroundFileWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return has_pending_ || done_; });
    // done_ ends the thread only once no block is pending, so each handed-over block is written
    // first.
    if (!has_pending_) return;
    lock.unlock();
    const bool ok = std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
    lock.lock();
    failed_ = failed_ || !ok;
    has_pending_ = false;
    changed_.notify_all();
  }
}

bool BackgroundFileWriter::Finish() {
  if (!finished_) {
    finished_ = true;
    if (!filling_.empty()) HandOver();
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
      }
      thread_.join();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}
