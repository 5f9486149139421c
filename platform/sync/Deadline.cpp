#include "platform/sync/Deadline.h"

#include <algorithm>

namespace Cartivo::Platform {

using SteadyClock = std::chrono::steady_clock;

Deadline deadlineAfter(std::optional<std::chrono::milliseconds> timeout)
{
    if (!timeout)
        return std::nullopt;
    return SteadyClock::now() + *timeout;
}

int pollTimeoutMs(Deadline deadline)
{
    return pollTimeoutMs(deadline, SteadyClock::now());
}

int pollTimeoutMs(Deadline deadline, std::chrono::steady_clock::time_point now)
{
    if (!deadline)
        return -1;
    // Rounded up: poll() never wakes before its time-out, so one call reaches
    // the deadline. Rounded down, the last fraction of a millisecond would be
    // spent in poll(0) calls, spinning.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1LL << 30));
}

std::chrono::milliseconds acceptBackOff(unsigned failures)
{
    constexpr std::chrono::milliseconds first{100};
    constexpr std::chrono::milliseconds longest{5000};
    const std::chrono::milliseconds pause = first * (1L << std::min(failures, 6u));
    return pause > longest ? longest : pause;
}

} // namespace Cartivo::Platform
