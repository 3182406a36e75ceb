// Text built in a buffer the caller owns, never on the heap: for the last lines a process
// writes when one of its threads may be stuck holding the heap's lock. Whatever does not fit
// is cut; the text always ends in a terminator.
#pragma once

#include <cstddef>

class FixedText {
 public:
  FixedText(char* buffer, size_t size) : buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
  }

  FixedText& Add(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) Put(*text);
    return *this;
  }
  // value in decimal, padded on the left with pad up to width characters.
  FixedText& AddNumber(unsigned long long value, int width = 0, char pad = '0') {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < static_cast<int>(sizeof digits));
    for (int i = n; i < width; ++i) Put(pad);
    while (n > 0) Put(digits[--n]);
    return *this;
  }

  const char* Text() const { return buffer_; }
  size_t Length() const { return length_; }

 private:
  void Put(char c) {
    if (length_ + 1 >= size_) return;
    buffer_[length_++] = c;
    buffer_[length_] = '\0';
  }

  char* buffer_;
  size_t size_;
  size_t length_ = 0;
};
