// The vlink control link as LorvexApp drives it (live_player/vlink).
#pragma once

// Start step 9: when the link is not running, marks it running and starts its thread. The
// link starts at most once per process. Main thread.
void StartControlLink();
// Stop step 2 (NetStream::Stop): returns once the link's thread has ended. Main thread.
void StopControlLink();
