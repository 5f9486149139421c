/*
 * Answers the power module's command frames from a simulated battery pack. answer checks a frame's
 * start byte, its length for the letter's parameter bytes, its one-byte check and its closing CR,
 * then builds a reply that starts with the letter. Query letters read the pack and this class's
 * fields, such as the model digit, unit id, firmware, self-test, emergency-off and the lowest and
 * highest AC readings. Control letters change fields or schedule the pack's switch-off and
 * wake-up, and reply with the letter alone. advanced keeps the reading limits current, and
 * setFamilyValue and setFamilyText check the family's own settings before passing other names to
 * the base class.
 */
#include "sim/model/VtModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Cartivo::Sim {

namespace {

constexpr std::uint8_t FrameStart = ':';
constexpr std::uint8_t FrameEnd = 0x0d;
constexpr double OverTemperatureCelsius = 50.0;
constexpr double HighVoltageUnit = 1.917;

// Parameter bytes after each letter that carries one; the others carry none.
struct ParameterRow {
    char letter;
    std::size_t bytes;
};
constexpr ParameterRow Parameters[] = {{'J', 2}, {'N', 2}, {'H', 3}, {'I', 1}, {'K', 2}};

// Letters the module answers with nothing but the letter itself.
constexpr std::string_view PlainLetters = "QZCGJNHIK+BEOPRWX";

// The temperature sensor: the ADC value at each step of 5 degrees Celsius
// (the module reports the first step at or above the temperature).
struct AdcRow {
    int celsius;
    int adc;
};
constexpr AdcRow AdcSteps[] = {
    {-40, 7},   {-35, 10},  {-30, 14},  {-25, 18},  {-20, 24},  {-15, 31},  {-10, 39},  {-5, 49},
    {0, 60},    {5, 72},    {10, 86},   {15, 100},  {20, 114},  {25, 128},  {30, 142},  {35, 155},
    {40, 167},  {45, 178},  {50, 188},  {55, 197},  {60, 205},  {65, 212},  {70, 218},  {75, 223},
    {80, 227},  {85, 231},  {90, 235},  {95, 237},  {100, 240}, {105, 242}, {110, 244}, {115, 245},
    {120, 246}, {125, 248}, {130, 249}, {140, 250}, {145, 251}, {150, 255},
};

// A letter not listed in Parameters gets 0, so its frame is four bytes: start, letter, check byte
// and CR.
std::size_t parameterBytes(char letter)
{
    for (const auto& row : Parameters)
        if (row.letter == letter)
            return row.bytes;
    return 0;
}

// Writes a value as two uppercase hexadecimal ASCII characters, clamped to 0..255 first so two
// digits always suffice; e.g. 120 gives "78", 300 gives "FF" and -5 gives "00".
void putHex(std::vector<std::uint8_t>& out, int value)
{
    // Two digits plus the terminating NUL that snprintf writes.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", std::clamp(value, 0, 255));
    out.push_back(static_cast<std::uint8_t>(text[0]));
    out.push_back(static_cast<std::uint8_t>(text[1]));
}

// Writes exactly length bytes, cutting the text or padding it with spaces; e.g. "12" at length 6
// gives "12" and four spaces.
void putText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '});
}

} // namespace

// The input voltage is set to 120 V before advanced runs, so the first AC reading seeds both the
// lowest and the highest reading.
VtModel::VtModel() : CommandFrameModel(ReportBytes, BatteryPack(10.5, 12.66, 0.6))
{
    battery().setValue("vt", "inputVoltage", 120.0);
    advanced();
}

// Models 2 to 4 report the input in 1.917 V units and the others in whole volts; e.g. 230 V on
// model 2 gives lround(119.98) = 120, and on model 1 it gives 230.
int VtModel::acReading() const
{
    const double volts = battery().inputVoltage();
    return static_cast<int>(std::lround(m_modelDigit >= 2 ? volts / HighVoltageUnit : volts));
}

// Returns the ADC value of the first 5-degree step at or above the temperature, so 22.3 C reads as
// the 25 C step, 128.
int VtModel::temperatureAdc() const
{
    for (const auto& step : AdcSteps)
        if (step.celsius >= battery().temperature())
            return step.adc;
    // Any temperature above the last step reads that step's value, 255.
    return AdcSteps[std::size(AdcSteps) - 1].adc;
}

void VtModel::advanced()
{
    const int reading = acReading();
    if (reading == 0)
        return; // the limits track the mains, not its absence
    // A lowest reading of 0 means none is held yet (after construction, 'Z' or a model change), so
    // the next nonzero reading takes its place instead of being compared with 0.
    if (m_lowestReading == 0 || reading < m_lowestReading)
        m_lowestReading = reading;
    m_highestReading = std::max(m_highestReading, reading);
}

