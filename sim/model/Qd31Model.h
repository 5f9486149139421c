#pragma once
// The six-drawer, two-row drawer controller (vendor 0x1b14, product 0x0666)
// as the simulator plays it: the host's commands (unnumbered reports, id
// byte 0), a list of up to 100 five-digit PINs, a master PIN, a clock, the
// drawer, alarm and PIN-attempt settings, a log of its events, a keypad and
// up to six drawers numbered by its configuration.

#include "sim/model/CommandModel.h"

#include <array>
#include <deque>
#include <map>
#include <optional>

namespace Cartivo::Sim {

class Qd31Model : public CommandModel {
public:
    static constexpr std::uint16_t VendorId = 0x1b14;
    static constexpr std::uint16_t ProductId = 0x0666;
    static constexpr std::size_t ReportSize = 65; // id byte 0 included
    static constexpr std::size_t MaxPins = 100;
    static constexpr std::size_t LogSize = 200;

    Qd31Model();

    std::string_view kind() const override { return "qd31"; }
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
    const std::vector<std::string>& pins() const { return m_pins; }
    bool drawerOpen(int drawer) const;
    int drawerCount() const;
    std::uint16_t allowedTimeOpen() const { return m_allowedTimeOpen; }
    int allowedPinAttempts() const { return m_attempts; }
    std::uint16_t pinAttemptPeriod() const { return m_attemptPeriod; }
    const std::string& masterPin() const { return m_masterPin; }
    std::int64_t deviceTime() const { return static_cast<std::int64_t>(m_time); }

private:
    void answer(std::uint8_t code, std::span<const std::uint8_t> payload);
    // Raises the event (bytes from 2 on as given) and keeps it in the log.
    void event(std::uint8_t code, std::vector<std::uint8_t> fields);
    std::vector<std::uint8_t> timed(std::initializer_list<std::uint8_t> after) const;
    int drawerOf(const std::string& word) const;

    int m_configuration = 5; // rows of 3 and 3 drawers
    std::string m_serial = "QD31-000000042";
    std::string m_firmware = "QD31 FW 2.04";
    std::uint16_t m_allowedTimeOpen = 20;
    int m_attempts = 5;
    std::uint16_t m_attemptPeriod = 30;
    std::string m_masterPin = "57391";
    double m_time = 1767225600; // 2026-01-01 00:00:00 UTC
    std::vector<std::string> m_pins;
    std::deque<std::vector<std::uint8_t>> m_log; // events from their code on
    std::array<bool, 6> m_open{};
    std::array<bool, 6> m_openedByPin{};
    std::array<double, 6> m_openFor{};
    std::array<bool, 6> m_reported{};
    std::optional<std::string> m_unlockedBy; // the PIN of an accepted entry
    double m_unlockedFor = 0;
    int m_wrongEntries = 0;
    double m_wrongWindow = 0;
};

} // namespace Cartivo::Sim
