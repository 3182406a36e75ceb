// repair_probe [--shot FILE.png]: drives the repair dialog that is open on this desktop as a
// user would and prints what it shows: the mode, every change of step, counter and bar, every
// message box, and the end. With --shot it saves a picture of the dialog mid-repair. After a
// successful repair it clicks "启动游戏". Exit code 0 when the repair succeeded.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "png_writer.h"
#include "repair_driver.h"
#include "text_util.h"

namespace {

const DWORD kWait = 120000;

void Print(const std::wstring& line) {
  std::string text;
  std::printf("%s\n", WideToUtf8(line, text).c_str());
  std::fflush(stdout);
}

// The dialog as it is on the screen, title bar and frame included.
bool SaveWindowPicture(HWND window, const std::wstring& path) {
  RECT r;
  if (!::GetWindowRect(window, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool saved = false;
  if (bitmap) {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    std::vector<uint8_t> pixels(static_cast<const uint8_t*>(bits),
                                static_cast<const uint8_t*>(bits) + width * height * 4);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // the screen has no alpha
    saved = kit_test::WritePngFromBgra(path, width, height, pixels.data());
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return saved;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring shot;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"--shot") shot = argv[i + 1];
  }
  repair_test::RepairWindow window;
  window.on_change = [](const std::wstring& line) {
    if (line.rfind(L"speed:", 0) != 0) Print(L"  " + line);
  };
  if (!window.Find(0, kWait)) {
    Print(L"no repair dialog found");
    return 2;
  }
  using namespace repair_test;
  Print(L"dialog: " + std::wstring(kDialogCaption));
  Print(L"message: " + window.Text(kMessage));
  Print(L"button: " + window.Text(kAction));
  const bool repair_mode = window.Text(kAction) == L"一键修复";
  if (repair_mode) {
    window.Click(kAction);
    Print(L"clicked 一键修复");
    bool shot_taken = shot.empty();
    const bool ended = window.WaitFor(
        [&] {
          // Mid-download: a step shown and the bar on its way.
          if (!shot_taken && window.BarPosition() > 0 && window.BarPosition() < 90) {
            shot_taken = true;
            Print(SaveWindowPicture(window.Handle(), shot) ? L"picture saved: " + shot
                                                           : L"picture not saved");
          }
          return (window.Visible(kMessage) && window.Enabled(kAction)) ||
                 (!window.boxes.empty() && window.boxes.back().caption == L"提示");
        },
        kWait);
    if (!ended || !window.Enabled(kAction)) {
      Print(L"repair failed");
      return 1;
    }
    Print(L"message: " + window.Text(kMessage));
    Print(L"bar: " + std::to_wstring(window.BarPosition()));
  }
  Print(L"button: " + window.Text(kAction));
  window.Click(kAction);
  Print(L"clicked " + window.Text(kAction));
  window.WaitFor([&] { return !window.Exists(); }, kWait);
  Print(window.Exists() ? L"the dialog is still open" : L"the dialog has closed");
  return window.Exists() ? 1 : 0;
}
