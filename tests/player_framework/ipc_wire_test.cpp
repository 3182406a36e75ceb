// Byte-exact checks of the frame format: what goes on the wire and what a reader makes of
// arbitrary bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/ipc_frame.h"
#include "ipc/ipc_param.h"
#include "ipc/ipc_pipe.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string Le(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return Bytes({int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF), int(u >> 24)});
}

const std::string kHeader = Le(0) + std::string(12, '\0');

std::string Frame(const std::vector<IPCParam>& params) {
  return BuildFrame(SerializeMessage(params.data(), params.size()));
}

// Feeds chunks into a buffer and collects every message with a non-empty body.
std::vector<IPCMessage> Feed(const std::vector<std::string>& chunks) {
  // The buffer lives across all chunks, so a frame split over several Appends is cut only once its
  // closing byte has arrived.
  FrameBuffer buf;
  std::vector<IPCMessage> out;
  for (const std::string& c : chunks) {
    buf.Append(c.data(), c.size());
    IPCMessage m;
    // Drains every complete frame after each chunk. Any result other than kMessage ends the
    // draining for that chunk, so a broken cut yields nothing.
    while (buf.ExtractFrame(m) == FrameCut::kMessage) {
      // Messages with an empty raw body are left out, so frames such as "[]" do not count toward a
      // case's expected ids.
      if (!m.raw.empty()) out.push_back(m);
      // Resets m so params parsed from one frame cannot carry over into the next extraction.
      m = IPCMessage();
    }
  }
  return out;
}

TEST(IpcWire, NewFrameIsTheExact26Bytes) {
  const std::string frame = Frame({IPCParam::Int32(NOTE_NEW_FRAME)});
  // The 26 bytes are 1 for the opening bracket, 16 for kHeader, 4 for the Int32 type tag, 4 for
  // its value and 1 for the closing bracket.
  EXPECT_EQ(frame, Bytes({0x5B}) + kHeader + Le(1) + Bytes({0xEB, 0x03, 0, 0, 0x5D}));
  EXPECT_EQ(frame.size(), 26u);
}

