#pragma once
// The wireless scan the cloud's Wi-Fi report is made from: which access
// point the PC is connected to and every access point its first wireless
// interface sees, with the link quality of each.
//
// MAC text: the six bytes of a BSSID as lowercase two-digit hexadecimal
// numbers separated by colons ("00:1a:2b:3c:4d:5e"); macText() makes it.

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace Cartivo::Platform {

// MAC text -> link quality 0..100, ordered by MAC text.
using WlanSamples = std::map<std::string, std::uint32_t>;

class WlanScanner {
public:
    virtual ~WlanScanner() = default;

    // Scans once on the first wireless interface and fills the outputs the
    // caller owns: connectedMac receives the BSSID of the access point the
    // interface is connected to (untouched when it is not connected);
    // samples is cleared and then holds one entry per BSS seen (the first
    // entry kept when a BSSID is listed twice). Waits a bounded time for the
    // scan to end. On failure throws std::runtime_error with one of the
    // texts "WifiScan Unable to access wireless api", "WifiScan: Unable to
    // enumerate wireless interfaces", "WifiScan: Default wireless adapter
    // disabled", "WifiScan: Unable to register for notifications",
    // "WifiScan: Scan failed, check adapter is enabled", "Failed to get lsit
    // of access points"; whatever the outputs hold by then stays there, and
    // the caller may report it.
    virtual void WifiScan(std::string& connectedMac, WlanSamples& samples) = 0;
};

// "%02x:%02x:%02x:%02x:%02x:%02x" of the address bytes.
std::string macText(const std::array<std::uint8_t, 6>& address);

// Link quality 0..100 from a signal strength in mBm (1/100 dBm): -100 dBm
// and below give 0, -50 dBm and above 100, linear between (one step per
// 0.5 dB, rounded down), the scale the cloud's Wi-Fi report uses.
std::uint32_t qualityFromMbm(std::int32_t mbm);

} // namespace Cartivo::Platform
