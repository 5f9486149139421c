#pragma once
// Waiting on several descriptors at once (sockets, eventfd events, pidfds)
// with one poll(), for threads that must react to whichever comes first: a
// stop event, a queued message or the peer's socket.
//
// Nothing here sleeps or spins: the only wait is poll() itself.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace Cartivo::Platform {

enum class WaitFor {
    Readable, // data (or an event's signal) is there, or the peer hung up, or an error is pending
    Writable, // a write would not block, or the peer hung up, or an error is pending
};

struct WaitSource {
    int fd = -1; // not owned; a negative descriptor is skipped
    WaitFor what = WaitFor::Readable;
};

// Waits until one of the sources is ready, or the time-out passes (none: no
// limit). Returns the lowest index of a ready source, so callers put the one
// that must win (a stop event) first; nullopt on time-out. An auto-reset
// Event that is reported ready must still be claimed with tryConsume().
// Throws std::system_error when poll() fails for a reason other than EINTR.
std::optional<std::size_t> waitForAny(std::span<const WaitSource> sources,
                                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

} // namespace Cartivo::Platform
