// A stand-in for an outside loader library: OpenVXVideoFileLoader returns a stream object whose
// behaviour the argument chooses.
//   "null"     no object (open fails)
//   "bytes=N"  N pattern bytes, then reads return 0
//   "fail=N"   N pattern bytes, then reads return -5 (an I/O error in FFmpeg's terms)
//   otherwise  the argument text itself is the stream (an echo, so a test sees what arrived)
// Pattern byte at position p is p % 251, a period that no power-of-two chunk lines up with.
// Seek takes origins 0, 1 and 2 and returns the new position; any other whence, or a position
// before the start, gives -22. Close returns how many seeks reached the object.
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Declared here as a loader's maker would ship it, independently of the plug-in's copy, so the
// tests show the two agree on the table layout: three operations, no virtual destructor.
class VideoFileLoader {
 public:
  virtual int Read(void* buffer, int size) = 0;
  virtual int Seek(int offset, int whence) = 0;
  virtual int Close() = 0;

 protected:
  ~VideoFileLoader() = default;
};

constexpr int kEndOfPattern = 0;
constexpr int kIoError = -5;
constexpr int kInvalidArgument = -22;

// Counts calls of the export, so a test can tell whether a URL reached this library at all.
volatile LONG g_openCalls = 0;

class FakeStream final : public VideoFileLoader {
 public:
  // A pattern stream of `length` bytes ending in `endResult`.
  FakeStream(long long length, int endResult) : length_(length), endResult_(endResult) {}
  // An echo of `text`.
  explicit FakeStream(const char* text)
      : echo_(text), pattern_(false), length_(static_cast<long long>(echo_.size())) {}

  int Read(void* buffer, int size) override {
    if (size < 0) {
      return kInvalidArgument;
    }
    if (position_ >= length_) {
      return endResult_;
    }
    long long count = length_ - position_;
    if (count > size) {
      count = size;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    for (long long i = 0; i < count; ++i) {
      out[i] = ByteAt(position_ + i);
    }
    position_ += count;
    return static_cast<int>(count);
  }

  int Seek(int offset, int whence) override {
    ++seeks_;
    long long base;
    switch (whence) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = position_; break;
      case SEEK_END: base = length_; break;
      default: return kInvalidArgument;
    }
    const long long target = base + offset;
    if (target < 0 || target > INT_MAX) {
      return kInvalidArgument;
    }
    position_ = target;
    return static_cast<int>(target);
  }

  int Close() override {
    const int seeks = seeks_;
    delete this;
    return seeks;
  }

 private:
  unsigned char ByteAt(long long p) const {
    return pattern_ ? static_cast<unsigned char>(p % 251)
                    : static_cast<unsigned char>(echo_[static_cast<size_t>(p)]);
  }

  std::string echo_;
  bool pattern_ = true;
  long long length_;
  int endResult_ = kEndOfPattern;
  long long position_ = 0;
  int seeks_ = 0;
};

// "bytes=N" and "fail=N" with N all digits; anything else is not a keyword.
bool ParseCount(const char* argument, const char* keyword, long long* count) {
  const size_t keywordLength = std::strlen(keyword);
  if (std::strncmp(argument, keyword, keywordLength) != 0) {
    return false;
  }
  const char* digits = argument + keywordLength;
  if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits) ||
      std::strlen(digits) > 9) {
    return false;
  }
  *count = std::atoll(digits);
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) VideoFileLoader* __cdecl OpenVXVideoFileLoader(
    const char* argument) {
  InterlockedIncrement(&g_openCalls);
  long long count = 0;
  if (std::strcmp(argument, "null") == 0) {
    return nullptr;
  }
  if (ParseCount(argument, "bytes=", &count)) {
    return new FakeStream(count, kEndOfPattern);
  }
  if (ParseCount(argument, "fail=", &count)) {
    return new FakeStream(count, kIoError);
  }
  // Copied: the caller's text is gone once the export returns.
  return new FakeStream(argument);
}

extern "C" __declspec(dllexport) int __cdecl VxFakeLoaderOpenCalls() {
  return static_cast<int>(g_openCalls);
}
