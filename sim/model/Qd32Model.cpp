/*
 * Simulates a power module that the host reads and writes only through feature reports. readReport
 * computes most readings from the battery, AC, load and temperature state; ids it does not handle
 * fall back to the fixed values loaded from KeptDefaults, and any other id reads 0. writeReport
 * takes the host's registers: a shutdown countdown, a wake-up countdown, the cycle counter, the
 * unit id and a cart id sent in 4-byte chunks. advance runs the countdowns and the battery through
 * step. setValue and setText let tests change the inputs, and the cart id comes back as four USB
 * strings whose indexes reports 36-39 return.
 */
#include "sim/model/Qd32Model.h"

#include "sim/model/BatteryPack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Cartivo::Sim {

namespace {

constexpr auto R = Access::Read;
constexpr auto W = Access::Write;
constexpr auto RW = Access::ReadWrite;

// The module's feature reports: id, data bytes, access.
constexpr FeatureReportSpec Qd32Map[] = {
    {6, 2, R},   {9, 2, R},   {13, 1, R},  {14, 1, R},  {15, 1, R},  {21, 2, RW}, {22, 2, R},
    {23, 2, RW}, {24, 2, R},  {25, 2, R},  {26, 2, R},  {27, 2, R},  {28, 2, R},  {30, 1, R},
    {32, 2, R},  {33, 1, R},  {34, 2, R},  {35, 1, R},  {36, 1, R},  {37, 1, R},  {38, 1, R},
    {39, 1, R},  {40, 1, R},  {41, 1, R},  {42, 1, R},  {43, 1, R},  {44, 1, R},  {49, 2, R},
    {50, 4, R},  {53, 2, R},  {54, 1, R},  {55, 1, R},  {56, 1, R},  {57, 1, R},  {59, 1, R},
    {60, 1, W},  {61, 4, W},  {62, 4, RW}, {63, 1, R},  {64, 1, R},  {70, 2, R},  {81, 1, R},
    {82, 1, R},  {83, 1, R},  {97, 2, RW}, {98, 1, R},  {103, 1, R}, {104, 1, R}, {105, 1, R},
    {108, 2, R}, {136, 2, R}, {143, 2, R}, {160, 2, RW}, {166, 2, R}, {167, 2, R}, {168, 2, R},
    {194, 4, R},
};

// Reports whose meaning the host does not use; the module answers fixed values.
constexpr std::pair<std::uint8_t, std::uint64_t> KeptDefaults[] = {
    {6, 240},  {9, 50},   {13, 1},   {14, 0},   {15, 0},   {22, 120}, {25, 600}, {27, 1200},
    {28, 0},   {40, 0},   {42, 0},   {43, 1},   {44, 0},   {49, 0},   {54, 0},   {56, 0},
    {57, 0},   {59, 0},   {63, 0},   {64, 0},   {70, 240}, {81, 0},   {82, 0},   {83, 0},
    {98, 0},   {103, 0},  {104, 0},  {105, 0},  {136, 0},
};

// Report 21 holds this when no shutdown is pending: writing it cancels the countdown, and
// readReport returns it while none runs.
constexpr std::uint16_t NoShutdown = 0xffff;
// Report 60 takes chunk numbers 0-59, which select where report 61 writes; 60 chunks of 4 bytes
// fill the 240-character cart id, and writing 60 itself commits the transfer.
constexpr std::uint8_t ChunkCount = 60;
// Above this temperature readReport sets bit 0x40 of report 34.
constexpr double OverTemperatureCelsius = 50.0;

// One row of the settable values: setValue rejects anything outside min..max, and valueNames lists
// the names in table order.
struct ValueSpec {
    std::string_view name;
    double min;
    double max;
    std::string_view meaning;
};

constexpr ValueSpec Values[] = {
    {"ac", 0, 1, "1 when AC input is present"},
    {"charge", 0, 100, "battery charge, percent"},
    {"load", 0, 255, "load, percent (above 100: overload)"},
    {"temperature", -40, 150, "module temperature, degrees Celsius"},
    {"inputVoltage", 0, 300, "AC input voltage while AC is present, volts"},
    {"chargeRate", 0, 1000, "charge gained per hour on AC, percent"},
    {"vinMin", 0, 300, "configured lowest input voltage, volts"},
    {"vinMax", 0, 300, "configured highest input voltage, volts"},
    {"unitId", 0, 65535, "unit id"},
    {"cycles", 0, 4294967295.0, "battery cycle counter"},
};


} // namespace

