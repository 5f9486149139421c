#pragma once
// The calendar clock of the simulated drawer controllers: seconds since 1970
// (UTC) that model time moves on, read and set as six packed BCD bytes (year
// within the century, month, day, hour, minute, second).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace Cartivo::Sim {

// The six BCD bytes of t (UTC; years 2000 to 2099).
std::array<std::uint8_t, 6> toBcdTime(std::int64_t t);
// The six BCD bytes of t followed by after: the fields of the timed events.
std::vector<std::uint8_t> bcdTimeThen(std::int64_t t, std::initializer_list<std::uint8_t> after);
// Seconds since 1970 of six BCD bytes, or nullopt when they are not a date and time.
std::optional<std::int64_t> fromBcdTime(std::span<const std::uint8_t> bytes);

} // namespace Cartivo::Sim
