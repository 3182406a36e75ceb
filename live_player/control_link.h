// The vlink control link as LorvexApp drives it. The link's library provides both; while it
// is not in the build, control_link_stub.cpp stands in and no link is made.
#pragma once

// Start step 9: when the link is not running, marks it running and starts its thread. The
// link starts at most once per process. Main thread.
void StartControlLink();
// Stop step 2 (NetStream::Stop): returns once the link's thread has ended. Main thread.
void StopControlLink();
