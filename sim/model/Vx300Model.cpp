/*
 * Simulates two power modules that answer numbered feature reports. mapOf builds each family's
 * report list (id, data bytes, access), and the CV family gets three more reports at the front.
 * readReport turns the simulated state (AC, charge, load, temperatures, currents) into report
 * values, falling back to KeptDefaults and then to 0. writeReport stores the writable 16-bit
 * registers and the CV cycle counter. step charges or drains the battery over time, and setValue
 * checks a named value against valueRows, stores it and calls releaseReports on the reports that
 * depend on it.
 */
#include "sim/model/Vx300Model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Cartivo::Sim {

namespace {

// Short names for the access column of the tables below.
constexpr auto R = Access::Read;
constexpr auto RW = Access::ReadWrite;

// Reports both modules have: id, data bytes, access.
constexpr FeatureReportSpec CommonMap[] = {
    {6, 2, R},   {9, 2, R},   {13, 1, R},  {15, 1, R},   {21, 2, RW},  {22, 2, R},  {23, 2, RW}, {24, 2, R},
    {25, 2, R},  {26, 2, R},  {27, 2, R},  {28, 2, R},   {30, 1, R},   {31, 4, R},  {32, 2, R},  {34, 2, R},
    {35, 1, R},  {40, 1, R},  {41, 1, R},  {42, 1, R},   {43, 1, R},   {44, 1, R},  {49, 2, R},  {50, 4, R},
    {52, 1, R},  {53, 2, R},  {55, 1, R},  {56, 1, R},   {57, 1, R},   {59, 1, R},  {63, 1, R},  {70, 2, R},
    {81, 1, R},  {82, 1, R},  {83, 1, R},  {87, 4, R},   {97, 2, RW},  {98, 1, R},  {103, 1, R}, {104, 1, R},
    {105, 1, R}, {108, 2, R}, {143, 2, R}, {160, 2, RW}, {166, 2, R},  {167, 2, R}, {168, 2, R},
    // The QD32 family's reports these modules still answer, with values of
    // their own that a host of this family does not use.
    {14, 1, R},  {33, 1, R},  {36, 1, R},  {37, 1, R},   {38, 1, R},   {39, 1, R},  {54, 1, R},  {62, 2, R},
    {64, 1, R},  {136, 2, R}, {194, 4, R},
};
// The VX300CV has the battery type, its cycle counter and report 20 besides.
constexpr FeatureReportSpec CvOnlyMap[] = {{18, 2, R}, {19, 4, RW}, {20, 1, R}};

// Copies CommonMap and, for the CV, inserts CvOnlyMap at the front, so reports 18, 19 and 20 come
// first; the LX list has none of them.
std::vector<FeatureReportSpec> mapOf(Vx300Model::Family family)
{
    std::vector<FeatureReportSpec> map(std::begin(CommonMap), std::end(CommonMap));
    if (family == Vx300Model::Family::CV)
        map.insert(map.begin(), std::begin(CvOnlyMap), std::end(CvOnlyMap));
    return map;
}

// Each family's list is built once, on first use, so the returned reference stays valid for the
// rest of the program.
const std::vector<FeatureReportSpec>& staticMap(Vx300Model::Family family)
{
    static const std::vector<FeatureReportSpec> cv = mapOf(Vx300Model::Family::CV);
    static const std::vector<FeatureReportSpec> lx = mapOf(Vx300Model::Family::LX);
    return family == Vx300Model::Family::CV ? cv : lx;
}

// Reports whose meaning the host does not use; the module answers fixed values.
constexpr std::pair<std::uint8_t, std::uint64_t> KeptDefaults[] = {
    {6, 240}, {9, 50},  {13, 1},  {15, 0},  {20, 0},  {22, 120}, {25, 600}, {27, 1200}, {28, 0},  {40, 0},
    {42, 0},  {43, 1},  {44, 0},  {49, 0},  {55, 1},  {56, 0},   {57, 0},   {59, 0},    {70, 240}, {81, 0},
    {82, 0},  {83, 0},  {98, 0},  {103, 0}, {104, 0}, {105, 0},
    {14, 3},  {33, 55}, {36, 0},  {37, 0},  {38, 0},  {39, 0},   {54, 2},   {62, 77},   {64, 1},  {136, 9},
    {194, 0x01020304},
};

// Rated capacity of a VX300CV battery type, Ah.
struct TypeCapacity {
    int type;
    double ampereHours;
};
// A battery type that is not listed falls back to LxCapacity in ratedCapacity.
constexpr TypeCapacity Capacities[] = {{1, 24}, {2, 40}, {4, 33}, {5, 55}, {6, 56}, {7, 66},
                                       {8, 40}, {9, 38}, {10, 38}, {12, 40}};
constexpr double LxCapacity = 40.0;

constexpr std::uint16_t NoShutdown = 0xffff;
constexpr double OverTemperatureCelsius = 50.0;
constexpr double BatteryHotCelsius = 55.0;
// On battery, a charge percentage at or below this value sets bit 0x40 of report 31.
constexpr double UnderVoltageCharge = 5.0;

// Rounds to the nearest whole number and keeps it within 0..high, so negative values give 0; e.g.
// 300.6 with high 255 gives 255.
std::uint64_t clampedRound(double value, double high)
{
    return static_cast<std::uint64_t>(std::clamp(std::round(value), 0.0, high));
}


} // namespace

