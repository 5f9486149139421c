#pragma once
// The QD32 power module (vendor 0x09ae, product 0x3105) as the simulator
// plays it: every feature report of its map, a cart id written in 4-byte
// chunks and read back as four USB strings, delayed shutdown and wake-up, a
// device text string, and a simple battery that drains on battery power and
// charges on AC.

#include "sim/model/DeviceModel.h"

#include <array>
#include <optional>

namespace Cartivo::Sim {

class Qd32Model : public FeatureMapModel {
public:
    static constexpr std::uint16_t VendorId = 0x09ae;
    static constexpr std::uint16_t ProductId = 0x3105;
    static constexpr std::size_t CartIdLength = 240;
    // USB string indexes the module answers with in reports 36-39 and 41.
    static constexpr std::array<std::uint8_t, 4> CartIdStrings{10, 11, 12, 13};
    static constexpr std::uint8_t DeviceTextString = 14;

    Qd32Model();

    std::string_view kind() const override { return "qd32"; }
    std::uint16_t vendorId() const override { return VendorId; }
    std::uint16_t productId() const override { return ProductId; }
    std::vector<std::uint8_t> reportDescriptor() const override;
    std::optional<std::u16string> stringDescriptor(std::uint8_t index) const override;

    void advance(std::chrono::milliseconds elapsed) override;
    void setValue(std::string_view name, double value) override;
    void setText(std::string_view name, std::string_view text) override;
    std::vector<std::string> valueNames() const override;
    std::string describe() const override;

    // State, for tests and status.
    bool acPresent() const { return m_ac; }
    double charge() const { return m_charge; }
    bool outputOn() const { return m_outputOn; }
    const std::string& cartId() const { return m_cartId; }
    std::optional<std::uint32_t> shutdownIn() const { return m_shutdownLeft; }

protected:
    std::uint64_t readReport(std::uint8_t id) const override;
    bool writeReport(std::uint8_t id, std::span<const std::uint8_t> data) override;

private:
    void step(double seconds);
    double drainPerHour() const;
    double batteryVoltage() const;
    bool charging() const;

    // Battery and load.
    bool m_ac = true;
    bool m_outputOn = true;
    double m_charge = 100.0;        // percent
    double m_load = 30.0;           // percent
    double m_temperature = 25.0;    // degrees Celsius
    double m_inputVoltage = 120.0;  // volts while AC is present
    double m_chargeRate = 20.0;     // percent per hour on AC
    double m_vinMin = 90.0;
    double m_vinMax = 140.0;
    double m_discharged = 0.0;      // percent drained since the last counted cycle
    double m_secondsOnBattery = 0.0;

    // Registers the host writes.
    std::uint32_t m_cycles = 0;
    std::uint16_t m_unitId = 1;
    std::uint16_t m_timedCommand = 0;
    std::optional<double> m_shutdownLeftExact; // seconds until the output switches off
    std::optional<std::uint32_t> m_shutdownLeft;
    std::optional<double> m_wakeLeft;         // seconds until it switches back on

    // Cart id chunk protocol (reports 60 and 61).
    std::optional<std::uint8_t> m_chunk;
    std::string m_pendingCartId;
    std::string m_cartId;
    std::string m_deviceText = "Voltaro QD32 Power Module";

    std::map<std::uint8_t, std::uint64_t> m_keptValues;
};

} // namespace Cartivo::Sim
