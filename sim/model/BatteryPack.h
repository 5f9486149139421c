#pragma once
// The battery, charger and inverter behind a simulated power module: AC in,
// charge that drains with the load on battery and refills on AC, a cycle
// counter, temperature, and the delayed switch-off and wake-up timers a
// module can be told to run. The command-frame models (vt, cv) build their
// answers from it; its named values are the ones every power model shares.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Sim {

// One step of a simulated battery: on AC the charge rises by chargeRate
// percent per hour up to 100; on battery with the output on it falls by
// drainPerHour percent per hour, every 100 % drained counting one cycle, and
// an empty battery switches the output off.
void stepCharge(double seconds, bool ac, bool& outputOn, double& charge, double& discharged, std::uint32_t& cycles,
                double chargeRate, double drainPerHour);

class BatteryPack {
public:
    // A pack whose terminal voltage runs from emptyVolts (0 %) to fullVolts
    // (100 %), chargeBoost volts higher while it charges.
    BatteryPack(double emptyVolts, double fullVolts, double chargeBoost);

    // Model time passes: the charge follows AC and load, the timers run.
    void advance(std::chrono::milliseconds elapsed);

    // The shared named values ("ac", "charge", "load", "temperature",
    // "inputVoltage", "chargeRate", "cycles", "health"). False for a name it
    // does not know; throws ModelError (naming model) for a value out of
    // range.
    bool setValue(std::string_view model, std::string_view name, double value);
    static std::vector<std::string> valueNames();

    // The output switches off after seconds (replacing a pending switch-off
    // and its wake-up).
    void switchOffAfter(double seconds);
    // The output switches back on wakeSeconds after the pending switch-off.
    void wakeAfter(double wakeSeconds);
    void cancelSwitchOff();

    bool ac() const { return m_ac; }
    bool outputOn() const { return m_outputOn; }
    bool onInverter() const { return !m_ac && m_outputOn; }
    bool charging() const { return m_ac && m_charge < 100.0; }
    double charge() const { return m_charge; }
    // Percent load on the output (0 while it is off).
    double load() const { return m_outputOn ? m_load : 0.0; }
    double temperature() const { return m_temperature; }
    // Volts AC at the input (0 without AC).
    double inputVoltage() const { return m_ac ? m_inputVoltage : 0.0; }
    double batteryVoltage() const;
    // Amperes into the battery while charging: bulk below 80 %, then a
    // smaller absorption current, none when full.
    double chargeCurrent() const;
    // Amperes out of the battery on inverter.
    double dischargeCurrent() const;
    // Minutes left on battery at the present load.
    double minutesLeft() const;
    std::uint32_t cycles() const { return m_cycles; }
    void setCycles(std::uint32_t cycles) { m_cycles = cycles; }
    double health() const { return m_health; }
    std::optional<double> switchOffIn() const { return m_switchOffLeft; }
    std::optional<double> wakeIn() const { return m_wakeLeft; }

    // "name: value" lines for `status`.
    std::string describe() const;

private:
    void step(double seconds);
    double drainPerHour() const;

    double m_emptyVolts;
    double m_fullVolts;
    double m_chargeBoost;
    bool m_ac = true;
    bool m_outputOn = true;
    double m_charge = 100.0;
    double m_load = 30.0;
    double m_temperature = 25.0;
    double m_inputVoltage = 120.0;
    double m_chargeRate = 20.0;
    double m_health = 100.0;
    double m_discharged = 0.0;
    std::uint32_t m_cycles = 0;
    std::optional<double> m_switchOffLeft;
    std::optional<double> m_wakeLeft;
    std::optional<double> m_wakeDelay; // armed with the next switch-off
};

} // namespace Cartivo::Sim
