/* wine-proof — the smallest Windows program that shows a Wine prefix works: the prefix booted,
 * the system folder is there, a file can be written and read back. Prints one line that set-up
 * compares. */
#include <windows.h>
#include <stdio.h>

int main(void) {
  wchar_t sys[MAX_PATH], tmp[MAX_PATH], file[MAX_PATH];
  if (!GetSystemDirectoryW(sys, MAX_PATH) || GetFileAttributesW(sys) == INVALID_FILE_ATTRIBUTES) {
    printf("no system folder\n");
    return 1;
  }
  if (!GetTempPathW(MAX_PATH, tmp) || !GetTempFileNameW(tmp, L"kit", 0, file)) {
    printf("no temporary file\n");
    return 1;
  }
  HANDLE h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE, NULL);
  char back[8] = {0};
  DWORD n = 0;
  BOOL ok = h != INVALID_HANDLE_VALUE && WriteFile(h, "proof", 5, &n, NULL) && n == 5 &&
            SetFilePointer(h, 0, NULL, FILE_BEGIN) == 0 && ReadFile(h, back, 5, &n, NULL) &&
            n == 5 && memcmp(back, "proof", 5) == 0;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) {
    printf("file round trip failed\n");
    return 1;
  }
  printf("wine proof %d-bit: ok\n", (int)(sizeof(void *) * 8));
  return 0;
}
