// repair_probe [--shot FILE.png]: drives the repair dialog that is open on this desktop as a
// user would and prints what it shows: the mode, every change of step, counter and bar, every
// message box, and the end. With --shot it saves a picture of the dialog mid-repair. After a
// successful repair it clicks "启动游戏". Exit code 0 when the repair succeeded.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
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

// The dialog's client area as it is on the screen. Without a window manager (Xvfb) nobody
// draws the title bar, so the frame would only add a black band.
bool SaveWindowPicture(HWND window, const std::wstring& path) {
  RECT r;
  if (!::GetClientRect(window, &r)) return false;
  ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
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
  // Steps, counters and boxes as they come; the bar in steps of ten and at its last points;
  // the speed, which changes at every progress call, not at all.
  int last_bar_printed = 0;
  window.on_change = [&last_bar_printed](const std::wstring& line) {
    if (line.rfind(L"speed:", 0) == 0) return;
    if (line.rfind(L"bar ", 0) == 0) {
      const int bar = std::stoi(line.substr(4));
      if (bar < 90 && bar - last_bar_printed < 10) return;
      last_bar_printed = bar;
    }
    Print(L"  " + line);
  };
  if (!window.Find(0, kWait)) {
    Print(L"no repair dialog found");
    return 2;
  }
  using namespace repair_test;
  Print(L"dialog: " + std::wstring(kDialogCaption));
  Print(L"message: " + window.Text(IDC_MESSAGE));
  Print(L"button: " + window.Text(IDC_ACTION_BUTTON));
  const bool repair_mode = window.Text(IDC_ACTION_BUTTON) == L"一键修复";
  if (repair_mode) {
    window.Click(IDC_ACTION_BUTTON);
    Print(L"clicked 一键修复");
    bool shot_taken = shot.empty();
    const bool ended = window.WaitFor(
        [&] {
          // Mid-download: the bar has moved a few times and the unpacking has not begun.
          const int bar = window.BarPosition();
          if (!shot_taken && window.bar_positions.size() >= 4 && bar < 90) {
            shot_taken = true;
            Print(SaveWindowPicture(window.Handle(), shot) ? L"picture saved: " + shot
                                                           : L"picture not saved");
          }
          return (window.Visible(IDC_MESSAGE) && window.Enabled(IDC_ACTION_BUTTON)) ||
                 (!window.boxes.empty() && window.boxes.back().caption == L"提示");
        },
        kWait);
    if (!ended || !window.Enabled(IDC_ACTION_BUTTON)) {
      Print(L"repair failed");
      return 1;
    }
    Print(L"message: " + window.Text(IDC_MESSAGE));
    Print(L"bar: " + std::to_wstring(window.BarPosition()));
  }
  const std::wstring button = window.Text(IDC_ACTION_BUTTON);
  Print(L"button: " + button);
  // From here on the tool is only waited for, never asked anything: a window that is being
  // torn down is no partner for cross-process messages (Wine's server has been seen to spin).
  kit::ScopedHandle tool(::OpenProcess(SYNCHRONIZE, FALSE, window.Pid()));
  window.Click(IDC_ACTION_BUTTON);
  Print(L"clicked " + button);
  const bool ended = tool && ::WaitForSingleObject(tool.Get(), kWait) == WAIT_OBJECT_0;
  Print(ended ? L"the tool has ended" : L"the tool is still running");
  return ended ? 0 : 1;
}
