/*
 * Drives the VT power module with single-letter command frames. BuildVTCommand turns a letter and
 * its parameter into a framed, checksummed report, and SendVTCommand builds and sends it under the
 * driver's lock. Each answer comes back through DecodeAnswer to HandleResponse, which picks a
 * decoder by the answer's letter. Decoded values land in the driver's fields and in its load and
 * state records, which the getters then return under the lock. The 'V' answer sets the nominal AC
 * model that scales AC readings, so OnConnected and Update send 'V' before 'D' and 'M';
 * GetChargeCurrent keeps its own taper state between calls.
 */
#include "service/power/CartivoVTDriver.h"

#include "common/log/Log.h"
#include "platform/text/AsciiText.h"
#include "service/power/DriverText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

namespace Text = PowerDriverText;
using PowerDriverTexts::copyInto;
using PowerDriverTexts::copyText;
using PowerDriverTexts::logFormatted;

// A frame is the report id 0, this start byte, the letter, the parameter bytes, the checksum and
// FrameEnd, in that order.
constexpr std::uint8_t FrameStart = ':';
constexpr std::uint8_t FrameEnd = 0x0d;
constexpr const char* NotConnectedText = "Not connected";
constexpr const char* BatteryModelText = "Lead-Acid";
// GetDeviceText answers with this many blanks in place of any device text.
constexpr std::size_t DeviceTextBlanks = 255;
// The single-precision value of 1.917: readings of the 230 V models are in
// these units.
constexpr double HighVoltageFactor = static_cast<double>(1.917f);

// Per-thread buffers behind the const char* getters: each thread has its own, and a later call on
// the same thread reuses it.
thread_local PowerDriverTexts::TextBuffer firmwareText{};
thread_local PowerDriverTexts::TextBuffer protocolText{};
thread_local PowerDriverTexts::TextBuffer deviceText{};

// The letters the builder takes: how many parameter bytes follow the letter
// and the order they are taken from the parameter (indexes into its bytes,
// least significant first), and the text of the refusal without them.
struct LetterRow {
    char letter;
    // Zero means the letter takes no parameter, and any parameter given is ignored; 1 to 3 means
    // at least that many bytes are required.
    std::uint8_t count;
    // Only the first count entries are used. For 'J', {1, 0} sends parameter byte 1 before byte 0,
    // so a number stored least significant first goes out most significant first.
    std::array<std::uint8_t, 3> order;
    // Null exactly when count is 0; it is thrown as the refusal when the parameter is null or too
    // short.
    const char* missing;
};
// A letter absent from this table is refused as unsupported; 'A' is handled before the lookup.
constexpr LetterRow Letters[] = {
    {'V', 0, {}, nullptr}, {'F', 0, {}, nullptr}, {'0', 0, {}, nullptr}, {'S', 0, {}, nullptr},
    {'L', 0, {}, nullptr}, {'D', 0, {}, nullptr}, {'M', 0, {}, nullptr}, {'T', 0, {}, nullptr},
    {'U', 0, {}, nullptr}, {'Q', 0, {}, nullptr}, {'Z', 0, {}, nullptr}, {'C', 0, {}, nullptr},
    {'G', 0, {}, nullptr}, {'+', 0, {}, nullptr}, {'B', 0, {}, nullptr}, {'E', 0, {}, nullptr},
    {'O', 0, {}, nullptr}, {'P', 0, {}, nullptr}, {'R', 0, {}, nullptr}, {'W', 0, {}, nullptr},
    {'X', 0, {}, nullptr},
    {'J', 2, {1, 0, 0}, "Invalid parameter for command unitid"},
    {'N', 2, {1, 0, 0}, "Invalid parameter for command predelay"},
    {'H', 3, {2, 1, 0}, "Invalid parameter for Shutdown/Wakeup command"},
    {'I', 1, {0, 0, 0}, "Invalid parameter for Write NVR command"},
    {'K', 2, {1, 0, 0}, "Invalid parameter for command relay"},
};
// BuildVTCommand returns an empty frame for this letter, so SendVTCommand answers false without
// sending.
constexpr char AcceptedButNotSent = 'A';

