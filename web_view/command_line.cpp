/*
 * Turns the command line into the view's arguments. ParseViewArgs splits it at white space into at
 * most five tokens, checks each against its length limit and stores them. ParseWindowToken reads
 * the fifth token as the game window's handle. Nothing is kept between calls.
 */
#include "command_line.h"

#include <cwctype>
#include <cstdint>
#include <vector>

namespace qzview {

HWND ParseWindowToken(const std::wstring& token) {
  size_t i = 0;
  bool negative = false;
  // Only one sign is read. A '+' leaves negative false.
  if (i < token.size() && (token[i] == L'+' || token[i] == L'-')) negative = token[i++] == L'-';
  uint32_t value = 0;  // wraps like a 32-bit scan instead of overflowing
  bool digits = false;
  for (; i < token.size() && token[i] >= L'0' && token[i] <= L'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(token[i] - L'0');
    digits = true;
  }
  if (!digits) return nullptr;
  // Negation and the casts below repeat 32-bit wraparound. "-1" gives 0xFFFFFFFF, which becomes
  // int32 -1 and the handle value -1. "4294967297" wraps to 1. Both "0" and "x" give null.
  if (negative) value = 0u - value;
  // Window handles are 32-bit values sign-extended on 64-bit Windows.
  return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}

bool ParseViewArgs(const wchar_t* command_line, ViewArgs* args) {
  *args = ViewArgs();
  std::vector<std::wstring> tokens;
  const wchar_t* p = command_line ? command_line : L"";
  // Tokens beyond the fifth are never read.
  while (*p && tokens.size() < 5) {
    while (*p && std::iswspace(*p)) ++p;
    const wchar_t* start = p;
    while (*p && !std::iswspace(*p)) ++p;
    if (p > start) tokens.emplace_back(start, p);
  }
  tokens.resize(5);
  const size_t limits[5] = {259, 259, 259 - 9, 259, 131};
  for (size_t i = 0; i < 5; ++i) {
    // Sizes count wchar_t units, not bytes.
    if (tokens[i].size() > limits[i]) return false;
  }
  args->tag = tokens[0];
  args->class_name = tokens[1];
  args->title = tokens[2];
  args->url = tokens[3];
  args->game_window = tokens[4];
  args->parent = ParseWindowToken(tokens[4]);
  return true;
}

}  // namespace qzview
