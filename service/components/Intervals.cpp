#include "service/components/ServiceComponents.h"

#include "common/log/Log.h"

#include <algorithm>
#include <string>

namespace Cartivo::Service {

// Converts an interval in seconds to milliseconds after clamping it to one second through one day,
// and warns when it had to clamp.
std::uint64_t clampedIntervalMs(std::int64_t seconds, std::string_view name)
{
    const std::int64_t held = std::clamp(seconds, MinIntervalSeconds, MaxIntervalSeconds);
    if (held != seconds) {
        LogWarning(std::string(name) + " of " + std::to_string(seconds) + " s is out of range; " +
                   std::to_string(held) + " s is used instead.");
    }
    // 0 s gives 1000 ms with a warning; 90000 s gives 86,400,000 ms.
    return static_cast<std::uint64_t>(held) * 1000u;
}

} // namespace Cartivo::Service
