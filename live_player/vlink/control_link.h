// The vlink control link as LorvexApp drives it (live_player/vlink).
#pragma once

#include <cstdint>
#include <string>

// Start step 9: when the link is not running, marks it running and starts its thread with the
// viewer's session id and the anchor's id, which the application has read by then. The link
// starts at most once per process. Main thread.
void StartControlLink(const std::string& sid, int32_t cuteid);
// Stop step 2 (NetStream::Stop): returns once the link's thread has ended. Main thread.
void StopControlLink();