// Linear search of Letters; returns null for a letter that is not listed.
const LetterRow* letterRow(char letter)
{
    for (const auto& row : Letters)
        if (row.letter == letter)
            return &row;
    return nullptr;
}

// The nominal AC model of each model digit of the 'V' answer.
constexpr std::array<int, 5> AcModelOfDigit{0, 1, 3, 2, 4};

// Temperature ADC thresholds and their degrees Celsius, in order.
struct AdcRow {
    int threshold;
    int celsius;
};
// ConvertTemperatureAdc searches these rows in order, so the thresholds must stay ascending. Of
// the two rows with threshold 249, the first one (130) is the one that answers. The last row
// catches every value up to 10000.
constexpr AdcRow TemperatureAdc[] = {
    {7, -40},   {10, -35},  {14, -30},  {18, -25},  {24, -20},  {31, -15},  {39, -10},  {49, -5},
    {60, 0},    {72, 5},    {86, 10},   {100, 15},  {114, 20},  {128, 25},  {142, 30},  {155, 35},
    {167, 40},  {178, 45},  {188, 50},  {197, 55},  {205, 60},  {212, 65},  {218, 70},  {223, 75},
    {227, 80},  {231, 85},  {235, 90},  {237, 95},  {240, 100}, {242, 105}, {244, 110}, {245, 115},
    {246, 120}, {248, 125}, {249, 130}, {249, 135}, {250, 140}, {251, 145}, {10000, 150},
};

// Two ASCII hexadecimal digits; a byte that is no digit counts as 0, as
// in the records' texts.
int hexPair(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // Any negative result of hexDigitValue is raised to 0.
    const auto digit = [](std::uint8_t c) {
        return std::max(0, Cartivo::Platform::Ascii::hexDigitValue(static_cast<char>(c)));
    };
    // High digit times 16 plus low digit, so "3A" gives 3 * 16 + 10 = 58 and the result is always
    // 0 to 255. bytes[at + 1] must exist; the answer length check ensures this for every caller.
    return digit(bytes[at]) * 16 + digit(bytes[at + 1]);
}

// Shortest answer of each letter that carries a value (report id and
// letter included); other letters need only those two bytes.
struct AnswerRow {
    char letter;
    std::size_t length;
};
// HandleResponse rejects an answer shorter than its length here. 'D' and 'M' carry two hex pairs
// in bytes 2 to 5; 'F', 'L' and 'S' carry six text bytes; '0', 'T' and 'U' carry two bytes; 'V'
// carries one model digit.
constexpr AnswerRow AnswerLengths[] = {
    {'0', 4}, {'D', 6}, {'F', 8}, {'L', 8}, {'M', 6}, {'S', 8}, {'T', 4}, {'U', 4}, {'V', 3},
};
constexpr std::size_t AnswerHeader = 2;

// Unlisted letters, and the \0 that HandleResponse uses for an answer without a letter, need only
// the two header bytes.
std::size_t answerLength(char letter)
{
    for (const auto& row : AnswerLengths)
        if (row.letter == letter)
            return row.length;
    return AnswerHeader;
}

