// The patch list: fetched from the update server, parsed into PatchEntry records, sorted by
// version, and compared with the version in "findownload.dat".
#pragma once

#include <map>
#include <string>
#include <vector>

struct PatchEntry {
  PatchEntry() = default;
  PatchEntry(const std::wstring& version, const std::wstring& file_url,
             const std::wstring& column_four, int size, const std::wstring& base_version,
             const std::wstring& column_seven)
      : Version(version),
        FileUrl(file_url),
        ColumnFour(column_four),
        Size(size),
        BaseVersion(base_version),
        ColumnSeven(column_seven) {}

  std::wstring Version;
  std::wstring FileUrl;
  std::wstring ColumnFour;
  int Size = 0;
  std::wstring BaseVersion;
  std::wstring ColumnSeven;
};

// Process-wide list state; one thread at a time (the repair worker).
extern std::vector<PatchEntry> PatchList;  // ascending by version after FetchPatchList
extern std::map<std::wstring, std::wstring> PatchHeaderMap;
extern std::wstring LastFinishedVersion;   // text of "findownload.dat"

// Up to three tries, each followed on failure by a retry question; true when the list was
// downloaded and parsed into PatchList.
bool FetchPatchList(bool UseV2Packages);
// Appends the entry lines to entries and the header lines to headers. Always true.
bool ParsePatchList(const std::wstring& text, std::map<std::wstring, std::wstring>& headers,
                    std::vector<PatchEntry>& entries, bool UseV2Packages);
bool PatchEntryLess(const PatchEntry& a, const PatchEntry& b);
// True when a repair is offered: no "findownload.dat", nothing listed, or a newer version listed.
bool IsNewerPatchListed();
