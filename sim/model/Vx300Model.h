#pragma once
// The VX300CV (vendor 0x09ae, product 0x3107) and VX300LX (0x09ae/0x3106)
// power modules as the simulator plays them: the QD32 family's feature
// reports less the ones these modules do not have, plus their own (flags
// word 31, percent charge 52, time remaining 53 in seconds, battery
// temperature 63, battery current 87 in mA; the VX300CV also battery type
// 18, battery cycle counter 19 and report 20), the serial number as a USB
// string named by report 41, and a battery that charges and discharges.
//
// The battery: its real capacity is the rated capacity of its type times
// `stateOfHealth`. On AC it charges at `chargeCurrent` amperes until full;
// on battery it gives `load` x 0.25 A. Report 87 is the battery current
// (negative while charging), report 143 the charge current. A host that
// counts the ampere-hours of a recharge from below 20 % to 100 % against the
// rated capacity therefore finds `stateOfHealth`.
//
// Time scale: the models run on scenario time, the host counts on real
// time. `currentScale` multiplies the reported currents so that a host
// integrating them over real time counts what the battery took over
// scenario time: set it to the scenario's time scale.

#include "sim/model/DeviceModel.h"

#include <optional>

namespace Cartivo::Sim {

class Vx300Model : public FeatureMapModel {
public:
    enum class Family { CV, LX };
    static constexpr std::uint16_t VendorId = 0x09ae;
    static constexpr std::uint16_t CvProductId = 0x3107;
    static constexpr std::uint16_t LxProductId = 0x3106;
    static constexpr std::uint8_t SerialNumberString = 14;
    // Amperes drawn from the battery per percent of load.
    static constexpr double AmperesPerLoadPercent = 0.25;

    explicit Vx300Model(Family family);

    std::string_view kind() const override;
    std::uint16_t vendorId() const override { return VendorId; }
    std::uint16_t productId() const override;
    std::vector<std::uint8_t> reportDescriptor() const override;
    std::optional<std::u16string> stringDescriptor(std::uint8_t index) const override;

    void advance(std::chrono::milliseconds elapsed) override;
    void setValue(std::string_view name, double value) override;
    void setText(std::string_view name, std::string_view text) override;
    std::vector<std::string> valueNames() const override;
    std::string describe() const override;

    bool acPresent() const { return m_ac; }
    double charge() const { return m_charge; }
    // Rated capacity of the fitted battery, Ah (the VX300LX: 40).
    double ratedCapacity() const;
    // Battery current (A, negative while charging) and charge current (A),
    // before currentScale.
    double batteryCurrent() const;
    double chargeCurrent() const;

protected:
    std::uint64_t readReport(std::uint8_t id) const override;
    bool writeReport(std::uint8_t id, std::span<const std::uint8_t> data) override;

private:
    struct ValueRow;
    static const std::vector<ValueRow>& valueRows();
    void step(double seconds);
    bool charging() const { return m_ac && m_charge < 100.0; }

    Family m_family;
    bool m_ac = true;
    double m_charge = 100.0;            // percent
    double m_load = 30.0;               // percent
    double m_temperature = 25.0;        // module, degrees Celsius
    double m_batteryTemperature = 25.0; // degrees Celsius
    double m_inputVoltage = 120.0;      // volts while AC is present
    double m_chargeCurrent = 8.0;       // amperes while charging
    double m_stateOfHealth = 1.0;       // real capacity / rated capacity
    double m_currentScale = 1.0;
    double m_vinMin = 90.0;
    double m_vinMax = 140.0;
    double m_secondsOnBattery = 0.0;
    std::int16_t m_batteryType = 12;    // VX300CV only
    std::uint32_t m_cycles = 0;         // VX300CV only
    double m_discharged = 0.0;          // percent since the last counted cycle
    std::uint16_t m_unitId = 1;
    std::uint16_t m_shutdownDelay = 0xffff;
    std::uint16_t m_timedCommand = 0;
    std::uint16_t m_wakeup = 0;
    std::string m_serialNumber;
};

} // namespace Cartivo::Sim
