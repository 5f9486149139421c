#pragma once
// Pure decoders of USB string descriptors as the device hands them over
// (bLength, bDescriptorType 3, then UTF-16LE code units), kept apart from
// the libusb calls that fetch them so what a device sends can be checked
// on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Cartivo::Platform::Hidraw {

inline constexpr std::uint8_t UsbStringDescriptorType = 3;

// The first language id of string descriptor 0 (what the HID class uses);
// nullopt when fewer than 4 bytes came or it is not a string descriptor.
std::optional<std::uint16_t> firstStringLanguage(std::span<const std::uint8_t> received);

// The code units of a string descriptor: as many whole units as both its
// bLength and the bytes received hold (at most 126). nullopt when fewer
// than its 2 header bytes came or it is not a string descriptor.
std::optional<std::u16string> stringDescriptorText(std::span<const std::uint8_t> received);

} // namespace Cartivo::Platform::Hidraw
