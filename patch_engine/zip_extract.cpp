// ZipFile::ExtractAll in three steps: plan (decide once, from each entry's name, whether it is
// a folder to make, a file to write or refused), make the folders, write the files. Both
// threads of the last step walk the plan's one list of files: one thread inflates them in
// pieces while the calling thread writes them, so that inflating and the file system's cost
// overlap, and the writer waits for exactly the entries the inflater sends.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <direct.h>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

// A folder entry carries no bytes, but is read like a file: its local header must be there,
// its method known, and its CRC that of nothing.
bool ReadsAsFolder(ZipEntryStream& stream, const ZipRecord& record) {
  if (!stream.Open(record.directory_offset, record.entry_number)) return false;
  unsigned char byte[1];
  size_t got = 0;
  return stream.Read(byte, sizeof byte, &got) == ZipEntryStream::Step::kEnd && got == 0;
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

// What the extraction does with each entry, decided before anything is read: the folders to
// make, in name order (a folder entry before the entries inside it), and the files to write,
// in the archive's order; both as positions in records_.
struct ZipFile::ExtractPlan {
  std::string folder;  // the destination without a trailing separator
  std::vector<uint32_t> folders;
  std::vector<uint32_t> files;
  int file_count = 0;    // file entries, refused ones included: the progress total
  bool refused = false;  // a name would leave the folder or is too long: the extraction fails
};

std::string ZipFile::EntryPath(const ExtractPlan& plan, const ZipRecord& record) const {
  return plan.folder + "/" + std::string(Name(record));
}

ZipFile::ExtractPlan ZipFile::PlanExtraction(const std::string& destination) const {
  ExtractPlan plan;
  plan.folder = destination;
  if (!plan.folder.empty() && (plan.folder.back() == '/' || plan.folder.back() == '\\')) {
    plan.folder.pop_back();
  }
  for (uint32_t i = 0; i < records_.size(); ++i) {
    const ZipRecord& record = records_[i];
    const std::string path = EntryPath(plan, record);
    const bool folder = IsFolderEntry(path);
    if (!folder) ++plan.file_count;
    // A name that climbs out of the folder, names a drive or is absolute is a failed write;
    // such an entry is never read.
    if (!IsSafeEntryName(std::string(Name(record))) || path.size() > kMaxExtractPath) {
      plan.refused = true;
      continue;
    }
    (folder ? plan.folders : plan.files).push_back(i);
  }
  std::sort(plan.folders.begin(), plan.folders.end(), [this](uint32_t a, uint32_t b) {
    return Name(records_[a]) < Name(records_[b]);
  });
  return plan;
}

bool ZipFile::MakeFolders(const ExtractPlan& plan) const {
  bool result = true;
  ZipEntryStream reader(zip_);
  for (const uint32_t i : plan.folders) {
    if (!ReadsAsFolder(reader, records_[i])) {
      result = false;
      continue;
    }
    _wmkdir(WidePath(EntryPath(plan, records_[i])).c_str());
  }
  return result;
}

bool ZipFile::WriteFiles(const ExtractPlan& plan, ExtractProgressFn progress) const {
  PieceQueue queue(kMaxAhead);
  // Set by the writer when an entry cannot be written: the inflater drops the rest of it.
  std::atomic<size_t> dropped{kNoEntry};
  InflateThread inflater(queue);
  const bool started = inflater.Start([&] {
    try {
      ZipEntryStream stream(zip_);
      for (const uint32_t i : plan.files) {
        const ZipRecord& record = records_[i];
        ZipEntryStream::Step step = stream.Open(record.directory_offset, record.entry_number)
                                        ? ZipEntryStream::Step::kMore
                                        : ZipEntryStream::Step::kFailed;
        do {
          ExtractPiece piece;
          piece.entry = i;
          if (step == ZipEntryStream::Step::kMore && dropped.load() == i) {
            step = ZipEntryStream::Step::kFailed;
          }
          if (step == ZipEntryStream::Step::kMore) {
            piece.bytes = queue.TakeBuffer();
            step = stream.Read(piece.bytes.get(), PieceQueue::kPieceBytes, &piece.size);
          }
          if (step == ZipEntryStream::Step::kFailed) piece.size = 0;
          piece.step = step;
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

  bool result = true;
  int written = 0;
  PartialFile file;
  size_t current = kNoEntry;
  bool entry_failed = false;
  for (size_t ended = 0; ended < plan.files.size();) {
    ExtractPiece piece;
    if (!queue.Pop(&piece)) return false;  // the inflater stopped: the open file goes with us
    if (piece.entry != current) {
      current = piece.entry;
      entry_failed = false;
    }
    const bool whole = piece.step == ZipEntryStream::Step::kEnd;
    // The file is made with the entry's first bytes, or at its end when it has none: an entry
    // that fails before any data never touches the folder.
    if (!entry_failed && !file.IsOpen() && (piece.size > 0 || whole)) {
      if (!file.Create(WidePath(EntryPath(plan, records_[current])))) {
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
    if (piece.step == ZipEntryStream::Step::kMore) continue;
    ++ended;
    if (whole && !entry_failed && file.Commit()) {
      ++written;
      ReportExtractProgress(progress, 0, written, plan.file_count);
    } else {
      file.Discard();
      result = false;
    }
  }
  return result;
}

// The whole extraction is one try block: running out of memory anywhere in it fails the
// extraction, after the inflating thread has been stopped and joined, and never ends the process.
bool ZipFile::ExtractAll(const std::string& destination, ExtractProgressFn progress) try {
  if (!IsOpen()) return false;
  if (records_.empty()) return true;
  const ExtractPlan plan = PlanExtraction(destination);
  bool result = !plan.refused;
  if (!MakeFolders(plan)) result = false;
  if (plan.files.empty()) return result;
  const bool written = WriteFiles(plan, progress);
  return written && result;
} catch (const std::bad_alloc&) {
  return false;
}
