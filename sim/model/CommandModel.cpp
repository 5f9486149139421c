/*
 * Provides the drawer-controller basics. Feature reports are refused, strings 1 to 3 come from the
 * stored array, and every command code is counted whether or not the unit answers. Answers are
 * packed into fixed-size input reports. The static helpers parse and range-check numbers for the
 * subclasses' actions and values.
 */
#include "sim/model/CommandModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Cartivo::Sim {

std::optional<std::vector<std::uint8_t>> CommandModel::getFeature(std::uint8_t)
{
    return std::nullopt;
}

bool CommandModel::setFeature(std::uint8_t, std::span<const std::uint8_t>)
{
    return false;
}

std::optional<std::u16string> CommandModel::stringDescriptor(std::uint8_t index) const
{
    // Index 0 and anything above the three stored strings have no descriptor.
    if (index < 1 || index > m_strings.size())
        return std::nullopt;
    const std::string& text = m_strings[index - 1u];
    // Each char becomes one UTF-16 unit, so the stored text is expected to be ASCII.
    return std::u16string(text.begin(), text.end());
}

int CommandModel::commandsReceived(std::uint8_t code) const
{
    const auto it = m_received.find(code);
    return it == m_received.end() ? 0 : it->second;
}

bool CommandModel::takeCommand(std::uint8_t code)
{
    // The command is counted even while m_answers is false, so a unit that has stopped answering
    // still records what it received.
    ++m_received[code];
    return m_answers;
}

void CommandModel::queueAnswer(std::uint8_t reportId, std::size_t reportSize, std::uint8_t code,
                               std::span<const std::uint8_t> payload)
{
    // reportSize must be at least 2 to hold the id and code bytes. Payload beyond reportSize - 2
    // is dropped, and any shortfall stays zero.
    std::vector<std::uint8_t> report(reportSize, 0);
    report[0] = reportId;
    report[1] = code;
    std::copy_n(payload.begin(), std::min(payload.size(), reportSize - 2), report.begin() + 2);
    queueInputReport(std::move(report));
}

bool CommandModel::digitsOnly(std::string_view text, char highest)
{
    return std::all_of(text.begin(), text.end(), [highest](char c) { return c >= '0' && c <= highest; });
}

std::optional<int> CommandModel::wholeNumber(const std::string& word)
{
    std::string_view digits = word;
    int base = 10;
    // Only a lowercase 0x prefix switches to hexadecimal; "0x" on its own leaves no digits and
    // fails.
    if (digits.rfind("0x", 0) == 0) {
        digits.remove_prefix(2);
        base = 16;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Rejects empty input, int overflow and trailing characters: "12a" and "0x" both give nullopt.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

long long CommandModel::wholeValue(std::string_view name, double value, double low, double high)
{
    // The test is written as a negated range check so that NaN fails too; 2.5 fails the
    // whole-number test.
    if (!(value >= low && value <= high) || std::floor(value) != value)
        throw ModelError(std::string(name) + " must be a whole number from "
                         + std::to_string(static_cast<long long>(low)) + " to "
                         + std::to_string(static_cast<long long>(high)));
    return static_cast<long long>(value);
}

} // namespace Cartivo::Sim
