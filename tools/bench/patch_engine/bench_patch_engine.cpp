// bench_patch_engine unzip <archive> <folder>      extracts the archive into the folder
//                                                  (made empty first) with UnzipToDirectory
// bench_patch_engine download <url> <install>      downloads the URL into <install>\TmpPatch
//                                                  with the engine's HttpDownloader
// Each prints the bytes handled, the seconds taken and the rate.
#include <windows.h>

#include <cstdio>
#include <string>

#include "file_util.h"
#include "http_downloader.h"
#include "install_dir.h"
#include "patch_unpack.h"
#include "text_util.h"

namespace {

double Seconds(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Adds up the sizes of all files below the folder, recursing into subfolders; a folder that cannot
// be listed adds 0.
unsigned long long TreeBytes(const std::wstring& folder) {
  unsigned long long total = 0;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      total += TreeBytes(folder + L"\\" + name);
    } else {
      // Forms the 64-bit size as (high << 32) | low.
      total += (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    }
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return total;
}

void Print(const char* what, unsigned long long bytes, double seconds) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("%-22s %8.1f MiB in %6.2f s = %7.1f MiB/s\n", what, mib, seconds, mib / seconds);
}

// The engine calls take UTF-8 paths, so the wide command-line arguments are converted here.
std::string Utf8(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_patch_engine unzip|download <source> <folder>\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  LARGE_INTEGER start;
  if (mode == L"unzip") {
    const std::wstring folder = argv[3];
    // The folder is emptied before the counter starts, so the clearing is not timed.
    ResetDirectory(folder);
    ::QueryPerformanceCounter(&start);
    const bool ok = UnzipToDirectory(Utf8(argv[2]), Utf8(folder), nullptr);
    const double seconds = Seconds(start);
    if (!ok) {
      std::fprintf(stderr, "unzip failed\n");
      return 1;
    }
    // Bytes are counted from the extracted tree after the timing, so the walk is not part of the
    // measured seconds.
    Print("engine UnzipToDirectory", TreeBytes(folder), seconds);
    return 0;
  }
  if (mode == L"download") {
    SetLauncherDirectoryForTesting(JoinPath(argv[3], L""));
    // TmpPatch is reset before the counter starts, so its clearing is not timed either.
    ResetTmpPatch();
    HttpDownloader* downloader = GetDownloader();  // libcurl's set-up is not the transfer
    ::QueryPerformanceCounter(&start);
    const bool ok = downloader->DownloadFile(Utf8(argv[2]), L"bench.bin");
    const double seconds = Seconds(start);
    // The downloader is released before ok is checked, so a failed transfer releases it as well.
    ReleaseDownloader();
    if (!ok) return 1;
    // Counts the whole TmpPatch folder, which is where bench.bin lands.
    Print("engine DownloadFile", TreeBytes(JoinPath(LauncherDirectory, L"TmpPatch")), seconds);
    return 0;
  }
  // An unknown mode gets the same exit code as a wrong argument count, but no usage text.
  return 2;
}
