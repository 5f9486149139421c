#pragma once
// The signals a service manager (or a terminal) uses to talk to the service:
// SIGTERM and SIGINT ask it to stop, SIGHUP asks it to re-read its settings.
// They are blocked and read through a signalfd, so the dispatcher sees them
// in its poll() loop like every other request, never in a handler.

#include <memory>
#include <optional>

#include <sys/types.h>

namespace Cartivo::Platform {

struct ServiceSignal {
    int number = 0;      // SIGTERM, SIGINT or SIGHUP
    pid_t senderPid = 0; // who sent it (0 for the kernel or a terminal)
    uid_t senderUid = 0;
};

class ServiceSignals {
public:
    // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, so in every
    // thread it starts afterwards: construct it in main before any thread.
    // Throws std::system_error when the signalfd cannot be made.
    ServiceSignals();
    // Closes the descriptor and restores the calling thread's previous mask.
    ~ServiceSignals();
    ServiceSignals(const ServiceSignals&) = delete;
    ServiceSignals& operator=(const ServiceSignals&) = delete;

    // Readable when one of the signals is pending. Owned here.
    int fd() const { return m_fd; }

    // Takes one pending signal without waiting; nullopt when none is pending.
    std::optional<ServiceSignal> take();

private:
    int m_fd = -1;
    struct SavedMask;
    std::unique_ptr<SavedMask> m_saved;
};

} // namespace Cartivo::Platform
