#include "platform/wlan/WlanScanner.h"

#include <cstdio>

namespace Cartivo::Platform {

std::string macText(const std::array<std::uint8_t, 6>& a)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

} // namespace Cartivo::Platform
