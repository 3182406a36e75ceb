// Guards for names that come from the network (the patch list over plain HTTP) or from an
// archive, before any of them becomes part of a path the engine writes or deletes.
#pragma once

#include <string>

// Three decimal numbers joined by dots: the only version text used as a folder name.
bool IsSafeVersionFolder(const std::wstring& version);
// One plain path component that Windows opens under exactly this name: not empty, no "\",
// "/", ":" or control character (NUL included), not a device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with any extension), no trailing dot or space, not dots only.
bool IsPlainFileName(const std::wstring& name);
// A ZIP entry name that stays inside the folder it is extracted to and is opened under the
// name checked: not absolute, no drive or ":", no NUL or control character, and every
// component (either separator) free of "..", dots only, device names and trailing dots or
// spaces. Empty components (a folder entry's trailing separator) pass.
bool IsSafeEntryName(const std::string& name);
