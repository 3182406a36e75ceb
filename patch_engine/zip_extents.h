// The extraction's one list of an archive's entries, and the check that no two of them share
// data. Entries of a sound archive never share bytes; a zip bomb points many central records
// into one deflate stream so that a few MiB read as terabytes.
#pragma once

#include <cstdint>
#include <vector>

// One central record as the extraction keeps it: where its record and its data lie, and where
// its name lies in the directory's name pool. Fixed size, so the list's memory is its length
// times this.
struct ZipRecord {
  uint64_t directory_offset = 0;  // where its central record starts
  uint64_t data_start = 0;        // the first byte of its compressed data in the file
  uint64_t compressed_size = 0;   // the compressed size its record claims
  uint32_t entry_number = 0;      // its place in the directory
  uint32_t name_offset = 0;       // in the name pool
  uint32_t name_size = 0;
};

// Sorts the records by where their data start. True when any two of non-zero compressed size
// share a byte (a claim past the end of the offsets' range counts as reaching it).
bool ExtentsOverlap(std::vector<ZipRecord>& records);
