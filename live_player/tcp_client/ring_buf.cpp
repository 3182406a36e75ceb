/*
 * Byte FIFO over one wrapping buffer with read and write offsets. Reserve grows the buffer by
 * copying the used bytes to the start of new storage. Append, Peek and Read split each copy into
 * the piece before the end of the storage and the piece that wraps to its start. Before the first
 * Reserve the size is 0, and every query reports empty.
 */
#include "ring_buf.h"

#include <cstring>
#include <new>

namespace {

// The largest power of two the ring grows to: P + 9 slots must still fit an int.
constexpr long long kMaxPower = 1LL << 30;

}  // namespace

CRingBuf::~CRingBuf() = default;

int CRingBuf::Used() const {
  if (size_ == 0) return 0;
  int used = write_ - read_;
  // The used count wraps when write is behind read; for example, size 137, read 130 and write 5
  // give 5 - 130 + 137 = 12.
  return used < 0 ? used + size_ : used;
}

int CRingBuf::Free() const { return size_ == 0 ? 0 : size_ - Used() - 1; }

bool CRingBuf::Reserve(int n) {
  if (n < 0) return false;
  if (n <= Free()) return true;
  // 64-bit sums: on a 32-bit build used + n can pass INT_MAX.
  long long need = static_cast<long long>(Used()) + n;
  if (need > kMaxPower) return false;
  long long power = 64;
  while (power < need) power <<= 1;
  int new_size = static_cast<int>(power + 9);
  std::unique_ptr<char[]> fresh(new (std::nothrow) char[static_cast<size_t>(new_size)]);
  if (fresh == nullptr) return false;
  // The copy reads the old storage, so it must happen before storage_ is replaced. The bytes then
  // sit in order from slot 0.
  int used = Peek(fresh.get(), Used());
  storage_ = std::move(fresh);
  size_ = new_size;
  read_ = 0;
  write_ = used;
  return true;
}

bool CRingBuf::Append(const void* data, int n) {
  if (n <= 0) return n == 0;
  if (!Reserve(n)) return false;
  const char* src = static_cast<const char*>(data);
  int first = size_ - write_;
  // Example: size 137, write 130 and n 20 give 7 bytes at the end, 13 at the start, and write_ =
  // 150 % 137 = 13.
  if (first > n) first = n;
  std::memcpy(storage_.get() + write_, src, static_cast<size_t>(first));
  std::memcpy(storage_.get(), src + first, static_cast<size_t>(n - first));
  write_ = (write_ + n) % size_;
  return true;
}

int CRingBuf::Peek(void* out, int n) const {
  int used = Used();
  if (n > used) n = used;
  if (n <= 0) return 0;
  char* dst = static_cast<char*>(out);
  int first = size_ - read_;
  if (first > n) first = n;
  std::memcpy(dst, storage_.get() + read_, static_cast<size_t>(first));
  std::memcpy(dst + first, storage_.get(), static_cast<size_t>(n - first));
  return n;
}

int CRingBuf::Read(void* out, int n) {
  if (out != nullptr) {
    n = Peek(out, n);
  } else {
    int used = Used();
    if (n > used) n = used;
  }
  // This also guards the modulo below when size_ is still 0.
  if (n <= 0) return 0;
  read_ = (read_ + n) % size_;
  return n;
}

const char* CRingBuf::Contiguous(int* length) const {
  int used = Used();
  int first = size_ - read_;
  *length = used < first ? used : first;
  // Only the piece up to the end of the storage is returned, so a wrapped ring needs a second call
  // after Remove.
  return *length > 0 ? storage_.get() + read_ : nullptr;
}

void CRingBuf::Clear() {
  read_ = 0;
  write_ = 0;
}
