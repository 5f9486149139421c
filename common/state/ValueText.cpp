/*
 * Converts between parameter values and text without the process locale. formatValue goes by the
 * cell's kind through decimalText, oneDecimalText and roundToTenth. parseValue reads a text with
 * the atoi/atof-like parseInt32 and parseDouble into a zeroed raw buffer for the requested kind,
 * then hands it to the cell's assign. The stream operator writes the history form, which uses the
 * stream's own formatting.
 */
#include "common/state/ValueText.h"

#include "common/state/StateProvider.h"
#include "common/state/TextCopy.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Cartivo {

namespace {

bool isBlank(char c) noexcept
{
    // The characters isspace() accepts in the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipBlanks(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.substr(i);
}

} // namespace

std::string decimalText(std::int64_t value)
{
    std::array<char, 32> buffer{};
    // The int64 range needs at most 20 characters, so 32 always suffices and the conversion cannot
    // fail.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string oneDecimalText(double value)
{
    std::array<char, 400> buffer{}; // enough for the largest double written in full
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    return std::string(buffer.data(), result.ptr);
}

// 4.0e14 is about 2^52 / 10, the point where value * 10 no longer resolves tenths.
double roundToTenth(double value) noexcept
{
    // Beyond 2^52 / 10 a double carries no tenths, and the product could overflow.
    if (!std::isfinite(value) || std::fabs(value) >= 4.0e14)
        return value;
    // Adding 0.5 before floor rounds halves upward: 1.25 gives floor(13.0) / 10 = 1.3, and -1.25
    // gives floor(-12.0) / 10 = -1.2.
    const double rounded = std::floor(value * 10.0 + 0.5) / 10.0;
    // For example, -0.04 gives floor(0.1) = 0, and a -0.0 result compares equal to 0.0 and becomes
    // plain 0.0.
    return rounded == 0.0 ? 0.0 : rounded; // never "-0.0"
}

std::string formatValue(const ParameterValue& value)
{
    switch (value.kind()) {
    case ValueKind::Double:
        return oneDecimalText(roundToTenth(value.asDouble()));
    case ValueKind::Long:
    case ValueKind::Seconds:
    case ValueKind::Bool:
        return decimalText(value.asInt32());
    case ValueKind::String:
        return std::string(value.text());
    case ValueKind::UShort:
        return decimalText(value.asUShort());
    case ValueKind::Bytes:
        // Byte arrays have no pipe text and are always sent as "0".
        return "0";
    case ValueKind::Time:
        return decimalText(value.asTime());
    case ValueKind::None:
        break;
    }
    return {};
}

std::string formatValue(const StateProvider& provider, int index)
{
    return formatValue(provider.parameter(index).value());
}

std::int32_t parseInt32(std::string_view text) noexcept
{
    // Leading blanks and a single sign are taken first; "  -12abc" yields -12 because the digit
    // loop stops at 'a'.
    std::string_view rest = skipBlanks(text);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // Accumulate as a negative number so the 64-bit minimum fits, saturating
    // like strtol does on overflow.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t accumulated = 0;
    bool saturated = false;
    for (char c : rest) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        if (!saturated) {
            // Ensures accumulated * 10 - digit stays at or above the int64 minimum. Further digits
            // are still consumed but no longer change the value.
            if (accumulated < (min + digit) / 10)
                saturated = true;
            else
                accumulated = accumulated * 10 - digit;
        }
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value;
    if (saturated)
        value = negative ? min : max;
    else if (negative)
        value = accumulated;
    else
        value = accumulated < -max ? max : -accumulated;
    // The conversion into an int keeps the low 32 bits.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

double parseDouble(std::string_view text) noexcept
{
    std::string_view rest = skipBlanks(text);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // from_chars rejects '+' but accepts '-', so the sign is stripped by hand. A second sign, as
    // in "--5", is refused so the result is 0.0 as with atof.
    if (rest.empty() || rest.front() == '-' || rest.front() == '+')
        return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // On range errors from_chars leaves value untouched. strtod re-reads only the matched
    // characters, giving infinity or a tiny value.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: atof gives infinity or (nearly) zero.
        std::string copy(rest.substr(0, static_cast<std::size_t>(result.ptr - rest.data())));
        value = std::strtod(copy.c_str(), nullptr);
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

void parseValue(std::string_view text, ValueKind kind, ParameterValue& output)
{
    // The raw value is built in a zeroed area as large as a cell's storage,
    // so the cell can read whatever its own kind needs.
    std::array<std::uint8_t, ParameterValue::StorageSize> raw{};
    switch (kind) {
    case ValueKind::Double: {
        const double value = parseDouble(text);
        std::memcpy(raw.data(), &value, sizeof value);
        break;
    }
    case ValueKind::String:
        // A String cell takes the text directly; the raw buffer is used only when the cell holds
        // another kind.
        if (output.kind() == ValueKind::String) {
            output.assignText(text);
            return;
        }
        // The text is cut to leave room for the zero in the raw buffer, without splitting a UTF-8
        // sequence.
        copyTextTruncated(reinterpret_cast<char*>(raw.data()), raw.size(), text);
        break;
    case ValueKind::UShort: {
        // Only the low 16 bits are kept, so "70000" stores 4464.
        const auto value = static_cast<std::uint16_t>(static_cast<std::uint32_t>(parseInt32(text)));
        std::memcpy(raw.data(), &value, sizeof value);
        break;
    }
    case ValueKind::Bytes:
        // Returns before assign, so the cell keeps its previous value.
        return;
    case ValueKind::Time: {
        // Goes through 32 bits, so "3000000000" becomes -1294967296 before sign-extension to 64
        // bits.
        const std::int64_t value = parseInt32(text);
        std::memcpy(raw.data(), &value, sizeof value);
        break;
    }
    case ValueKind::Long:
    case ValueKind::Bool:
    case ValueKind::Seconds:
    case ValueKind::None:
    default: {
        const std::int32_t value = parseInt32(text);
        std::memcpy(raw.data(), &value, sizeof value);
        break;
    }
    }
    output.assign(raw.data(), 0);
}

std::ostream& operator<<(std::ostream& out, const ParameterValue& value)
{
    switch (value.kind()) {
    case ValueKind::Double:
        // Unlike the pipe form, this uses the stream's own precision and locale.
        out << value.asDouble();
        break;
    case ValueKind::Long:
    case ValueKind::Bool:
    case ValueKind::Seconds:
        out << value.asInt32();
        break;
    case ValueKind::String:
        out << value.text();
        break;
    case ValueKind::UShort:
        out << value.asUShort();
        break;
    case ValueKind::Bytes: {
        const auto bytes = value.bytes();
        // memchr runs only on a non-empty span; without a zero byte, the whole array is written.
        const void* zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
        const std::size_t length =
            zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data()) : bytes.size();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
        break;
    }
    case ValueKind::Time:
        out << value.asTime();
        break;
    case ValueKind::None:
        break;
    }
    return out;
}

} // namespace Cartivo
