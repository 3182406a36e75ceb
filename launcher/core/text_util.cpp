/*
 * Implements the stateless text and version helpers. Every version reader uses one "%d.%d.%d"
 * swscanf pattern, so a text counts as a version only when three numbers parse. The text after
 * them is ignored: "1.2.3abc" reads as 1, 2, 3. Splitting, trimming and encoding delegate to the
 * base helpers, and SplitToMap builds on SplitStringW. Out-parameters are returned by reference so
 * calls can be chained.
 */
#include "text_util.h"

#include <windows.h>
#include <strsafe.h>

#include <cwchar>
#include <cstdlib>

#include "base/code_page.h"
#include "base/text_split.h"

namespace {

// Tabs are not in the default set, so TrimLeft and TrimRight without a set keep them.
const wchar_t kDefaultTrimSet[] = L" \r\n";

// Reads the three numbers of a version text; false when fewer than three are there.
bool ReadThreeNumbers(const std::wstring& text, int numbers[3]) {
  return swscanf(text.c_str(), L"%d.%d.%d", &numbers[0], &numbers[1], &numbers[2]) == 3;
}

// The set as a view; a NUL in the text must never match the set's terminator.
bool InSet(wchar_t c, const wchar_t* set) { return c != L'\0' && std::wcschr(set, c) != nullptr; }

}  // namespace

int CompareVersion(const std::wstring& a, const std::wstring& b, bool three_parts) {
  int va[3] = {};
  int vb[3] = {};
  // A text that fails to parse compares equal to anything. Callers that must tell "equal" from
  // "unreadable" check IsVersionText first.
  if (!ReadThreeNumbers(a, va) || !ReadThreeNumbers(b, vb)) return 0;
  // With two parts, "1.2.9" and "1.2.0" compare equal (0).
  const int count = three_parts ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    if (va[i] > vb[i]) return 1;
    if (va[i] < vb[i]) return -1;
  }
  return 0;
}

bool IsVersionText(const std::wstring& text) {
  int numbers[3] = {};
  return ReadThreeNumbers(text, numbers);
}

VersionNumbers& ParseVersion(VersionNumbers& record, const std::wstring& text) {
  // The return value is ignored: "4.5" sets first and second and leaves third as it was.
  swscanf(text.c_str(), L"%d.%d.%d", &record.first, &record.second, &record.third);
  return record;
}

bool IsNextMinorVersion(const std::wstring& a, const std::wstring& b, bool /*three_parts*/) {
  int va[3] = {};
  int vb[3] = {};
  if (!ReadThreeNumbers(a, va) || !ReadThreeNumbers(b, vb)) return false;
  // Widened so that INT_MAX + 1 cannot overflow.
  return static_cast<long long>(vb[1]) == static_cast<long long>(va[1]) + 1;
}

std::wstring& Utf8ToWide(const std::string& text, std::wstring& out) {
  if (text.empty()) return out;
  out = ToWide(text, CP_UTF8);
  return out;
}

std::string& WideToUtf8(const std::wstring& text, std::string& out) {
  if (text.empty()) return out;
  out = ToNarrow(text, CP_UTF8);
  return out;
}

std::vector<std::wstring>& SplitStringW(const std::wstring& text, const std::wstring& separator,
                                        std::vector<std::wstring>& out) {
  // An empty text still gives one (empty) line, and no separator gives the whole text: the
  // version file and the patch list read their first line from it.
  if (text.empty() || separator.empty()) {
    out.push_back(text);
    return out;
  }
  // The final 0 is passed to SplitText unchanged.
  SplitText(text, separator, EmptyPieces::kDrop, 0, out);
  return out;
}

std::map<std::wstring, std::wstring>& SplitToMap(const std::wstring& text,
                                                 const std::wstring& separator,
                                                 std::map<std::wstring, std::wstring>& out) {
  std::vector<std::wstring> pieces;
  SplitStringW(text, separator, pieces);
  // An odd last piece has no value and is dropped. Example: "a=1=b=2=c" split on "=" gives {a: 1,
  // b: 2}.
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) out[pieces[i]] = pieces[i + 1];
  return out;
}

bool TrimLeft(std::wstring& text, const wchar_t* set) {
  if (text.empty()) return true;
  if (!set) set = kDefaultTrimSet;
  size_t count = 0;
  while (count < text.size() && InSet(text[count], set)) ++count;
  text.erase(0, count);
  return true;
}

bool TrimRight(std::wstring& text, const wchar_t* set) {
  if (text.empty()) return true;
  if (!set) set = kDefaultTrimSet;
  size_t keep = text.size();
  while (keep > 0 && InSet(text[keep - 1], set)) --keep;
  text.erase(keep);
  return true;
}

std::wstring& UrlEncodeW(const std::wstring& text, std::wstring& out) {
  out = UrlEncodeText(text, UrlKeep::kAlnumAndSpace);
  return out;
}

int ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
  if (search.empty()) return 0;
  int count = 0;
  size_t pos = text.find(search);
  while (pos != std::wstring::npos) {
    text.replace(pos, search.size(), replacement);
    ++count;
    // Resumes after the inserted text. Example: replacing "a" with "aa" in "aa" gives "aaaa" and
    // returns 2, with no endless loop.
    pos = text.find(search, pos + replacement.size());
  }
  return count;
}

void ExtractAfterKey(const std::wstring& text, const std::wstring& key, std::wstring& out) {
  const size_t at = text.find(key);
  if (at == std::wstring::npos) {
    out.clear();
    return;
  }
  const size_t start = at + key.size();
  const size_t end = text.find(L'@', start);
  // With no '@' after the key, everything to the end is taken. Example: key "id=" in "x id=7@y"
  // gives "7".
  out = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

bool SplitHttpUrl(const std::wstring& url, std::wstring& host, std::wstring& path, int& port) {
  port = 80;
  static const wchar_t kScheme[] = L"http://";
  std::wstring rest = url;
  // The scheme is found anywhere in the url, not only at its start, and everything before it is
  // dropped.
  const size_t scheme = url.find(kScheme);
  if (scheme != std::wstring::npos) rest = url.substr(scheme + (sizeof(kScheme) / sizeof(wchar_t) - 1));
  const size_t colon = rest.find(L':');
  const size_t slash = rest.find(L'/');
  if (colon == std::wstring::npos && slash == std::wstring::npos) {
    host = rest;
    path.clear();
  } else if (colon == std::wstring::npos) {
    host = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  } else if (slash == std::wstring::npos) {
    // _wtoi stops at the first non-digit and gives 0 for no digits: "host:abc" yields port 0.
    port = _wtoi(rest.c_str() + colon + 1);
    host = rest.substr(0, colon);
    path.clear();
  } else if (colon < slash) {
    port = _wtoi(rest.substr(colon + 1, slash - colon - 1).c_str());
    host = rest.substr(0, colon);
    path = rest.substr(slash + 1);
  } else {
    // A ':' inside the path is not a port: the host ends at the first '/'.
    host = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  // No form of input is rejected. Every outcome returns true.
  return true;
}

std::string IntToString(int value) { return std::to_string(value); }

int FormatTextLength(const std::wstring& text) {
  wchar_t buffer[512];
  buffer[0] = L'\0';
  // Truncates at 511 characters rather than writing past the buffer.
  StringCchPrintfW(buffer, 512, L"%ls", text.c_str());
  // Example: a 600-character text returns 511.
  return static_cast<int>(std::wcslen(buffer));
}
