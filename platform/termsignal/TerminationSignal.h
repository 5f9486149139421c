#pragma once
// SIGINT and SIGTERM as a descriptor, for foreground programs (the cart
// simulator, tools) that run until they are interrupted. The signals are
// blocked and read through a signalfd, so the program's threads see them in
// their ordinary poll() loops instead of in a handler.

#include <chrono>
#include <memory>
#include <optional>

namespace Cartivo::Platform {

class Event;

class TerminationSignal {
public:
    // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
    // started after it: construct it first thing in main) and opens the
    // descriptor. Throws std::system_error.
    TerminationSignal();
    // Restores the previous signal mask of the calling thread.
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // Readable when a signal is pending. Owned here.
    int fd() const { return m_fd; }

    // Waits for SIGINT or SIGTERM (or the stop event, or the time-out) and
    // returns the signal number, or nullopt when it did not come.
    std::optional<int> wait(const Event* stop = nullptr,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    int m_fd = -1;
    struct Mask;
    std::unique_ptr<Mask> m_previous;
};

} // namespace Cartivo::Platform
