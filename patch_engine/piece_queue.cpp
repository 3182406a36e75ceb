/*
 * Passes ExtractPiece values through a fixed ring under one mutex. A single condition variable
 * wakes both sides: Push waits for room, Pop waits for a piece, and Abort ends both waits for
 * good.
 */
#include "piece_queue.h"

#include <utility>

PieceQueue::PieceQueue(size_t max_pieces) : ring_(max_pieces) { spare_.reserve(max_pieces + 2); }

std::unique_ptr<unsigned char[]> PieceQueue::TakeBuffer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      std::unique_ptr<unsigned char[]> buffer = std::move(spare_.back());
      spare_.pop_back();
      return buffer;
    }
  }
  return std::unique_ptr<unsigned char[]>(new unsigned char[kPieceBytes]);
}

void PieceQueue::GiveBack(std::unique_ptr<unsigned char[]> buffer) {
  if (!buffer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Once spare_ reaches its reserved capacity, a returned buffer is freed instead, so push_back
  // never reallocates.
  if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(buffer));
}

bool PieceQueue::Push(ExtractPiece&& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return aborted_ || count_ < ring_.size(); });
  if (aborted_) return false;
  // The free slot is head_ plus count_, wrapped; with four slots, head 3 and count 2, it is slot
  // 1.
  ring_[(head_ + count_) % ring_.size()] = std::move(piece);
  ++count_;
  changed_.notify_all();
  return true;
}

bool PieceQueue::Pop(ExtractPiece* piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return aborted_ || count_ > 0; });
  if (aborted_) return false;
  *piece = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  changed_.notify_all();
  return true;
}

void PieceQueue::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  aborted_ = true;
  changed_.notify_all();
}