TEST(IpcWire, EscapesRoundTrip) {
  struct Case {
    const char* name;
    IPCParam param;
    std::string body_bytes;    // serialized param, before escaping
    std::string frame_bytes;   // the same as it appears inside the frame
  };
  // Backslash, '[' and ']' become two-byte escapes starting with 0x5C, and length fields count
  // unescaped bytes. For example, "[a]" keeps Le(3) while its frame bytes grow from 3 to 5.
  const std::vector<Case> cases = {
      {"string with brackets", IPCParam::String("[a]"), Le(3) + Le(3) + "[a]",
       Le(3) + Le(3) + Bytes({0x5C, 0x4C, 'a', 0x5C, 0x52})},
      {"int32 holding 5C 5B 5D", IPCParam::Int32(0x005D5B5C),
       Le(1) + Bytes({0x5C, 0x5B, 0x5D, 0}),
       Le(1) + Bytes({0x5C, 0x5C, 0x5C, 0x4C, 0x5C, 0x52, 0})},
      {"byte", IPCParam::Byte(0x5D), Le(2) + Bytes({0x5D}), Le(2) + Bytes({0x5C, 0x52})},
      {"wstring", IPCParam::FromWString(L"\x5B\x5D"), Le(4) + Le(2) + Bytes({0x5B, 0, 0x5D, 0}),
       Le(4) + Le(2) + Bytes({0x5C, 0x4C, 0, 0x5C, 0x52, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    // Serializing alone first checks the body before any escaping, separately from the framed
    // bytes.
    c.param.Serialize(body);
    EXPECT_EQ(body, c.body_bytes);
    const std::string frame = Frame({c.param});
    EXPECT_EQ(frame, "[" + kHeader + c.frame_bytes + "]");
    std::vector<IPCMessage> got = Feed({frame});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].params.size(), 1u);
    std::string back;
    // Comparing re-serialized bytes catches a wrong type tag or length, not just a wrong value.
    got[0].params[0].Serialize(back);
    EXPECT_EQ(back, c.body_bytes);
  }
}

TEST(IpcWire, StreamCutting) {
  const std::string a = Frame({IPCParam::Int32(1), IPCParam::String("first")});
  const std::string b = Frame({IPCParam::Int32(2), IPCParam::String("second")});
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<int32_t> ids;
  };
  // Garbage and stray closing brackets before a frame are dropped, and a second opening bracket
  // discards what came before it. An unterminated frame yields nothing yet.
  const std::vector<Case> cases = {
      {"two frames in one read", {a + b}, {1, 2}},
      {"split over reads", {a.substr(0, 3), a.substr(3, 10), a.substr(13)}, {1}},
      {"byte by byte", {}, {2}},
      {"garbage and stray ] before", {"xx]]zz" + a}, {1}},
      {"second [ in garbage restarts", {"[garbage" + a}, {1}},
      {"unterminated waits", {a.substr(0, a.size() - 1)}, {}},
      {"empty frame skipped at once", {"[]" + a}, {1}},
      {"body unescaping to nothing, then a frame", {"[\\x]" + b}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> chunks = c.chunks;
    // The byte-by-byte case lists no chunks; they are built here, one char of b each.
    if (chunks.empty()) {
      for (char ch : b) chunks.emplace_back(1, ch);
    }
    std::vector<IPCMessage> got = Feed(chunks);
    ASSERT_EQ(got.size(), c.ids.size());
    // The id is the first param after the header, because parsing takes the header param into
    // m.header rather than params.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(ParamInt32(got[i].params, 0), c.ids[i]);
  }
}

// A peer past the bounds is refused before its bytes cost more than the bound: an endless
// frame, a frame past the size, a message of too many params. Frames right at the bounds pass.
TEST(IpcWire, BoundsOfAFrame) {
  {
    SCOPED_TRACE("an unterminated frame streamed in reads of 1 KiB");
    FrameBuffer buf;
    IPCMessage m;
    ASSERT_TRUE(buf.Append("[", 1));
    const std::string chunk(1024, 'a');
    FrameCut cut = FrameCut::kNone;
    size_t fed = 1;
    // Stops at a cut or after twice the bound, so a buffer that never refuses fails the
    // expectations below instead of looping on.
    while (cut == FrameCut::kNone && fed < 2 * kMaxFrameBytes) {
      if (!buf.Append(chunk.data(), chunk.size())) break;
      fed += chunk.size();
      cut = buf.ExtractFrame(m);
    }
    EXPECT_EQ(cut, FrameCut::kBroken);
    // Refusal must come within one 1 KiB chunk past kMaxFrameBytes, so an endless frame costs at
    // most the bound plus one read.
    EXPECT_LE(fed, kMaxFrameBytes + chunk.size());
    // Checks memory held by the buffer, not only bytes fed.
    EXPECT_LE(buf.Capacity(), FrameBuffer::kMaxPendingBytes);
  }
  // Serialized: type 3, count, bytes; the frame adds the header param and the brackets.
  const size_t frame_overhead = 2 + kHeader.size() + 8;
  struct Case {
    const char* name;
    std::string body;
    FrameCut want;
  };
  // Frame size is 2 brackets + 16 header bytes + 8 for type and count + n string bytes. 'x' needs
  // no escaping, so n = kMaxFrameBytes - frame_overhead gives a frame of exactly the bound, and n
  // + 1 gives one byte more.
  const std::vector<Case> cases = {
      {"a string at the largest frame", kHeader + Le(3) + Le(static_cast<int32_t>(kMaxFrameBytes - frame_overhead)) +
                                            std::string(kMaxFrameBytes - frame_overhead, 'x'),
       FrameCut::kMessage},
      {"one byte more", kHeader + Le(3) + Le(static_cast<int32_t>(kMaxFrameBytes - frame_overhead + 1)) +
                            std::string(kMaxFrameBytes - frame_overhead + 1, 'x'),
       FrameCut::kBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffer buf;
    IPCMessage m;
    const std::string frame = BuildFrame(c.body);
    ASSERT_TRUE(buf.Append(frame.data(), frame.size()));
    EXPECT_EQ(buf.ExtractFrame(m), c.want);
  }
  // Each param is Le(2) + "a", 5 bytes, so 1500000 params make a 7.5 MB body. On refusal, params
  // must be empty rather than partly filled.
  for (size_t count : {kMaxMessageParams, kMaxMessageParams + 1, size_t{1500000}}) {
    SCOPED_TRACE(count);
    IPCMessage m;
    m.raw = kHeader;
    for (size_t i = 0; i < count; ++i) m.raw += Le(2) + "a";
    EXPECT_EQ(m.Parse(), count <= kMaxMessageParams);
    EXPECT_EQ(m.params.size(), count <= kMaxMessageParams ? count : 0u);
  }
}

// What the reader would refuse is never written: the sender gets IPC_ERROR_TOO_LARGE.
TEST(IpcWire, SenderRefusesAFramePastTheBound) {
  // Null handles: an oversized message must be refused before any write is tried, while a small
  // one reaches the write and fails with ERROR_INVALID_HANDLE.
  IPCPipe unopened(nullptr, nullptr);
  // Every "[" costs two bytes on the wire.
  const IPCParam big[2] = {IPCParam::Int32(NOTE_EVENT_JSON),
                           IPCParam::String(std::string(kMaxFrameBytes / 2, '['))};
  EXPECT_EQ(unopened.SendMessage(big, 2), IPC_ERROR_TOO_LARGE);
  const IPCParam small[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String("[]")};
  EXPECT_EQ(unopened.SendMessage(small, 2), ERROR_INVALID_HANDLE);
}

TEST(IpcWire, UnescapeEdges) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"lone trailing backslash", "ab\\", "ab"},
      {"backslash x dropped as pair", "a\\xb", "ab"},
      {"known escapes", "\\\\\\L\\R", "\\[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // Unescapes c.in from offset 0 to its end, appending the result to out.
    UnescapeFrame(0, c.in.size(), out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

IPCMessage ParseBody(const std::string& body) {
  IPCMessage m;
  m.raw = body;
  // Parse's result is ignored; each case inspects header and params directly.
  m.Parse();
  return m;
}

TEST(IpcWire, MessageParsing) {
  {
    SCOPED_TRACE("first param Int32: header stays zero and the Int32 is dropped");
    // Without a leading header param the header stays zero and the Int32 77 is consumed in the
    // header's place, leaving only 5.
    IPCMessage m = ParseBody(Le(1) + Le(77) + Le(1) + Le(5));
    EXPECT_EQ(m.header.Cmd, 0);
    ASSERT_EQ(m.params.size(), 1u);
    EXPECT_EQ(m.params[0].AsInt32(), 5);
  }
  {
    SCOPED_TRACE("header fields and a header in third place");
    // Le(0) then 9, 8, 4 fill Reserved, Cmd and Flags. The later type-0 param stays in params as a
    // header with Flags 3, after the Int32 5.
    IPCMessage m = ParseBody(Le(0) + Le(9) + Le(8) + Le(4) + Le(1) + Le(5) + Le(0) + Le(1) +
                             Le(2) + Le(3));
    EXPECT_EQ(m.header.Reserved, 9);
    EXPECT_EQ(m.header.Cmd, 8);
    EXPECT_EQ(m.header.Flags, 4);
    ASSERT_EQ(m.params.size(), 2u);
    EXPECT_EQ(m.params[1].Type(), IPC_PARAM_HEADER);
    EXPECT_EQ(m.params[1].AsHeader().Flags, 3);
  }
  for (int32_t bad : {100, -1}) {
    SCOPED_TRACE("string count past the end or negative");
    // A count of 100 runs past the 3 bytes left, and -1 is negative. Either way parsing stops
    // after the Int32 1003 and the string is dropped.
    IPCMessage m = ParseBody(kHeader + Le(1) + Le(1003) + Le(3) + Le(bad) + "abc");
    ASSERT_EQ(m.params.size(), 1u);
    EXPECT_EQ(m.params[0].AsInt32(), 1003);
  }
  {
    SCOPED_TRACE("embedded NUL cuts a string; a cut WString likewise");
    // The count 5 covers "ab\0cd" but the value stops at the NUL. The WString count 2 holds 'x'
    // and then a zero wide char.
    IPCMessage m = ParseBody(kHeader + Le(3) + Le(5) + std::string("ab\0cd", 5) + Le(4) + Le(2) +
                             Bytes({'x', 0, 0, 0}));
    ASSERT_EQ(m.params.size(), 2u);
    EXPECT_EQ(m.params[0].AsString(), "ab");
    EXPECT_EQ(m.params[1].AsWString(), L"x");
  }
  {
    SCOPED_TRACE("type 7 in second place reads as Int32 0 and parsing goes on");
    // Type 7 takes no value bytes and reads as Int32 0. The following Le(1) starts an ordinary
    // Int32 holding 42.
    IPCMessage m = ParseBody(kHeader + Le(7) + Le(1) + Le(42));
    ASSERT_EQ(m.params.size(), 2u);
    EXPECT_EQ(m.params[0].Type(), IPC_PARAM_INT32);
    EXPECT_EQ(m.params[0].AsInt32(), 0);
    EXPECT_EQ(m.params[1].AsInt32(), 42);
  }
  {
    SCOPED_TRACE("truncated int32 ends parsing quietly");
    // Two bytes where four are needed: parsing stops with no params and no error.
    IPCMessage m = ParseBody(kHeader + Le(1) + Bytes({1, 2}));
    EXPECT_TRUE(m.params.empty());
  }
}

TEST(IpcWire, ParamValueSemantics) {
  IPCParam a = IPCParam::String("abc");
  IPCParam b;
  // Copy makes b independent, so changing a afterwards leaves b at "abc".
  IPCParam::Copy(a, b);
  a.SetString("zzz");
  EXPECT_EQ(b.AsString(), "abc");
  b.Clear();
  EXPECT_EQ(b.Type(), IPC_PARAM_INT32);
  EXPECT_EQ(b.AsInt32(), 0);
  // Wrong-typed and missing params read as empty.
  std::vector<IPCParam> params = {IPCParam::Int32(4)};
  // An Int32 read as a string gives "", and index 3, past the single param, gives 0.
  EXPECT_EQ(ParamString(params, 0), "");
  EXPECT_EQ(ParamInt32(params, 3), 0);
}

}  // namespace
