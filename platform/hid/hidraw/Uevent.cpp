/*
 * Turns kernel uevent text into a key/value map and pulls HID ids out of its two id formats.
 * parseHidId and parseUsbProduct share threeFields, which splits on the first two separators and
 * hands each piece to hexField. Any malformed piece makes the whole result nullopt.
 * hidIdFromUevent chains parseUevent into parseHidId.
 */
#include "platform/hid/hidraw/Uevent.h"

#include <charconv>

namespace Cartivo::Platform::Hidraw {

namespace {

// Whole field as hexadecimal, at most maxValue; nullopt on anything else.
std::optional<std::uint32_t> hexField(std::string_view field, std::uint32_t maxValue)
{
    // More than 8 hex digits cannot fit in 32 bits, so such fields are refused before parsing.
    if (field.empty() || field.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    // end must reach the field's end, so trailing text such as "12g" is refused rather than read
    // as 0x12.
    if (error != std::errc{} || end != field.data() + field.size() || value > maxValue)
        return std::nullopt;
    return value;
}

std::optional<HidId> threeFields(std::string_view value, char separator, bool needBus)
{
    const auto first = value.find(separator);
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = value.find(separator, first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto a = hexField(value.substr(0, first), 0xffff);
    const auto b = hexField(value.substr(first + 1, second - first - 1), needBus ? 0xffffffff : 0xffff);
    // The last field runs to the end of the value, so a fourth separator ends up inside it and
    // makes hexField fail.
    const auto c = hexField(value.substr(second + 1), 0xffff);
    if (!a || !b || !c)
        return std::nullopt;
    // The USB form below carries no bus, so its bus is fixed to 0x0003 and the checked release
    // field is dropped: "9ae/3105/100" gives {0x0003, 0x9ae, 0x3105}.
    if (needBus) {
        // bus:vendor:product; the vendor is printed as 8 digits but is 16-bit.
        if (*b > 0xffff)
            return std::nullopt;
        return HidId{static_cast<std::uint16_t>(*a), static_cast<std::uint16_t>(*b), static_cast<std::uint16_t>(*c)};
    }
    // vendor/product/release
    return HidId{0x0003, static_cast<std::uint16_t>(*a), static_cast<std::uint16_t>(*b)};
}

} // namespace

std::map<std::string, std::string> parseUevent(std::string_view text)
{
    std::map<std::string, std::string> properties;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without a newline is still taken; text then becomes empty, which ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto equals = line.find('=');
        // equals == 0 skips lines with an empty key, such as "=x".
        if (equals == std::string_view::npos || equals == 0)
            continue;
        properties[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return properties;
}

std::optional<HidId> parseHidId(std::string_view value)
{
    return threeFields(value, ':', true);
}

std::optional<HidId> parseUsbProduct(std::string_view value)
{
    return threeFields(value, '/', false);
}

std::optional<HidId> hidIdFromUevent(std::string_view text)
{
    const auto properties = parseUevent(text);
    const auto it = properties.find("HID_ID");
    if (it == properties.end())
        return std::nullopt;
    return parseHidId(it->second);
}

} // namespace Cartivo::Platform::Hidraw
