// The speed of one transfer as a user reads it: the bytes received over about the last second.
// libcurl reports progress many times a second, mostly with no new bytes, so the difference
// between two of its calls says nothing about the speed.
#pragma once

#include <cstdint>
#include <deque>

class TransferRate {
 public:
  // A new transfer begins at now_ms with nothing received.
  void Start(uint64_t now_ms);
  // The transfer's received-byte count at now_ms; returns the bytes per second over about the
  // last second. A count below the previous one starts a new transfer there.
  int Add(uint64_t now_ms, int64_t received);
  int Current() const { return rate_; }

 private:
  struct Sample {
    uint64_t ms;
    int64_t received;
  };
  std::deque<Sample> samples_;
  int rate_ = 0;
};