// The cart id starts as 240 spaces, so each chunk offset and each of the four 60-character string
// slices always falls inside it.
Qd32Model::Qd32Model() : FeatureMapModel(Qd32Map)
{
    for (const auto& [id, value] : KeptDefaults)
        m_keptValues[id] = value;
    m_cartId.assign(CartIdLength, ' ');
}

std::vector<std::uint8_t> Qd32Model::reportDescriptor() const
{
    // Power Device page (0x84), UPS usage (0x04).
    return buildReportDescriptor(0x84, 0x04, Qd32Map);
}

std::optional<std::u16string> Qd32Model::stringDescriptor(std::uint8_t index) const
{
    switch (index) {
    case 1:
        return usbString("Voltaro");
    case 2:
        return usbString("QD32 Power Module");
    case 3:
        return usbString("QD32-0001");
    case DeviceTextString:
        return usbString(m_deviceText);
    default:
        break;
    }
    // The four cart id strings are equal slices: 240 / 4 = 60 characters each, so index 12 is part
    // 2 and covers characters 120-179.
    const auto it = std::find(CartIdStrings.begin(), CartIdStrings.end(), index);
    if (it == CartIdStrings.end())
        return std::nullopt;
    const std::size_t part = static_cast<std::size_t>(it - CartIdStrings.begin());
    return usbString(std::string_view(m_cartId).substr(part * (CartIdLength / 4), CartIdLength / 4));
}

bool Qd32Model::charging() const
{
    // At exactly 100 percent the module counts as not charging, so report 143 reads 0 and the
    // battery voltage loses its 0.6 V.
    return m_ac && m_charge < 100.0;
}

double Qd32Model::drainPerHour() const
{
    // The drain grows with load: at the default load of 30 percent it is 10 + 15 = 25 percent per
    // hour.
    return 10.0 + 0.5 * m_load;
}

double Qd32Model::batteryVoltage() const
{
    // The voltage runs linearly from 23 V when empty to 27 V when full; for example 50 percent on
    // battery gives 25.0 V, or 25.6 V while charging.
    return 23.0 + 4.0 * m_charge / 100.0 + (charging() ? 0.6 : 0.0);
}

std::uint64_t Qd32Model::readReport(std::uint8_t id) const
{
    // The output runs on the inverter only when AC is gone but the output is still on; report 166
    // shows this as 0x08.
    const bool onInverter = !m_ac && m_outputOn;
    switch (id) {
    case 21:
        // The countdown is the whole seconds that step rounds up, so 2.3 s left reads 3.
        return m_shutdownLeft ? *m_shutdownLeft : NoShutdown;
    case 23:
        return m_timedCommand;
    case 24:
        return m_ac ? tenthsReport(m_inputVoltage) : 0;
    case 26:
        // The temperature is read in whole kelvins: 25 °C gives lround(298.15) = 298, clamped to
        // 16 bits.
        return static_cast<std::uint64_t>(std::clamp(std::lround(m_temperature + 273.15), 0L, 65535L));
    case 30:
        // The load reads 0 whenever the output is off, whatever m_load holds.
        return m_outputOn ? static_cast<std::uint64_t>(std::clamp(std::lround(m_load), 0L, 255L)) : 0;
    case 32:
        return tenthsReport(batteryVoltage());
    case 33:
        return static_cast<std::uint64_t>(std::lround(m_charge));
    case 34: {
        std::uint64_t status = 0;
        // Overload is flagged only while the output is on, so a high load with the output off
        // leaves bit 0x10 clear.
        if (m_outputOn && m_load > 100.0)
            status |= 0x10;
        if (m_temperature > OverTemperatureCelsius)
            status |= 0x40;
        return status;
    }
    case 35:
        return m_ac ? 0x10 : 0x00;
    case 36:
    case 37:
    case 38:
    case 39:
        // Reports 36-39 do not hold text; they return the string indexes 10-13 under which
        // stringDescriptor serves the four cart id parts.
        return CartIdStrings[id - 36];
    case 41:
        return DeviceTextString;
    case 50:
        return static_cast<std::uint64_t>(m_secondsOnBattery);
    case 53: {
        // The runtime is charge over drain: 100 percent at 25 percent per hour gives 240 minutes,
        // clamped to 16 bits.
        const double minutes = m_charge / drainPerHour() * 60.0;
        return static_cast<std::uint64_t>(std::clamp(std::lround(minutes), 0L, 65535L));
    }
    case 55:
        return 2; // battery packs
    case 62:
        return m_cycles;
    case 97:
        // The wake-up countdown is read rounded to the nearest second, and 0 when none is pending.
        return m_wakeLeft ? static_cast<std::uint64_t>(std::lround(*m_wakeLeft)) : 0;
    case 108:
        return 0x0105; // protocol 01.05: byte 1 = 0x05, byte 2 = 0x01
    case 143:
        return charging() ? tenthsReport(2.5) : 0;
    case 160:
        return m_unitId;
    case 166:
        return onInverter ? 0x08 : 0x00;
    case 167:
        return tenthsReport(m_vinMin);
    case 168:
        return tenthsReport(m_vinMax);
    case 194:
        return 0x00010205; // bytes 1-4: 0x05 0x02 0x01 0x00
    default:
        break;
    }
    // Ids with no computed reading answer their KeptDefaults value, or 0 when they are not in that
    // table.
    const auto kept = m_keptValues.find(id);
    return kept == m_keptValues.end() ? 0 : kept->second;
}

