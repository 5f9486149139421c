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
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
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
