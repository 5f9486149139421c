#include "platform/waitset/WaitSet.h"

#include "platform/sync/Deadline.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <poll.h>

namespace Cartivo::Platform {

std::optional<std::size_t> waitForAny(std::span<const WaitSource> sources,
                                      std::optional<std::chrono::milliseconds> timeout)
{
    const Deadline deadline = deadlineAfter(timeout);

    std::vector<pollfd> fds(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        fds[i] = pollfd{sources[i].fd, static_cast<short>(sources[i].what == WaitFor::Readable ? POLLIN : POLLOUT), 0};

    for (;;) {
        const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0)
                return i;
        }
        if (ready == 0 && deadline && std::chrono::steady_clock::now() >= *deadline)
            return std::nullopt;
    }
}

} // namespace Cartivo::Platform
