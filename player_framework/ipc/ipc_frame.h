// Framing of one message on the pipe byte stream: "[" + escaped body + "]". Escaping keeps
// every raw bracket out of a frame, so a reader can resynchronise on the next "[" after
// garbage; there is no length prefix to trust.
#pragma once

#include <cstddef>
#include <string>

#include "ipc/ipc_param.h"

// Appends body to out with "\" -> "\\", "[" -> "\L", "]" -> "\R".
void EscapeFrame(std::string& out, const std::string& body);
// Appends the unescaped source[start, start + length) to out. Unknown pairs and a trailing
// lone backslash vanish.
void UnescapeFrame(size_t start, size_t length, std::string& out, const std::string& source);
// "[" + EscapeFrame(body) + "]"
std::string BuildFrame(const std::string& body);
// The size of BuildFrame(body), without building it.
size_t FrameSize(const std::string& body);

// The largest frame, brackets and escapes included, that a writer sends and a reader takes.
// The messages of the system are notes of a few bytes and JSON events of some KiB; a 32-bit
// game must be able to hold a frame several times over (buffer, body, param) without its
// address space running short. A peer that sends more is broken and its session ends.
constexpr size_t kMaxFrameBytes = 8u << 20;

enum class FrameCut {
  kNone,     // no complete frame yet
  kMessage,  // message.raw holds the unescaped body (possibly empty), parsed
  kBroken,   // the peer broke the bounds (frame size, param count): the connection is over
};

// Bytes read from a pipe that are not yet a whole frame.
class FrameBuffer {
 public:
  // What the buffer may hold: a frame of the largest size plus one read that ends it.
  static constexpr size_t kMaxPendingBytes = kMaxFrameBytes + 64 * 1024;

  // False, with nothing appended and nothing allocated, when the bytes would take the buffer
  // past kMaxPendingBytes. The buffer grows in steps that never pass that bound either, so
  // a peer streaming an endless frame costs at most kMaxPendingBytes before it is refused.
  bool Append(const char* data, size_t n);
  size_t Pending() const { return buf_.size(); }
  size_t Capacity() const { return buf_.capacity(); }

  // Cuts the first complete frame: the bytes between the latest "[" and the first "]" after
  // it. Everything up to that "]" leaves the buffer.
  FrameCut ExtractFrame(IPCMessage& message);

 private:
  std::string buf_;
  // Scan state survives between calls so a large frame arriving in small reads is scanned
  // once, not once per read.
  size_t scanned_ = 0;
  size_t open_ = std::string::npos;
};
