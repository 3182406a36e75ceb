#include "game_exchange.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text_utils.h"

namespace qzview {

const char kRequestUserInfo[] = "requestUserInfo";
const char kRequestGameInfo[] = "requestGameInfo";

namespace {

// The record comes from another process at any alignment: every field is copied out.
class RecordReader {
 public:
  RecordReader(const void* data, DWORD size) : data_(static_cast<const char*>(data)), size_(size) {}

  int32_t Int32(DWORD offset) const {
    int32_t v;
    std::memcpy(&v, data_ + offset, sizeof v);
    return v;
  }
  float Float32(DWORD offset) const {
    float v;
    std::memcpy(&v, data_ + offset, sizeof v);
    return v;
  }
  // 8-bit text up to its NUL, never past offset + limit nor past the block.
  std::string Text(DWORD offset, DWORD limit) const {
    const DWORD room = size_ - offset < limit ? size_ - offset : limit;
    const char* begin = data_ + offset;
    const void* nul = std::memchr(begin, '\0', room);
    return std::string(begin, nul ? static_cast<const char*>(nul) - begin : room);
  }
  std::string TextToEnd(DWORD offset) const { return Text(offset, size_ - offset); }
  // UTF-16LE text from offset to its NUL unit or the last whole unit of the block.
  std::wstring WideTextToEnd(DWORD offset) const {
    const DWORD units = (size_ - offset) / 2;
    std::wstring out;
    for (DWORD i = 0; i < units; ++i) {
      uint16_t unit;
      std::memcpy(&unit, data_ + offset + 2 * i, 2);
      if (unit == 0) break;
      out.push_back(static_cast<wchar_t>(unit));
    }
    return out;
  }

 private:
  const char* data_;
  DWORD size_;
};

// "%.2f" of any float: 3.4e38 has 39 digits, so a fixed buffer would cut large values.
std::string FixedTwoDecimals(float value) {
  const double d = value;
  const int n = std::snprintf(nullptr, 0, "%.2f", d);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&out[0], out.size(), "%.2f", d);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

bool BuildPageCall(const COPYDATASTRUCT& data, std::string* function,
                   std::vector<std::string>* args) {
  if (!data.lpData) return false;
  const RecordReader r(data.lpData, data.cbData);
  args->clear();
  if (data.dwData == COPYDATA_USER_INFO && data.cbData >= kUserInfoRecordMin) {
    *function = "processUserInfo";
    args->push_back(r.Text(8, 20));
    args->push_back(ToString(static_cast<int>(r.Int32(4))));
    args->push_back(ToString(static_cast<int>(r.Int32(0))));
    args->push_back(WideToUtf8(r.WideTextToEnd(28)));
    return true;
  }
  if (data.dwData == COPYDATA_GAME_INFO && data.cbData >= kGameInfoRecordMin) {
    *function = "processGameInfo";
    args->push_back(FixedTwoDecimals(r.Float32(0)));
    for (DWORD offset = 4; offset <= 28; offset += 4) {
      args->push_back(ToString(static_cast<int>(r.Int32(offset))));
    }
    args->push_back(r.Text(32, 10));
    args->push_back(r.TextToEnd(42));
    return true;
  }
  return false;
}

}  // namespace qzview
