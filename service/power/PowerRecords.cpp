/*
 * Turns the text answers of power modules into load and battery state records. The base load Parse
 * reads two hexadecimal bytes and a flag byte, while the base state Parse only resets the record
 * and checks the length. Both VT subclasses call the base Parse first; VTLoad then logs what was
 * read, and VTState decodes the six characters of its answer itself. The VT setters throw string
 * literals, so only Parse can write a VT record. Each Parse resets first, so a refused text leaves
 * initial values rather than the previous answer.
 */
#include "service/power/PowerRecords.h"

#include "common/log/Log.h"
#include "platform/text/AsciiText.h"
#include "service/power/DriverText.h"

#include <algorithm>
#include <array>

namespace {

using PowerDriverTexts::logFormatted;

// Two hexadecimal digits; a byte that is no digit counts as 0.
int hexByte(const char* text)
{
    // Reads exactly two bytes, so the caller must guarantee both exist. Parse's length check
    // covers this. For example "3F" gives 3*16 + 15 = 63.
    const auto digit = [](char c) { return std::max(0, Cartivo::Platform::Ascii::hexDigitValue(c)); };
    return digit(text[0]) * 16 + digit(text[1]);
}

// Fault status characters of the VT state answer.
struct FaultStatusRow {
    char character;
    int status;
    const char* logText;
};
// CartivoVTState::Parse searches this table by character. Each status equals the digit's value,
// and logText is logged as it stands.
constexpr std::array<FaultStatusRow, 4> VtFaultStatuses{{
    {'0', 0, "Fault status: No faults"},
    {'1', 1, "Fault status: Emergency off"},
    {'2', 2, "Fault status: Over temperature"},
    {'3', 3, "Fault status: Both"},
}};

// Every CartivoVTLoad setter throws this pointer, so callers must catch const char*.
constexpr const char* LoadReadOnly = "Property is Read Only";

} // namespace

// ---------------------------------------------------------------------------

bool CartivoNorvLoad::Parse(const char* text, int length)
{
    // Resetting before any check means a null or short text leaves zeros instead of stale values
    // from an earlier answer.
    Reset();
    if (!text)
        return true;
    // Minimum length 5 covers indexes 0 to 4, which are read below.
    if (length < m_minimumLength)
        return false;
    // For "3F1A0" the load level is 63 and the charge level is 26.
    m_loadLevel = static_cast<float>(hexByte(text));
    m_chargeLevel = static_cast<float>(hexByte(text + 2));
    // The flags come from the raw character code, not its digit value. For example '0' (0x30) sets
    // bits 4 and 5, so overTemperature and autoSelfTest become 1.
    const auto bits = static_cast<unsigned char>(text[4]);
    m_autoRestart = (bits >> 0) & 1;
    m_delayedWakeup = (bits >> 1) & 1;
    m_lowVoltage = (bits >> 2) & 1;
    m_overCurrent = (bits >> 3) & 1;
    m_overTemperature = (bits >> 4) & 1;
    m_autoSelfTest = (bits >> 5) & 1;
    return true;
}

// Uses the virtual getters, so a subclass that overrides a getter changes the packed byte. With
// autoRestart and overCurrent set the result is 0x01 | 0x08 = 0x09.
std::uint8_t CartivoNorvLoad::GetMiscFlags() const
{
    return static_cast<std::uint8_t>((GetAutoRestart() ? 0x01 : 0) | (GetDelayedWakeup() ? 0x02 : 0)
                                     | (GetLowVoltage() ? 0x04 : 0) | (GetOverCurrent() ? 0x08 : 0)
                                     | (GetOverTemperature() ? 0x10 : 0) | (GetAutoSelfTest() ? 0x20 : 0));
}

// m_minimumLength is left as is, so a reset never weakens the length check.
void CartivoNorvLoad::Reset()
{
    m_loadLevel = 0.0f;
    m_chargeLevel = 0.0f;
    m_autoRestart = 0;
    m_delayedWakeup = 0;
    m_lowVoltage = 0;
    m_overCurrent = 0;
    m_overTemperature = 0;
    m_autoSelfTest = 0;
}

// -1 is kept until a parse stores a real value. VT parsing only writes 0-5, 0-3 and 0-4, so -1
// stays distinct from a valid 0.
void CartivoNorvState::Reset()
{
    m_batteryOk = 0;
    m_selfTestStatus = -1;
    m_faultStatus = -1;
    m_inverterMode = 0;
    m_selfTestMode = 0;
    m_standByMode = 0;
    m_idleMode = 0;
    m_percentCapacity = 0.0f;
    m_transformerTap = -1;
}

// Decodes nothing. The non-VT families fill this record through the setters.
bool CartivoNorvState::Parse(const char* text, int length)
{
    Reset();
    return !text || length >= m_minimumLength;
}

// ---------------------------------------------------------------------------

