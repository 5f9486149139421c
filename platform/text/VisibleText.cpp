#include "platform/text/VisibleText.h"

#include <cstddef>
#include <cstdint>

namespace Cartivo::Platform::Text {
namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at text[at] (a byte at 0x80 or
// above), 0 when it is not one: overlong forms, surrogates and values above
// U+10FFFF are not valid.
std::size_t utf8Length(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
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
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xc0u) != 0x80u)
            return 0;
        value = (value << 6) | (next & 0x3fu);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    return length;
}

bool isC1(std::string_view text, std::size_t at) noexcept
{
    return static_cast<std::uint8_t>(text[at]) == 0xc2 && static_cast<std::uint8_t>(text[at + 1]) <= 0x9f;
}

void appendHex(std::string& out, char prefix, std::uint8_t value, int digits)
{
    out += '\\';
    out += prefix;
    if (digits == 4)
        out += "00";
    out += HexDigits[value >> 4];
    out += HexDigits[value & 0x0f];
}

// Calls plain(at, length) for runs that stay and control(at, length) for a
// character that is made visible.
template <typename Plain, typename Control>
void walk(std::string_view text, Plain&& plain, Control&& control)
{
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[at]);
        std::size_t length = 1;
        bool visible = false;
        if (c < 0x20 || c == 0x7f) {
            visible = c != '\t';
        } else if (c >= 0x80) {
            length = utf8Length(text, at);
            if (length == 0) {
                length = 1;
                visible = true;
            } else {
                visible = length == 2 && isC1(text, at);
            }
        }
        if (visible) {
            if (at > run)
                plain(run, at - run);
            control(at, length);
            run = at + length;
        }
        at += length;
    }
    if (text.size() > run)
        plain(run, text.size() - run);
}

} // namespace

std::string visibleControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    walk(
        text, [&](std::size_t at, std::size_t length) { out.append(text.substr(at, length)); },
        [&](std::size_t at, std::size_t length) {
            const auto c = static_cast<std::uint8_t>(text[at]);
            if (length == 2) {
                appendHex(out, 'u', static_cast<std::uint8_t>(text[at + 1]), 4);
                return;
            }
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0x1b:
                out += "\\e";
                break;
            default:
                appendHex(out, 'x', c, 2);
                break;
            }
        });
    return out;
}

bool hasControls(std::string_view text) noexcept
{
    bool found = false;
    walk(text, [](std::size_t, std::size_t) {}, [&](std::size_t, std::size_t) { found = true; });
    return found;
}

} // namespace Cartivo::Platform::Text
