/*
 * Checks one UTF-8 sequence by decoding it: the lead byte gives the length, its payload bits and
 * the smallest value that length may encode.
 */
#include "platform/text/Utf8.h"

#include <cstdint>

namespace Cartivo::Platform::Text {

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    // 0xc0 and 0xc1 are left out because they could only start an overlong two-byte form; 0xf5 and
    // above could only encode values beyond U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fu;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence that would run past the end of the view counts as cut short.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xc0u) != 0x80u)
            return 0;
        value = (value << 6) | (next & 0x3fu);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong and refused; ED A0 80 decodes to
    // 0xD800, a surrogate, and is refused too.
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    return length;
}

} // namespace Cartivo::Platform::Text
