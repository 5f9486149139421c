/*
 * Looks up and decodes QD32 feature report values. A 256-entry index built at compile time maps a
 * report id to its row in Qd32ReportMap. decodeQd32Field assembles the little-endian raw number
 * from the bytes received and applies the row's encoding rule. The version helpers format such raw
 * numbers as hexadecimal text. Static asserts check that ids are unique and that no value ends
 * past byte 5.
 */
#include "service/power/Qd32ReportMap.h"

#include <cmath>
#include <cstdio>

namespace {

// How each encoding turns the raw number into a value.
enum class Sign : std::uint8_t { Unsigned, Signed16, Signed32 };
// Each value is (raw as signed or unsigned / divisor, truncated when whole) + bias. For Kelvin,
// raw 300 gives 300 - 273.15 = 26.85. For Minutes, raw 150 gives 150 / 60 = 2.5, truncated to 2.
struct EncodingRule {
    Qd32Encoding encoding;
    Sign sign;
    double divisor;
    double bias;
    bool whole; // integer division
};
constexpr std::array<EncodingRule, 7> EncodingRules{{
    {Qd32Encoding::Unsigned, Sign::Unsigned, 1.0, 0.0, false},
    {Qd32Encoding::Signed16, Sign::Signed16, 1.0, 0.0, false},
    {Qd32Encoding::Tenths, Sign::Unsigned, 10.0, 0.0, false},
    {Qd32Encoding::Kelvin, Sign::Unsigned, 1.0, -273.15, false},
    {Qd32Encoding::Raw, Sign::Unsigned, 1.0, 0.0, false},
    {Qd32Encoding::Signed32, Sign::Signed32, 1.0, 0.0, false},
    {Qd32Encoding::Minutes, Sign::Unsigned, 60.0, 0.0, true},
}};

// Signed16 keeps only the low 16 bits, so raw 0xFFFE reads as -2.
double signedNumber(Sign sign, std::uint32_t raw)
{
    switch (sign) {
    case Sign::Signed16:
        return static_cast<double>(static_cast<std::int16_t>(raw & 0xffffu));
    case Sign::Signed32:
        return static_cast<double>(static_cast<std::int32_t>(raw));
    case Sign::Unsigned:
        break;
    }
    return static_cast<double>(raw);
}

// Row index by report id, built once at compile time.
constexpr std::array<std::int16_t, 256> buildIndex()
{
    // -1 marks an id with no row. A zero-initialised entry would instead point at row 0.
    std::array<std::int16_t, 256> index{};
    for (auto& entry : index)
        entry = -1;
    // Ids are asserted unique below, so no row overwrites another's index.
    for (std::size_t i = 0; i < Qd32ReportMap.size(); ++i)
        index[Qd32ReportMap[i].id] = static_cast<std::int16_t>(i);
    return index;
}
constexpr auto RowIndex = buildIndex();

constexpr bool idsAreUnique()
{
    // Each row id is a uint8_t, so it always indexes within the 256 counters.
    std::array<int, 256> seen{};
    for (const auto& row : Qd32ReportMap)
        if (seen[row.id]++ != 0)
            return false;
    return true;
}
static_assert(idsAreUnique(), "a report id appears twice in the QD32 map");
// The longest values are at offset 1 with size 4, so every map value fits a 5-byte report.
static_assert(qd32RequiredReportLength() == 5);

// n counts from 1: n=1 is the lowest byte and n=4 the highest.
std::uint8_t byteOf(std::uint32_t raw, int n)
{
    return static_cast<std::uint8_t>((raw >> (8 * (n - 1))) & 0xffu);
}

} // namespace

const Qd32ReportField* qd32Field(std::uint8_t id) noexcept
{
    // A uint8_t id is always within the 256 entries, so no bounds check is needed.
    const auto at = RowIndex[id];
    return at < 0 ? nullptr : &Qd32ReportMap[static_cast<std::size_t>(at)];
}

std::optional<Qd32Value> decodeQd32Field(const Qd32ReportField& row, std::span<const std::uint8_t> report) noexcept
{
    const std::size_t end = static_cast<std::size_t>(row.offset) + row.size;
    // Size must be 1 to 4 because raw is 32 bits wide. A row at offset 1 with size 2 needs a
    // report of at least 3 bytes.
    if (row.size == 0 || row.size > 4 || end > report.size())
        return std::nullopt;
    Qd32Value decoded;
    // The byte at offset is the least significant, so bytes 0x2C 0x01 give raw 300.
    for (std::size_t i = 0; i < row.size; ++i)
        decoded.raw |= static_cast<std::uint32_t>(report[row.offset + i]) << (8 * i);
    // Each of the seven encodings has a rule; Raw and Unsigned both give the raw number unchanged
    // as value.
    for (const auto& rule : EncodingRules) {
        if (rule.encoding != row.encoding)
            continue;
        const double quotient = signedNumber(rule.sign, decoded.raw) / rule.divisor;
        decoded.value = (rule.whole ? std::trunc(quotient) : quotient) + rule.bias;
        break;
    }
    return decoded;
}

std::array<char, 16> qd32ProtocolVersionText(std::uint32_t raw) noexcept
{
    std::array<char, 16> text{};
    // For raw 0x0102, byte 2 is 0x01 and byte 1 is 0x02, giving "0102".
    std::snprintf(text.data(), text.size(), "%02x%02x", byteOf(raw, 2), byteOf(raw, 1));
    return text;
}

std::array<char, 16> qd32FirmwareVersionText(std::uint32_t raw) noexcept
{
    std::array<char, 16> text{};
    // The last byte is uppercase and unpadded, so raw 0x0A0B0C0D gives "0a0b0cD". At most 8
    // characters, which fits the 16-byte array.
    std::snprintf(text.data(), text.size(), "%02x%02x%02x%X", byteOf(raw, 4), byteOf(raw, 3), byteOf(raw, 2),
                  byteOf(raw, 1));
    return text;
}
