#include "platform/wlan/WlanScanner.h"

#include <algorithm>
#include <cstdio>

namespace Cartivo::Platform {

std::string macText(const std::array<std::uint8_t, 6>& a)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

std::uint32_t qualityFromMbm(std::int32_t mbm)
{
    constexpr std::int32_t Floor = -10000; // -100 dBm
    constexpr std::int32_t Top = -5000;    // -50 dBm
    const std::int32_t clamped = std::clamp(mbm, Floor, Top);
    // 100 quality steps over 5000 mBm: one step per 50 mBm, rounded down.
    return static_cast<std::uint32_t>((clamped - Floor) / 50);
}

} // namespace Cartivo::Platform
