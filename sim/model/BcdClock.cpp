/*
 * Converts between seconds since 1970 and six packed BCD bytes, two decimal digits per byte, using
 * std::chrono calendar types. toBcdTime splits a time into a date and a time of day and clamps the
 * year to 2000–2099. fromBcdTime checks every nibble, the calendar date and the time fields before
 * rebuilding the seconds.
 */
#include "sim/model/BcdClock.h"

#include <chrono>

namespace Cartivo::Sim {

namespace {

std::uint8_t bcd(unsigned value)
{
    // The tens digit goes in the high nibble and the units in the low one: 59 becomes 0x59.
    // Callers keep values to two digits.
    return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
}

std::optional<unsigned> unbcd(std::uint8_t byte)
{
    // Each nibble must be 0–9, so bytes such as 0x5A or 0xA0 are rejected.
    if ((byte >> 4) > 9 || (byte & 0x0f) > 9)
        return std::nullopt;
    return (byte >> 4) * 10u + (byte & 0x0fu);
}

} // namespace

std::array<std::uint8_t, 6> toBcdTime(std::int64_t t)
{
    using namespace std::chrono;
    const sys_seconds when{seconds{t}};
    // floor rounds toward the past, so a negative t still gets a midnight at or before it and a
    // time of day from 0 to 86399.
    const auto midnight = floor<days>(when);
    const year_month_day date{midnight};
    const auto secondsOfDay = static_cast<unsigned>((when - midnight).count());
    const int year = static_cast<int>(date.year());
    // Years outside the century clamp to 00 or 99 instead of wrapping, while month, day and time
    // keep their real values.
    return {bcd(static_cast<unsigned>(year < 2000 ? 0 : year > 2099 ? 99 : year - 2000)),
            bcd(static_cast<unsigned>(date.month())), bcd(static_cast<unsigned>(date.day())),
            bcd(secondsOfDay / 3600), bcd(secondsOfDay / 60 % 60), bcd(secondsOfDay % 60)};
}

std::vector<std::uint8_t> bcdTimeThen(std::int64_t t, std::initializer_list<std::uint8_t> after)
{
    std::vector<std::uint8_t> fields;
    fields.reserve(6 + after.size());
    for (const auto byte : toBcdTime(t))
        fields.push_back(byte);
    for (const auto byte : after)
        fields.push_back(byte);
    return fields;
}

std::optional<std::int64_t> fromBcdTime(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 6)
        return std::nullopt;
    std::array<unsigned, 6> f{};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto value = unbcd(bytes[i]);
        if (!value)
            return std::nullopt;
        f[i] = *value;
    }
    using namespace std::chrono;
    const year_month_day date{year{2000 + static_cast<int>(f[0])}, month{f[1]}, day{f[2]}};
    // year_month_day::ok rejects dates such as month 13 or 31 February; the time fields are
    // checked by hand.
    if (!date.ok() || f[3] > 23 || f[4] > 59 || f[5] > 59)
        return std::nullopt;
    return (sys_days{date}.time_since_epoch() + hours{f[3]} + minutes{f[4]} + seconds{f[5]}).count();
}

} // namespace Cartivo::Sim
