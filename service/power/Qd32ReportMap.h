#pragma once
// The QD32 module's feature reports as data: one row per report, giving
// where its value sits in the report buffer (byte 0 is the report id), how
// many bytes it takes, how the bytes are read and which reading it fills.
// The decoder is pure: it takes the bytes received and checks every offset
// against them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The readings the feature-report drivers keep (QD32, and the VX300
// families whose maps build on it), as decoded from the reports.
struct Qd32Readings {
    double shutdownDelay = 0;     // 21, seconds; 0xffff: none
    double timedCommand = 0;      // 23
    double inputVoltage = 0;      // 24, volts
    double systemTemperature = 0; // 26, degrees Celsius
    double loadByte = 0;          // 30, percent
    double batteryVoltage = 0;    // 32, volts
    double charge = 0;            // 33, percent
    double statusWord = 0;        // 34: 0x10 overload, 0x40 over-temperature
    double flagsByte = 0;         // 35: 0x10 AC present
    double cartIdString1 = 0;     // 36-39: USB string indexes of the cart id parts
    double cartIdString2 = 0;
    double cartIdString3 = 0;
    double cartIdString4 = 0;
    double deviceTextString = 0;  // 41: USB string index of the device text
    double secondsOnBattery = 0;  // 50, kept
    double timeRemaining = 0;     // 53
    double batteryPacks = 0;      // 55, kept
    double batteryCycles = 0;     // 62
    double wakeupTime = 0;        // 97, seconds from now
    double chargeCurrent = 0;     // 143, amperes
    double unitId = 0;            // 160
    double powerWord = 0;         // 166: 0x08 inverter running (on battery)
    double vinMin = 0;            // 167, volts
    double vinMax = 0;            // 168, volts
    // VX300CV and VX300LX only.
    double batteryType = -1;      // 18 (VX300CV)
    double moduleCycles = 0;      // 19 (VX300CV), battery cycle counter
    double flagsWord = 0;         // 31
    double percentCharge = 0;     // 52, percent
    double batteryTemperature = 0; // 63, degrees
    double batteryCurrent = 0;    // 87, milliamperes
};

enum class Qd32Encoding : std::uint8_t {
    Unsigned,  // little-endian unsigned integer of the row's size
    Signed16,  // 16-bit word taken as a signed number
    Tenths,    // uint16 / 10.0
    Kelvin,    // uint16 - 273.15 (kelvin to degrees Celsius)
    Raw,       // bytes kept as they are (version texts)
    Signed32,  // 32-bit word taken as a signed number
    Minutes,   // uint16 / 60, whole minutes (integer division)
};

struct Qd32ReportField {
    std::uint8_t id;
    std::uint8_t offset; // first value byte in the buffer
    std::uint8_t size;   // value bytes
    Qd32Encoding encoding;
    double Qd32Readings::*field; // null: kept as a raw value only
};

// The map. Reports whose meaning the service does not use are kept (raw)
// and never published.
inline constexpr std::array<Qd32ReportField, 57> Qd32ReportMap{{
    {21, 1, 2, Qd32Encoding::Unsigned, &Qd32Readings::shutdownDelay},
    {23, 1, 2, Qd32Encoding::Unsigned, &Qd32Readings::timedCommand},
    {24, 1, 2, Qd32Encoding::Tenths, &Qd32Readings::inputVoltage},
    {26, 1, 2, Qd32Encoding::Kelvin, &Qd32Readings::systemTemperature},
    {30, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::loadByte},
    {32, 1, 2, Qd32Encoding::Tenths, &Qd32Readings::batteryVoltage},
    {33, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::charge},
    {34, 1, 2, Qd32Encoding::Signed16, &Qd32Readings::statusWord},
    {35, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::flagsByte},
    {36, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::cartIdString1},
    {37, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::cartIdString2},
    {38, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::cartIdString3},
    {39, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::cartIdString4},
    {41, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::deviceTextString},
    {50, 1, 4, Qd32Encoding::Unsigned, &Qd32Readings::secondsOnBattery},
    {53, 1, 2, Qd32Encoding::Unsigned, &Qd32Readings::timeRemaining},
    {55, 1, 1, Qd32Encoding::Unsigned, &Qd32Readings::batteryPacks},
    {60, 1, 1, Qd32Encoding::Unsigned, nullptr}, // cart id chunk index (written)
    {61, 1, 4, Qd32Encoding::Raw, nullptr},      // cart id chunk (written)
    {62, 1, 2, Qd32Encoding::Unsigned, &Qd32Readings::batteryCycles},
    {97, 1, 2, Qd32Encoding::Unsigned, &Qd32Readings::wakeupTime},
    {108, 1, 2, Qd32Encoding::Raw, nullptr}, // protocol version
    {143, 1, 2, Qd32Encoding::Tenths, &Qd32Readings::chargeCurrent},
    {160, 1, 2, Qd32Encoding::Signed16, &Qd32Readings::unitId},
    {166, 1, 2, Qd32Encoding::Signed16, &Qd32Readings::powerWord},
    {167, 1, 2, Qd32Encoding::Tenths, &Qd32Readings::vinMin},
    {168, 1, 2, Qd32Encoding::Tenths, &Qd32Readings::vinMax},
    {194, 1, 4, Qd32Encoding::Raw, nullptr}, // firmware version
    // Kept, not published.
    {6, 1, 2, Qd32Encoding::Signed16, nullptr},
    {9, 1, 2, Qd32Encoding::Signed16, nullptr},
    {22, 1, 2, Qd32Encoding::Signed16, nullptr},
    {49, 1, 2, Qd32Encoding::Signed16, nullptr},
    {136, 1, 2, Qd32Encoding::Signed16, nullptr},
    {25, 1, 2, Qd32Encoding::Tenths, nullptr},
    {27, 1, 2, Qd32Encoding::Tenths, nullptr},
    {28, 1, 2, Qd32Encoding::Tenths, nullptr},
    {70, 1, 2, Qd32Encoding::Tenths, nullptr},
    {13, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {14, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {15, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {40, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {42, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {43, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {44, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {54, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {56, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {57, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {59, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {63, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {64, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {81, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {82, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {83, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {98, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {103, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {104, 1, 1, Qd32Encoding::Unsigned, nullptr},
    {105, 1, 1, Qd32Encoding::Unsigned, nullptr},
}};

// The row of a report id, or null for an id outside the map.
const Qd32ReportField* qd32Field(std::uint8_t id) noexcept;

// Shortest report buffer (report id byte included) that holds every value
// of the map.
constexpr std::size_t qd32RequiredReportLength() noexcept
{
    std::size_t length = 0;
    for (const auto& row : Qd32ReportMap)
        if (static_cast<std::size_t>(row.offset) + row.size > length)
            length = static_cast<std::size_t>(row.offset) + row.size;
    return length;
}

// A decoded value: the raw bytes as a little-endian number and the value in
// the row's encoding.
struct Qd32Value {
    std::uint32_t raw = 0;
    double value = 0;
};

// Decodes the row's value from a received report (report id in byte 0).
// nullopt when the value's bytes do not all lie inside the report.
std::optional<Qd32Value> decodeQd32Field(const Qd32ReportField& row, std::span<const std::uint8_t> report) noexcept;

// The version texts: protocol "%02x%02x" from byte 2 then byte 1 of report
// 108; firmware "%02x%02x%02x%X" from bytes 4, 3, 2, 1 of report 194 (raw
// values as decodeQd32Field gives them).
std::array<char, 16> qd32ProtocolVersionText(std::uint32_t raw) noexcept;
std::array<char, 16> qd32FirmwareVersionText(std::uint32_t raw) noexcept;
