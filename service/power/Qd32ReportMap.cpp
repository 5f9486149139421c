#include "service/power/Qd32ReportMap.h"

#include <cstdio>

namespace {

// How each encoding turns the raw number into a value.
struct EncodingRule {
    Qd32Encoding encoding;
    bool signed16;
    double divisor;
    double bias;
};
constexpr std::array<EncodingRule, 5> EncodingRules{{
    {Qd32Encoding::Unsigned, false, 1.0, 0.0},
    {Qd32Encoding::Signed16, true, 1.0, 0.0},
    {Qd32Encoding::Tenths, false, 10.0, 0.0},
    {Qd32Encoding::Kelvin, false, 1.0, -273.15},
    {Qd32Encoding::Raw, false, 1.0, 0.0},
}};

// Row index by report id, built once at compile time.
constexpr std::array<std::int16_t, 256> buildIndex()
{
    std::array<std::int16_t, 256> index{};
    for (auto& entry : index)
        entry = -1;
    for (std::size_t i = 0; i < Qd32ReportMap.size(); ++i)
        index[Qd32ReportMap[i].id] = static_cast<std::int16_t>(i);
    return index;
}
constexpr auto RowIndex = buildIndex();

constexpr bool idsAreUnique()
{
    std::array<int, 256> seen{};
    for (const auto& row : Qd32ReportMap)
        if (seen[row.id]++ != 0)
            return false;
    return true;
}
static_assert(idsAreUnique(), "a report id appears twice in the QD32 map");
static_assert(qd32RequiredReportLength() == 5);

std::uint8_t byteOf(std::uint32_t raw, int n)
{
    return static_cast<std::uint8_t>((raw >> (8 * (n - 1))) & 0xffu);
}

} // namespace

const Qd32ReportField* qd32Field(std::uint8_t id) noexcept
{
    const auto at = RowIndex[id];
    return at < 0 ? nullptr : &Qd32ReportMap[static_cast<std::size_t>(at)];
}

std::optional<Qd32Value> decodeQd32Field(const Qd32ReportField& row, std::span<const std::uint8_t> report) noexcept
{
    const std::size_t end = static_cast<std::size_t>(row.offset) + row.size;
    if (row.size == 0 || row.size > 4 || end > report.size())
        return std::nullopt;
    Qd32Value decoded;
    for (std::size_t i = 0; i < row.size; ++i)
        decoded.raw |= static_cast<std::uint32_t>(report[row.offset + i]) << (8 * i);
    for (const auto& rule : EncodingRules) {
        if (rule.encoding != row.encoding)
            continue;
        const double number = rule.signed16 ? static_cast<double>(static_cast<std::int16_t>(decoded.raw & 0xffffu))
                                            : static_cast<double>(decoded.raw);
        decoded.value = number / rule.divisor + rule.bias;
        break;
    }
    return decoded;
}

std::array<char, 16> qd32ProtocolVersionText(std::uint32_t raw) noexcept
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02x%02x", byteOf(raw, 2), byteOf(raw, 1));
    return text;
}

std::array<char, 16> qd32FirmwareVersionText(std::uint32_t raw) noexcept
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02x%02x%02x%X", byteOf(raw, 4), byteOf(raw, 3), byteOf(raw, 2),
                  byteOf(raw, 1));
    return text;
}
