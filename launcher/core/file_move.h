// Moving one installed, parked or backed-up file so that a run killed at any moment leaves the
// file whole in at least one place.
#pragma once

#include <string>

// Suffix of the copy that a move to another volume writes before the file takes its name. A
// file of that name is only ever a copy in progress: its source is still where it was.
extern const wchar_t kPartialCopySuffix[];

// Moves from to to, replacing an existing to only when replace is set. Within a volume this is a
// rename. A folder of the installation may be a link to another drive, where a rename cannot
// work: the file is then copied under a temporary name, flushed to disk and renamed into place
// before the source is deleted, so that a partial copy never carries the file's name and the
// source goes only once the copy is on disk. A read-only source is still moved. False when the
// file did not move; the source is then where it was.
bool MoveFileDurably(const std::wstring& from, const std::wstring& to, bool replace);

// True for a name that ends in kPartialCopySuffix.
bool IsPartialCopy(const std::wstring& name);
