/*
 * Answers the cv module's command frames. answer decodes a four-byte header: a leading 0 marks a
 * write with data, followed by page, code and index. It serves the cart id in indexed packets,
 * accepts writes only to the cycle counter, and otherwise reads a register. readRegister checks
 * alarms first, then the values measured from the battery pack, then the registers that read as
 * zero. Values travel as four ASCII digits, while fault flags and texts come from setFamilyValue
 * and setFamilyText.
 */
#include "sim/model/CvModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Cartivo::Sim {

namespace {

constexpr std::uint8_t Page84 = 0x84;
constexpr std::uint8_t Page85 = 0x85;
// The first answer byte is 0 when the command was served and 3 when the page, code or index is not
// one the module answers.
constexpr std::uint8_t Answered = 0;
constexpr std::uint8_t NothingToSay = 3;
constexpr std::uint8_t CartIdCode = 25;
constexpr std::uint8_t CyclesCode = 107;
// The over-temperature alarm reads 1 only strictly above this value.
constexpr double OverTemperatureCelsius = 50.0;
constexpr std::string_view ModuleName = "QD22";

struct Packet {
    std::size_t offset;
    std::size_t length;
};
// The 256-byte cart id in the packets the host reads or writes by index: four of 60 bytes and one
// of 16. The offsets are contiguous and end at 256.
constexpr Packet CartIdPackets[] = {{0, 60}, {60, 60}, {120, 60}, {180, 60}, {240, 16}};

// Registers the module has but whose value is nothing the simulation
// tracks: they read as zero.
constexpr std::pair<std::uint8_t, std::uint8_t> ZeroRegisters[] = {
    {Page84, 0},   {Page84, 49},  {Page84, 50},  {Page84, 57},  {Page84, 58},  {Page84, 59},
    {Page84, 64},  {Page84, 66},  {Page84, 67},  {Page84, 119}, {Page84, 120}, {Page84, 121},
    {Page84, 122}, {Page84, 255}, {Page85, 0},
};

// Four ASCII digits of tenths, clamped to 0000–9999: 25.84 gives "0258", negatives read 0000, and
// 1000 or more reads 9999.
std::vector<std::uint8_t> decimal(double value)
{
    // ddd.d without the point.
    const long tenths = std::clamp(std::lround(value * 10.0), 0L, 9999L);
    char text[8];
    // The clamp keeps the number at four digits, so it fits the buffer and exactly four characters
    // are returned, without the terminator.
    std::snprintf(text, sizeof text, "%04ld", tenths);
    return {text, text + 4};
}

std::vector<std::uint8_t> integer(long value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04ld", std::clamp(value, 0L, 9999L));
    return {text, text + 4};
}

// Minutes as HHMM, capped at 99 hours 59: 240 minutes gives "0400" and 7000 gives "9959".
std::vector<std::uint8_t> hoursAndMinutes(double minutes)
{
    const long whole = std::clamp(std::lround(minutes), 0L, 99L * 60 + 59);
    char text[8];
    std::snprintf(text, sizeof text, "%02ld%02ld", whole / 60, whole % 60);
    return {text, text + 4};
}

// The text is zero-padded to length or cut at it, with no terminator when it fills the field.
std::vector<std::uint8_t> text(std::string_view value, std::size_t length)
{
    std::vector<std::uint8_t> out(length, 0);
    std::copy_n(value.begin(), std::min(value.size(), length), out.begin());
    return out;
}

} // namespace

// A 23–27 V pack with a 0.8 V charge boost; the default id is copied into the start of the cart id
// buffer.
CvModel::CvModel() : CommandFrameModel(ReportBytes, BatteryPack(23.0, 27.0, 0.8))
{
    const std::string_view defaultId = "CART-0001";
    std::copy(defaultId.begin(), defaultId.end(), m_cartId.begin());
}

bool CvModel::canMisbehave(Misbehaviour misbehaviour) const
{
    // The module has no model digit and no self test to get wrong.
    return misbehaviour == Misbehaviour::Silent || misbehaviour == Misbehaviour::Short
        || misbehaviour == Misbehaviour::BadFault;
}

