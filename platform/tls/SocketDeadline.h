#pragma once
// A hard end for an exchange on a connected socket: when the deadline
// passes, the socket is shut down in both directions, so a send or receive
// blocked on it (or a peer trickling its answer a byte at a time) ends at
// once with an error instead of running on. The descriptor stays open; its
// owner closes it as usual, after this object is gone.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Cartivo::Platform {

class SocketDeadline {
public:
    // fd: a connected socket that stays open at least as long as this object.
    SocketDeadline(int fd, std::chrono::steady_clock::time_point deadline);
    // Cancels the deadline (when it has not passed) and waits for the watch
    // to end.
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // Whether the deadline passed and the socket was shut down.
    bool expired() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cancelled;
    bool m_done = false;
    bool m_expired = false;
    std::thread m_watch;
};

} // namespace Cartivo::Platform
