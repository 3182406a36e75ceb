// Stores a download's bytes on a thread of its own, so that receiving the next bytes and
// writing the last ones overlap: under Wine a file write costs about as much as the receive.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundFileWriter {
 public:
  explicit BackgroundFileWriter(FILE* file);
  ~BackgroundFileWriter() { Finish(); }
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  // Takes a copy of the bytes; false once any write has failed.
  bool Append(const char* data, size_t size);
  // Writes what is left and waits for it; false when any write failed. The file stays open.
  bool Finish();

 private:
  void HandOver();
  void Run();

  static constexpr size_t kBlock = 4u << 20;
  FILE* file_;
  std::vector<char> filling_;  // the caller's side
  std::vector<char> pending_;  // the writer's side
  bool has_pending_ = false;
  bool done_ = false;
  bool failed_ = false;
  bool finished_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};
