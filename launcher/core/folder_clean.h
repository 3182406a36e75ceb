// Deleting files and folders that the update made, read-only ones included. A copy takes its
// source's read-only attribute, and the system refuses to delete such a file until the attribute
// is lifted; the launcher's own copies are always its to delete.
#pragma once

#include <string>
#include <vector>

// Every file below folder, as paths relative to it ("sub\\name"); links are listed, never
// entered.
void ListFiles(const std::wstring& folder, const std::wstring& prefix,
               std::vector<std::wstring>& out);

// Lifts the read-only attribute of every file below folder.
void ClearReadOnlyBelow(const std::wstring& folder);

// Deletes one file; a read-only one loses the attribute first. True when it is gone (or was
// never there).
bool DeleteFileEvenReadOnly(const std::wstring& path);

// Removes folder and everything below it; read-only files lose the attribute first. True when
// the folder is gone (or was never there).
bool DeleteFolderEvenReadOnly(const std::wstring& folder);
