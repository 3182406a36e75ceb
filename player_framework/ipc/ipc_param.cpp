/*
 * Encodes and decodes the typed params of the pipe protocol. Each param is written as a
 * little-endian int32 tag, which is the variant index, and then its payload: three int32s for a
 * header, one int32, one byte, or a count followed by bytes or 16-bit units for text. Parse reads
 * the same layout back through ReadBytes, so no read goes past the end of the body.
 * IPCMessage::Parse calls it in a loop, takes the first param as the header and caps how many
 * params are kept. SerializeMessage builds a matching body with a zero header first.
 */
#include "ipc/ipc_param.h"

#include <cstring>
#include <cwchar>

namespace {

// The low byte is written first whatever the host order, so 0x01020304 goes out as 04 03 02 01.
// Negative values travel as their two's-complement bits.
void PutInt32(std::string& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                         static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  out.append(bytes, 4);
}

// On a short body this returns false and leaves both v and cursor untouched, because ReadBytes
// copies nothing then.
bool GetInt32(const std::string& body, size_t& cursor, int32_t& v) {
  unsigned char b[4];
  if (!ReadBytes(body, cursor, 4, b)) return false;
  v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
  return true;
}

// Lengths go out as 32 bits in every build; a text longer than that cannot be a message.
int32_t WireCount(size_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); }

// AsString and AsWString return these by reference for a param of another type, so they need
// static storage rather than temporaries.
const std::string kEmpty;
const std::wstring kEmptyW;

}  // namespace

bool ReadBytes(const std::string& body, size_t& cursor, size_t n, void* dest) {
  // cursor is tested against size first so that body.size() - cursor cannot wrap. For example,
  // with size 10, cursor 8 and n 4, only 2 bytes are left, so the read fails.
  if (cursor > body.size() || body.size() - cursor < n) return false;
  if (n != 0) std::memcpy(dest, body.data() + cursor, n);
  cursor += n;
  return true;
}

IPCParam IPCParam::Int32(int32_t v) {
  IPCParam p;
  p.SetInt32(v);
  return p;
}

IPCParam IPCParam::Byte(uint8_t v) {
  IPCParam p;
  p.SetByte(v);
  return p;
}

IPCParam IPCParam::String(const char* s) {
  IPCParam p;
  p.SetString(s);
  return p;
}

IPCParam IPCParam::String(const std::string& s) {
  IPCParam p;
  p.SetString(s);
  return p;
}

IPCParam IPCParam::FromWString(const wchar_t* s) {
  IPCParam p;
  p.SetWString(s);
  return p;
}

void IPCParam::SetString(const char* s) { value_ = std::string(s != nullptr ? s : ""); }

// When the text holds no NUL, find gives npos and substr keeps the whole string.
void IPCParam::SetString(const std::string& s) { value_ = s.substr(0, s.find('\0')); }

void IPCParam::SetWString(const wchar_t* s) { value_ = std::wstring(s != nullptr ? s : L""); }

void IPCParam::SetWString(const std::wstring& s) { value_ = s.substr(0, s.find(L'\0')); }

void IPCParam::SetHeader(int32_t reserved, int32_t cmd, int32_t flags) {
  value_ = IPCHeader{reserved, cmd, flags};
}

int32_t IPCParam::AsInt32() const {
  const int32_t* v = std::get_if<int32_t>(&value_);
  return v != nullptr ? *v : 0;
}

uint8_t IPCParam::AsByte() const {
  const uint8_t* v = std::get_if<uint8_t>(&value_);
  return v != nullptr ? *v : 0;
}

IPCHeader IPCParam::AsHeader() const {
  const IPCHeader* v = std::get_if<IPCHeader>(&value_);
  return v != nullptr ? *v : IPCHeader{};
}

const std::string& IPCParam::AsString() const {
  const std::string* v = std::get_if<std::string>(&value_);
  return v != nullptr ? *v : kEmpty;
}

const std::wstring& IPCParam::AsWString() const {
  const std::wstring* v = std::get_if<std::wstring>(&value_);
  return v != nullptr ? *v : kEmptyW;
}

void IPCParam::Serialize(std::string& out) const {
  // The tag is the variant index, so it always matches the std::get in the case that follows.
  PutInt32(out, Type());
  switch (Type()) {
    case IPC_PARAM_HEADER: {
      const IPCHeader& h = std::get<IPCHeader>(value_);
      PutInt32(out, h.Reserved);
      PutInt32(out, h.Cmd);
      PutInt32(out, h.Flags);
      break;
    }
    case IPC_PARAM_INT32:
      PutInt32(out, std::get<int32_t>(value_));
      break;
    case IPC_PARAM_BYTE:
      out.push_back(static_cast<char>(std::get<uint8_t>(value_)));
      break;
    case IPC_PARAM_STRING: {
      const std::string& s = std::get<std::string>(value_);
      PutInt32(out, WireCount(s.size()));
      out.append(s);
      break;
    }
    case IPC_PARAM_WSTRING: {
      const std::wstring& w = std::get<std::wstring>(value_);
      PutInt32(out, WireCount(w.size()));
      // Each 16-bit unit goes out low byte first; the static_assert on wchar_t in the header makes
      // the cast lossless.
      for (wchar_t c : w) {
        const uint16_t u = static_cast<uint16_t>(c);
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
      }
      break;
    }
  }
}