bool CartivoVTLoad::Parse(const char* text, int length)
{
    // A null text returns through the base without any logging: the record is reset and the result
    // is true.
    if (!text)
        return CartivoNorvLoad::Parse(text, length);
    // A short text is refused here, before anything is logged.
    if (!CartivoNorvLoad::Parse(text, length))
        return false;
    // %f takes a double through varargs, so the float is widened explicitly.
    logFormatted("Read device parameter: Load level: %f", static_cast<double>(m_loadLevel));
    logFormatted("Read device parameter: Charge level: %f", static_cast<double>(m_chargeLevel));
    logFormatted("Read device parameter: Misc parameters: autoRestart: %d, delayedWakeup: %d, lowVoltage: %d, "
                 "overCurrent: %d, overTemperature: %d, autoSelfTest: %d",
                 m_autoRestart, m_delayedWakeup, m_lowVoltage, m_overCurrent, m_overTemperature, m_autoSelfTest);
    return true;
}

void CartivoVTLoad::SetLoadLevel(float) { throw LoadReadOnly; }
void CartivoVTLoad::SetChargeLevel(float) { throw LoadReadOnly; }
void CartivoVTLoad::SetAutoRestart(int) { throw LoadReadOnly; }
void CartivoVTLoad::SetDelayedWakeup(int) { throw LoadReadOnly; }
void CartivoVTLoad::SetLowVoltage(int) { throw LoadReadOnly; }
void CartivoVTLoad::SetOverCurrent(int) { throw LoadReadOnly; }
void CartivoVTLoad::SetOverTemperature(int) { throw LoadReadOnly; }
void CartivoVTLoad::SetAutoSelfTest(int) { throw LoadReadOnly; }

bool CartivoVTState::Parse(const char* text, int length)
{
    // A null text means reset and true, with no logging.
    if (!text)
        return CartivoNorvState::Parse(text, length);
    // After this the length is at least 6, so text[0] to text[5] can be read.
    if (!CartivoNorvState::Parse(text, length))
        return false;
    // Any character other than '0' counts as battery OK.
    m_batteryOk = text[0] != '0' ? 1 : 0;
    LogInfo("----- Battery State -----");
    logFormatted("Battery OK: %d", m_batteryOk);

    // Unlike the other checks this throws rather than returning false. Battery OK has already been
    // stored and logged when it does.
    if (text[1] < '0' || text[1] > '5')
        throw "Battery state: Unknown self test state returned";
    m_selfTestStatus = text[1] - '0';

    // The loop does not stop at a match, but the characters are unique, so at most one row
    // matches.
    const FaultStatusRow* fault = nullptr;
    for (const auto& row : VtFaultStatuses)
        if (row.character == text[2])
            fault = &row;
    // An unknown fault character returns false. Battery OK and self test status are already set;
    // the later fields keep their reset values.
    if (!fault) {
        logFormatted("Fault status: Unknown - 0x%X", static_cast<unsigned>(static_cast<unsigned char>(text[2])));
        return false;
    }
    m_faultStatus = fault->status;
    LogInfo(fault->logText);

    // As with the load flags, the bits are taken from the raw byte.
    const auto modes = static_cast<unsigned char>(text[3]);
    m_inverterMode = (modes >> 0) & 1;
    m_selfTestMode = (modes >> 1) & 1;
    m_standByMode = (modes >> 2) & 1;
    m_idleMode = (modes >> 3) & 1;

    const auto capacity = static_cast<unsigned char>(text[4]);
    // Any byte but 0xff is used as the percentage directly, so 0x64 gives 100.
    m_percentCapacity = capacity == 0xff ? 0.0f : static_cast<float>(capacity);
    logFormatted("Capacity: %f", static_cast<double>(m_percentCapacity));

    // A tap outside '0'-'4' returns false. The capacity is already stored, and the closing log
    // line is skipped.
    if (text[5] < '0' || text[5] > '4')
        return false;
    m_transformerTap = text[5] - '0';
    LogInfo("------------------");
    return true;
}

// Each VT state setter throws its own text naming the property.
void CartivoVTState::SetBatteryOk(int) { throw "Property 'Battery OK' is Read Only"; }
void CartivoVTState::SetInverterMode(int) { throw "Property 'Inverter Mode' is Read Only"; }
void CartivoVTState::SetSelfTestMode(int) { throw "Property 'Self Test Mode' is Read Only"; }
void CartivoVTState::SetStandByMode(int) { throw "Property 'Stand By Mode' is Read Only"; }
void CartivoVTState::SetIdleMode(int) { throw "Property 'Idle Mode' is Read Only"; }
void CartivoVTState::SetPercentCapacity(float) { throw "Property 'Percent Capacity' is Read Only"; }
void CartivoVTState::SetSelfTestStatus(int) { throw "Property 'Self Test Status' is Read Only"; }
void CartivoVTState::SetFaultStatus(int) { throw "Property 'Fault Status' is Read Only"; }
void CartivoVTState::SetTransformerTap(int) { throw "Property 'Transformer Tap' is Read Only"; }
