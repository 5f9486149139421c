#pragma once
// The fifteen-drawer, five-row drawer controller (vendor 0x2047, product
// 0x0971) as the simulator plays it: the host's commands (report id 0x3f,
// one answer per command), a PIN list kept in slot groups and indexes with a
// capacity, a master PIN, a clock, the drawer settings, a keypad, a latch,
// five rows of drawers and the events a person's actions raise.

#include "sim/model/CommandModel.h"

#include <array>
#include <map>
#include <optional>
#include <utility>

namespace Cartivo::Sim {

class Qd33Model : public CommandModel {
public:
    static constexpr std::uint16_t VendorId = 0x2047;
    static constexpr std::uint16_t ProductId = 0x0971;
    static constexpr std::uint8_t ReportId = 0x3f;
    static constexpr std::size_t ReportSize = 64; // id byte included
    static constexpr int Rows = 5;

    Qd33Model();

    std::string_view kind() const override { return "qd33"; }
    std::uint16_t vendorId() const override { return VendorId; }
    std::uint16_t productId() const override { return ProductId; }
    std::vector<std::uint8_t> reportDescriptor() const override;
    bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data) override;

    void advance(std::chrono::milliseconds elapsed) override;
    void setValue(std::string_view name, double value) override;
    void setText(std::string_view name, std::string_view text) override;
    std::vector<std::string> valueNames() const override;
    std::string describe() const override;
    std::string act(std::string_view verb, std::span<const std::string> args) override;

    // State, for tests.
    std::size_t pinCount() const { return m_pins.size(); }
    bool hasPin(const std::string& pin) const;
    bool drawerOpen(int row, int position) const;
    bool latchUnlocked() const { return m_unlocked; }
    std::int64_t deviceTime() const { return static_cast<std::int64_t>(m_time); }
    std::uint8_t allowedTimeOpen() const { return static_cast<std::uint8_t>(m_allowedTimeOpen); }
    const std::array<std::uint8_t, 3>& autolockCodes() const { return m_autolock; }
    int unlockMode() const { return m_unlockMode; }
    bool alarmMute() const { return m_mute; }

private:
    using Slot = std::pair<std::uint8_t, std::uint8_t>; // group, index
    struct Row {
        int drawers = 3; // 1 to 3; 0: no drawers
        std::array<bool, 4> open{};       // by position (0 for a one-drawer row, else 1 to 3)
        std::array<double, 4> openFor{};  // seconds open
        std::array<bool, 4> reported{};   // open too long reported
    };

    void answer(std::uint8_t code, std::span<const std::uint8_t> payload);
    void event(std::uint8_t code, std::span<const std::uint8_t> fields);
    void timedEvent(std::uint8_t code, std::initializer_list<std::uint8_t> after);
    std::uint8_t rowStatus(const Row& row) const;
    std::optional<Slot> freeSlot() const;
    void lockLatch(std::uint8_t row);
    double autolockSeconds() const;
    int positionOf(int row, const std::string& word) const;

    std::uint64_t m_serial = 0x3300a1b2c3d4ULL;
    std::uint16_t m_firmware = 0x0207;
    std::uint16_t m_allowedTimeOpen = 20;
    bool m_mute = false;
    int m_unlockMode = 0;
    std::array<std::uint8_t, 3> m_autolock{0x10, 0x10, 0x10};
    std::string m_masterPin = "5739100";
    double m_time = 1767225600; // 2026-01-01 00:00:00 UTC
    std::size_t m_capacity = 1024;
    std::map<Slot, std::string> m_pins; // seven-digit texts
    std::vector<std::pair<Slot, std::string>> m_iteration;
    std::size_t m_iterationAt = 0;
    std::array<Row, Rows> m_rows{};
    bool m_unlocked = false;
    double m_unlockedIdle = 0;
};

} // namespace Cartivo::Sim
