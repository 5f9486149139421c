#pragma once
// Keeps SIGPIPE from ending the process while the calling thread writes to a
// socket whose peer may already be gone. Library code (OpenSSL writes with
// plain send/write) cannot rely on the host program ignoring SIGPIPE, and
// must not change the process-wide disposition; so the signal is blocked in
// this thread only, and one raised meanwhile is discarded before the mask is
// restored. The write itself then fails with EPIPE as usual.

namespace Cartivo::Platform {

class SigpipeGuard {
public:
    // Blocks SIGPIPE in the calling thread. Never throws.
    SigpipeGuard() noexcept;
    // Discards a SIGPIPE that arrived while blocked (one already pending
    // before is left alone) and unblocks it again unless it was blocked
    // before. Must run on the thread that constructed the guard.
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    bool m_wasBlocked = false;
    bool m_wasPending = false;
};

} // namespace Cartivo::Platform
