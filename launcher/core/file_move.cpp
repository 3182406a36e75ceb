#include "file_move.h"

#include <windows.h>

#include "durable_file.h"
#include "file_op_point.h"
#include "folder_clean.h"

const wchar_t kPartialCopySuffix[] = L".qzpart";

namespace {

// The copy has the whole file on disk under its temporary name before it takes the real one;
// only then is the source given up.
bool CopyThenDelete(const std::wstring& from, const std::wstring& to, bool replace) {
  const std::wstring partial = to + kPartialCopySuffix;
  // Left by a move cut short; CopyFileW gives a copy its source's read-only attribute, which
  // would refuse the overwrite.
  DeleteFileEvenReadOnly(partial);
  if (!::CopyFileW(from.c_str(), partial.c_str(), FALSE)) {
    DeleteFileEvenReadOnly(partial);
    return false;
  }
  // The moment a kill leaves the whole copy beside its source, under the partial name only.
  FileOperationPoint();
  if (!FlushFileToDisk(partial) ||
      !::MoveFileExW(partial.c_str(), to.c_str(),
                     (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileEvenReadOnly(partial);
    return false;
  }
  if (DeleteFileEvenReadOnly(from)) return true;
  // The source stays (someone holds it): the file must be in one place only, or a roll-back
  // would later find two. A replaced target is already the source's content, a second copy of
  // a file that still exists.
  if (!replace) DeleteFileEvenReadOnly(to);
  return false;
}

}  // namespace

bool MoveFileDurably(const std::wstring& from, const std::wstring& to, bool replace) {
  FileOperationPoint();
  if (::MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return true;
  }
  // Not MOVEFILE_COPY_ALLOWED: the system's copy writes the target under its final name and
  // deletes the source before the copy is on disk (Wine ignores MOVEFILE_WRITE_THROUGH there).
  if (::GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
  return CopyThenDelete(from, to, replace);
}

bool IsPartialCopy(const std::wstring& name) {
  const size_t n = sizeof(kPartialCopySuffix) / sizeof(wchar_t) - 1;
  return name.size() > n && name.compare(name.size() - n, n, kPartialCopySuffix) == 0;
}
