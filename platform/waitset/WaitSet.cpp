/*
 * Waits with poll() on several descriptors, each for reading or writing, until an optional
 * deadline, and returns the index of the first descriptor with any event.
 */
#include "platform/waitset/WaitSet.h"

#include "platform/sync/Deadline.h"

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <poll.h>

namespace Cartivo::Platform {

std::optional<std::size_t> waitForAny(std::span<const WaitSource> sources,
                                      std::optional<std::chrono::milliseconds> timeout)
{
    const Deadline deadline = deadlineAfter(timeout);

    // The usual few sources need no allocation (a wait runs at every poll).
    std::array<pollfd, 8> few{};
    std::vector<pollfd> many;
    if (sources.size() > few.size())
        many.resize(sources.size());
    // Only the first sources.size() entries of the array are polled.
    const std::span<pollfd> fds = many.empty() ? std::span<pollfd>(few.data(), sources.size()) : std::span<pollfd>(many);
    for (std::size_t i = 0; i < sources.size(); ++i)
        fds[i] = pollfd{sources[i].fd, static_cast<short>(sources[i].what == WaitFor::Readable ? POLLIN : POLLOUT), 0};

    for (;;) {
        // The time-out is computed from the deadline on every round, so a wait restarted after
        // EINTR runs no longer than asked.
        const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Error and hang-up events also count, so a closed peer is reported as ready too; the
            // lowest index wins.
            if (fds[i].fd >= 0 && fds[i].revents != 0)
                return i;
        }
        // nullopt only once the deadline has passed; a return with nothing ready before then polls
        // again.
        if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline)
            return std::nullopt;
    }
}

} // namespace Cartivo::Platform