// Stops at the first zero byte, so zero padding and anything after it are dropped.
std::string textOf(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const auto byte : bytes) {
        if (byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

} // namespace

CartivoVTDriver::CartivoVTDriver(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                                 PowerDriverCache* cache)
    : CartivoNorvDriver(VendorId, ProductId, bus, clock, cache)
{
}

CartivoVTDriver::~CartivoVTDriver() = default;

// Holds the lock across the base reset and both record resets, so no answer is decoded between
// them.
void CartivoVTDriver::Reset()
{
    auto lock = Lock();
    CartivoNorvDriver::Reset();
    m_load.Reset();
    m_state.Reset();
    // AC readings decode to 0 until the next 'V' answer.
    m_nominalAcModel = UnknownAcModel;
}

// 'V' goes first so the AC model is known before Update's 'D' and 'M' answers are scaled. 'F'
// fills the firmware text that the 'H' check needs.
void CartivoVTDriver::OnConnected()
{
    SendVTCommand('V');
    SendVTCommand('F');
    SendVTCommand('0');
    Update();
}

// ---------------------------------------------------------------------------
// Commands.

std::vector<std::uint8_t> CartivoVTDriver::BuildVTCommand(char letter, const std::uint8_t* parameter,
                                                          std::size_t length, const std::string& firmware)
{
    if (letter == AcceptedButNotSent)
        return {};
    const LetterRow* row = letterRow(letter);
    if (!row)
        throw "Unsupported Command";
    // A letter with parameters needs at least count bytes and ignores the rest, so SendVTNumber's
    // four bytes suit every letter.
    if (row->count > 0 && (!parameter || length < row->count))
        throw row->missing;
    if (letter == 'H') {
        const std::string have = Cartivo::Platform::Ascii::lowered(firmware);
        const std::string need = Cartivo::Platform::Ascii::lowered(WakeupFirmwareMinimum);
        const auto asUnsigned = [](char a, char b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        };
        // Both texts are lowered and compared byte by byte as unsigned. A firmware that sorts
        // before the minimum is refused, including the empty firmware before any 'F' answer. A
        // longer firmware that has the minimum as its prefix passes.
        if (std::lexicographical_compare(have.begin(), have.end(), need.begin(), need.end(), asUnsigned))
            throw "This command is not supported on this unit, firmware must be upgraded to minimum version: ";
    }
    // Byte 0 stays 0 as the report id, and the bytes after FrameEnd stay 0 up to FrameLength.
    std::vector<std::uint8_t> frame(FrameLength, 0);
    std::size_t at = 1;
    frame[at++] = FrameStart;
    // The checksum starts at the letter and adds each parameter byte modulo 256.
    std::uint8_t sum = static_cast<std::uint8_t>(letter);
    frame[at++] = static_cast<std::uint8_t>(letter);
    for (std::size_t i = 0; i < row->count; ++i) {
        const std::uint8_t byte = parameter[row->order[i]];
        sum = static_cast<std::uint8_t>(sum + byte);
        frame[at++] = byte;
    }
    // Worked example: 'J' with parameter bytes {0x34, 0x12} gives 0x4A + 0x12 + 0x34 = 0x90. Its
    // complement is 0x6F, so the frame is 00 3A 4A 12 34 6F 0D.
    frame[at++] = static_cast<std::uint8_t>(~sum);
    frame[at] = FrameEnd;
    return frame;
}

bool CartivoVTDriver::SendVTCommand(char letter, const std::uint8_t* parameter, std::size_t length)
{
    auto lock = Lock();
    if (!IsConnected())
        return false;
    std::vector<std::uint8_t> frame;
    try {
        frame = BuildVTCommand(letter, parameter, length, m_firmware);
    } catch (const char*) {
        return false; // refused by the builder: nothing sent, nothing logged
    }
    if (frame.empty())
        return false;
    return SendCommand(frame);
}

bool CartivoVTDriver::SendVTNumber(char letter, std::uint32_t value)
{
    // The shifts fix least-significant-first order whatever the host byte order is, which the
    // letters' order tables assume.
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                            static_cast<std::uint8_t>(value >> 16),
                                            static_cast<std::uint8_t>(value >> 24)};
    return SendVTCommand(letter, bytes.data(), bytes.size());
}

bool CartivoVTDriver::SendCommand(std::span<const std::uint8_t> command)
{
    return SendCommandLocked(command);
}

// ---------------------------------------------------------------------------
// Answers.

void CartivoVTDriver::DecodeAnswer(std::span<const std::uint8_t> buffer, std::size_t received)
{
    // received can exceed the buffer; the min keeps the span inside it.
    HandleResponse(buffer.first(std::min(received, buffer.size())));
}