bool IPCParam::Parse(size_t& cursor, const std::string& body, IPCParam& out) {
  int32_t type;
  if (!GetInt32(body, cursor, type)) return false;
  switch (type) {
    case IPC_PARAM_HEADER: {
      IPCHeader h;
      if (!GetInt32(body, cursor, h.Reserved) || !GetInt32(body, cursor, h.Cmd) ||
          !GetInt32(body, cursor, h.Flags)) {
        return false;
      }
      out.value_ = h;
      return true;
    }
    case IPC_PARAM_INT32: {
      int32_t v;
      if (!GetInt32(body, cursor, v)) return false;
      out.SetInt32(v);
      return true;
    }
    case IPC_PARAM_BYTE: {
      uint8_t v;
      if (!ReadBytes(body, cursor, 1, &v)) return false;
      out.SetByte(v);
      return true;
    }
    case IPC_PARAM_STRING: {
      int32_t n;
      if (!GetInt32(body, cursor, n)) return false;
      // The count is checked against the bytes left after the count itself. For example, with a
      // body of 20 and cursor 12, n = 9 fails because only 8 bytes remain.
      if (n < 0 || static_cast<size_t>(n) > body.size() - cursor) return false;
      // Up to the first NUL, copied once: the body may be megabytes long.
      const char* start = body.data() + cursor;
      const void* nul = std::memchr(start, '\0', static_cast<size_t>(n));
      const size_t len = nul != nullptr ? static_cast<const char*>(nul) - start
                                        : static_cast<size_t>(n);
      out.value_ = std::string(start, len);
      // The cursor moves past all n counted bytes even when a NUL shortened the value, so the next
      // param starts in the right place.
      cursor += static_cast<size_t>(n);
      return true;
    }
    case IPC_PARAM_WSTRING: {
      int32_t n;
      if (!GetInt32(body, cursor, n)) return false;
      // The remainder is halved, so an odd trailing byte can never be used: 7 bytes left allow at
      // most 3 units.
      if (n < 0 || static_cast<size_t>(n) > (body.size() - cursor) / 2) return false;
      std::wstring w(static_cast<size_t>(n), L'\0');
      for (size_t i = 0; i < w.size(); ++i) {
        const unsigned char lo = static_cast<unsigned char>(body[cursor + 2 * i]);
        const unsigned char hi = static_cast<unsigned char>(body[cursor + 2 * i + 1]);
        w[i] = static_cast<wchar_t>(lo | (hi << 8));
      }
      cursor += 2 * static_cast<size_t>(n);
      out.SetWString(w);
      return true;
    }
    // Because out is left untouched, the caller's fresh param stays Int32 0. IPCMessage::Parse
    // then keeps it as a param and goes on reading at the next 4 bytes.
    default:
      // Unknown tag: skip the tag only and leave the caller's fresh Int32 0 in place.
      return true;
  }
}

int32_t ParamInt32(const std::vector<IPCParam>& params, size_t i) {
  return i < params.size() ? params[i].AsInt32() : 0;
}

std::string ParamString(const std::vector<IPCParam>& params, size_t i) {
  return i < params.size() ? params[i].AsString() : std::string();
}

std::wstring ParamWString(const std::vector<IPCParam>& params, size_t i) {
  return i < params.size() ? params[i].AsWString() : std::wstring();
}

bool IPCMessage::Parse() {
  params.clear();
  header = IPCHeader{};
  size_t cursor = 0;
  bool first = true;
  for (;;) {
    IPCParam p;
    // A param that does not fit ends the loop. Any bytes after it are ignored and the parse still
    // succeeds.
    if (!IPCParam::Parse(cursor, raw, p)) break;
    if (first) {
      first = false;
      // The first param is consumed even when it is not a header, so it never shows up in params.
      if (p.Type() == IPC_PARAM_HEADER) header = p.AsHeader();
      continue;
    }
    // The check runs before each push, so at most kMaxMessageParams are kept. One more fails the
    // whole message, with params emptied.
    if (params.size() == kMaxMessageParams) {
      params.clear();
      return false;
    }
    params.push_back(std::move(p));
  }
  return true;
}

void FreeIPCMessage(IPCMessage* message) { delete message; }

std::string SerializeMessage(const IPCParam* params, size_t count) {
  std::string body;
  // A default param holds Int32 0, so SetHeader must switch it to the header alternative before
  // Serialize writes it.
  IPCParam header;
  header.SetHeader(0, 0, 0);
  header.Serialize(body);
  for (size_t i = 0; i < count; ++i) params[i].Serialize(body);
  return body;
}
