// Deleting and overwriting files and folders that the kit made, read-only ones included. A copy
// takes its source's read-only attribute, and the system refuses to delete or overwrite such a
// file until the attribute is lifted; the launcher's and the repair tool's own copies, and the
// data folders they install, are always theirs to delete.
#pragma once

#include <string>
#include <vector>

// Every file below folder, as paths relative to it ("sub\\name"); links are listed, never
// entered.
void ListFiles(const std::wstring& folder, const std::wstring& prefix,
               std::vector<std::wstring>& out);

// Lifts the read-only attribute of one file (never of a link or a folder). True when the file
// carried it and no longer does.
bool LiftReadOnly(const std::wstring& path);

// Lifts the read-only attribute of every file below folder.
void ClearReadOnlyBelow(const std::wstring& folder);

// Deletes one file; a read-only one loses the attribute first. True when it is gone (or was
// never there).
bool DeleteFileEvenReadOnly(const std::wstring& path);

// Removes folder and everything below it; read-only files lose the attribute first. True when
// the folder is gone (or was never there).
bool DeleteFolderEvenReadOnly(const std::wstring& folder);

// CopyFileW over an existing target; a read-only target loses the attribute first. The copy
// takes its source's attributes, as CopyFileW gives them.
bool CopyFileEvenReadOnly(const std::wstring& from, const std::wstring& to);
