// Messages between the view and the game window: the two requests the view posts, and the
// WM_COPYDATA records the game answers with.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qzview {

constexpr UINT WM_REQUEST_USER_INFO = WM_USER + 115;  // 0x473
constexpr UINT WM_REQUEST_GAME_INFO = WM_USER + 116;  // 0x474
constexpr ULONG_PTR COPYDATA_USER_INFO = 0x5117;
constexpr ULONG_PTR COPYDATA_GAME_INFO = 0x5118;
constexpr DWORD kUserInfoRecordMin = 30;
constexpr DWORD kGameInfoRecordMin = 43;

extern const char kRequestUserInfo[];  // "requestUserInfo"
extern const char kRequestGameInfo[];  // "requestGameInfo"

// Turns a record from the game into the page function to call and its text arguments.
// False for an unknown dwData or a record shorter than its minimum. Every text is read only
// within its field or within the cbData bytes the game sent, terminated or not.
bool BuildPageCall(const COPYDATASTRUCT& data, std::string* function,
                   std::vector<std::string>* args);

}  // namespace qzview
