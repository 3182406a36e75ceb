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

// Bytes read from a pipe that are not yet a whole frame.
class FrameBuffer {
 public:
  // An unterminated frame larger than this is a broken peer, not a message: it is dropped
  // so a stream without "]" cannot grow the buffer without end.
  static constexpr size_t kMaxPendingBytes = 64u << 20;

  void Append(const char* data, size_t n) { buf_.append(data, n); }
  size_t Pending() const { return buf_.size(); }

  // Cuts the first complete frame: the bytes between the latest "[" and the first "]" after
  // it. Everything up to that "]" leaves the buffer. On success message.raw holds the
  // unescaped body (possibly empty) and the message is parsed; false when no frame is
  // complete yet.
  bool ExtractFrame(IPCMessage& message);

 private:
  std::string buf_;
  // Scan state survives between calls so a large frame arriving in small reads is scanned
  // once, not once per read.
  size_t scanned_ = 0;
  size_t open_ = std::string::npos;
};
