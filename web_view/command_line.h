// The five tokens the game starts the view with.
#pragma once

#include <windows.h>

#include <string>

namespace qzview {

constexpr wchar_t kViewTag[] = L"__QZLAYOUTVIEW_QZMAIN_TAG__";
constexpr wchar_t kTitleSuffix[] = L"_qaclient";

struct ViewArgs {
  std::wstring tag;
  std::wstring class_name;
  std::wstring title;  // without the suffix
  std::wstring url;
  std::wstring game_window;
  HWND parent = nullptr;  // the game window; null when the token holds no number
};

// Splits at white space (no quoting; missing tokens stay empty). False when a token is longer
// than the view keeps: the tag, class name and URL 259 characters, the title 250 (so that it
// and the suffix fit in 259), the game-window text 131.
bool ParseViewArgs(const wchar_t* command_line, ViewArgs* args);

// The fifth token as a decimal scan reads it: optional sign, leading digits, 32 bits.
HWND ParseWindowToken(const std::wstring& token);

}  // namespace qzview
