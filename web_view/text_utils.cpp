/*
 * Converts between UTF-8 and wide text through the base code-page helpers, and reads and writes
 * the "key:value," lists that page messages use. It also formats numbers with ostringstream.
 * ParseKeyValueList splits with SplitNonEmpty twice, first at commas and then at colons, and
 * FormatKeyValueList writes the same form back.
 */
#include "text_utils.h"

#include <sstream>

#include "base/code_page.h"
#include "base/text_split.h"

namespace qzview {

std::wstring Utf8ToWide(const char* text) { return text ? ToWide(text, CP_UTF8) : std::wstring(); }

std::string WideToUtf8(const wchar_t* text) { return text ? ToNarrow(text, CP_UTF8) : std::string(); }

void SplitNonEmpty(std::vector<std::string>* pieces, const std::string& text,
                   const std::string& separator, size_t max_count) {
  if (text.empty() || separator.empty()) return;
  pieces->clear();
  SplitText(text, separator, EmptyPieces::kDrop, max_count, *pieces);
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
  // Each pair ends with a comma, so {a:1,b:2} gives "a:1,b:2,". ParseKeyValueList drops the empty
  // last piece, so the text reads back to the same map.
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