// Builds the six bytes after 'S': the battery-OK digit, the self-test digit, the fault digit, a
// raw modes byte, the charge percentage as a raw byte and the transformer tap digit.
std::vector<std::uint8_t> VtModel::stateAnswer() const
{
    const auto& pack = battery();
    const bool hot = pack.temperature() > OverTemperatureCelsius;
    // Emergency-off adds 1 and heat over 50 C adds 2, so both together give '3'.
    const int fault = (m_emergencyOff ? 1 : 0) + (hot ? 2 : 0);
    std::vector<std::uint8_t> out;
    out.push_back(pack.charge() > 0.0 ? '1' : '0');                                  // battery OK
    // The BadSelfTest and BadFault misbehaviours put characters that are not valid digits in these
    // places.
    out.push_back(misbehaviour() == Misbehaviour::BadSelfTest ? 'x' : static_cast<std::uint8_t>('0' + m_selfTest));
    out.push_back(misbehaviour() == Misbehaviour::BadFault ? '9' : static_cast<std::uint8_t>('0' + fault));
    std::uint8_t modes = 0;
    if (pack.onInverter())
        modes |= 0x01;
    if (!pack.outputOn())
        modes |= 0x04; // stand-by: the output is off
    if (pack.ac() && !pack.charging() && pack.load() == 0.0)
        modes |= 0x08; // idle
    out.push_back(modes);
    // The charge is rounded and held to 0..100, so 99.6 sends 100.
    out.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(pack.charge()), 0L, 100L)));
    // Models 2 and up halve the input before choosing the tap, so 230 V is judged as 115 V. Below
    // 105 gives tap '1' and above 130 gives '3'. 0 V and the band between give '2'.
    const double volts = pack.inputVoltage() / (m_modelDigit >= 2 ? 2.0 : 1.0);
    out.push_back(volts == 0.0 ? '2' : volts < 105.0 ? '1' : volts > 130.0 ? '3' : '2'); // transformer tap
    return out;
}

// Two hexadecimal pairs for load and charge current, then a raw flags byte and a trailing '0'.
// Flag 0x02 is set when pack.wakeIn() holds, or when the output is off and pack.switchOffIn()
// holds. 0x04 is on inverter under 20 % charge, 0x08 is over 100 % load and 0x10 is over 50 C.
std::vector<std::uint8_t> VtModel::loadAnswer() const
{
    const auto& pack = battery();
    std::vector<std::uint8_t> out;
    putHex(out, static_cast<int>(std::lround(pack.load())));
    putHex(out, static_cast<int>(std::lround(pack.chargeCurrent())));
    std::uint8_t flags = 0x01; // restarts on its own when AC returns
    if (pack.wakeIn() || (!pack.outputOn() && pack.switchOffIn()))
        flags |= 0x02;
    if (pack.onInverter() && pack.charge() < 20.0)
        flags |= 0x04;
    if (pack.load() > 100.0)
        flags |= 0x08;
    if (pack.temperature() > OverTemperatureCelsius)
        flags |= 0x10;
    out.push_back(flags);
    out.push_back('0');
    return out;
}

