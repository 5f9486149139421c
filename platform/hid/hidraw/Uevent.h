#pragma once
// Pure parsers for what the kernel says about HID and USB devices in uevent
// form (the sysfs "uevent" file and the properties of udev events). Kept
// apart from the code that reads them so they can be tested on golden text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::Platform::Hidraw {

// "KEY=VALUE" lines; lines without '=' are skipped, a later key wins.
std::map<std::string, std::string> parseUevent(std::string_view text);

struct HidId {
    std::uint16_t bus = 0; // 0x0003 USB, 0x0005 Bluetooth
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool operator==(const HidId&) const = default;
};

// The HID_ID property of a hid device, "0003:000009AE:00003105" (bus,
// vendor, product in hexadecimal). nullopt when malformed or out of range.
std::optional<HidId> parseHidId(std::string_view value);

// The PRODUCT property of a USB device or interface, "9ae/3105/100"
// (vendor, product, release in hexadecimal without leading zeros).
std::optional<HidId> parseUsbProduct(std::string_view value);

// HID id of a hid device's uevent text (its HID_ID line).
std::optional<HidId> hidIdFromUevent(std::string_view text);

} // namespace Cartivo::Platform::Hidraw
