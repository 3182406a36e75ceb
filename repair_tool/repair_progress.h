// How the repair dialog turns the patch engine's progress messages into a bar position and a
// speed text. Dialog-thread only; works on ProgressBase, the latches and LastShownDelta.
#pragma once

#include <string>

// Bar position for a transfer's progress message with the given percent and the transfer's
// share of the bar, or -1 when the bar stays. A 100 % message sets the latch and makes its
// position the new ProgressBase; while the latch is set, messages only re-arm it, so a repeated
// 100 % adds nothing and the next transfer's first message moves nothing.
int ProgressStep(unsigned percent, float share, bool& latch);

// Text of the speed label for the engine's current speed (bytes over about the last second);
// false when the label is to be left as it is (the figure did not change since it was last
// shown). Empty once the transfer is complete.
bool SpeedLabelText(int delta, unsigned percent, std::wstring& text);
