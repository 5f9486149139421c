/*
 * Drives one power module over HID with a register protocol. Commands are frames addressed by page
 * and code; answers arrive through DecodeAnswer, which stores them in the register map, the cart
 * id block, the firmware text and the load and state objects. Getters either send a request and
 * return whatever register value is stored afterwards, or return a value kept from earlier
 * answers. Update is the poll: it requests load, charge and temperature, then reads every alarm
 * register. It throws a communication exception as soon as the device is found disconnected.
 */
#include "service/power/CartivoCVDriver.h"

#include "common/log/Log.h"
#include "service/power/DriverText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

namespace Text = PowerDriverText;
using PowerDriverTexts::copyInto;
using PowerDriverTexts::copyText;

constexpr std::uint8_t Page84 = CartivoCVDriver::Page84;
constexpr std::uint8_t Page85 = CartivoCVDriver::Page85;
// A second answer byte with this value means the answer carries nothing to decode.
constexpr std::uint8_t NothingToDecode = 3;
constexpr std::uint8_t CartIdCode = 25;
// Answer layout as HandleResponse reads it: byte 1 status, byte 2 page, byte 3 code, byte 4 packet
// index, values from byte 5.
constexpr std::size_t ValueAt = 5; // first value byte of frames and answers
constexpr const char* BatteryModelText = "Not Implemented";
constexpr std::size_t DeviceTextBlanks = 255;

// Per-thread buffers behind the returned C strings. A returned pointer stays valid until the same
// thread asks for that text again.
thread_local PowerDriverTexts::TextBuffer firmwareText{};
thread_local PowerDriverTexts::TextBuffer deviceText{};

// The codes each page accepts.
constexpr std::uint8_t Accepted84[] = {0,   25,  48,  49,  50,  53,  54,  57,  58,  59,  64,  66,  67,
                                       97,  101, 103, 116, 117, 118, 119, 120, 121, 122, 252, 254, 255};
// BuildCommand refuses any page and code pair not listed in these tables, so no frame is sent for
// it.
constexpr std::uint8_t Accepted85[] = {0, 98, 101, 102, 104, 107, 108, 239};

// The cart id block travels in five packets: index, block offset, length.
struct Packet {
    std::size_t offset;
    std::size_t length;
};
// The offsets run back to back and cover 256 bytes: four packets of 60 and one of 16.
constexpr Packet CartIdPackets[] = {{0, 60}, {60, 60}, {120, 60}, {180, 60}, {240, 16}};

enum class Encoding { Decimal, Integer, Time, Firmware, Ignored, CartIdBlock };

// The registers operations use and how their answers are decoded.
struct RegisterRow {
    std::uint8_t page;
    std::uint8_t code;
    Encoding encoding;
};
// Answers for page and code pairs not in this table are ignored. The encoding decides how
// HandleResponse stores the value bytes.
constexpr RegisterRow Registers[] = {
    {Page84, 25, Encoding::CartIdBlock}, {Page84, 48, Encoding::Decimal},   {Page84, 53, Encoding::Decimal},
    {Page84, 54, Encoding::Decimal},     {Page84, 97, Encoding::Integer},   {Page84, 101, Encoding::Integer},
    {Page84, 103, Encoding::Integer},    {Page84, 116, Encoding::Integer},  {Page84, 117, Encoding::Integer},
    {Page84, 118, Encoding::Integer},    {Page84, 252, Encoding::Firmware}, {Page84, 254, Encoding::Ignored},
    {Page85, 98, Encoding::Decimal},     {Page85, 101, Encoding::Decimal},  {Page85, 102, Encoding::Decimal},
    {Page85, 104, Encoding::Time},       {Page85, 107, Encoding::Integer},  {Page85, 108, Encoding::Decimal},
    {Page85, 239, Encoding::Integer},
};

const RegisterRow* registerRow(std::uint8_t page, std::uint8_t code)
{
    for (const auto& row : Registers)
        if (row.page == page && row.code == code)
            return &row;
    return nullptr;
}