// The default serial number follows the family and can be replaced through setText.
Vx300Model::Vx300Model(Family family)
    : FeatureMapModel(staticMap(family)),
      m_family(family),
      m_serialNumber(family == Family::CV ? "VX300CV-000001" : "VX300LX-000001")
{
}

std::string_view Vx300Model::kind() const
{
    return m_family == Family::CV ? "vx300cv" : "vx300lx";
}

std::uint16_t Vx300Model::productId() const
{
    return m_family == Family::CV ? CvProductId : LxProductId;
}

// The descriptor is built from the family's own map, so the CV-only reports appear only for the
// CV.
std::vector<std::uint8_t> Vx300Model::reportDescriptor() const
{
    return buildReportDescriptor(0x84, 0x04, map());
}

// Index 3 and SerialNumberString both return the serial number. Report 41 answers with
// SerialNumberString.
std::optional<std::u16string> Vx300Model::stringDescriptor(std::uint8_t index) const
{
    switch (index) {
    case 1:
        return usbString("Voltaro");
    case 2:
        return usbString(m_family == Family::CV ? "VX300CV Power Module" : "VX300LX Power Module");
    case 3:
    case SerialNumberString:
        return usbString(m_serialNumber);
    default:
        return std::nullopt;
    }
}

// The LX always uses LxCapacity. The CV looks up m_batteryType and falls back to LxCapacity for an
// unlisted type such as 3.
double Vx300Model::ratedCapacity() const
{
    if (m_family == Family::LX)
        return LxCapacity;
    for (const auto& row : Capacities)
        if (row.type == m_batteryType)
            return row.ampereHours;
    return LxCapacity;
}

// The set charge current counts only while charging() holds; otherwise it is 0.
double Vx300Model::chargeCurrent() const
{
    return charging() ? m_chargeCurrent : 0.0;
}

// Negative on AC, where current flows into the battery. On battery it is the load percentage times
// AmperesPerLoadPercent, and 0 once the charge is gone.
double Vx300Model::batteryCurrent() const
{
    if (m_ac)
        return -chargeCurrent();
    return m_charge > 0.0 ? m_load * AmperesPerLoadPercent : 0.0;
}

std::uint64_t Vx300Model::readReport(std::uint8_t id) const
{
    const bool onBattery = !m_ac;
    switch (id) {
    case 18:
        return static_cast<std::uint16_t>(m_batteryType);
    case 19:
        return m_cycles;
    case 21:
        return m_shutdownDelay;
    case 23:
        return m_timedCommand;
    case 24:
        // Reads 0 while AC is off, whatever m_inputVoltage holds.
        return m_ac ? tenthsReport(m_inputVoltage) : 0;
    case 26:
        // Temperature in rounded kelvin: 25 C gives 298.
        return clampedRound(m_temperature + 273.15, 65535.0);
    case 30:
        return clampedRound(m_load, 255.0);
    case 31: {
        std::uint64_t flags = 0;
        if (m_batteryTemperature > BatteryHotCelsius)
            flags |= 0x80 | 0x1000;
        if (onBattery && m_charge <= UnderVoltageCharge)
            flags |= 0x40;
        return flags;
    }
    case 32:
        // A straight line from 12.0 V empty to 13.2 V full, plus 0.9 V while charging; e.g. 50 %
        // without charging gives 12.6 V before tenthsReport.
        return tenthsReport(12.0 + 1.2 * m_charge / 100.0 + (charging() ? 0.9 : 0.0));
    case 34: {
        std::uint64_t status = 0;
        if (m_load > 100.0)
            status |= 0x10;
        if (m_temperature > OverTemperatureCelsius)
            status |= 0x40;
        return status;
    }
    case 35:
        return m_ac ? 0x10 : 0x00;
    case 41:
        return SerialNumberString;
    case 50:
        return static_cast<std::uint64_t>(m_secondsOnBattery);
    case 52:
        return static_cast<std::uint64_t>(std::floor(m_charge)); // 100 only when full
    case 53: {
        // Seconds of run time: the remaining Ah (charge share of the rated capacity times state of
        // health) divided by the load amperes. With no load it reports the 65535 ceiling.
        const double amperes = m_load * AmperesPerLoadPercent;
        const double ampereHours = m_charge / 100.0 * ratedCapacity() * m_stateOfHealth;
        return amperes > 0 ? clampedRound(ampereHours / amperes * 3600.0, 65535.0) : 65535;
    }
    case 63:
        return clampedRound(m_batteryTemperature, 255.0);
    case 87:
        // Milliamperes times the scale, as a signed 32-bit value, so a charging current appears as
        // a two's-complement number; e.g. -1.5 A at scale 1 gives 0xFFFFFA24.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(batteryCurrent() * m_currentScale * 1000.0)));
    case 97:
        return m_wakeup;
    case 108:
        return 0x0105;
    case 143:
        return tenthsReport(chargeCurrent() * m_currentScale);
    case 160:
        return m_unitId;
    case 166:
        return onBattery ? 0x08 : 0x00;
    case 167:
        return tenthsReport(m_vinMin);
    case 168:
        return tenthsReport(m_vinMax);
    default:
        break;
    }
    // Reports without a case of their own take their fixed value from KeptDefaults, and any other
    // id reads 0.
    for (const auto& [kept, value] : KeptDefaults)
        if (kept == id)
            return value;
    return 0;
}

