#pragma once
// Base of the simulated devices that speak commands and events instead of
// feature reports (the drawer controllers): no feature reports, three USB
// strings, a count of the commands received, a switch that makes the unit
// stop answering, and the number parsing their actions and values share.

#include "sim/model/DeviceModel.h"

#include <array>
#include <map>

namespace Cartivo::Sim {

class CommandModel : public DeviceModel {
public:
    std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t id) override;
    bool setFeature(std::uint8_t id, std::span<const std::uint8_t> data) override;
    // 1 manufacturer, 2 product, 3 serial number.
    std::optional<std::u16string> stringDescriptor(std::uint8_t index) const override;

    // Commands received with this code (answered or not).
    int commandsReceived(std::uint8_t code) const;

protected:
    explicit CommandModel(std::array<std::string, 3> strings) : m_strings(std::move(strings)) {}

    // Counts the command; false when the unit does not answer now.
    bool takeCommand(std::uint8_t code);
    void setAnswers(bool answers) { m_answers = answers; }
    bool answers() const { return m_answers; }
    void setSerialString(std::string serial) { m_strings[2] = std::move(serial); }
    // Queues an input report of reportSize bytes: reportId, code, then as
    // much of payload as fits, the rest zero.
    void queueAnswer(std::uint8_t reportId, std::size_t reportSize, std::uint8_t code,
                     std::span<const std::uint8_t> payload);

    // A whole number in decimal or 0x-hexadecimal; nullopt otherwise.
    static std::optional<int> wholeNumber(const std::string& word);
    // Whether every character of text is a digit from 0 to highest.
    static bool digitsOnly(std::string_view text, char highest);
    // value as a whole number from low to high, else ModelError naming it.
    static long long wholeValue(std::string_view name, double value, double low, double high);

private:
    std::array<std::string, 3> m_strings;
    std::map<std::uint8_t, int> m_received;
    bool m_answers = true;
};

} // namespace Cartivo::Sim