// Shortest answer of an encoding (report id included).
std::size_t answerLength(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Decimal:
    case Encoding::Integer:
    case Encoding::Time:
        // e.g. a Decimal answer needs 9 bytes: the five header bytes and four value digits.
        return ValueAt + 4;
    case Encoding::Firmware:
        return ValueAt + CartivoCVDriver::FirmwareLength;
    case Encoding::Ignored:
    case Encoding::CartIdBlock:
        // A cart id answer needs at least the header; HandleResponse raises that to the packet's
        // length when the index is valid.
        return ValueAt;
    }
    return ValueAt;
}

// The alarm registers in the order they are read, and the fault status each
// one sets when it holds 1.
struct AlarmRow {
    std::uint8_t page;
    std::uint8_t code;
    int status;
};
// Read in this order. When several hold 1, the last one read wins, since each match overwrites the
// fault status.
constexpr AlarmRow Alarms[] = {
    {Page84, 103, 2}, {Page84, 97, 4}, {Page84, 101, 5}, {Page84, 116, 6}, {Page85, 239, 7}, {Page84, 117, 8},
};
constexpr AlarmRow LastAlarm{Page84, 118, 9};
constexpr int NoFault = 0;
constexpr int NoAlarmRegister = -1;

// Packs the page into the high byte and the code into the low byte, so each pair gets its own map
// key.
constexpr std::uint16_t key(std::uint8_t page, std::uint8_t code)
{
    return static_cast<std::uint16_t>(page << 8 | code);
}

// Logs the reason and throws, so no part of the answer is stored.
[[noreturn]] void refuseAnswer(const std::string& what)
{
    LogWarning(what + "; the answer is not used.");
    throw PowerDriverError("Unreadable answer from the power module");
}

std::string registerName(std::uint8_t page, std::uint8_t code)
{
    char name[16];
    std::snprintf(name, sizeof name, "0x%02x/%u", page, code);
    return name;
}

// The number the value bytes carry, or -1 when absent (first byte 0).
double decodeNumber(Encoding encoding, std::span<const std::uint8_t> answer, std::uint8_t page, std::uint8_t code)
{
    const auto value = answer.subspan(ValueAt, 4);
    // A zero first value byte means the module has no value; -1 is what the getters treat as
    // absent.
    if (value[0] == 0)
        return -1.0;
    int digits[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Each value byte must be an ASCII digit; anything else throws through refuseAnswer.
        if (value[i] < '0' || value[i] > '9')
            refuseAnswer("The power module's answer for register " + registerName(page, code)
                         + " carries a value that is not four digits");
        digits[i] = value[i] - '0';
    }
    switch (encoding) {
    case Encoding::Decimal:
        // Decimal reads the digits with one decimal place: "1234" gives 123.4.
        return (digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3]) / 10.0;
    case Encoding::Time:
        // Time reads hhmm as minutes: "0130" gives 1 * 60 + 30 = 90.
        return (digits[0] * 10 + digits[1]) * 60 + digits[2] * 10 + digits[3];
    default:
        // Integer reads them plainly: "0042" gives 42.
        return digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    }
}

} // namespace

CartivoCVDriver::CartivoCVDriver(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                                 PowerDriverCache* cache)
    : CartivoNorvDriver(VendorId, ProductId, bus, clock, cache)
{
}

CartivoCVDriver::~CartivoCVDriver() = default;

void CartivoCVDriver::Reset()
{
    auto lock = Lock();
    CartivoNorvDriver::Reset();
    m_load.Reset();
    m_state.Reset();
    // These four registers are set to 0.0 rather than erased, so Register returns 0 for them, not
    // absent, until a new answer arrives.
    for (const auto& [page, code] : {std::pair{Page84, std::uint8_t{48}}, std::pair{Page85, std::uint8_t{108}},
                                     std::pair{Page84, std::uint8_t{54}}, std::pair{Page85, std::uint8_t{107}}})
        m_registers[key(page, code)] = 0.0;
    m_firmware.clear();
}

void CartivoCVDriver::OnConnected()
{
    // The two identification requests go out before the first poll. The answer to 254 is only
    // acknowledged; the answer to 252 fills the firmware text.
    SendCommand84(254);
    SendCommand84(252);
    Update();
}

