// One archive entry read in pieces of the caller's size. The entry is inflated here rather than
// in minizip so that its end is known exactly: the size its record claims bounds what comes
// out, the stream must end there, and the CRC is checked at that end. Memory stays a few tens
// of KiB whatever the entry's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ZipEntryStream {
 public:
  enum class Step {
    kMore,    // the buffer was filled; more of the entry follows
    kEnd,     // the entry's last bytes (possibly none): it is whole, its size and CRC are right
    kFailed,  // the entry cannot be read, or is not what its record claims; drop what came
  };

  // zip: an open unzFile, not owned; only one stream may read it at a time.
  explicit ZipEntryStream(void* zip);
  ~ZipEntryStream();
  ZipEntryStream(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(const ZipEntryStream&) = delete;

  // Starts the entry of that central record; false when it cannot be opened or is neither
  // stored nor deflated (only those two can be checked).
  bool Open(uint64_t directory_offset, uint64_t entry_number);
  // Fills out with up to capacity bytes (capacity > 0), setting *got.
  Step Read(unsigned char* out, size_t capacity, size_t* got);

 private:
  struct Inflater;
  Step Finish();
  Step Fail();
  void Close();

  void* zip_;
  std::unique_ptr<Inflater> inflater_;
  bool open_ = false;
  bool deflated_ = false;
  bool stream_ended_ = false;
  uint64_t remaining_ = 0;  // claimed bytes not produced yet
  uint32_t crc_ = 0;
  uint32_t expected_crc_ = 0;
};