int CartivoVTDriver::HandleResponse(std::span<const std::uint8_t> response)
{
    auto lock = Lock();
    // An answer under two bytes has no letter. The \0 it gets then needs two bytes, so such an
    // answer always fails the check below.
    const char letter = response.size() >= AnswerHeader ? static_cast<char>(response[1]) : '\0';
    const std::size_t needed = answerLength(letter);
    if (response.size() < needed) {
        LogWarning("The power module's answer" + (letter ? std::string(" to command '") + letter + "'" : std::string())
                   + " is " + std::to_string(response.size()) + " bytes long, shorter than the "
                   + std::to_string(needed) + " bytes it needs; the answer is not used.");
        // Thrown after logging, so the exchange fails and nothing from the answer is stored.
        throw PowerDriverError("Short answer from the power module");
    }
    switch (letter) {
    case '0':
        // Two bytes of protocol text, cut at any zero byte.
        m_protocol = textOf(response.subspan(2, 2));
        logFormatted("Read device parameter: Protocol version: %s", m_protocol.c_str());
        break;
    case 'D':
        DecodeVoltages(response);
        break;
    case 'F':
        m_firmware.clear();
        m_firmware = textOf(response.subspan(2, 6));
        logFormatted("Read device parameter: Firmware version: %s", m_firmware.c_str());
        break;
    case 'L': {
        const auto text = response.subspan(2, 6);
        m_load.Parse(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()));
        break;
    }
    case 'M':
        DecodeVinLimits(response);
        break;
    case 'S': {
        const auto text = response.subspan(2, 6);
        // An unknown fault status character (logged by the parse) leaves
        // the fault status unset; the answer then cannot be trusted.
        if (!m_state.Parse(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()))
            && m_state.GetFaultStatus() == -1)
            throw PowerDriverError("The power module's battery state answer has an unknown fault status");
        break;
    }
    case 'T': {
        // hexPair gives 0 to 255, which is never above the table's last threshold, so the
        // conversion cannot throw here.
        const int adc = hexPair(response, 2);
        logFormatted("Read device parameter: Battery frequency (ADC): %d", adc);
        m_temperature = static_cast<float>(ConvertTemperatureAdc(adc));
        break;
    }
    case 'U':
        // Big-endian: bytes 0x01 and 0x2C give 300.
        m_unitId = static_cast<std::uint16_t>(response[2] * 256 + response[3]);
        logFormatted("Read device parameter: Unit ID: %d", m_unitId);
        break;
    case 'V':
        DecodeAcModel(response);
        break;
    default:
        break; // answers that carry nothing the driver keeps
    }
    return 1;
}

void CartivoVTDriver::DecodeAcModel(std::span<const std::uint8_t> answer)
{
    // The model digit is the hex character at byte 2. Digits 0 to 4 map through AcModelOfDigit, so
    // '2' gives model 3 and '3' gives model 2.
    const int digit = Cartivo::Platform::Ascii::hexDigitValue(static_cast<char>(answer[2]));
    logFormatted("Read device parameter: Model version: %d", digit);
    // Any other character leaves model 1, under which AC readings pass unscaled, and throws the
    // plain text, which fails the exchange.
    if (digit < 0 || static_cast<std::size_t>(digit) >= AcModelOfDigit.size()) {
        m_nominalAcModel = 1;
        throw "Unknown nominal AC model type.";
    }
    m_nominalAcModel = AcModelOfDigit[static_cast<std::size_t>(digit)];
}

double CartivoVTDriver::AcVolts(int reading, const char* what) const
{
    // Models 0 and 1 report volts as they are; models 2 to 4 report in units of HighVoltageFactor,
    // so a reading of 120 gives about 230.04 V.
    switch (m_nominalAcModel) {
    case 0:
    case 1:
        return reading;
    case 2:
    case 3:
    case 4:
        return reading * HighVoltageFactor;
    case UnknownAcModel:
        logFormatted("Read device parameter: Failed to compute %s. Error: Model/Version is null", what);
        return 0.0;
    default:
        return 0.0;
    }
}

void CartivoVTDriver::DecodeVoltages(std::span<const std::uint8_t> answer)
{
    // The AC reading is scaled by the model. The DC reading is in tenths of a volt, so hex "7E"
    // (126) gives 12.6 V.
    const int ac = hexPair(answer, 2);
    logFormatted("Read device parameter: Voltage (AC): %d", ac);
    m_inputVoltage = static_cast<float>(AcVolts(ac, "AC voltage"));
    const int dc = hexPair(answer, 4);
    logFormatted("Read device parameter: Voltage (DC): %d", dc);
    m_batteryVoltage = static_cast<float>(dc / 10.0);
}

