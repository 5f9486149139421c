#pragma once
// The bounded wait for the end of a scan: reads the scan group's messages
// until the interface's scan completes or is aborted, or until the bound
// passes without either (then the scan goes on as after an aborted scan).

#include "platform/clock/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Cartivo::Platform::Wlan {

enum class ScanWaitEnd { Completed, Aborted, TimedOut };

// Waits at most the given time for the next message of the scan group;
// nullopt when none came in that time.
using NextScanMessage = std::function<std::optional<std::vector<std::uint8_t>>(std::chrono::milliseconds)>;

ScanWaitEnd waitForScanEnd(const NextScanMessage& next, std::uint32_t ifindex, Clock& clock,
                           std::chrono::milliseconds bound);

} // namespace Cartivo::Platform::Wlan
