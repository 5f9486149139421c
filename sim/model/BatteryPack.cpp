/*
 * Simulates a power module's battery and its switch-off timers. setValue checks each named value
 * against the range table and stores it. advance passes elapsed time to step, which first runs the
 * switch-off or wake-up countdown and then moves the charge with stepCharge. wakeAfter must come
 * after switchOffAfter, which clears any earlier wake delay, and that delay only starts counting
 * once the switch-off fires. Voltage, currents and runtime are worked out on demand from charge,
 * load, health and AC state.
 */
#include "sim/model/BatteryPack.h"

#include "sim/model/DeviceModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Cartivo::Sim {

namespace {

// One named value that setValue accepts, with its inclusive bounds; anything outside them is
// rejected.
struct ValueSpec {
    std::string_view name;
    double min;
    double max;
};

// The single table behind both setValue's range checks and valueNames; valueNames reports the
// names in this order.
constexpr ValueSpec Values[] = {
    {"ac", 0, 1},          {"charge", 0, 100},       {"load", 0, 255},
    {"temperature", -40, 150}, {"inputVoltage", 0, 300}, {"chargeRate", 0, 1000},
    {"cycles", 0, 9999},   {"health", 0, 100},
};

// Currents in amperes: the bulk current applies below BulkUntil percent, the absorption current
// from there up to full. FullLoadAmps is the draw at 100 % load and scales linearly with load.
constexpr double BulkCurrent = 8.0;
constexpr double AbsorptionCurrent = 4.0;
constexpr double BulkUntil = 80.0;
constexpr double FullLoadAmps = 40.0;

} // namespace

// discharged carries the percent drained across calls. For example, 60 % and then 50 % of drain
// counts one cycle and leaves 10. On AC nothing drains, even with the output on; with AC off and
// the output off, the charge holds.
void stepCharge(double seconds, bool ac, bool& outputOn, double& charge, double& discharged, std::uint32_t& cycles,
                double chargeRate, double drainPerHour)
{
    // Rates are per hour, so each step takes seconds / 3600 of them: 20 %/h over 90 s adds 0.5 %.
    const double hours = seconds / 3600.0;
    if (ac) {
        charge = std::min(100.0, charge + chargeRate * hours);
    } else if (outputOn) {
        // Draining at most what is left makes the charge land exactly on 0, and discharged counts
        // only what actually came out.
        const double drained = std::min(charge, drainPerHour * hours);
        charge -= drained;
        discharged += drained;
        // One subtraction is enough: discharged is below 100 before the step, and a step drains at
        // most the charge, which is at most 100.
        if (discharged >= 100.0) {
            discharged -= 100.0;
            ++cycles;
        }
        if (charge <= 0.0) {
            charge = 0.0;
            outputOn = false; // battery exhausted: the cart goes dark
        }
    }
}

BatteryPack::BatteryPack(double emptyVolts, double fullVolts, double chargeBoost)
    : m_emptyVolts(emptyVolts), m_fullVolts(fullVolts), m_chargeBoost(chargeBoost)
{
}

// The name is looked up before any range check, so an unknown name returns false and the caller
// can try its own names. A known name with NaN, infinity or an out-of-range value throws without
// changing anything.
bool BatteryPack::setValue(std::string_view model, std::string_view name, double value)
{
    const auto row = std::find_if(std::begin(Values), std::end(Values), [name](const auto& v) { return v.name == name; });
    if (row == std::end(Values))
        return false;
    if (!std::isfinite(value) || value < row->min || value > row->max)
        throw ModelError(std::string(model) + " value '" + std::string(name) + "' must be between "
                         + std::to_string(row->min) + " and " + std::to_string(row->max));
    if (name == "ac") {
        m_ac = value != 0;
        // Returning AC turns the output back on only when neither countdown is running, so a
        // commanded shutdown or a pending wake-up is left to its timer.
        if (m_ac && !m_switchOffLeft && !m_wakeLeft)
            m_outputOn = true; // AC back powers the output again
    } else if (name == "charge") {
        m_charge = value;
    } else if (name == "load") {
        m_load = value;
    } else if (name == "temperature") {
        m_temperature = value;
    } else if (name == "inputVoltage") {
        m_inputVoltage = value;
    } else if (name == "chargeRate") {
        m_chargeRate = value;
    } else if (name == "cycles") {
        // The range check keeps the value within 0 to 9999, so the cast cannot wrap; any fraction
        // is truncated.
        m_cycles = static_cast<std::uint32_t>(value);
    } else if (name == "health") {
        m_health = value;
    }
    return true;
}