void CartivoVTDriver::DecodeVinLimits(std::span<const std::uint8_t> answer)
{
    const int low = hexPair(answer, 2);
    const int high = hexPair(answer, 4);
    logFormatted("Read device parameter: MIN voltage (VinMin): %f", static_cast<double>(low));
    logFormatted("Read device parameter: MAX battery voltage (VinMax): %f", static_cast<double>(high));
    // Checked here so one message covers both limits. AcVolts is then never reached with the
    // unknown model, which is why it gets an empty what.
    if (m_nominalAcModel == UnknownAcModel) {
        LogInfo("Read device parameter: Failed to compute MIN/MAX voltage. Error: Model/Version is null");
        m_vinMin = 0.0f;
        m_vinMax = 0.0f;
        return;
    }
    m_vinMin = static_cast<float>(AcVolts(low, ""));
    m_vinMax = static_cast<float>(AcVolts(high, ""));
}

int CartivoVTDriver::ConvertTemperatureAdc(int value)
{
    // The first threshold at or above value wins: 100 gives 15 degrees Celsius, and 101 gives 20
    // (threshold 114).
    for (const auto& row : TemperatureAdc)
        if (row.threshold >= value)
            return row.celsius;
    throw "Cannot convert battery temperature ADC value";
}

// ---------------------------------------------------------------------------
// The poll and the readings.

void CartivoVTDriver::Update()
{
    auto lock = Lock();
    // 'V' goes first so the AC model is set before 'D' and 'M' are scaled. A refused or failed
    // command while still connected is skipped and the poll goes on; it throws only once the
    // connection is gone.
    for (const char letter : {'V', 'S', 'L', 'D', 'M', 'T'}) {
        if (!SendVTCommand(letter) && !IsConnected())
            throw UsbHidDeviceCommunicationException("Failed to send device command.  Device is disconnected.");
    }
}

void CartivoVTDriver::ResetVoltageMinMax()
{
    // The stored VinMin and VinMax keep their values until the next 'M' answer.
    SendVTCommand('Z');
}

double CartivoVTDriver::GetBatteryCurrent()
{
    return 0.0;
}

double CartivoVTDriver::GetInputVoltage()
{
    auto lock = Lock();
    return m_inputVoltage;
}

double CartivoVTDriver::GetBatteryVoltage()
{
    auto lock = Lock();
    return m_batteryVoltage;
}

int CartivoVTDriver::GetSystemStatus()
{
    auto lock = Lock();
    return m_state.GetFaultStatus();
}

int CartivoVTDriver::GetPowerSource()
{
    auto lock = Lock();
    return m_state.GetInverterMode();
}

double CartivoVTDriver::GetVinMin()
{
    auto lock = Lock();
    return m_vinMin;
}

double CartivoVTDriver::GetVinMax()
{
    auto lock = Lock();
    return m_vinMax;
}

float CartivoVTDriver::GetChargeRemaining()
{
    auto lock = Lock();
    return m_state.GetPercentCapacity();
}

double CartivoVTDriver::GetSystemTemperature(int celsius)
{
    auto lock = Lock();
    // Exactly 0 counts as no reading yet, so a module truly at 0 degrees Celsius is asked for 'T'
    // on every call.
    if (m_temperature == 0.0f && IsConnected())
        SendVTCommand('T');
    // A nonzero celsius keeps degrees Celsius; zero converts to Fahrenheit, so 25 gives 25 * 1.8 +
    // 32 = 77.
    const double degrees = celsius ? double{m_temperature} : double{m_temperature} * 1.8 + 32.0;
    logFormatted("Read device parameter: System temperature: %f", degrees);
    return degrees;
}

int CartivoVTDriver::GetBatteryTemperature()
{
    return 0;
}

int CartivoVTDriver::GetTimeRemaining()
{
    auto lock = Lock();
    if (IsAcPresent())
        return -1;
    const double load = m_load.GetLoadLevel();
    // Written as "not greater than 0" so that a NaN load also gives -2.
    if (!(load > 0.0))
        return -2;
    // A zero battery voltage means no 'D' answer yet. EstimateMinutes would clamp it to 10.5 V and
    // return 0 minutes.
    if (m_batteryVoltage == 0.0f && IsConnected())
        SendVTCommand('D');
    const int minutes = EstimateMinutes(load, m_batteryVoltage);
    logFormatted("Read device parameter: Time remaining: %d", minutes);
    return minutes;
}

