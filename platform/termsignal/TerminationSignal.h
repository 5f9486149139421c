#pragma once
// Signals as a descriptor. By default SIGINT and SIGTERM, for foreground
// programs (the cart simulator, tools) that run until they are interrupted;
// the service host watches the signals its control dispatcher turns into
// controls (ControlDispatcher::blockSignals: SIGTERM, SIGINT and SIGHUP).
// The signals are blocked and read through a signalfd, so the program's
// threads see them in their ordinary poll() loops instead of in a handler.

#include <chrono>
#include <memory>
#include <optional>
#include <span>

#include <sys/types.h>

namespace Cartivo::Platform {

class Event;

struct ReceivedSignal {
    int number = 0;
    pid_t senderPid = 0; // who sent it (0 for the kernel or a terminal)
    uid_t senderUid = 0;
};

class TerminationSignal {
public:
    // Blocks SIGINT and SIGTERM (or the signals given) in the calling thread,
    // and so in every thread started after it: construct it first thing in
    // main. Opens the descriptor. Throws std::system_error.
    TerminationSignal();
    explicit TerminationSignal(std::span<const int> numbers);
    // Closes the descriptor and restores the calling thread's previous mask.
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // Readable when a signal is pending. Owned here.
    int fd() const { return m_fd; }

    // Waits for one of the signals (or the stop event, or the time-out) and
    // returns the signal number, or nullopt when it did not come. Throws
    // std::system_error when the descriptor cannot be read.
    std::optional<int> wait(const Event* stop = nullptr,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Takes one pending signal without waiting; nullopt when none is pending
    // (or the descriptor cannot be read). Never throws.
    std::optional<ReceivedSignal> take();

private:
    int m_fd = -1;
    struct Mask;
    std::unique_ptr<Mask> m_previous;
};

} // namespace Cartivo::Platform