std::vector<std::string> BatteryPack::valueNames()
{
    std::vector<std::string> names;
    for (const auto& v : Values)
        names.emplace_back(v.name);
    return names;
}

void BatteryPack::switchOffAfter(double seconds)
{
    // A negative delay becomes 0, which switches the output off on the next step.
    m_switchOffLeft = std::max(0.0, seconds);
    m_wakeDelay.reset();
}

void BatteryPack::wakeAfter(double wakeSeconds)
{
    // The delay is only stored here; step copies it into the running wake timer when the
    // switch-off expires.
    m_wakeDelay = std::max(0.0, wakeSeconds);
}

void BatteryPack::cancelSwitchOff()
{
    m_switchOffLeft.reset();
    m_wakeDelay.reset();
}

double BatteryPack::batteryVoltage() const
{
    // Voltage is linear in charge, plus the boost while charging. With 23 V empty, 27 V full and a
    // 0.8 V boost, 50 % on AC reads 23 + 2 + 0.8 = 25.8 V.
    return m_emptyVolts + (m_fullVolts - m_emptyVolts) * m_charge / 100.0 + (charging() ? m_chargeBoost : 0.0);
}

double BatteryPack::chargeCurrent() const
{
    if (!charging())
        return 0.0;
    return m_charge < BulkUntil ? BulkCurrent : AbsorptionCurrent;
}

double BatteryPack::dischargeCurrent() const
{
    return onInverter() ? FullLoadAmps * m_load / 100.0 : 0.0;
}

// Gives percent per hour: 10 plus half the load, scaled by 100 / health, with health floored at 1
// so it never divides by zero. At 30 % load this is 25 %/h at full health and 50 %/h at 50 %
// health.
double BatteryPack::drainPerHour() const
{
    // A worn battery holds less, so it drains faster.
    return (10.0 + 0.5 * m_load) * 100.0 / std::max(m_health, 1.0);
}

double BatteryPack::minutesLeft() const
{
    // This reads the stored load through drainPerHour even while the output is off. A full charge
    // at 25 %/h gives 240 minutes.
    return m_charge / drainPerHour() * 60.0;
}

void BatteryPack::advance(std::chrono::milliseconds elapsed)
{
    // Model time reaches step in seconds through DeviceModel's advanceInSteps.
    advanceInSteps(elapsed, [this](double seconds) { step(seconds); });
}

void BatteryPack::step(double seconds)
{
    // The wake timer only runs once the switch-off has fired, so the two countdowns never run in
    // the same step.
    if (m_switchOffLeft) {
        *m_switchOffLeft -= seconds;
        if (*m_switchOffLeft <= 0) {
            m_switchOffLeft.reset();
            m_outputOn = false;
            // A wake delay set with wakeAfter becomes the running wake timer only at this point.
            if (m_wakeDelay)
                m_wakeLeft = *m_wakeDelay;
            m_wakeDelay.reset();
        }
    } else if (m_wakeLeft) {
        *m_wakeLeft -= seconds;
        if (*m_wakeLeft <= 0) {
            m_wakeLeft.reset();
            // Waking does not revive a dead pack: the output returns only with AC or some charge
            // left.
            if (m_ac || m_charge > 0)
                m_outputOn = true;
        }
    }

    // The charge moves after the timers within the same step, using the output state they just
    // set. drainPerHour is read before the charge changes.
    stepCharge(seconds, m_ac, m_outputOn, m_charge, m_discharged, m_cycles, m_chargeRate, drainPerHour());
}

std::string BatteryPack::describe() const
{
    // snprintf truncates to the buffer. The two timer strings are temporaries that live until the
    // call returns.
    char text[512];
    std::snprintf(text, sizeof text,
                  "ac: %s\noutput: %s\ncharge: %.1f %%\nload: %.0f %%\ntemperature: %.1f C\n"
                  "input voltage: %.1f V\nbattery voltage: %.2f V\ncycles: %u\nhealth: %.0f %%\n"
                  "switch-off in: %s\nwake-up in: %s\n",
                  m_ac ? "on" : "off", m_outputOn ? "on" : "off", m_charge, m_load, m_temperature, inputVoltage(),
                  batteryVoltage(), m_cycles, m_health,
                  m_switchOffLeft ? (std::to_string(std::lround(*m_switchOffLeft)) + " s").c_str() : "none",
                  m_wakeLeft ? (std::to_string(std::lround(*m_wakeLeft)) + " s").c_str() : "none");
    return text;
}

} // namespace Cartivo::Sim