// ---------------------------------------------------------------------------
// Commands.

bool CartivoCVDriver::Accepts(std::uint8_t page, std::uint8_t code)
{
    if (page == Page84)
        return std::find(std::begin(Accepted84), std::end(Accepted84), code) != std::end(Accepted84);
    if (page == Page85)
        return std::find(std::begin(Accepted85), std::end(Accepted85), code) != std::end(Accepted85);
    return false;
}

std::vector<std::vector<std::uint8_t>> CartivoCVDriver::BuildCommand(std::uint8_t page, std::uint8_t code,
                                                                     const std::uint8_t* data, std::size_t length)
{
    if (!Accepts(page, code))
        return {};
    std::vector<std::uint8_t> frame(FrameLength, 0);
    // Byte 1 is 1 for a request without data and 0 for one carrying data. Byte 4 stays 0 except on
    // cart id packets.
    frame[1] = data ? 0 : 1;
    frame[2] = page;
    frame[3] = code;
    frame[4] = 0;
    if (!data)
        return {frame};
    // A cart id write is split into one frame per packet, each carrying its index in byte 4 and
    // its slice of the data.
    if (page == Page84 && code == CartIdCode) {
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::size_t index = 0; index < std::size(CartIdPackets); ++index) {
            const auto& packet = CartIdPackets[index];
            auto part = frame;
            part[4] = static_cast<std::uint8_t>(index);
            // Data shorter than the block leaves later packets zero-filled. e.g. 100 bytes fill
            // packet 0 and 40 bytes of packet 1; packets 2 to 4 go out with zero values.
            if (packet.offset < length)
                std::copy_n(data + packet.offset, std::min(packet.length, length - packet.offset),
                            part.begin() + ValueAt);
            frames.push_back(std::move(part));
        }
        return frames;
    }
    std::copy_n(data, std::min(length, FrameLength - ValueAt), frame.begin() + ValueAt);
    return {frame};
}

void CartivoCVDriver::Send(std::uint8_t page, std::uint8_t code, const std::uint8_t* data, std::size_t length)
{
    auto lock = Lock();
    // A disconnected driver sends nothing and reports nothing.
    if (!IsConnected())
        return;
    try {
        for (const auto& frame : BuildCommand(page, code, data, length))
            SendCommand(frame);
    } catch (...) {
        // A caller learns of a failure from the register keeping its value.
    }
}

void CartivoCVDriver::SendCommand84(std::uint8_t code, const std::uint8_t* data, std::size_t length)
{
    Send(Page84, code, data, length);
}

void CartivoCVDriver::SendCommand85(std::uint8_t code, const std::uint8_t* data, std::size_t length)
{
    Send(Page85, code, data, length);
}

bool CartivoCVDriver::SendCommand(std::span<const std::uint8_t> command)
{
    return SendCommandLocked(command);
}

// ---------------------------------------------------------------------------
// Answers.

void CartivoCVDriver::DecodeAnswer(std::span<const std::uint8_t> buffer, std::size_t received)
{
    HandleResponse(buffer.first(std::min(received, buffer.size())));
}

