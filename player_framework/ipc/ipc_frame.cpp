#include "ipc/ipc_frame.h"

void EscapeFrame(std::string& out, const std::string& body) {
  out.reserve(out.size() + body.size() + body.size() / 16);
  for (char c : body) {
    switch (c) {
      case '\\': out.append("\\\\", 2); break;
      case '[': out.append("\\L", 2); break;
      case ']': out.append("\\R", 2); break;
      default: out.push_back(c); break;
    }
  }
}

void UnescapeFrame(size_t start, size_t length, std::string& out, const std::string& source) {
  const size_t end = start + length;
  out.reserve(out.size() + length);
  for (size_t i = start; i < end; ++i) {
    const char c = source[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= end) break;  // a lone trailing backslash gives nothing
    switch (source[i]) {
      case '\\': out.push_back('\\'); break;
      case 'L': out.push_back('['); break;
      case 'R': out.push_back(']'); break;
      default: break;  // unknown pair: both bytes dropped
    }
  }
}

std::string BuildFrame(const std::string& body) {
  std::string frame;
  frame.reserve(body.size() + body.size() / 16 + 2);
  frame.push_back('[');
  EscapeFrame(frame, body);
  frame.push_back(']');
  return frame;
}

size_t FrameSize(const std::string& body) {
  size_t n = body.size() + 2;
  for (char c : body) {
    if (c == '\\' || c == '[' || c == ']') ++n;
  }
  return n;
}

bool FrameBuffer::Append(const char* data, size_t n) {
  if (n > kMaxPendingBytes - buf_.size()) return false;
  const size_t need = buf_.size() + n;
  if (need > buf_.capacity()) {
    // Doubling as a string would, but never past the bound: the check above must come
    // before any allocation it guards.
    size_t grow = buf_.capacity() * 2;
    if (grow < need) grow = need;
    if (grow > kMaxPendingBytes) grow = kMaxPendingBytes;
    buf_.reserve(grow);
  }
  buf_.append(data, n);
  return true;
}

FrameCut FrameBuffer::ExtractFrame(IPCMessage& message) {
  message.raw.clear();
  for (; scanned_ < buf_.size(); ++scanned_) {
    const char c = buf_[scanned_];
    if (c == '[') {
      open_ = scanned_;
    } else if (c == ']' && open_ != std::string::npos) {
      if (scanned_ - open_ + 1 > kMaxFrameBytes) return FrameCut::kBroken;
      UnescapeFrame(open_ + 1, scanned_ - open_ - 1, message.raw, buf_);
      buf_.erase(0, scanned_ + 1);
      scanned_ = 0;
      open_ = std::string::npos;
      return message.Parse() ? FrameCut::kMessage : FrameCut::kBroken;
    }
  }
  // No complete frame. Bytes before the latest "[" can never belong to a frame (they would
  // be thrown away with it), so drop them now and keep the buffer small.
  if (open_ == std::string::npos) {
    buf_.clear();
    scanned_ = 0;
  } else if (open_ > 0) {
    buf_.erase(0, open_);
    scanned_ -= open_;
    open_ = 0;
  }
  // What is left is one unterminated frame; past the largest size it can never be taken.
  if (buf_.size() > kMaxFrameBytes) return FrameCut::kBroken;
  return FrameCut::kNone;
}
