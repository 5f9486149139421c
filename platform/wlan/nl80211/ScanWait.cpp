/*
 * Waits against one deadline fixed at the start; each call to next gets only the time still left,
 * and messages that decodeScanEvent does not match to the interface are skipped.
 */
#include "platform/wlan/nl80211/ScanWait.h"

#include "platform/wlan/nl80211/Nl80211Messages.h"

namespace Cartivo::Platform::Wlan {

ScanWaitEnd waitForScanEnd(const NextScanMessage& next, std::uint32_t ifindex, Clock& clock,
                           std::chrono::milliseconds bound)
{
    const auto deadline = clock.steadyNow() + bound;
    for (auto now = clock.steadyNow(); now < deadline; now = clock.steadyNow()) {
        // Rounded up, so a remainder of 0.4 ms is passed as 1 ms rather than 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const auto message = next(left);
        if (!message)
            continue;
        // Other interfaces' scans and the group's other messages are not ours.
        if (const auto event = decodeScanEvent(*message, ifindex))
            return *event == ScanEvent::Completed ? ScanWaitEnd::Completed : ScanWaitEnd::Aborted;
    }
    return ScanWaitEnd::TimedOut;
}

} // namespace Cartivo::Platform::Wlan
