#include "transfer_rate.h"

namespace {

const uint64_t kWindowMs = 1000;
// Below this span a figure is mostly the jitter of the sender's pieces: the last one stays.
const uint64_t kShortestSpanMs = 200;

}  // namespace

void TransferRate::Start(uint64_t now_ms) {
  samples_.clear();
  samples_.push_back({now_ms, 0});
  rate_ = 0;
}

int TransferRate::Add(uint64_t now_ms, int64_t received) {
  if (samples_.empty() || received < samples_.back().received || now_ms < samples_.back().ms) {
    Start(now_ms);
    samples_.back().received = received;
    return rate_;
  }
  // One sample per millisecond is as fine as the clock can tell.
  if (samples_.back().ms == now_ms) {
    samples_.back().received = received;
  } else {
    samples_.push_back({now_ms, received});
  }
  // The oldest sample kept is the newest one at least a window old, so the span covers about
  // the last second once the transfer has run that long.
  while (samples_.size() > 2 && samples_[1].ms + kWindowMs <= now_ms) samples_.pop_front();
  const Sample& first = samples_.front();
  const uint64_t span = now_ms - first.ms;
  if (span < kShortestSpanMs) return rate_;
  const int64_t per_second = (received - first.received) * 1000 / static_cast<int64_t>(span);
  rate_ = per_second > INT32_MAX ? INT32_MAX : static_cast<int>(per_second);
  return rate_;
}