int CartivoVTDriver::EstimateMinutes(double load, double volts)
{
    // 12.66 - 10.5 = 2.16, so the factor (2.16 - (12.66 - volts)) / 2.16 runs from 1 at 12.66 V
    // down to 0 at 10.5 V.
    volts = std::clamp(volts, 10.5, 12.66);
    // At load 2.52, p is 1, so a full battery gives 55 * 60 = 3300 minutes; at 11.58 V the factor
    // is 0.5 and the result is 1650.
    double p = std::pow(load / 2.52, 1.1);
    // Only a zero load makes p 0; treating it as 1 avoids dividing by zero.
    if (p == 0.0)
        p = 1.0;
    // Adding 0.5 before truncating rounds positive results to the nearest minute.
    return static_cast<int>(((2.16 - (12.66 - volts)) / 2.16) * (55.0 / p * 60.0) + 0.5);
}

int CartivoVTDriver::IsAcPresent()
{
    auto lock = Lock();
    // Inverter mode 0 counts as AC present, and GetTimeRemaining answers -1 on it.
    return m_state.GetInverterMode() == 0 ? 1 : 0;
}

float CartivoVTDriver::GetPercentLoad()
{
    auto lock = Lock();
    return m_load.GetLoadLevel();
}

double CartivoVTDriver::GetChargeLevel()
{
    auto lock = Lock();
    // Without an input voltage from 'D' the level reads 0, which also clears the taper in
    // GetChargeCurrent.
    return m_inputVoltage == 0.0f ? 0.0 : double{m_load.GetChargeLevel()};
}

double CartivoVTDriver::GetChargeCurrent()
{
    auto lock = Lock();
    const double capacity = GetChargeRemaining();
    const double input = GetInputVoltage();
    const double level = GetChargeLevel();
    double result = 0.0;
    // No input voltage or no charge level means 0 A, and the taper state is cleared.
    if (level == 0.0 || input == 0.0) {
        m_taper = false;
    } else if (level > 4.0) {
        result = 10.0;
        m_taper = false;
    } else {
        result = level;
        // The taper starts only when the level is exactly 4 right after a result of at least 4,
        // such as a 10 A bulk call. Once on, it stays on for levels up to 4 until a level of 0, or
        // one above 4, clears it.
        if (level == 4.0 && m_lastChargeCurrent >= 4.0f)
            m_taper = true;
    }
    // Outside the taper the result is returned as is and the step count restarts.
    if (!m_taper) {
        m_taperSteps = 0;
        m_lastChargeCurrent = static_cast<float>(result);
        return result;
    }
    // k is the step count halved and rounded: steps 0, 1, 2, 3 give k = 0, 1, 1, 2. At 80 %
    // capacity the exponent is (50 - 56) * k / 200. So k = 0 gives 10 A and k = 1 gives 10 *
    // e^-0.03, about 9.70 A.
    if (capacity >= 79.0) {
        const int k = static_cast<int>(m_taperSteps * 0.5 + 0.5);
        result = 10.0 * std::exp((50.0 - 0.7 * capacity) * k / 200.0);
        ++m_taperSteps;
        m_lastChargeCurrent = static_cast<float>(result);
        return result;
    }
    // Below 79 % capacity the taper holds 10 A without advancing its steps.
    m_lastChargeCurrent = 10.0f;
    return 10.0;
}

int CartivoVTDriver::GetLowVoltage()
{
    auto lock = Lock();
    return m_load.GetLowVoltage();
}

int CartivoVTDriver::GetOverCurrent()
{
    auto lock = Lock();
    return m_load.GetOverCurrent();
}

int CartivoVTDriver::GetOverTemperature()
{
    auto lock = Lock();
    return m_load.GetOverTemperature();
}

// ---------------------------------------------------------------------------
// Battery.

double CartivoVTDriver::GetBatteryHealthPercent()
{
    return -1.0;
}

