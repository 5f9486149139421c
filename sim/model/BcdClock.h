#pragma once
// The calendar clock of the simulated drawer controllers: seconds since 1970
// (UTC) that model time moves on, read and set as six packed BCD bytes (year
// within the century, month, day, hour, minute, second).

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace Cartivo::Sim {

// The six BCD bytes of t (UTC; years 2000 to 2099).
std::array<std::uint8_t, 6> toBcdTime(std::int64_t t);
// Seconds since 1970 of six BCD bytes, or nullopt when they are not a date and time.
std::optional<std::int64_t> fromBcdTime(std::span<const std::uint8_t> bytes);

} // namespace Cartivo::Sim