std::optional<std::vector<std::uint8_t>> VtModel::answer(std::span<const std::uint8_t> command)
{
    // The shortest frame is ':' letter check CR; anything shorter or without ':' gets no reply.
    if (command.size() < 4 || command[0] != FrameStart)
        return std::nullopt;
    const char letter = static_cast<char>(command[1]);
    const std::size_t count = parameterBytes(letter);
    if (command.size() < 4 + count)
        return std::nullopt;
    // The check byte is the bitwise complement of the 8-bit sum of the letter and its parameter
    // bytes; e.g. 'Q' (0x51) alone needs the check 0xAE.
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < 2 + count; ++i)
        sum = static_cast<std::uint8_t>(sum + command[i]);
    if (command[2 + count] != static_cast<std::uint8_t>(~sum) || command[3 + count] != FrameEnd)
        return std::nullopt; // a damaged frame is ignored
    const auto parameter = command.subspan(2, count);
    // Parameter bytes are read high byte first: 0x01 0x2C gives 300.
    auto number = [&parameter] {
        int value = 0;
        for (const auto byte : parameter)
            value = value * 256 + byte;
        return value;
    };

    // Query cases return early with their values appended, while control cases break and send the
    // letter alone.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(letter)};
    const auto& pack = battery();
    switch (letter) {
    case 'V':
        // The UnknownModel misbehaviour reports '7', outside the 0 to 4 range that setFamilyValue
        // accepts.
        out.push_back(misbehaviour() == Misbehaviour::UnknownModel ? '7' : static_cast<std::uint8_t>('0' + m_modelDigit));
        return out;
    case 'F':
        putText(out, m_firmware, 6);
        return out;
    case '0':
        putText(out, m_protocol, 2);
        return out;
    case 'S': {
        const auto state = stateAnswer();
        out.insert(out.end(), state.begin(), state.end());
        return out;
    }
    case 'L': {
        const auto load = loadAnswer();
        out.insert(out.end(), load.begin(), load.end());
        return out;
    }
    case 'D':
        putHex(out, acReading());
        putHex(out, static_cast<int>(std::lround(pack.batteryVoltage() * 10.0)));
        return out;
    case 'M':
        putHex(out, m_lowestReading);
        putHex(out, m_highestReading);
        return out;
    case 'T':
        putHex(out, temperatureAdc());
        return out;
    case 'U':
        // The unit id is sent as two raw bytes, high byte first, not as hexadecimal text.
        out.push_back(static_cast<std::uint8_t>(m_unitId >> 8));
        out.push_back(static_cast<std::uint8_t>(m_unitId));
        return out;
    case 'Q':
        ++m_timedCommands;
        break;
    case 'Z':
        // Both limits are cleared and the current reading is taken at once, so they restart from
        // it.
        m_lowestReading = 0;
        m_highestReading = 0;
        advanced();
        break;
    case 'C':
        battery().cancelSwitchOff();
        break;
    // 'G' schedules the switch-off after the stored pre-delay. 'H' does the same and also
    // schedules a wake-up after the seconds in its parameter.
    case 'G':
        battery().switchOffAfter(m_preDelay);
        break;
    case 'N':
        m_preDelay = number();
        break;
    case 'H':
        battery().switchOffAfter(m_preDelay);
        battery().wakeAfter(number());
        break;
    case 'J':
        m_unitId = static_cast<std::uint16_t>(number());
        break;
    case 'I':
        m_nvr = number();
        break;
    case 'K':
        m_relay = number();
        break;
    // A letter from PlainLetters without a case of its own, such as '+' or 'B', still gets its
    // letter echoed.
    default:
        if (PlainLetters.find(letter) == std::string_view::npos)
            return std::nullopt; // not a command of this module
        break;
    }
    return out;
}

// Names not in Ranges go to the base class. Listed names need a whole number within their range;
// e.g. modelDigit 2.5 or 5 throws ModelError.
void VtModel::setFamilyValue(std::string_view name, double value)
{
    struct Range {
        std::string_view name;
        double min;
        double max;
    };
    static constexpr Range Ranges[] = {{"modelDigit", 0, 4}, {"unitId", 0, 65535}, {"selfTest", 0, 5}, {"emergencyOff", 0, 1}};
    const auto row = std::find_if(std::begin(Ranges), std::end(Ranges), [name](const auto& r) { return r.name == name; });
    if (row == std::end(Ranges)) {
        CommandFrameModel::setFamilyValue(name, value);
        return;
    }
    if (value < row->min || value > row->max || value != std::floor(value))
        throw ModelError("vt value '" + std::string(name) + "' must be a whole number from "
                         + std::to_string(static_cast<int>(row->min)) + " to " + std::to_string(static_cast<int>(row->max)));
    const int whole = static_cast<int>(value);
    // A new model digit changes the reading unit, so both limits are cleared and refill when
    // advanced next runs.
    if (name == "modelDigit") {
        m_modelDigit = whole;
        m_lowestReading = 0;
        m_highestReading = 0;
    } else if (name == "unitId") {
        m_unitId = static_cast<std::uint16_t>(whole);
    } else if (name == "selfTest") {
        m_selfTest = whole;
    } else {
        m_emergencyOff = whole != 0;
    }
}

// Firmware may be up to 6 characters and protocol up to 2; putText pads shorter texts with spaces
// in the answers. Longer texts throw, and other names go to the base class.
void VtModel::setFamilyText(std::string_view name, std::string_view text)
{
    if (name == "firmware" && text.size() <= 6) {
        m_firmware = text;
    } else if (name == "protocol" && text.size() <= 2) {
        m_protocol = text;
    } else if (name == "firmware" || name == "protocol") {
        throw ModelError("vt " + std::string(name) + " is at most " + (name == "firmware" ? "6" : "2")
                         + " characters");
    } else {
        CommandFrameModel::setFamilyText(name, text);
    }
}

// The texts firmware and protocol are listed along with the numeric names.
std::vector<std::string> VtModel::familyValueNames() const
{
    return {"modelDigit", "unitId", "selfTest", "emergencyOff", "firmware", "protocol"};
}

// Appends this module's lines to the battery pack's own description; snprintf cuts the text at 256
// bytes.
std::string VtModel::describe() const
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "model digit: %d\nAC reading: %d\nVinMin/VinMax readings: %d/%d\nunit id: %u\nfirmware: %s\n"
                  "pre-delay: %d s\nmisbehave: %s\n",
                  m_modelDigit, acReading(), m_lowestReading, m_highestReading, m_unitId, m_firmware.c_str(),
                  m_preDelay, std::string(misbehaviourName(misbehaviour())).c_str());
    return battery().describe() + text;
}

} // namespace Cartivo::Sim
