// Growable byte ring behind both queues of the TCP client.
#pragma once

#include <memory>

class CRingBuf {
 public:
  CRingBuf() = default;
  virtual ~CRingBuf();
  CRingBuf(const CRingBuf&) = delete;
  CRingBuf& operator=(const CRingBuf&) = delete;

  int Used() const;
  // A ring of size slots holds size - 1 bytes: one slot stays empty so that a full ring and
  // an empty one differ.
  int Free() const;
  int Size() const { return size_; }

  // Makes room for n more bytes. False, with the ring untouched, when the storage cannot
  // grow (the size would not fit an int, or the allocation failed).
  bool Reserve(int n);
  // All n bytes or none.
  bool Append(const void* data, int n);
  // Copies up to n bytes from the read position without removing them; returns the count.
  int Peek(void* out, int n) const;
  // Removes up to n bytes (copying them to out unless it is null); returns the count.
  int Read(void* out, int n);
  int Remove(int n) { return Read(nullptr, n); }
  // The used bytes that lie in one piece from the read position.
  const char* Contiguous(int* length) const;
  // Empties the ring; the storage is kept for the next connection.
  void Clear();

 private:
  std::unique_ptr<char[]> storage_;
  int write_ = 0;
  int read_ = 0;
  int size_ = 0;
};
