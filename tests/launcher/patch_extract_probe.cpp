// patch_extract_probe <archive> <folder> <report>
// Extracts the archive into the folder with UnzipToDirectory and nothing else, then writes
// "<1 or 0> <peak working set in bytes>" into the report file: a process of its own, so the
// peak is the extraction's and no earlier test's.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <string>

#include "patch_unpack.h"
#include "text_util.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  std::string archive, folder;
  WideToUtf8(argv[1], archive);
  WideToUtf8(argv[2], folder);
  const bool ok = UnzipToDirectory(archive, folder, nullptr);
  PROCESS_MEMORY_COUNTERS counters = {};
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 3;
  FILE* report = _wfopen(argv[3], L"w");
  if (!report) return 4;
  std::fprintf(report, "%d %llu\n", ok ? 1 : 0,
               static_cast<unsigned long long>(counters.PeakWorkingSetSize));
  return std::fclose(report) == 0 ? 0 : 5;
}
