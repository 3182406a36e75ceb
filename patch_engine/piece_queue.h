// Pieces of inflated entries passed from the inflating thread to the writing one, in order.
// Bounded in pieces, each of at most kPieceBytes, so what waits between the two threads is a
// constant whatever the entries' sizes; buffers go round between the two sides instead of being
// allocated per piece. Push and Pop allocate nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "zip_entry_stream.h"

struct ExtractPiece {
  size_t entry = 0;  // the entry's place in the archive's list
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
  // What the stream said of these bytes: more follow, the entry is whole, or it failed and
  // nothing of it may stay (a failed piece carries no bytes).
  ZipEntryStream::Step step = ZipEntryStream::Step::kMore;
};

class PieceQueue {
 public:
  static constexpr size_t kPieceBytes = size_t{512} << 10;

  explicit PieceQueue(size_t max_pieces);  // may throw std::bad_alloc
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;

  // A buffer of kPieceBytes: one handed back, or a new one (may throw std::bad_alloc).
  std::unique_ptr<unsigned char[]> TakeBuffer();
  // Keeps a written piece's buffer for the next one.
  void GiveBack(std::unique_ptr<unsigned char[]> buffer);

  // Waits for room; false once aborted (the piece is dropped).
  bool Push(ExtractPiece&& piece);
  // Waits for a piece; false once aborted.
  bool Pop(ExtractPiece* piece);
  // Wakes both sides for good: the other side has stopped.
  void Abort();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ExtractPiece> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool aborted_ = false;
  // At most the ring's pieces plus one on each side exist, so this never grows past its
  // reserve.
  std::vector<std::unique_ptr<unsigned char[]>> spare_;
};
