#include "app/player_app.h"

#include <shellapi.h>

#include <cstdint>

void ParsePlayerArgs(const std::vector<std::wstring>& tokens, PlayerArgs& args) {
  std::wstring key;
  for (const std::wstring& token : tokens) {
    if (!token.empty() && (token[0] == L'-' || token[0] == L'/')) {
      // "/x" and a lone "/" are no keys: the key before them keeps collecting.
      if (token.size() > 2) {
        key = token.substr(1);
        args[key].clear();
      }
    } else if (!key.empty()) {
      args[key] = token;
    }
  }
}

int ParseLeadingInt(const std::wstring& text) {
  uint32_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    const uint64_t next = static_cast<uint64_t>(value) * 10 + static_cast<uint32_t>(c - L'0');
    if (next > UINT32_MAX) break;  // no process id is that long; keep what fitted
    value = static_cast<uint32_t>(next);
  }
  return static_cast<int>(value);
}

std::vector<std::wstring> ProcessCommandLineTokens() {
  std::vector<std::wstring> tokens;
  int argc = 0;
  // The library starts the player without a program path in front, so the first token is
  // already a key; the entry point's own command-line argument would lose it.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return tokens;
  for (int i = 0; i < argc; ++i) tokens.emplace_back(argv[i]);
  ::LocalFree(argv);
  return tokens;
}
