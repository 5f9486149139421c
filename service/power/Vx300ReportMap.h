#pragma once
// The VX300CV and VX300LX feature reports as data: the QD32 map
// (Qd32ReportMap.h) with one table of differences per family and the
// reports these families discard. A report of the differences replaces the
// QD32 row of the same id; a discarded report is read and not decoded; every
// other id decodes as on the QD32.

#include "service/power/Qd32ReportMap.h"

#include <array>
#include <cstddef>
#include <cstdint>

enum class Vx300Family : std::uint8_t { CV, LX };

// Both families.
inline constexpr std::array<Qd32ReportField, 6> Vx300Differences{{
    {23, 1, 2, Qd32Encoding::Unsigned, nullptr},                       // kept (timed command)
    {31, 1, 4, Qd32Encoding::Unsigned, &Qd32Readings::flagsWord},      // fault evaluation bits
    {52, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::percentCharge},  // percent charge
    {53, 1, 2, Qd32Encoding::Minutes, &Qd32Readings::timeRemaining},   // time remaining
    {63, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::batteryTemperature},
    {87, 1, 4, Qd32Encoding::Signed32, &Qd32Readings::batteryCurrent}, // milliamperes
}};

// VX300CV only.
inline constexpr std::array<Qd32ReportField, 3> Vx300CvDifferences{{
    {18, 1, 2, Qd32Encoding::Signed16, &Qd32Readings::batteryType},
    {19, 1, 2, Qd32Encoding::Unsigned, &Qd32Readings::moduleCycles}, // written as 32 bits
    {20, 1, 1, Qd32Encoding::Unsigned, nullptr},                     // kept
}};

// Reports of the QD32 map these families do not decode.
inline constexpr std::array<std::uint8_t, 11> Vx300Discarded{{14, 33, 36, 37, 38, 39, 54, 62, 64, 136, 194}};

// The row of a report id for the family, or null (outside the map, or discarded).
const Qd32ReportField* vx300Field(Vx300Family family, std::uint8_t id) noexcept;

// Shortest report buffer (report id byte included) that holds every value
// the family decodes.
std::size_t vx300RequiredReportLength(Vx300Family family) noexcept;