bool Qd32Model::writeReport(std::uint8_t id, std::span<const std::uint8_t> data)
{
    // Every write is decoded as a little-endian number first; report 61 uses its raw bytes
    // instead.
    const std::uint64_t value = littleEndian(data);
    switch (id) {
    case 21:
        // Writing NoShutdown cancels the countdown; any other value starts it from that many
        // seconds, replacing one that is already running.
        if (value == NoShutdown) {
            m_shutdownLeftExact.reset();
            m_shutdownLeft.reset();
        } else {
            m_shutdownLeftExact = static_cast<double>(value);
            m_shutdownLeft = static_cast<std::uint32_t>(value);
        }
        return true;
    case 23:
        m_timedCommand = static_cast<std::uint16_t>(value);
        return true;
    case 60:
        // Chunk 0 always clears the pending buffer to spaces; a later chunk number is taken only
        // while a transfer begun by chunk 0 is still pending, since the buffer is emptied after
        // each commit.
        if (value < ChunkCount) {
            if (value == 0)
                m_pendingCartId.assign(CartIdLength, ' ');
            if (m_pendingCartId.size() != CartIdLength)
                return false; // a transfer starts with chunk 0
            m_chunk = static_cast<std::uint8_t>(value);
            return true;
        }
        // Writing 60 copies the pending buffer over the cart id and ends the transfer; without a
        // pending buffer it is refused.
        if (value == ChunkCount && m_pendingCartId.size() == CartIdLength) {
            m_cartId = m_pendingCartId;
            m_pendingCartId.clear();
            m_chunk.reset();
            return true;
        }
        return false;
    case 61:
        // Report 61 needs a chunk chosen through report 60 first; chunk 2, for example, writes
        // characters 8-11.
        if (!m_chunk)
            return false;
        for (std::size_t i = 0; i < 4; ++i)
            m_pendingCartId[*m_chunk * 4u + i] = static_cast<char>(data[i]);
        return true;
    case 62:
        m_cycles = static_cast<std::uint32_t>(value);
        return true;
    case 97:
        m_wakeLeft = static_cast<double>(value);
        return true;
    case 160:
        m_unitId = static_cast<std::uint16_t>(value);
        return true;
    default:
        return false;
    }
}

void Qd32Model::advance(std::chrono::milliseconds elapsed)
{
    advanceInSteps(elapsed, [this](double seconds) { step(seconds); });
}

void Qd32Model::step(double seconds)
{
    // The exact countdown runs in fractional seconds and switches the output off when it reaches
    // zero; the rounded copy read through report 21 is kept in step with it.
    if (m_shutdownLeftExact) {
        *m_shutdownLeftExact -= seconds;
        if (*m_shutdownLeftExact <= 0) {
            m_shutdownLeftExact.reset();
            m_outputOn = false;
        }
        m_shutdownLeft = m_shutdownLeftExact
            ? std::optional(static_cast<std::uint32_t>(std::ceil(*m_shutdownLeftExact))) : std::nullopt;
    }
    // When the wake-up countdown ends, the output comes back only if no shutdown is pending and
    // there is AC or some charge left.
    if (m_wakeLeft) {
        *m_wakeLeft -= seconds;
        if (*m_wakeLeft <= 0) {
            m_wakeLeft.reset();
            if (!m_shutdownLeftExact && (m_ac || m_charge > 0))
                m_outputOn = true;
        }
    }

    // This time only grows while the output runs on battery, and it is never reset here.
    if (!m_ac && m_outputOn)
        m_secondsOnBattery += seconds;
    // The drain passed to stepCharge is recomputed from the present load at each step.
    stepCharge(seconds, m_ac, m_outputOn, m_charge, m_discharged, m_cycles, m_chargeRate, drainPerHour());
}

