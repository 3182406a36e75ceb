// bench_launcher_core md5 <file>        prints the file's MD5 and the time FileMd5Hex took
// bench_launcher_core swap <work-folder> backup + replace of 2,000 files of 64 KiB under
//                                       <work-folder>, beside a plain recursive copy of them
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "backup.h"
#include "file_util.h"
#include "install_dir.h"
#include "md5.h"
#include "version_file.h"

namespace {

// The files total 2,000 × 64 KiB = 125 MiB, the same figure Swap prints as its size in MiB.
const int kFiles = 2000;
const size_t kFileSize = 64 * 1024;

// Takes the ticks passed since start and divides them by the counter's frequency to give seconds.
double Seconds(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return t;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  CreateDirectories(path, true);
  // _wfopen creates no folders, so the folders above the path are made first.
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (!file) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The fclose result is checked as well, so bytes still buffered and failing to reach the file
  // count as a failed write.
  return fclose(file) == 0 && ok;
}

// Spreads the files over 40 subfolders, 50 files in each; for example, i = 123 gives
// data\03\file0123.bin.
std::wstring NameOf(int i) {
  wchar_t name[64];
  swprintf(name, 64, L"data\\%02d\\file%04d.bin", i % 40, i);
  return name;
}

// A plain recursive copy: the floor that backup + replace is compared with.
bool CopyTree(const std::wstring& from, const std::wstring& to) {
  ::CreateDirectoryW(to.c_str(), nullptr);
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((from + L"\\*").c_str(), &entry);
  // A source that cannot be listed fails the whole copy.
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    const std::wstring name = entry.cFileName;
    // In a do-while loop, continue still runs FindNextFileW, so skipping these two entries does
    // not end the loop early.
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The recursion comes before && ok, so one failure does not stop the entries after it from
      // being copied.
      ok = CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
    } else {
      // FALSE lets CopyFileW overwrite a file already at the target, so a second run into the same
      // folder still copies everything.
      ok = ::CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && ok;
    }
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return ok;
}

int Md5(const std::wstring& path) {
  const LARGE_INTEGER start = Now();
  const std::wstring hex = FileMd5Hex(path);
  const double seconds = Seconds(start);
  // An empty hex string counts as failure, and the file size is not read.
  if (hex.empty()) return 1;
  WIN32_FILE_ATTRIBUTE_DATA data;
  ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  // Joins the two 32-bit halves of the size, high × 2^32 + low, then turns bytes into MiB.
  const double mib = (static_cast<double>(data.nFileSizeHigh) * 4294967296.0 + data.nFileSizeLow) /
                     (1024.0 * 1024.0);
  wprintf(L"FileMd5Hex  %ls  %.0f MiB in %.2f s = %.0f MiB/s\n", hex.c_str(), mib, seconds,
          mib / seconds);
  return 0;
}

int Swap(const std::wstring& work) {
  SetLauncherDirectoryForTesting(JoinPath(work, L"install\\"));
  const std::wstring source = JoinPath(work, L"download");
  // Old and new contents differ ('o' and 'n'), so replacing a file really changes its bytes.
  std::string old_bytes(kFileSize, 'o'), new_bytes(kFileSize, 'n');
  std::vector<VersionEntry> entries;
  std::vector<std::wstring> names;
  for (int i = 0; i < kFiles; ++i) {
    const std::wstring name = NameOf(i);
    // Each name gets an old copy under the launcher directory set just above and a new copy under
    // download, at the same relative path.
    if (!WriteFileBytes(JoinPath(LauncherDirectory, name), old_bytes) ||
        !WriteFileBytes(JoinPath(source, name), new_bytes)) {
      wprintf(L"cannot write the test files\n");
      return 1;
    }
    entries.push_back(VersionEntry{name, L"1.0.1", L"-"});
    names.push_back(name);
  }
  LARGE_INTEGER start = Now();
  // Copies the same 2,000 new files as a baseline; only this copy falls inside the copy timing.
  if (!CopyTree(JoinPath(source, L"data"), JoinPath(work, L"plaincopy"))) return 1;
  const double copy_seconds = Seconds(start);

  start = Now();
  if (!CreateBackupFor(1, entries, L"1.0.1")) return 1;
  const double backup_seconds = Seconds(start);
  start = Now();
  if (!ReplaceFiles(source, LauncherDirectory, names)) return 1;
  const double replace_seconds = Seconds(start);

  const double mib = kFiles * (kFileSize / 1024.0) / 1024.0;
  wprintf(L"%d files of %u KiB (%.0f MiB)\n", kFiles, static_cast<unsigned>(kFileSize / 1024), mib);
  wprintf(L"  plain recursive copy      %6.2f s\n", copy_seconds);
  wprintf(L"  CreateBackupFor           %6.2f s\n", backup_seconds);
  wprintf(L"  ReplaceFiles              %6.2f s\n", replace_seconds);
  // The ratio is the combined time over the copy time; for example, 1.2 s + 0.8 s against a 1.0 s
  // copy prints 2.0x.
  wprintf(L"  backup + replace          %6.2f s  (%.1fx the plain copy)\n",
          backup_seconds + replace_seconds, (backup_seconds + replace_seconds) / copy_seconds);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Any other argument count or mode prints the usage and exits with 2.
  if (argc == 3 && std::wcscmp(argv[1], L"md5") == 0) return Md5(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"swap") == 0) return Swap(argv[2]);
  fwprintf(stderr, L"usage: bench_launcher_core md5 <file> | swap <work-folder>\n");
  return 2;
}
