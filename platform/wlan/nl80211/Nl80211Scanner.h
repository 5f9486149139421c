#pragma once
// The Wi-Fi scan on this machine's first wireless interface (lowest
// interface index) through nl80211: an interface that is down or absent is
// "not ready"; the scan is triggered and its end awaited on the "scan"
// multicast group for a bounded time; then the kernel's BSS list is dumped.
// Triggering a scan needs CAP_NET_ADMIN: when it is refused for lack of
// permission the scan reports the BSS list the kernel already holds (which
// any process may read) and says so once through the notice callback.

#include "platform/clock/Clock.h"
#include "platform/wlan/WlanScanner.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace Cartivo::Platform::Wlan {

class Nl80211Scanner final : public WlanScanner {
public:
    using Notice = std::function<void(const std::string&)>;
    static constexpr std::chrono::milliseconds DefaultScanBound{10'000};

    explicit Nl80211Scanner(Notice notice, Clock& clock = Clock::system(),
                            std::chrono::milliseconds scanBound = DefaultScanBound);

    void WifiScan(std::string& connectedMac, WlanSamples& samples) override;

private:
    Notice m_notice;
    Clock& m_clock;
    std::chrono::milliseconds m_scanBound;
    std::atomic<bool> m_refusalNoted{false};
};

} // namespace Cartivo::Platform::Wlan