int CartivoCVDriver::HandleResponse(std::span<const std::uint8_t> response)
{
    auto lock = Lock();
    if (response.size() < 2)
        refuseAnswer("The power module's answer is " + std::to_string(response.size())
                     + " bytes long, too short to hold its status");
    // A nothing-to-decode status or a disconnected driver drops the answer before the header
    // length is checked.
    if (response[1] == NothingToDecode || !IsConnected())
        return 0;
    if (response.size() < ValueAt)
        refuseAnswer("The power module's answer is " + std::to_string(response.size())
                     + " bytes long, shorter than the " + std::to_string(ValueAt) + " bytes of its header");
    const std::uint8_t page = response[2];
    const std::uint8_t code = response[3];
    const RegisterRow* row = registerRow(page, code);
    if (!row)
        return 0; // another page, or a register no operation uses
    std::size_t needed = answerLength(row->encoding);
    const std::uint8_t index = response[4];
    // A cart id packet needs its full slice. An index of 5 or more keeps the header-only length.
    if (row->encoding == Encoding::CartIdBlock && index < std::size(CartIdPackets))
        needed = ValueAt + CartIdPackets[index].length;
    if (response.size() < needed)
        refuseAnswer("The power module's answer for register " + registerName(page, code) + " is "
                     + std::to_string(response.size()) + " bytes long, shorter than the " + std::to_string(needed)
                     + " bytes it needs");

    switch (row->encoding) {
    case Encoding::CartIdBlock:
        // Indexes 0 to 4 only: anything else would fall outside the block.
        if (index < std::size(CartIdPackets)) {
            const auto& packet = CartIdPackets[index];
            std::copy_n(response.begin() + ValueAt, packet.length, m_cartId.begin() + packet.offset);
        }
        // An out-of-range cart id index is acknowledged with 1 but copies nothing.
        return 1;
    case Encoding::Firmware:
        m_firmware.assign(reinterpret_cast<const char*>(response.data() + ValueAt), FirmwareLength);
        // The firmware bytes are cut at their first zero byte, if any.
        m_firmware.resize(std::strlen(m_firmware.c_str()));
        return 1;
    case Encoding::Ignored:
        return 1;
    default:
        break;
    }
    const double value = decodeNumber(row->encoding, response, page, code);
    m_registers[key(page, code)] = value;
    // Page 84 code 53 also sets the load level; page 85 code 102 sets both the percent capacity
    // and the charge level.
    if (page == Page84 && code == 53)
        m_load.SetLoadLevel(static_cast<float>(value));
    if (page == Page85 && code == 102) {
        m_state.SetPercentCapacity(static_cast<float>(value));
        m_load.SetChargeLevel(static_cast<float>(value));
    }
    return 1;
}

std::optional<double> CartivoCVDriver::Register(std::uint8_t page, std::uint8_t code) const
{
    auto lock = Lock();
    const auto it = m_registers.find(key(page, code));
    if (it == m_registers.end())
        return std::nullopt;
    return it->second;
}

double CartivoCVDriver::Stored(std::uint8_t page, std::uint8_t code) const
{
    // A register that never had an answer reads as -1, the same as a decoded absent value.
    return Register(page, code).value_or(-1.0);
}

double CartivoCVDriver::Read(std::uint8_t page, std::uint8_t code)
{
    // Send and Stored take the lock again while it is held here, so Lock must let the holding
    // thread enter again.
    auto lock = Lock();
    Send(page, code, nullptr, 0);
    // Returns whatever is stored after Send: if the send failed or no answer was decoded, that is
    // an earlier value or -1.
    return Stored(page, code);
}

// ---------------------------------------------------------------------------
// The poll and the readings.

void CartivoCVDriver::ThrowWhenLost() const
{
    // Turns a disconnection found during the poll into a communication exception the poller can
    // handle.
    if (!IsConnected())
        throw UsbHidDeviceCommunicationException("Failed to send device command.  Device is disconnected.");
}

void CartivoCVDriver::Update()
{
    auto lock = Lock();
    if (!IsConnected())
        return; // nothing to read: the builders send nothing either
    // The check after each request stops the poll at the first step that finds the device gone.
    SendCommand84(53);
    ThrowWhenLost();
    SendCommand85(102);
    ThrowWhenLost();
    SendCommand84(54);
    ThrowWhenLost();
    UpdateFaultStatus();
    ThrowWhenLost();
}

void CartivoCVDriver::UpdateFaultStatus()
{
    auto lock = Lock();
    bool set = false;
    for (const auto& alarm : Alarms) {
        // Read returns -1 for a missing value, so only a stored 1 counts as an alarm.
        if (Read(alarm.page, alarm.code) == 1.0) {
            m_state.SetFaultStatus(alarm.status);
            set = true;
        }
    }
    const double last = Read(LastAlarm.page, LastAlarm.code);
    // When no alarm held 1, the status is -1 if the last alarm register has no value and 0
    // otherwise.
    if (last == 1.0)
        m_state.SetFaultStatus(LastAlarm.status);
    else if (!set)
        m_state.SetFaultStatus(last == -1.0 ? NoAlarmRegister : NoFault);
}

