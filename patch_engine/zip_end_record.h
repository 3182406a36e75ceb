// Whether an archive is empty, told from its end record's own fields rather than from
// minizip's count: minizip reads a count of none from records that are cut short, and takes
// "no record where the directory should start" for an empty directory.
#pragma once

#include <string>

// True only for an archive that is nothing but a whole end record (with its comment, if any)
// counting no entries in a directory of no bytes at offset 0. Anything before the record would
// be entries the record has lost.
bool IsEmptyArchive(const std::wstring& path);
