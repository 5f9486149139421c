#pragma once
// The nl80211 messages the Wi-Fi scan reads, decoded without any socket:
// the interface list, the scan events of the "scan" multicast group and the
// BSS list dump. Every decoder takes one whole netlink message (header
// first) as it came off the socket, checks every length against the bytes
// it was given, and answers nullopt for a message that is not what it
// decodes or does not hold together.

#include "platform/wlan/WlanScanner.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Cartivo::Platform::Wlan {

struct Nl80211Interface {
    std::uint32_t index = 0;
    std::string name;
};

struct Nl80211Bss {
    std::array<std::uint8_t, 6> bssid{};
    std::optional<std::int32_t> signalMbm; // signal strength in 1/100 dBm
    bool associated = false;               // the station is associated with (or joined) this BSS
};

enum class ScanEvent {
    Completed, // NEW_SCAN_RESULTS: the scan ended and the list is fresh
    Aborted,   // SCAN_ABORTED: the scan failed; the list is what the kernel holds
};

// NEW_INTERFACE (an answer to GET_INTERFACE) carrying an interface index.
std::optional<Nl80211Interface> decodeInterface(std::span<const std::uint8_t> message);

// A scan event for the interface ifindex; nullopt for any other message or
// another interface's event.
std::optional<ScanEvent> decodeScanEvent(std::span<const std::uint8_t> message, std::uint32_t ifindex);

// One entry of the GET_SCAN dump (a NEW_SCAN_RESULTS message with a BSS
// holding a six-byte BSSID).
std::optional<Nl80211Bss> decodeBss(std::span<const std::uint8_t> message);

// Fills the scan outputs from the BSS list in list order: samples is cleared
// and gets one entry per BSSID (the first entry kept for a repeated one);
// connectedMac is set from the associated entry, if any. An entry without a
// signal reports quality 0.
void collectSamples(const std::vector<Nl80211Bss>& list, std::string& connectedMac, WlanSamples& samples);

} // namespace Cartivo::Platform::Wlan
