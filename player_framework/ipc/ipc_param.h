// Typed values and messages of the player pipe protocol. Every build (32-bit and 64-bit
// library, both players) writes and reads these exact bytes: little-endian int32 fields,
// a type tag before every value, and strings carried with an explicit count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum IPCParamType : int32_t {
  IPC_PARAM_HEADER = 0,
  IPC_PARAM_INT32 = 1,
  IPC_PARAM_BYTE = 2,
  IPC_PARAM_STRING = 3,
  IPC_PARAM_WSTRING = 4,
};

enum : int32_t {
  IPC_FLAG_REPLY = 1,
  IPC_FLAG_NOTIFY = 4,
};

// Message ids: the first Int32 param of every message.
enum : int32_t {
  NOTE_FRAME_EVENT = 1000,
  NOTE_FRAME_MEMORY = 1001,
  NOTE_FRAME_MEMORY_CLOSED = 1002,
  NOTE_NEW_FRAME = 1003,
  NOTE_INVOKE = 1004,
  NOTE_STATUS = 1005,
  NOTE_EVENT_JSON = 1006,
};

struct IPCHeader {
  int32_t Reserved = 0;
  int32_t Cmd = 0;
  int32_t Flags = 0;
};

// Copies n bytes at cursor into dest and advances the cursor; false (nothing copied, cursor
// unchanged) when fewer than n bytes are left.
bool ReadBytes(const std::string& body, size_t& cursor, size_t n, void* dest);

class IPCParam {
 public:
  IPCParam() = default;  // Int32 0
  IPCParam(const IPCParam&) = default;
  IPCParam& operator=(const IPCParam&) = default;
  IPCParam(IPCParam&&) noexcept = default;
  IPCParam& operator=(IPCParam&&) noexcept = default;
  virtual ~IPCParam() = default;

  static IPCParam Int32(int32_t v);
  static IPCParam Byte(uint8_t v);
  static IPCParam String(const char* s);
  static IPCParam String(const std::string& s);
  static IPCParam FromWString(const wchar_t* s);

  // Setters replace any earlier value. Text setters keep the bytes (units) before the
  // first NUL, which is also all the wire can carry back.
  void SetInt32(int32_t v) { value_ = v; }
  void SetByte(uint8_t v) { value_ = v; }
  void SetString(const char* s);
  void SetString(const std::string& s);
  void SetWString(const wchar_t* s);
  void SetWString(const std::wstring& s);
  void SetHeader(int32_t reserved, int32_t cmd, int32_t flags);
  void Clear() { value_ = int32_t{0}; }
  static void Copy(const IPCParam& src, IPCParam& dst) { dst = src; }

  IPCParamType Type() const { return static_cast<IPCParamType>(value_.index()); }
  // Typed reads: a param of another type reads as 0 / empty, so receivers never trip over a
  // peer that sent something unexpected.
  int32_t AsInt32() const;
  uint8_t AsByte() const;
  IPCHeader AsHeader() const;
  const std::string& AsString() const;
  const std::wstring& AsWString() const;

  // Appends the int32 type and the payload.
  virtual void Serialize(std::string& out) const;
  // Reads one param at the cursor into out. An unknown type tag consumes only its 4 bytes
  // and leaves out untouched; anything that does not fit fails.
  static bool Parse(size_t& cursor, const std::string& body, IPCParam& out);

 private:
  // The variant's index is the wire type tag.
  std::variant<IPCHeader, int32_t, uint8_t, std::string, std::wstring> value_{int32_t{0}};
};

static_assert(sizeof(wchar_t) == 2, "WString is UTF-16 on the wire and in memory");

// Param accessors for receivers: a missing param reads as 0 / empty.
int32_t ParamInt32(const std::vector<IPCParam>& params, size_t i);
std::string ParamString(const std::vector<IPCParam>& params, size_t i);
std::wstring ParamWString(const std::vector<IPCParam>& params, size_t i);

// The most params one message may carry. The system's messages carry at most four; each
// param costs far more memory than its five bytes on the wire, so a frame of millions of
// one-byte params would cost hundreds of MiB to hold.
constexpr size_t kMaxMessageParams = 256;

struct IPCMessage {
  IPCHeader header;
  std::string raw;  // the unescaped body
  std::vector<IPCParam> params;

  // Fills header and params from raw. A leading Header becomes the header; any other first
  // param is dropped. Parsing stops quietly at the first param that does not fit. False,
  // with no params, when the body holds more than kMaxMessageParams: a broken peer.
  bool Parse();
};

void FreeIPCMessage(IPCMessage* message);

// The body of one message: Header {0,0,0}, then each param.
std::string SerializeMessage(const IPCParam* params, size_t count);