bool Vx300Model::writeReport(std::uint8_t id, std::span<const std::uint8_t> data)
{
    // The data bytes are read as a little-endian number. Id 19 keeps 32 bits, while the registers
    // below keep only the low 16.
    const std::uint64_t value = littleEndian(data);
    if (id == 19) { // battery cycle counter, written as 32 bits
        if (m_family != Family::CV)
            return false;
        m_cycles = static_cast<std::uint32_t>(value);
        return true;
    }
    // The 16-bit registers the host writes and reads back.
    struct Register {
        std::uint8_t id;
        std::uint16_t Vx300Model::*field;
    };
    // Each id maps to a pointer to its member, so a write and the matching read in readReport use
    // the same field. Ids not listed here are refused with false.
    static constexpr Register Registers[] = {{21, &Vx300Model::m_shutdownDelay},
                                             {23, &Vx300Model::m_timedCommand},
                                             {97, &Vx300Model::m_wakeup},
                                             {160, &Vx300Model::m_unitId}};
    for (const auto& reg : Registers) {
        if (reg.id == id) {
            this->*reg.field = static_cast<std::uint16_t>(value);
            return true;
        }
    }
    return false;
}

void Vx300Model::advance(std::chrono::milliseconds elapsed)
{
    // The elapsed time goes to advanceInSteps together with a callback that runs step for a given
    // number of seconds.
    advanceInSteps(elapsed, [this](double seconds) { step(seconds); });
}

void Vx300Model::step(double seconds)
{
    // Charge moves by amperes times hours over this capacity, as a percentage; e.g. charging at 4
    // A for 30 minutes into 40 Ah at full health adds 5 %.
    const double capacity = ratedCapacity() * m_stateOfHealth; // Ah the battery really holds
    const double hours = seconds / 3600.0;
    if (charging()) {
        m_charge = std::min(100.0, m_charge + m_chargeCurrent * hours / capacity * 100.0);
    } else if (!m_ac) {
        // Discharge never takes more than the charge that is left, so m_charge stays at 0 or
        // above.
        const double drained = std::min(m_charge, m_load * AmperesPerLoadPercent * hours / capacity * 100.0);
        m_charge -= drained;
        m_secondsOnBattery += seconds;
        m_discharged += drained;
        // m_discharged adds up the drained percentage, and each full 100 % counts one cycle on the
        // CV, wrapping at 16 bits; the remainder carries over.
        if (m_discharged >= 100.0) {
            m_discharged -= 100.0;
            if (m_family == Family::CV)
                m_cycles = (m_cycles + 1) & 0xffff;
        }
    }
}

// Each named value: its range, whether only the VX300CV has it, how it is
// stored, and the reports that follow it (their pins are released).
struct Vx300Model::ValueRow {
    std::string_view name;
    double min;
    double max;
    bool cvOnly;
    // Stores a value that has already passed the range check, converting it to the member's type.
    void (*store)(Vx300Model&, double);
    std::vector<std::uint8_t> follows;
};

