#pragma once
// The kind of a typed value cell. Stored as a signed 32-bit number: the
// numbers travel in descriptions and must stay as they are.

#include <cstdint>
#include <string_view>

namespace Cartivo {

enum class ValueKind : std::int32_t {
    None = -1, // no kind; only the descriptions of registry settings carry it
    Double = 0,  // 64-bit IEEE double
    Long = 1,    // signed 32-bit
    String = 2,  // up to 511 bytes of text plus the terminating zero
    Bool = 3,    // signed 32-bit, 0 = false, 1 = true
    Seconds = 4, // signed 32-bit count of seconds
    UShort = 5,  // unsigned 16-bit
    Bytes = 6,   // heap array of bytes plus its length
    Time = 7,    // signed 64-bit seconds since 1970-01-01 UTC
};

// Whether the number names one of the eight kinds (0..7).
constexpr bool isValueKind(std::int32_t number) noexcept
{
    return number >= 0 && number <= 7;
}

constexpr bool isValueKind(ValueKind kind) noexcept
{
    return isValueKind(static_cast<std::int32_t>(kind));
}

// The kind's name as written above ("Double", "Long", ...; "None" for -1 and
// anything out of range). For messages and test output only.
std::string_view valueKindName(ValueKind kind) noexcept;

} // namespace Cartivo