// Returns 1 or 0 for the seven alarm registers and nullopt for any other page and code, which lets
// readRegister tell alarms apart from other registers. The overload alarm needs more than 100 %
// load, which setValue allows up to 255.
std::optional<int> CvModel::alarm(std::uint8_t page, std::uint8_t code) const
{
    const auto& pack = battery();
    struct AlarmRow {
        std::uint8_t page;
        std::uint8_t code;
        bool active;
    };
    const AlarmRow alarms[] = {
        {Page84, 97, m_chargerFault},
        {Page84, 101, pack.outputOn() && pack.load() > 100.0},
        {Page84, 103, pack.temperature() > OverTemperatureCelsius},
        {Page84, 116, m_inverterFault},
        {Page84, 117, m_bbcNotConnected},
        {Page84, 118, m_bbcFault},
        {Page85, 239, m_batteryFault},
    };
    for (const auto& row : alarms)
        if (row.page == page && row.code == code)
            return row.active ? 1 : 0;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> CvModel::readRegister(std::uint8_t page, std::uint8_t code) const
{
    const auto& pack = battery();
    if (const auto active = alarm(page, code)) {
        if (misbehaviour() == Misbehaviour::BadFault)
            return std::vector<std::uint8_t>{'?', '?', '0', static_cast<std::uint8_t>('0' + *active)};
        // With bbcAlarmAbsent, the BBC fault register answers four zero bytes instead of digits;
        // bad-fault takes precedence over this.
        if (page == Page84 && code == 118 && m_bbcAlarmAbsent)
            return std::vector<std::uint8_t>(4, 0);
        return integer(*active);
    }
    if (page == Page84) {
        switch (code) {
        case 48:
            return decimal(pack.inputVoltage());
        case 53:
            return decimal(pack.load());
        case 54:
            // Temperatures below 0 °C read 0000, since the four-digit format has no sign.
            return decimal(std::max(0.0, pack.temperature()));
        case 252:
            return text(m_firmware, 13);
        case 254:
            return text(ModuleName, 13);
        default:
            break;
        }
    } else if (page == Page85) {
        switch (code) {
        case 98:
            // One register serves both directions: the charge current while on AC below full,
            // otherwise the inverter draw. On AC at full charge both are 0.
            return decimal(pack.charging() ? pack.chargeCurrent() : pack.dischargeCurrent());
        case 101:
            return decimal(pack.health());
        case 102:
            return decimal(pack.charge());
        case 104:
            return hoursAndMinutes(pack.minutesLeft());
        case CyclesCode:
            return integer(pack.cycles());
        case 108:
            return decimal(pack.batteryVoltage());
        default:
            break;
        }
    }
    // Zero registers are checked last, after every register with a real value.
    for (const auto& [zeroPage, zeroCode] : ZeroRegisters)
        if (zeroPage == page && zeroCode == code)
            return integer(0);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> CvModel::answer(std::span<const std::uint8_t> command)
{
    // A frame shorter than the header gets no answer at all, which writeOutput turns into no input
    // report.
    if (command.size() < 4)
        return std::nullopt;
    // A first byte of 0 means data follows; any other value makes the command a read.
    const bool hasData = command[0] == 0;
    const std::uint8_t page = command[1];
    const std::uint8_t code = command[2];
    const std::uint8_t index = command[3];
    const auto data = command.subspan(4);
    // The answer echoes the header, with the status byte in place of the write flag.
    std::vector<std::uint8_t> out{Answered, page, code, index};

    if (page == Page84 && code == CartIdCode) {
        // Only indexes 0–4 exist; any higher index gets nothing-to-say.
        if (index >= std::size(CartIdPackets)) {
            out[0] = NothingToSay;
            return out;
        }
        const auto& packet = CartIdPackets[index];
        // A write may carry fewer bytes than the packet; only those bytes are replaced, and the
        // rest keeps its old contents.
        if (hasData)
            std::copy_n(data.begin(), std::min(packet.length, data.size()), m_cartId.begin() + packet.offset);
        // The packet as it now stands, written or read.
        out.insert(out.end(), m_cartId.begin() + packet.offset, m_cartId.begin() + packet.offset + packet.length);
        return out;
    }
    if (hasData) {
        // Only the cycle counter is writable, and only with four ASCII digits; any other write
        // gets nothing-to-say.
        if (page == Page85 && code == CyclesCode && data.size() >= 4 && data[0] != 0
            && std::all_of(data.begin(), data.begin() + 4, [](std::uint8_t c) { return c >= '0' && c <= '9'; })) {
            // Written as ddd.d without the point: tenths of a cycle.
            int tenths = 0;
            for (std::size_t i = 0; i < 4; ++i)
                tenths = tenths * 10 + (data[i] - '0');
            // Tenths are cut to whole cycles: "0123" sets 12 cycles, and the answer echoes the
            // stored value as "0012".
            battery().setCycles(static_cast<std::uint32_t>(tenths / 10));
            const auto value = integer(battery().cycles());
            out.insert(out.end(), value.begin(), value.end());
            return out;
        }
        out[0] = NothingToSay; // not a register the host may write
        return out;
    }
    const auto value = readRegister(page, code);
    if (!value) {
        out[0] = NothingToSay;
        return out;
    }
    out.insert(out.end(), value->begin(), value->end());
    return out;
}

// Maps each flag name to its member pointer so that one lookup serves all six flags. Unknown names
// fall through to the base, which throws.
void CvModel::setFamilyValue(std::string_view name, double value)
{
    struct Flag {
        std::string_view name;
        bool CvModel::*field;
    };
    static constexpr Flag Flags[] = {
        {"chargerFault", &CvModel::m_chargerFault},     {"inverterFault", &CvModel::m_inverterFault},
        {"batteryFault", &CvModel::m_batteryFault},     {"bbcNotConnected", &CvModel::m_bbcNotConnected},
        {"bbcFault", &CvModel::m_bbcFault},             {"bbcAlarmAbsent", &CvModel::m_bbcAlarmAbsent},
    };
    const auto flag = std::find_if(std::begin(Flags), std::end(Flags), [name](const auto& f) { return f.name == name; });
    if (flag == std::end(Flags)) {
        CommandFrameModel::setFamilyValue(name, value);
        return;
    }
    // Only exactly 0 or 1 is accepted; 0.5 or 2 throws.
    if (value != 0 && value != 1)
        throw ModelError("cv value '" + std::string(name) + "' must be 0 or 1");
    this->*(flag->field) = value != 0;
}

void CvModel::setFamilyText(std::string_view name, std::string_view value)
{
    if (name == "firmware") {
        // The 13-character limit matches the width of the firmware register, so the text always
        // fits when it is read back.
        if (value.size() > 13)
            throw ModelError("cv firmware is at most 13 characters");
        m_firmware = value;
    } else if (name == "cartId") {
        if (value.size() > CartIdLength)
            throw ModelError("cv cartId is at most 256 characters");
        // The buffer is cleared first so that a shorter id leaves no tail of the old one.
        m_cartId.fill(0);
        std::copy(value.begin(), value.end(), m_cartId.begin());
    } else {
        CommandFrameModel::setFamilyText(name, value);
    }
}

std::vector<std::string> CvModel::familyValueNames() const
{
    return {"chargerFault", "inverterFault", "batteryFault", "bbcNotConnected", "bbcFault", "bbcAlarmAbsent",
            "firmware", "cartId"};
}

std::string CvModel::cartId() const
{
    const auto* begin = reinterpret_cast<const char*>(m_cartId.data());
    // The id stops at the first zero byte, or at 256 bytes when it fills the buffer without one.
    return std::string(begin, strnlen(begin, m_cartId.size()));
}

std::string CvModel::describe() const
{
    char text[256];
    // The bool flags are promoted to int for %d; bbcAlarmAbsent is not shown.
    std::snprintf(text, sizeof text,
                  "alarms: charger %d, inverter %d, battery %d, BBC not connected %d, BBC %d\nfirmware: %s\n"
                  "cart id: \"%s\"\nmisbehave: %s\n",
                  m_chargerFault, m_inverterFault, m_batteryFault, m_bbcNotConnected, m_bbcFault, m_firmware.c_str(),
                  cartId().c_str(), std::string(misbehaviourName(misbehaviour())).c_str());
    // The battery lines come first, followed by the cv-specific ones.
    return battery().describe() + text;
}

} // namespace Cartivo::Sim
