/*
 * Implements the shared command-frame behaviour. writeOutput counts each unnumbered command and
 * asks the family's answer for a reply. Unless the model is told to misbehave, it sizes that reply
 * to the report length and queues it behind an id byte of 0. setValue and setText try the
 * battery's names or "misbehave" first and hand anything else to the family hooks, whose defaults
 * throw. advanced runs after each time step and after each successful value set.
 */
#include "sim/model/CommandFrameModel.h"

#include <algorithm>
#include <array>

namespace Cartivo::Sim {

namespace {

struct MisbehaviourRow {
    Misbehaviour misbehaviour;
    std::string_view name;
};
// The one table behind both name lookups and the error message listing what a family accepts; that
// message keeps this order.
constexpr std::array<MisbehaviourRow, 6> Misbehaviours{{
    {Misbehaviour::None, "none"},
    {Misbehaviour::UnknownModel, "unknown-model"},
    {Misbehaviour::BadSelfTest, "bad-selftest"},
    {Misbehaviour::BadFault, "bad-fault"},
    {Misbehaviour::Silent, "silent"},
    {Misbehaviour::Short, "short"},
}};

// Power Device page, UPS usage.
constexpr std::uint16_t PowerDevicePage = 0x84;
constexpr std::uint8_t UpsUsage = 0x04;

} // namespace

std::string_view misbehaviourName(Misbehaviour misbehaviour)
{
    for (const auto& row : Misbehaviours)
        if (row.misbehaviour == misbehaviour)
            return row.name;
    return "none";
}

std::optional<Misbehaviour> misbehaviourNamed(std::string_view name)
{
    for (const auto& row : Misbehaviours)
        if (row.name == name)
            return row.misbehaviour;
    return std::nullopt;
}

CommandFrameModel::CommandFrameModel(std::uint8_t reportBytes, BatteryPack battery)
    : m_reportBytes(reportBytes), m_battery(battery)
{
}

std::vector<std::uint8_t> CommandFrameModel::reportDescriptor() const
{
    return buildUnnumberedDescriptor(PowerDevicePage, UpsUsage, m_reportBytes, m_reportBytes);
}

bool CommandFrameModel::writeOutput(std::uint8_t id, std::span<const std::uint8_t> data)
{
    if (id != 0)
        return false; // the module does not number its reports
    // The count goes up before answering, so ignored and silenced commands are counted too.
    ++m_commands;
    auto reply = answer(data);
    // Under silent, answer still runs, so any state a command changes still changes; only the
    // report is dropped, and the write itself is still accepted.
    if (!reply || m_misbehaviour == Misbehaviour::Silent)
        return true;
    // Normal answers are zero-padded or cut to exactly reportBytes. Short answers keep at most
    // shortAnswerBytes and are not padded, so the report is shorter than the descriptor declares.
    reply->resize(m_misbehaviour == Misbehaviour::Short ? std::min(shortAnswerBytes(), reply->size())
                                                        : m_reportBytes,
                  0);
    // The leading 0 is the id byte that unnumbered reports carry.
    std::vector<std::uint8_t> report{0};
    report.insert(report.end(), reply->begin(), reply->end());
    queueInputReport(std::move(report));
    return true;
}

void CommandFrameModel::advance(std::chrono::milliseconds elapsed)
{
    m_battery.advance(elapsed);
    advanced();
}

void CommandFrameModel::setValue(std::string_view name, double value)
{
    // Battery names win over family names, so a family value sharing a battery name could never be
    // reached.
    if (!m_battery.setValue(kind(), name, value))
        setFamilyValue(name, value);
    // Reached only when neither setter threw; advanced then runs even though no time passed.
    advanced();
}

void CommandFrameModel::setFamilyValue(std::string_view name, double)
{
    throw ModelError(std::string(kind()) + " has no value '" + std::string(name) + "'");
}

void CommandFrameModel::setText(std::string_view name, std::string_view text)
{
    if (name != "misbehave") {
        setFamilyText(name, text);
        return;
    }
    const auto misbehaviour = misbehaviourNamed(text);
    // None is always accepted; any other misbehaviour must also be one the family can play. The
    // error lists only the accepted names; for cv that is "none|bad-fault|silent|short".
    if (!misbehaviour || (*misbehaviour != Misbehaviour::None && !canMisbehave(*misbehaviour))) {
        std::string known;
        for (const auto& row : Misbehaviours) {
            if (row.misbehaviour != Misbehaviour::None && !canMisbehave(row.misbehaviour))
                continue;
            known += known.empty() ? "" : "|";
            known += row.name;
        }
        throw ModelError(std::string(kind()) + " cannot misbehave '" + std::string(text) + "' (it takes " + known
                         + ")");
    }
    m_misbehaviour = *misbehaviour;
}

void CommandFrameModel::setFamilyText(std::string_view name, std::string_view)
{
    throw ModelError(std::string(kind()) + " has no text '" + std::string(name) + "'");
}

std::vector<std::string> CommandFrameModel::valueNames() const
{
    auto names = BatteryPack::valueNames();
    for (auto& name : familyValueNames())
        names.push_back(std::move(name));
    names.emplace_back("misbehave");
    return names;
}

} // namespace Cartivo::Sim
