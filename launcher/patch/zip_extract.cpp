// ZipFile::ExtractAll: one thread inflates entries in pieces while the calling thread writes
// them, so that inflating and the file system's cost overlap.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <direct.h>
#include <new>
#include <system_error>
#include <thread>

#include "partial_file.h"
#include "patch_names.h"
#include "piece_queue.h"
#include "text_util.h"
#include "zip_entry_stream.h"
#include "zip_file.h"

namespace {

// The extraction path is formatted into 256 bytes in the original reader: longer ones are
// refused outright rather than written under a cut name.
constexpr size_t kMaxExtractPath = 255;

// Pieces waiting between the two threads: with one more on each side, the extraction's
// buffers never exceed (kMaxAhead + 2) x PieceQueue::kPieceBytes, 9 MiB.
constexpr size_t kMaxAhead = 16;

constexpr size_t kNoEntry = SIZE_MAX;

bool IsFolderEntry(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  return Utf8ToWide(utf8, out);
}

// The inflating thread. Its owner stops it (the queue wakes it for good) and joins it before
// anything it reads goes away, on every way out, an exception included.
class InflateThread {
 public:
  explicit InflateThread(PieceQueue& queue) : queue_(queue) {}
  ~InflateThread() {
    if (thread_.joinable()) {
      queue_.Abort();
      thread_.join();
    }
  }
  InflateThread(const InflateThread&) = delete;
  InflateThread& operator=(const InflateThread&) = delete;

  template <typename Body>
  bool Start(Body body) {
    try {
      thread_ = std::thread(body);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  PieceQueue& queue_;
  std::thread thread_;
};

}  // namespace

bool ZipFile::ExtractAll(const std::string& destination, ExtractProgressFn progress) {
  // Running out of memory fails the extraction; it never ends the process.
  try {
    return Extract(destination, progress);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ZipFile::Extract(const std::string& destination, ExtractProgressFn progress) {
  if (!IsOpen()) return false;
  if (entries_.empty()) return true;
  std::string folder = destination;
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();

  bool result = true;
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry.first);
  std::sort(names.begin(), names.end());

  int file_count = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (!IsFolderEntry(path)) {
      ++file_count;
      continue;
    }
    if (!IsSafeEntryName(name) || path.size() > kMaxExtractPath) {
      result = false;
      continue;
    }
    _wmkdir(Wide(path).c_str());
  }

  // Entries to write, in the reader's own order; refused names fail without being read.
  std::vector<size_t> todo;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& name = entries_[i].first;
    const std::string path = folder + "/" + name;
    if (IsFolderEntry(path)) continue;
    // A name that climbs out of the folder, names a drive or is absolute is a failed write.
    if (!IsSafeEntryName(name) || path.size() > kMaxExtractPath) {
      result = false;
      continue;
    }
    todo.push_back(i);
  }
  if (todo.empty()) return result;

  PieceQueue queue(kMaxAhead);
  // Set by the writer when an entry cannot be written: the inflater drops the rest of it.
  std::atomic<size_t> dropped{kNoEntry};
  InflateThread inflater(queue);
  const bool started = inflater.Start([&] {
    try {
      ZipEntryStream stream(zip_);
      for (size_t k = 0; k < todo.size(); ++k) {
        const EntryPos& where = entries_[todo[k]].second;
        ZipEntryStream::Step step = stream.Open(where.directory_offset, where.entry_number)
                                        ? ZipEntryStream::Step::kMore
                                        : ZipEntryStream::Step::kFailed;
        do {
          ExtractPiece piece;
          piece.entry = k;
          if (step != ZipEntryStream::Step::kFailed && dropped.load() == k) {
            step = ZipEntryStream::Step::kFailed;
          }
          if (step != ZipEntryStream::Step::kFailed) {
            piece.bytes = queue.TakeBuffer();
            step = stream.Read(piece.bytes.get(), PieceQueue::kPieceBytes, &piece.size);
          }
          if (step == ZipEntryStream::Step::kFailed) piece.size = 0;
          piece.end = step == ZipEntryStream::Step::kMore   ? ExtractPiece::End::kNone
                      : step == ZipEntryStream::Step::kEnd ? ExtractPiece::End::kWhole
                                                           : ExtractPiece::End::kFailed;
          if (!queue.Push(std::move(piece))) return;
        } while (step == ZipEntryStream::Step::kMore);
      }
    } catch (...) {
      // Nothing may leave this thread (it would end the process): the writer sees the queue
      // stop and fails the extraction.
      queue.Abort();
    }
  });
  if (!started) return false;  // no thread to be had: nothing was written

  int written = 0;
  PartialFile file;
  size_t current = kNoEntry;
  bool entry_failed = false;
  for (size_t ended = 0; ended < todo.size();) {
    ExtractPiece piece;
    if (!queue.Pop(&piece)) return false;  // the inflater stopped: the open file goes with us
    if (piece.entry != current) {
      current = piece.entry;
      entry_failed = false;
    }
    const bool whole = piece.end == ExtractPiece::End::kWhole;
    // The file is made with the entry's first bytes, or at its end when it has none: an entry
    // that fails before any data never touches the folder.
    if (!entry_failed && !file.IsOpen() && (piece.size > 0 || whole)) {
      const std::string path = folder + "/" + entries_[todo[current]].first;
      if (!file.Create(Wide(path))) {
        entry_failed = true;
        dropped.store(current);
      }
    }
    if (!entry_failed && piece.size > 0 && !file.Write(piece.bytes.get(), piece.size)) {
      entry_failed = true;
      file.Discard();
      dropped.store(current);
    }
    queue.GiveBack(std::move(piece.bytes));
    if (piece.end == ExtractPiece::End::kNone) continue;
    ++ended;
    if (whole && !entry_failed && file.Commit()) {
      ++written;
      ReportExtractProgress(progress, 0, written, file_count);
    } else {
      file.Discard();
      result = false;
    }
  }
  return result;
}
