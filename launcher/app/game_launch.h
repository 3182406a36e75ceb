// The installation check and the ways of starting the game "qzmain.exe".
#pragma once

#include <string>

// Launch tag the game receives as its only argument.
extern const wchar_t kGameLaunchTag[];
// A launcher started with this first argument hands it on to the game in place of the tag.
extern const wchar_t kPassThroughToken[];

// True when both files of the chosen pair exist in LauncherDirectory: "qzmain.exe" and
// "D3DCompiler_43.dll" (first pair, the launcher's check), or "qzmain.dll" and "qzmain.exe".
bool CheckRequiredFiles(bool first_pair);
bool CheckGameFiles();

// First whitespace-delimited token of text, at most 127 characters (quotes are kept).
std::wstring FirstToken(const std::wstring& text);

// Starts the game with the launch tag, or with the pass-through token when it is the first
// token of the launcher's own argument text. Failures are silent; the game is never waited for.
void LaunchGame(const std::wstring& launcher_arguments);
// Starts the game with the launch tag; true when the process was created.
bool LaunchGameWithTag();
// Starts the game through the shell without arguments; shows "无法启动游戏程序" and returns
// false when that fails.
bool OpenGameExecutable();
