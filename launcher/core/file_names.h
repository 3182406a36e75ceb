// File names as Windows compares them. The lists the launcher reads ("version.ini" entries, a
// backup's "checkinfo.lst") are written by hand or by other tools: "A.TXT", "a.txt", "sub/a.txt"
// and "sub\a.txt" name one file each pair, and a step that took them as two would move or copy
// the one file twice.
#pragma once

#include <string>
#include <vector>

// The form two names share exactly when Windows opens the same file for both: every separator
// a backslash, runs of separators as one, the dots and spaces that end a component dropped (the
// system drops them when it opens the path), and letters in upper case, as the file system's own
// comparison folds them.
std::wstring FileNameKey(const std::wstring& name);

bool SameFileName(const std::wstring& a, const std::wstring& b);

// The names in their order, each file once: a name that a former one already stands for is left
// out (the first spelling stays).
std::vector<std::wstring> WithoutRepeatedFiles(const std::vector<std::wstring>& names);