void CartivoCVDriver::ResetVoltageMinMax()
{
    auto lock = Lock();
    // Zero means no lowest value yet, so the next positive reading sets it.
    m_highestInputVoltage = 0;
    m_lowestInputVoltage = 0;
}

double CartivoCVDriver::GetBatteryCurrent()
{
    return Read(Page85, 98);
}

double CartivoCVDriver::GetInputVoltage()
{
    auto lock = Lock();
    const double volts = Read(Page84, 48);
    // Extremes are kept in whole volts: 119.7 V is stored as 119. The highest compares the
    // unrounded reading; the lowest ignores readings under 1 V.
    const int whole = static_cast<int>(volts);
    if (volts > m_highestInputVoltage)
        m_highestInputVoltage = whole;
    if (whole > 0 && (m_lowestInputVoltage == 0 || whole < m_lowestInputVoltage))
        m_lowestInputVoltage = whole;
    // Zero volts sets inverter mode 1; any other reading sets 0.
    m_state.SetInverterMode(volts == 0.0 ? 1 : 0);
    return volts;
}

double CartivoCVDriver::GetBatteryVoltage()
{
    return Read(Page85, 108);
}

int CartivoCVDriver::GetSystemStatus()
{
    auto lock = Lock();
    return m_state.GetFaultStatus();
}

int CartivoCVDriver::GetPowerSource()
{
    auto lock = Lock();
    return m_state.GetInverterMode();
}

double CartivoCVDriver::GetVinMin()
{
    auto lock = Lock();
    return m_lowestInputVoltage;
}

double CartivoCVDriver::GetVinMax()
{
    auto lock = Lock();
    return m_highestInputVoltage;
}

float CartivoCVDriver::GetChargeRemaining()
{
    auto lock = Lock();
    return m_state.GetPercentCapacity();
}

double CartivoCVDriver::GetSystemTemperature(int celsius)
{
    auto lock = Lock();
    double degrees = Stored(Page84, 54);
    // A stored 0 is requested again while connected, including the 0 that Reset leaves.
    if (degrees == 0.0 && IsConnected())
        degrees = Read(Page84, 54);
    // Otherwise converts to Fahrenheit: 25 °C gives 25 * 1.8 + 32 = 77.
    return celsius ? degrees : degrees * 1.8 + 32.0;
}

int CartivoCVDriver::GetBatteryTemperature()
{
    return 0;
}

int CartivoCVDriver::GetTimeRemaining()
{
    auto lock = Lock();
    // Gives -1 while input voltage is present; this check also updates the voltage extremes. Gives
    // -2 when the load level is not above zero, and otherwise the minutes from the time register.
    if (IsAcPresent())
        return -1;
    if (!(m_load.GetLoadLevel() > 0.0f))
        return -2;
    const double minutes = Read(Page85, 104);
    // Negative minutes give -1; otherwise the value is truncated to whole minutes.
    return minutes < 0 ? -1 : static_cast<int>(static_cast<unsigned>(minutes));
}

int CartivoCVDriver::IsAcPresent()
{
    // Goes through GetInputVoltage, so each check also updates the voltage extremes and the
    // inverter mode.
    return GetInputVoltage() > 0.0 ? 1 : 0;
}

float CartivoCVDriver::GetPercentLoad()
{
    auto lock = Lock();
    SendCommand84(53);
    // Returns the load level held after the request; it changes only when an answer for code 53 is
    // decoded.
    return m_load.GetLoadLevel();
}

double CartivoCVDriver::GetChargeLevel()
{
    auto lock = Lock();
    SendCommand85(102);
    return m_load.GetChargeLevel();
}

double CartivoCVDriver::GetChargeCurrent()
{
    return GetBatteryCurrent();
}

int CartivoCVDriver::GetLowVoltage()
{
    throw Text::NotImplemented;
}

int CartivoCVDriver::GetOverCurrent()
{
    throw Text::NotImplemented;
}

int CartivoCVDriver::GetOverTemperature()
{
    auto lock = Lock();
    return m_load.GetOverTemperature();
}