void CartivoVTDriver::GetBatteryModel(char* buffer, std::size_t length)
{
    copyText(buffer, length, BatteryModelText);
}

int CartivoVTDriver::GetBatteryStateOfHealth()
{
    return -1;
}

void CartivoVTDriver::SetBatteryStateOfHealth(int) {}

int CartivoVTDriver::GetBatteryCycles()
{
    return -1;
}

void CartivoVTDriver::SetBatteryCycles(int) {}

double CartivoVTDriver::GetTotalAmpHourCapacity()
{
    throw NotImplementedError("CartivoVTDriver::GetTotalAmpHourCapacity");
}

int CartivoVTDriver::GetCycleCount()
{
    throw NotImplementedError("CartivoVTDriver::GetCycleCount");
}

// ---------------------------------------------------------------------------
// Identity.

int CartivoVTDriver::GetMaxDataLength(int dataType)
{
    if (dataType != 1)
        throw PowerDriverError(Text::UnknownDataType);
    return CartIdLength;
}

int CartivoVTDriver::GetUnitId()
{
    auto lock = Lock();
    // The send's result is not checked, so a failed 'U' returns the last stored id, which is 0
    // before any answer.
    SendVTCommand('U');
    return m_unitId;
}

void CartivoVTDriver::SetUnitId(int id)
{
    // 'J' takes two bytes, so only the low 16 bits of id are sent, high byte first.
    SendVTNumber('J', static_cast<std::uint32_t>(id));
}

const char* CartivoVTDriver::GetFirmwareVersion()
{
    auto lock = Lock();
    // The firmware text is empty until an 'F' answer; the result is this thread's buffer.
    return copyInto(firmwareText, m_firmware.empty() ? NotConnectedText : m_firmware);
}

const char* CartivoVTDriver::GetProtocolVersion()
{
    auto lock = Lock();
    return copyInto(protocolText, m_protocol.empty() ? NotConnectedText : m_protocol);
}

const char* CartivoVTDriver::GetDeviceText()
{
    return copyInto(deviceText, std::string(DeviceTextBlanks, ' '));
}

bool CartivoVTDriver::HasSerialNumber()
{
    return false;
}

void CartivoVTDriver::GetSerialNumber(char* buffer, std::size_t length)
{
    // The guard keeps length - 1 below from wrapping around at 0.
    if (!buffer || length == 0)
        return;
    copyText(buffer, length, std::string(length - 1, ' '));
}

std::string CartivoVTDriver::GetCartId()
{
    return {};
}

void CartivoVTDriver::SetCartId(const std::string&) {}

// ---------------------------------------------------------------------------
// Control.

void CartivoVTDriver::SendTimedCommand()
{
    SendVTCommand('Q');
}

void CartivoVTDriver::WriteNvr(const std::string& text)
{
    if (text.empty()) {
        SendVTCommand('I'); // refused by the builder: no parameter
        return;
    }
    const auto first = static_cast<std::uint8_t>(text.front());
    // Only the first character goes out, since 'I' takes a single byte.
    SendVTCommand('I', &first, 1);
}

void CartivoVTDriver::ShutdownAfterDelay(int delay)
{
    auto lock = Lock();
    // Both commands go out under one lock, so nothing else is sent between the delay and 'G'.
    SetShutdownDelay(delay);
    SendVTCommand('G');
}

void CartivoVTDriver::CancelShutdown()
{
    SendVTCommand('C');
}

void CartivoVTDriver::ShutdownAndWakeup(int delay, int wakeupDelay)
{
    auto lock = Lock();
    SetShutdownDelay(delay);
    // 'H' sends the low 24 bits of wakeupDelay, high byte first. It is silently refused on
    // firmware below WakeupFirmwareMinimum, after 'N' has already been sent.
    SendVTNumber('H', static_cast<std::uint32_t>(wakeupDelay));
}

void CartivoVTDriver::SetShutdownDelay(int seconds)
{
    SendVTNumber('N', static_cast<std::uint32_t>(seconds));
}

// ---------------------------------------------------------------------------

int CartivoVTDriver::NominalAcModel() const
{
    auto lock = Lock();
    return m_nominalAcModel;
}