void Qd32Model::setValue(std::string_view name, double value)
{
    // The name is checked before the range, so an unknown name reports a missing value even when
    // the value is out of range.
    const auto row = std::find_if(std::begin(Values), std::end(Values), [name](const auto& v) { return v.name == name; });
    if (row == std::end(Values))
        throw ModelError("qd32 has no value '" + std::string(name) + "'");
    // NaN and infinities are rejected along with out-of-range values, since NaN would pass both
    // comparisons.
    if (!std::isfinite(value) || value < row->min || value > row->max)
        throw ModelError("qd32 value '" + std::string(name) + "' must be between " + std::to_string(row->min)
                         + " and " + std::to_string(row->max));
    if (name == "ac") {
        m_ac = value != 0;
        // Restoring AC turns the output on unless a shutdown or wake-up countdown is pending,
        // which keeps control of the output.
        if (m_ac && !m_shutdownLeftExact && !m_wakeLeft)
            m_outputOn = true; // AC back powers the output again
        // Each branch passes releaseReports ids whose readReport result depends on the value just
        // set.
        releaseReports({24, 32, 35, 143, 166});
    } else if (name == "charge") {
        m_charge = value;
        releaseReports({32, 33, 53, 143});
    } else if (name == "load") {
        m_load = value;
        releaseReports({30, 34, 53});
    } else if (name == "temperature") {
        m_temperature = value;
        releaseReports({26, 34});
    } else if (name == "inputVoltage") {
        m_inputVoltage = value;
        releaseReports({24});
    } else if (name == "chargeRate") {
        // No report reads the charge rate directly, so no report is released here.
        m_chargeRate = value;
    } else if (name == "vinMin") {
        m_vinMin = value;
        releaseReports({167});
    } else if (name == "vinMax") {
        m_vinMax = value;
        releaseReports({168});
    } else if (name == "unitId") {
        m_unitId = static_cast<std::uint16_t>(value);
        releaseReports({160});
    } else if (name == "cycles") {
        m_cycles = static_cast<std::uint32_t>(value);
        releaseReports({62});
    }
}

void Qd32Model::setText(std::string_view name, std::string_view text)
{
    if (name == "cartId") {
        // A shorter cart id is padded with spaces to 240: "A1" is stored as "A1" plus 238 spaces.
        if (text.size() > CartIdLength)
            throw ModelError("qd32 cartId is at most " + std::to_string(CartIdLength) + " characters");
        m_cartId = std::string(text) + std::string(CartIdLength - text.size(), ' ');
    } else if (name == "deviceText") {
        if (text.size() > 126)
            throw ModelError("qd32 deviceText is at most 126 characters");
        m_deviceText = text;
    } else {
        throw ModelError("qd32 has no text '" + std::string(name) + "'");
    }
}

std::vector<std::string> Qd32Model::valueNames() const
{
    // The numeric values come first in table order, followed by the two text names.
    std::vector<std::string> names;
    for (const auto& v : Values)
        names.emplace_back(v.name);
    names.emplace_back("cartId");
    names.emplace_back("deviceText");
    return names;
}

std::string Qd32Model::describe() const
{
    // Readings fall back to 0 when currentValue has none for that id.
    auto reading = [this](std::uint8_t id) { return currentValue(id).value_or(0); };
    char text[512];
    std::snprintf(text, sizeof text,
                  "ac: %s\noutput: %s\ncharge: %.1f %%\nload: %.0f %%\ntemperature: %.1f C\n"
                  "input voltage (24): %.1f V\nbattery voltage (32): %.1f V\ncharge current (143): %.1f A\n"
                  "status word (34): 0x%04llx\nflags byte (35): 0x%02llx\npower word (166): 0x%04llx\n"
                  "time remaining (53): %llu min\ncycles (62): %llu\nshutdown in (21): %s\n",
                  m_ac ? "on" : "off", m_outputOn ? "on" : "off", m_charge, m_load, m_temperature,
                  static_cast<double>(reading(24)) / 10.0, static_cast<double>(reading(32)) / 10.0,
                  static_cast<double>(reading(143)) / 10.0, static_cast<unsigned long long>(reading(34)),
                  static_cast<unsigned long long>(reading(35)), static_cast<unsigned long long>(reading(166)),
                  static_cast<unsigned long long>(reading(53)), static_cast<unsigned long long>(reading(62)),
                  m_shutdownLeft ? (std::to_string(*m_shutdownLeft) + " s").c_str() : "none");
    std::string out = text;
    // Trailing spaces are cut from the printed cart id; an all-space id gives npos + 1 = 0 and
    // prints as "".
    out += "cart id: \"" + m_cartId.substr(0, m_cartId.find_last_not_of(' ') + 1) + "\"\n";
    return out;
}

} // namespace Cartivo::Sim