// ---------------------------------------------------------------------------
// Battery.

double CartivoCVDriver::GetBatteryHealthPercent()
{
    return Read(Page85, 101);
}

void CartivoCVDriver::GetBatteryModel(char* buffer, std::size_t length)
{
    copyText(buffer, length, BatteryModelText);
}

int CartivoCVDriver::GetBatteryStateOfHealth()
{
    return -1;
}

void CartivoCVDriver::SetBatteryStateOfHealth(int) {}

int CartivoCVDriver::GetBatteryCycles()
{
    return static_cast<int>(Read(Page85, 107));
}

void CartivoCVDriver::SetBatteryCycles(int count)
{
    std::array<std::uint8_t, 4> data{};
    if (count >= 0 && count < 1000) {
        // The module takes the counter as ddd.d without the point.
        char text[16];
        // The count is printed with one decimal, padded to three digits before the point, and the
        // point is skipped. e.g. 5 gives "005.0" and bytes '0','0','5','0'; 123 gives
        // '1','2','3','0'.
        const char* format = count < 10 ? "00%.1f" : count < 100 ? "0%.1f" : "%.1f";
        std::snprintf(text, sizeof text, format, static_cast<double>(count));
        data = {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[4])};
    }
    // A count outside 0 to 999 is sent as four zero bytes.
    SendCommand85(107, data.data(), data.size());
}

double CartivoCVDriver::GetTotalAmpHourCapacity()
{
    throw NotImplementedError("CartivoCVDriver::GetTotalAmpHourCapacity");
}

int CartivoCVDriver::GetCycleCount()
{
    throw NotImplementedError("CartivoCVDriver::GetCycleCount");
}

// ---------------------------------------------------------------------------
// Identity.

int CartivoCVDriver::GetMaxDataLength(int dataType)
{
    // Only data type 1 is known; any other throws.
    if (dataType != 1)
        throw PowerDriverError(Text::UnknownDataType);
    return static_cast<int>(CartIdLength);
}

int CartivoCVDriver::GetUnitId()
{
    return 0;
}

void CartivoCVDriver::SetUnitId(int) {}

const char* CartivoCVDriver::GetFirmwareVersion()
{
    auto lock = Lock();
    SendCommand84(252);
    // The firmware request goes out first; the text returned is whatever m_firmware holds
    // afterwards.
    return copyInto(firmwareText, m_firmware);
}

const char* CartivoCVDriver::GetProtocolVersion()
{
    throw Text::NotImplemented;
}

const char* CartivoCVDriver::GetDeviceText()
{
    return copyInto(deviceText, std::string(DeviceTextBlanks, ' '));
}

bool CartivoCVDriver::HasSerialNumber()
{
    return false;
}

void CartivoCVDriver::GetSerialNumber(char*, std::size_t)
{
    throw NotImplementedError("CartivoCVDriver::GetSerialNumber");
}

std::string CartivoCVDriver::GetCartId()
{
    auto lock = Lock();
    // The cart id ends at its first zero byte or at the end of the block.
    return std::string(m_cartId.data(), strnlen(m_cartId.data(), m_cartId.size()));
}

void CartivoCVDriver::SetCartId(const std::string& text)
{
    std::array<std::uint8_t, CartIdLength> block{};
    // Longer text is cut to the block size and shorter text padded with zeros. BuildCommand then
    // splits the block into five packets.
    std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
    SendCommand84(CartIdCode, block.data(), block.size());
}

// ---------------------------------------------------------------------------
// Control.

void CartivoCVDriver::SendTimedCommand() {}

void CartivoCVDriver::WriteNvr(const std::string&)
{
    throw Text::NotImplemented;
}

void CartivoCVDriver::ShutdownAfterDelay(int)
{
    throw Text::NotImplemented;
}

void CartivoCVDriver::CancelShutdown()
{
    throw Text::NotImplemented;
}

void CartivoCVDriver::ShutdownAndWakeup(int, int)
{
    throw Text::NotImplemented;
}

void CartivoCVDriver::SetShutdownDelay(int)
{
    throw Text::NotImplemented;
}
