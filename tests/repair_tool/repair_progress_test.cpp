// The dialog's progress arithmetic: bar positions from the engine's percent messages, and the
// speed label's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair_progress.h"
#include "repair_state.h"

namespace {

struct Message {
  unsigned percent;
  int expected_position;  // -1: the bar stays
};

struct DownloadRun {
  const char* name;
  int downloads;  // DownloadTotal
  std::vector<Message> messages;
  int base_after;
};

// Shares as the engine computes them: 1 / total x 0.7 in single precision.
float ShareOf(int total) { return 1.0f / static_cast<float>(total) * 0.7f; }

TEST(RepairProgressTest, DownloadMessagesMoveTheBarOncePerTransfer) {
  const DownloadRun runs[] = {
      // One patch and the full-package step: 35 points per finished download.
      {"two steps", 2, {{0, 0}, {50, 18}, {100, 35}, {100, -1}, {3, -1}, {50, 53}, {100, 70}}, 70},
      // Three patches and a full package: 17.5 rounds away from zero to 18, ending at 72.
      {"four steps",
       4,
       {{100, 18}, {0, -1}, {100, 36}, {0, -1}, {100, 54}, {0, -1}, {99, 71}, {100, 72}},
       72},
      // A transfer whose 100 % message repeats moves the bar once; the next one's first
      // message only re-arms the latch.
      {"repeated end", 3, {{100, 23}, {100, -1}, {100, -1}, {40, -1}, {60, 37}}, 23},
  };
  for (const DownloadRun& run : runs) {
    SCOPED_TRACE(run.name);
    ProgressBase = 0;
    bool latch = false;
    for (const Message& m : run.messages) {
      EXPECT_EQ(ProgressStep(m.percent, ShareOf(run.downloads), latch), m.expected_position)
          << "at " << m.percent << " %";
    }
    EXPECT_EQ(ProgressBase, run.base_after);
  }
}

TEST(RepairProgressTest, SpeedLabel) {
  struct Case {
    int last_shown;
    int delta;
    unsigned percent;
    bool changed;
    const wchar_t* text;
  } cases[] = {
      {0, 512, 10, true, L"0.50KB/s"},
      {7, 0, 10, true, L"0.00KB/s"},            // a new zero still shows
      {512, 512, 10, false, nullptr},           // unchanged: the label keeps its text
      {0, 1000, 100, true, L""},                // a finished transfer empties it
      {0, 1535, 10, true, L"1.49KB/s"},         // cut to two decimals, not rounded
      {0, 1048575, 10, true, L"1023.99KB/s"},   // kilobytes up to just below one megabyte
      {0, 1048576, 10, true, L"1.00MB/s"},      // then megabytes
      {0, 5 * 1048576 + 524288, 10, true, L"5.50MB/s"},
      {0, -4096, 10, true, L"0.00KB/s"},        // no negative speeds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    LastShownDelta = c.last_shown;
    std::wstring text = L"before";
    EXPECT_EQ(SpeedLabelText(c.delta, c.percent, text), c.changed);
    EXPECT_EQ(text, c.text ? c.text : L"before");
    EXPECT_EQ(LastShownDelta, c.delta);
  }
}

}  // namespace
