// An archive's end record read by its own fields rather than through minizip's count: whether
// the archive is empty (minizip reads a count of none from records that are cut short, and takes
// "no record where the directory should start" for an empty directory), and where its central
// directory lies, against which the records minizip walks are checked.
#pragma once

#include <cstdint>
#include <string>

// True only for an archive that is nothing but a whole end record (with its comment, if any)
// counting no entries in a directory of no bytes at offset 0. Anything before the record would
// be entries the record has lost.
bool IsEmptyArchive(const std::wstring& path);

// The central directory as the end record gives it, the ZIP64 one when the archive has one, found
// the way minizip finds them (the last signature within the last 64 KiB): the records it counts,
// and the directory's offset (from the archive's start, as minizip counts) and size in bytes.
struct DirectoryExtent {
  uint64_t entries = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// False when no whole end record can be found or read.
bool ReadDirectoryExtent(const std::wstring& path, DirectoryExtent& extent);
