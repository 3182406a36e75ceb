#include "text_utils.h"

#include <windows.h>

#include <sstream>

namespace qzview {

std::wstring Utf8ToWide(const char* text) {
  if (!text) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n) <= 0) return std::wstring();
  out.resize(static_cast<size_t>(n) - 1);  // the count included the terminator
  return out;
}

std::string WideToUtf8(const wchar_t* text) {
  if (!text) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr) <= 0) {
    return std::string();
  }
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

void SplitNonEmpty(std::vector<std::string>* pieces, const std::string& text,
                   const std::string& separator, size_t max_count) {
  if (text.empty() || separator.empty()) return;
  pieces->clear();
  size_t start = 0;
  for (;;) {
    const size_t hit = text.find(separator, start);
    const size_t end = hit == std::string::npos ? text.size() : hit;
    if (end > start) pieces->push_back(text.substr(start, end - start));
    if (hit == std::string::npos) return;
    start = hit + separator.size();
    if (max_count != 0 && pieces->size() == max_count) {
      pieces->push_back(text.substr(start));
      return;
    }
  }
}

void ParseKeyValueList(const std::string& text, ParamMap* params) {
  std::vector<std::string> pairs;
  SplitNonEmpty(&pairs, text, ",", 0);
  for (const std::string& pair : pairs) {
    std::vector<std::string> parts;
    SplitNonEmpty(&parts, pair, ":", 0);
    if (parts.size() == 2) params->emplace(parts[0], parts[1]);  // emplace keeps the first
  }
}

std::string FormatKeyValueList(const ParamMap& params) {
  std::string out;
  for (const auto& kv : params) out += kv.first + ":" + kv.second + ",";
  return out;
}

namespace {
template <typename T>
std::string StreamText(T value) {
  std::ostringstream s;
  s << value;
  return s.str();
}
}  // namespace

std::string ToString(short value) { return StreamText(value); }
std::string ToString(int value) { return StreamText(value); }
std::string ToString(float value) { return StreamText(static_cast<double>(value)); }

}  // namespace qzview