// Built once on first call. For example, setting charge releases reports 32, 52, 53, 87 and 143.
const std::vector<Vx300Model::ValueRow>& Vx300Model::valueRows()
{
    using M = Vx300Model;
    static const std::vector<ValueRow> rows{
        {"ac", 0, 1, false, [](M& m, double v) { m.m_ac = v != 0; }, {24, 32, 35, 87, 143, 166}},
        {"charge", 0, 100, false, [](M& m, double v) { m.m_charge = v; }, {32, 52, 53, 87, 143}},
        {"load", 0, 255, false, [](M& m, double v) { m.m_load = v; }, {30, 34, 53, 87}},
        {"temperature", -40, 150, false, [](M& m, double v) { m.m_temperature = v; }, {26, 34}},
        {"batteryTemperature", 0, 255, false, [](M& m, double v) { m.m_batteryTemperature = v; }, {31, 63}},
        {"inputVoltage", 0, 300, false, [](M& m, double v) { m.m_inputVoltage = v; }, {24}},
        {"chargeCurrent", 0, 100, false, [](M& m, double v) { m.m_chargeCurrent = v; }, {87, 143}},
        {"stateOfHealth", 0.05, 2, false, [](M& m, double v) { m.m_stateOfHealth = v; }, {53}},
        {"currentScale", 0.001, 10000, false, [](M& m, double v) { m.m_currentScale = v; }, {87, 143}},
        {"vinMin", 0, 300, false, [](M& m, double v) { m.m_vinMin = v; }, {167}},
        {"vinMax", 0, 300, false, [](M& m, double v) { m.m_vinMax = v; }, {168}},
        {"unitId", 0, 65535, false, [](M& m, double v) { m.m_unitId = static_cast<std::uint16_t>(v); }, {160}},
        {"batteryType", -32768, 32767, true,
         [](M& m, double v) { m.m_batteryType = static_cast<std::int16_t>(v); }, {18, 53}},
        {"cycles", 0, 65535, true, [](M& m, double v) { m.m_cycles = static_cast<std::uint32_t>(v); }, {19}},
    };
    return rows;
}

void Vx300Model::setValue(std::string_view name, double value)
{
    const auto& rows = valueRows();
    const auto row = std::find_if(rows.begin(), rows.end(), [name](const auto& v) { return v.name == name; });
    // On the LX a CV-only name is reported as unknown, the same as a name that is not in the
    // table.
    if (row == rows.end() || (row->cvOnly && m_family != Family::CV))
        throw ModelError(std::string(kind()) + " has no value '" + std::string(name) + "'");
    // NaN and infinities fail here along with values outside the row's range.
    if (!std::isfinite(value) || value < row->min || value > row->max)
        throw ModelError(std::string(kind()) + " value '" + std::string(name) + "' must be between "
                         + std::to_string(row->min) + " and " + std::to_string(row->max));
    row->store(*this, value);
    for (const auto id : row->follows)
        releaseReports({id});
}

void Vx300Model::setText(std::string_view name, std::string_view text)
{
    // serialNumber is the only text, and it is limited to 126 characters.
    if (name != "serialNumber")
        throw ModelError(std::string(kind()) + " has no text '" + std::string(name) + "'");
    if (text.size() > 126)
        throw ModelError(std::string(kind()) + " serialNumber is at most 126 characters");
    m_serialNumber = text;
}

// Lists only the values this family accepts, with serialNumber last.
std::vector<std::string> Vx300Model::valueNames() const
{
    std::vector<std::string> names;
    for (const auto& v : valueRows())
        if (!v.cvOnly || m_family == Family::CV)
            names.emplace_back(v.name);
    names.emplace_back("serialNumber");
    return names;
}

std::string Vx300Model::describe() const
{
    char text[640];
    // Words 31, 34 and 166 are read through currentValue and shown as 0 when it has no value;
    // snprintf cuts the text at 640 bytes.
    std::snprintf(text, sizeof text,
                  "ac: %s\ncharge: %.1f %%\nload: %.0f %%\nstate of health: %.2f (rated %.0f Ah)\n"
                  "battery current: %.2f A\ncharge current: %.2f A\ncurrent scale: %g\n"
                  "temperature: %.1f C\nbattery temperature: %.0f C\nflags word (31): 0x%04llx\n"
                  "status word (34): 0x%04llx\npower word (166): 0x%04llx\n",
                  m_ac ? "on" : "off", m_charge, m_load, m_stateOfHealth, ratedCapacity(), batteryCurrent(),
                  chargeCurrent(), m_currentScale, m_temperature, m_batteryTemperature,
                  static_cast<unsigned long long>(currentValue(31).value_or(0)),
                  static_cast<unsigned long long>(currentValue(34).value_or(0)),
                  static_cast<unsigned long long>(currentValue(166).value_or(0)));
    std::string out = text;
    // Only the CV has battery type and cycles lines.
    if (m_family == Family::CV)
        out += "battery type (18): " + std::to_string(m_batteryType) + "\ncycles (19): " + std::to_string(m_cycles)
               + "\n";
    out += "serial number: \"" + m_serialNumber + "\"\n";
    return out;
}

} // namespace Cartivo::Sim
