/*
 * Implements Event on an eventfd whose counter is nonzero while the event is signalled: set() adds
 * one, and reset() or an auto-reset claim reads it back to zero. waitAny polls every event's
 * descriptor and returns the first readable one that tryConsume accepts. wait() is waitAny with a
 * single event.
 */
#include "platform/sync/Event.h"

#include "platform/sync/Deadline.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Cartivo::Platform {

Event::Event(Reset mode, bool initiallySet) : m_mode(mode)
{
    // EFD_NONBLOCK makes a read of a zero counter fail with EAGAIN instead of blocking, which
    // reset() and tryConsume() rely on.
    m_fd = ::eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Event::set()
{
    const std::uint64_t one = 1;
    // The counter cannot overflow in practice; EAGAIN would only mean "already set".
    [[maybe_unused]] const auto written = ::write(m_fd, &one, sizeof one);
}

void Event::reset()
{
    std::uint64_t value = 0;
    while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool Event::isSet() const
{
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool Event::tryConsume()
{
    if (m_mode == Reset::Manual)
        return isSet();
    // One read takes the whole counter, so several set() calls before a wait release one waiter.
    std::uint64_t value = 0;
    for (;;) {
        if (::read(m_fd, &value, sizeof value) == sizeof value)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool Event::wait(std::optional<std::chrono::milliseconds> timeout)
{
    Event* self = this;
    return waitAny(std::span<Event* const>(&self, 1), timeout).has_value();
}

std::optional<std::size_t> Event::waitAny(std::span<Event* const> events,
                                          std::optional<std::chrono::milliseconds> timeout)
{
    const Deadline deadline = deadlineAfter(timeout);

    // The usual few events need no allocation (a wait runs at every poll).
    std::array<pollfd, 8> few{};
    std::vector<pollfd> many;
    if (events.size() > few.size())
        many.resize(events.size());
    const std::span<pollfd> fds = many.empty() ? std::span<pollfd>(few.data(), events.size()) : std::span<pollfd>(many);
    for (;;) {
        // Refilled each round because poll() overwrites revents.
        for (std::size_t i = 0; i < events.size(); ++i)
            fds[i] = pollfd{events[i]->fd(), POLLIN, 0};
        const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (ready == 0) {
            // A zero return ends the wait only once the deadline has passed on the clock;
            // otherwise poll runs again with whatever time is left.
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                return std::nullopt;
            continue;
        }
        // Checked in index order, so the lowest index that is claimed wins.
        for (std::size_t i = 0; i < events.size(); ++i) {
            if ((fds[i].revents & POLLIN) && events[i]->tryConsume())
                return i;
        }
        // Another waiter took an auto-reset signal first: wait on.
    }
}

} // namespace Cartivo::Platform
