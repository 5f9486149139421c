#pragma once
// Waitable events in the manner of Win32 events, built on eventfd so that a
// thread can wait on several of them (and on sockets) with one poll().

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace Cartivo::Platform {

class Event {
public:
    enum class Reset { Manual, Auto };

    // Throws std::system_error when the kernel refuses another eventfd.
    explicit Event(Reset mode = Reset::Manual, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event. A manual-reset event stays signalled until reset();
    // an auto-reset event releases exactly one waiter.
    void set();
    void reset();
    bool isSet() const;

    // The descriptor to poll() for POLLIN. Owned by the event. A poller of an
    // auto-reset event must call tryConsume() after POLLIN to claim it.
    int fd() const { return m_fd; }
    Reset mode() const { return m_mode; }

    // For auto-reset events: takes the signal if still there (another waiter
    // may have been faster). Manual-reset events always answer isSet().
    bool tryConsume();

    // Waits until the event is signalled or the time-out passes (none: wait
    // forever). Returns whether it was signalled.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Waits until any of the events is signalled; returns the lowest index of
    // a signalled event, like WaitForMultipleObjects waiting for any, or
    // nullopt on time-out.
    static std::optional<std::size_t> waitAny(std::span<Event* const> events,
                                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    int m_fd = -1;
    Reset m_mode;
};

} // namespace Cartivo::Platform
