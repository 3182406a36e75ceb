// Guards for names that come from the network (the patch list over plain HTTP) or from an
// archive, before any of them becomes part of a path the engine writes or deletes.
#pragma once

#include <string>

// Three decimal numbers joined by dots: the only version text used as a folder name.
bool IsSafeVersionFolder(const std::wstring& version);
// One plain path component: not empty, not "." or "..", no "\", "/", ":" or control character.
bool IsPlainFileName(const std::wstring& name);
// A ZIP entry name that stays inside the folder it is extracted to: not absolute, no drive or
// ":", and no ".." component with either separator.
bool IsSafeEntryName(const std::string& name);
