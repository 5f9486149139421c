/*
 * Decodes the raw bytes of a USB string descriptor. Byte 0 is the claimed length, byte 1 must be
 * the string type, and the rest are little-endian 16-bit units; short or mistyped input gives
 * nullopt.
 */
#include "platform/hid/hidraw/StringDescriptor.h"

#include <algorithm>

namespace Cartivo::Platform::Hidraw {

std::optional<std::uint16_t> firstStringLanguage(std::span<const std::uint8_t> received)
{
    if (received.size() < 4 || received[1] != UsbStringDescriptorType)
        return std::nullopt;
    return static_cast<std::uint16_t>(received[2] | (received[3] << 8));
}

std::optional<std::u16string> stringDescriptorText(std::span<const std::uint8_t> received)
{
    if (received.size() < 2 || received[1] != UsbStringDescriptorType)
        return std::nullopt;
    // A device may claim more than it sent, or send more than it claims.
    const std::size_t bytes = std::min<std::size_t>(received.size(), received[0]);
    std::u16string text;
    // The test i + 1 < bytes keeps only whole units: with bLength 7, bytes 2–3 and 4–5 become two
    // units and byte 6 is dropped.
    for (std::size_t i = 2; i + 1 < bytes; i += 2)
        text.push_back(static_cast<char16_t>(received[i] | (received[i + 1] << 8)));
    return text;
}

} // namespace Cartivo::Platform::Hidraw
