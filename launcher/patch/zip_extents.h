// Where each entry's compressed data lie in the archive. Entries of a sound archive never
// share bytes; a zip bomb points many central records into one deflate stream so that a few
// MiB read as terabytes.
#pragma once

#include <cstdint>
#include <vector>

struct DataExtent {
  uint64_t start = 0;  // the first byte of the compressed data in the file
  uint64_t size = 0;   // the compressed size the record claims
};

// True when any two extents of non-zero size share a byte (extents past the end of the
// offsets' range count as reaching it).
bool ExtentsOverlap(std::vector<DataExtent> extents);
