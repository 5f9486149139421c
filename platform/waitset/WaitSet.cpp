#include "platform/waitset/WaitSet.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <poll.h>

namespace Cartivo::Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

int remainingMs(std::optional<SteadyClock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1LL << 30));
}

} // namespace

std::optional<std::size_t> waitForAny(std::span<const WaitSource> sources,
                                      std::optional<std::chrono::milliseconds> timeout)
{
    std::optional<SteadyClock::time_point> deadline;
    if (timeout)
        deadline = SteadyClock::now() + *timeout;

    std::vector<pollfd> fds(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        fds[i] = pollfd{sources[i].fd, static_cast<short>(sources[i].what == WaitFor::Readable ? POLLIN : POLLOUT), 0};

    for (;;) {
        const int ready = ::poll(fds.data(), fds.size(), remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0)
                return i;
        }
        if (ready == 0 && deadline && SteadyClock::now() >= *deadline)
            return std::nullopt;
    }
}

} // namespace Cartivo::Platform
