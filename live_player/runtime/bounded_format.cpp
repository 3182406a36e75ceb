/*
 * Formats into out only when the whole result, together with its terminating null, fits in
 * capacity bytes.
 */
#include "bounded_format.h"

#include <cstdarg>
#include <vector>

bool FormatBounded(std::string& out, size_t capacity, const char* format, ...) {
  out.clear();
  if (capacity == 0) return false;
  std::vector<char> buffer(capacity);
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer.data(), capacity, format, args);
  va_end(args);
  // vsnprintf returns the full length needed: with capacity 8, "12345678" gives n = 8, which
  // fails, and out stays empty.
  if (n < 0 || static_cast<size_t>(n) >= capacity) return false;
  out.assign(buffer.data(), static_cast<size_t>(n));
  return true;
}
