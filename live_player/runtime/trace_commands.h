// The trace commands by which the control link forwards the session's texts.
#pragma once

enum VlinkTraceCommand : int {
  kTracePlayerStartup = 791,
  kTracePlayerStartPlay = 790,
  kTracePlayerInterval = 789,
  kTracePlayerHeartBeat = 802,
};
