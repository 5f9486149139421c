#pragma once
// Ends every exchange of a client at once, for a stop: each exchange hands
// its socket in as soon as the socket exists (before connecting, so a
// connect or handshake that never completes is cut short too), and cancel()
// shuts every socket handed in down in both directions. A socket handed in
// after cancel() is shut down at once, so nothing started late runs on.
// Shutting down leaves the descriptor open; its owner closes it as usual,
// after its Watch is gone.

#include <mutex>
#include <set>

namespace Cartivo::Platform {

class ExchangeCancel {
public:
    ExchangeCancel() = default;
    ExchangeCancel(const ExchangeCancel&) = delete;
    ExchangeCancel& operator=(const ExchangeCancel&) = delete;

    // Shuts down every socket being watched and every one watched later.
    void cancel();
    bool cancelled() const;

    // Watches fd while it lives; fd must stay open at least that long.
    class Watch {
    public:
        Watch(ExchangeCancel& owner, int fd);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        ExchangeCancel& m_owner;
        int m_fd;
    };

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    std::multiset<int> m_fds;
};

} // namespace Cartivo::Platform
