/*
 * Downloads the patch list text, splits it into lines and routes each trimmed line by its first
 * character: '#' lines fill the header map, and the others become PatchEntry records in the
 * process-wide list. FetchPatchList then sorts that list by version. IsNewerPatchListed compares
 * the list's last entry with the version stored in findownload.dat, so its answer depends on
 * FetchPatchList having filled and sorted the list first.
 */
#include "patch_list.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "file_util.h"
#include "http_downloader.h"
#include "install_dir.h"
#include "text_util.h"

std::vector<PatchEntry> PatchList;
std::map<std::wstring, std::wstring> PatchHeaderMap;
std::wstring LastFinishedVersion;

namespace {

void ParseHeaderLine(const std::wstring& line, std::map<std::wstring, std::wstring>& headers) {
  const size_t space = line.find(L' ');
  if (space == std::wstring::npos) return;
  // The key drops the leading '#' and runs to the first space, so "#key a b" maps key to "a b".
  headers[line.substr(1, space - 1)] = line.substr(space + 1);
}

void ParseEntryLine(const std::wstring& line, std::vector<PatchEntry>& entries,
                    bool UseV2Packages) {
  std::vector<std::wstring> columns;
  SplitStringW(line, L" ", columns);
  if (columns.size() < 4) return;
  std::wstring url = columns[1];
  if (UseV2Packages) url += L".2";
  // wcstol stops at the first non-digit and yields 0 when there is none, so a bad size column
  // becomes 0 instead of dropping the line.
  const int size = static_cast<int>(std::wcstol(columns[2].c_str(), nullptr, 10));
  std::wstring base_version;
  std::wstring column_seven;
  if (columns[0] == L"0.0.0") {
    // A base-version line short of its columns keeps what it has and leaves the rest empty.
    if (columns.size() > 5) base_version = columns[5];
    if (columns.size() > 6) column_seven = columns[6];
  }
  entries.emplace_back(columns[0], url, columns[3], size, base_version, column_seven);
}

}  // namespace

bool ParsePatchList(const std::wstring& text, std::map<std::wstring, std::wstring>& headers,
                    std::vector<PatchEntry>& entries, bool UseV2Packages) {
  std::vector<std::wstring> lines;
  SplitStringW(text, L"\n", lines);
  for (std::wstring line : lines) {
    TrimLeft(line, L" \r");
    TrimRight(line, L" \r");
    if (line.empty()) continue;
    if (line[0] == L'#') {
      ParseHeaderLine(line, headers);
    } else {
      ParseEntryLine(line, entries, UseV2Packages);
    }
  }
  return true;
}

bool PatchEntryLess(const PatchEntry& a, const PatchEntry& b) {
  return CompareVersion(a.Version, b.Version, true) < 0;
}

bool FetchPatchList(bool UseV2Packages) {
  std::wstring text;
  bool fetched = false;
  const std::string url = PatchListUrl();
  // The count of three bounds the loop even when the user keeps choosing OK; any other answer
  // stops at once.
  for (int attempt = 0; attempt < 3 && !fetched; ++attempt) {
    fetched = GetDownloader()->FetchText(url, text);
    if (fetched) break;
    const int answer = ::MessageBoxW(nullptr, L"获取更新列表失败，是否需要重试！", L"下载异常",
                                     MB_OKCANCEL);
    if (answer != IDOK) break;
    ::Sleep(500);
  }
  if (!fetched) return false;
  // Entries are appended to whatever PatchList already holds.
  ParsePatchList(text, PatchHeaderMap, PatchList, UseV2Packages);
  // CompareVersion calls malformed versions equal to everything, which is no strict weak
  // order: std::sort may then run off the range. A merge sort stays in bounds and
  // leaves such entries wherever the merge puts them.
  std::stable_sort(PatchList.begin(), PatchList.end(), PatchEntryLess);
  return true;
}

bool IsNewerPatchListed() {
  const std::wstring path = JoinPath(LauncherDirectory, L"findownload.dat");
  if (!PathExists(path)) return true;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return true;
  char buffer[256] = {};
  // At most 255 bytes are read, so only that much of the file becomes the version.
  const size_t n = std::fread(buffer, 1, 255, file);
  std::fclose(file);
  std::wstring version;
  Utf8ToWide(std::string(buffer, n).c_str(), version);
  LastFinishedVersion = version;
  // An empty list or an empty stored version offers a repair; otherwise only a strictly newer last
  // entry does.
  if (PatchList.empty() || LastFinishedVersion.empty()) return true;
  return CompareVersion(PatchList.back().Version, LastFinishedVersion, true) > 0;
}
