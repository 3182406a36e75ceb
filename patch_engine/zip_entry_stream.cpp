#include "zip_entry_stream.h"

#include <algorithm>

#include <minizip/unzip.h>
#include <zlib.h>

namespace {

// Compressed bytes are taken from minizip in pieces of this size.
constexpr unsigned kInputPiece = 64u << 10;

}  // namespace

struct ZipEntryStream::Inflater {
  z_stream z = {};
  bool initialised = false;
  std::unique_ptr<unsigned char[]> input{new unsigned char[kInputPiece]};
  ~Inflater() {
    if (initialised) inflateEnd(&z);
  }
};

ZipEntryStream::ZipEntryStream(void* zip) : zip_(zip) {}

ZipEntryStream::~ZipEntryStream() { Close(); }

void ZipEntryStream::Close() {
  if (open_) unzCloseCurrentFile(static_cast<unzFile>(zip_));
  open_ = false;
}

bool ZipEntryStream::Open(uint64_t directory_offset, uint64_t entry_number) {
  Close();
  unzFile zip = static_cast<unzFile>(zip_);
  unz64_file_pos pos;
  pos.pos_in_zip_directory = directory_offset;
  pos.num_of_file = entry_number;
  unz_file_info64 info;
  if (unzGoToFilePos64(zip, &pos) != UNZ_OK ||
      unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  deflated_ = info.compression_method == Z_DEFLATED;
  if (!deflated_ && info.compression_method != 0) return false;
  // Stored bytes are the entry itself: a record whose two sizes differ claims less than it
  // holds, or more.
  if (!deflated_ && info.compressed_size != info.uncompressed_size) return false;
  if (deflated_) {
    if (!inflater_) inflater_.reset(new Inflater);
    z_stream& z = inflater_->z;
    const int rc = inflater_->initialised ? inflateReset(&z) : inflateInit2(&z, -MAX_WBITS);
    if (rc != Z_OK) return false;
    inflater_->initialised = true;
    z.avail_in = 0;
  }
  // Raw: minizip hands over the compressed bytes, up to the record's compressed size.
  int method = 0, level = 0;
  if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return false;
  open_ = true;
  stream_ended_ = false;
  remaining_ = info.uncompressed_size;
  crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  expected_crc_ = static_cast<uint32_t>(info.crc);
  return true;
}

ZipEntryStream::Step ZipEntryStream::Fail() {
  Close();
  return Step::kFailed;
}

ZipEntryStream::Step ZipEntryStream::Finish() {
  Close();
  return remaining_ == 0 && crc_ == expected_crc_ ? Step::kEnd : Step::kFailed;
}

ZipEntryStream::Step ZipEntryStream::Read(unsigned char* out, size_t capacity, size_t* got) {
  *got = 0;
  if (!open_) return Step::kFailed;
  unzFile zip = static_cast<unzFile>(zip_);
  if (!deflated_) {
    while (*got < capacity && remaining_ > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity - *got, remaining_));
      const int n = unzReadCurrentFile(zip, out + *got, static_cast<unsigned>(want));
      if (n <= 0) return Fail();  // fewer bytes than claimed
      crc_ = static_cast<uint32_t>(crc32(crc_, out + *got, static_cast<uInt>(n)));
      *got += static_cast<size_t>(n);
      remaining_ -= static_cast<uint64_t>(n);
    }
    return remaining_ == 0 ? Finish() : Step::kMore;
  }
  z_stream& z = inflater_->z;
  while (*got < capacity && !stream_ended_) {
    if (z.avail_in == 0) {
      const int n = unzReadCurrentFile(zip, inflater_->input.get(), kInputPiece);
      if (n <= 0) return Fail();  // the compressed bytes ended before the stream did
      z.next_in = inflater_->input.get();
      z.avail_in = static_cast<uInt>(n);
    }
    // One byte more than the claim is let through, so that a stream longer than its record
    // says shows itself as output instead of being cut off unseen.
    const size_t room = remaining_ < capacity - *got ? static_cast<size_t>(remaining_) + 1
                                                     : capacity - *got;
    z.next_out = out + *got;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = room - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail();
    if (produced > remaining_) return Fail();  // more bytes than claimed
    crc_ = static_cast<uint32_t>(crc32(crc_, out + *got, static_cast<uInt>(produced)));
    *got += produced;
    remaining_ -= produced;
    if (rc == Z_STREAM_END) stream_ended_ = true;
    // No progress with input and room left: the stream is stuck, not short of input.
    if (rc == Z_BUF_ERROR && produced == 0 && z.avail_in != 0) return Fail();
  }
  return stream_ended_ ? Finish() : Step::kMore;
}
