#include "repair_progress.h"

#include <cmath>
#include <cwchar>

#include "repair_state.h"

int ProgressStep(unsigned percent, float share, bool& latch) {
  if (latch) {
    latch = percent >= 100;
    return -1;
  }
  const int position = ProgressBase + static_cast<int>(std::lroundf(static_cast<float>(percent) * share));
  if (percent >= 100) {
    latch = true;
    ProgressBase = position;
  }
  return position;
}

bool SpeedLabelText(int delta, unsigned percent, std::wstring& text) {
  const bool changed = delta != LastShownDelta;
  LastShownDelta = delta;
  if (!changed) return false;
  if (percent >= 100) {
    text.clear();
    return true;
  }
  // The engine's figure is a rate and never negative; a negative int read as unsigned would
  // show an absurd speed, so it is shown as 0.
  float figure = delta < 0 ? 0.0f : static_cast<float>(delta) * (1.0f / 1024.0f);
  const wchar_t* unit = L"KB";
  if (figure >= 1024.0f) {
    figure *= 1.0f / 1024.0f;
    unit = L"MB";
  }
  // Two decimals, cut rather than rounded, as the figure has always been shown.
  figure = static_cast<float>(static_cast<long long>(figure * 100.0f)) / 100.0f;
  wchar_t buffer[100] = {};
  std::swprintf(buffer, 100, L"%.2f%ls/s", figure, unit);
  text = buffer;
  return true;
}
