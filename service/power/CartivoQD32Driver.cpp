/*
 * Drives a power module that is read and written only through HID feature reports.
 * GetFeatureReport fetches one report, and Decode looks its id up in the report map. Decode stores
 * the raw value in m_raw and the decoded value in the Qd32Readings field the map row names, and
 * OnDecoded copies charge and load into the load and state records. Update is the poll: it reads a
 * fixed sequence of reports, then derives over-temperature, inverter mode and fault status from
 * the status and power words, while most getters re-read one report through FreshReading. Writes
 * pack a value little-endian after the report id and clear that report's read-in-this-poll mark.
 */
#include "service/power/CartivoQD32Driver.h"

#include "common/log/Log.h"
#include "service/power/DriverText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

namespace Text = PowerDriverText;

// CancelShutdown writes this to report 21; it is the largest 16-bit value.
constexpr std::uint16_t NoShutdown = 0xffff;
constexpr std::uint16_t TimedCommandValue = 10;
// A Cart ID write selects a chunk with report 60 and sends its four characters with report 61. 60
// chunks of 4 give exactly CartIdLength (240), and SetCartId finishes by writing the chunk count
// itself to report 60.
constexpr std::uint8_t CartIdChunkIndexReport = 60;
constexpr std::uint8_t CartIdChunkReport = 61;
constexpr int CartIdChunkCount = 60;
constexpr int CartIdChunkLength = 4;
// Size of the stack buffer GetDeviceText fills from a USB string descriptor.
constexpr unsigned DeviceTextLength = 256;
constexpr const char* BatteryModelText = "Not Implemented";

// Reports the poll reads after the input voltage, in order.
constexpr std::uint8_t KeptPollReports[] = {6, 9};
// Update reads these last, so the status and power words its bit tests use come from this poll.
constexpr std::uint8_t StatusPollReports[] = {50, 35, 34, 166, 55};
// The raw values of these reports are the four USB string descriptor indexes that GetCartId joins.
constexpr std::uint8_t CartIdIndexReports[] = {36, 37, 38, 39};

// OverloadBit and AcPresentBit share a value but are tested in different words: the status word
// and report 35's flags byte.
constexpr int OverloadBit = 0x10;
constexpr int OverTemperatureBit = 0x40;
constexpr int InverterBit = 0x08;
constexpr int AcPresentBit = 0x10;

// Fault status from the status word: the first matching row wins, so
// over-temperature wins over overload.
struct FaultRow {
    // The bit is tested in the status word; status is what SetFaultStatus receives when that bit
    // is set.
    int bit;
    int status;
};
// A status word of 0x50 has both bits set; the first row matches, so the fault status is 2, not 5.
constexpr FaultRow FaultStatuses[] = {{OverTemperatureBit, 2}, {OverloadBit, 5}};
// Fault status when neither row's bit is set.
constexpr int NoFault = 0;
// GetOverCurrent gives 1 only for this status, which equals the overload row's status.
constexpr int OverloadStatus = 5;

// Each thread has its own text buffers: a returned text stays valid until
// the same operation is called again on the same thread.
using PowerDriverTexts::copyInto;
thread_local PowerDriverTexts::TextBuffer firmwareText{};
thread_local PowerDriverTexts::TextBuffer protocolText{};
thread_local PowerDriverTexts::TextBuffer deviceText{};

// Truncates the reading to int before masking, so a word decoded as 80.0 tests as 0x50; returns 0
// or 1 rather than the masked bit.
int bitSet(double word, int bit)
{
    return (static_cast<int>(word) & bit) ? 1 : 0;
}

} // namespace

// Uses the QD32 ids and fresh QD32 load and state records; bus, clock and cache are passed on to
// the base.
CartivoQD32Driver::CartivoQD32Driver(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                                     PowerDriverCache* cache)
    : CartivoQD32Driver(VendorId, ProductId, std::make_unique<CartivoQD32Load>(), std::make_unique<CartivoQD32State>(),
                        bus, clock, cache)
{
}

// m_load and m_state are bound through the unique_ptrs, so they rely on the records being declared
// before the references; reordering the declarations would bind them through empty pointers.
CartivoQD32Driver::CartivoQD32Driver(int vendorId, int productId, std::unique_ptr<CartivoNorvLoad> load,
                                     std::unique_ptr<CartivoNorvState> state, Cartivo::Platform::HidBus* bus,
                                     Cartivo::Platform::Clock* clock, PowerDriverCache* cache)
    : CartivoNorvDriver(vendorId, productId, bus, clock, cache),
      m_loadRecord(std::move(load)),
      m_stateRecord(std::move(state)),
      m_load(*m_loadRecord),
      m_state(*m_stateRecord)
{
}

void CartivoQD32Driver::CopyText(char* buffer, std::size_t length, std::string_view text)
{
    PowerDriverTexts::copyText(buffer, length, text);
}

CartivoQD32Driver::~CartivoQD32Driver() = default;

std::size_t CartivoQD32Driver::RequiredFeatureReportLength() const
{
    return qd32RequiredReportLength();
}

// Runs a full poll as soon as a device is attached, so the records and readings hold device values
// before the first getter.
void CartivoQD32Driver::OnConnected()
{
    Update();
}

// vinMin, vinMax, timeRemaining, the status words and m_raw are not cleared here.
void CartivoQD32Driver::Reset()
{
    auto lock = Lock();
    CartivoNorvDriver::Reset();
    m_load.Reset();
    m_state.Reset();
    m_readings.inputVoltage = 0;
    m_readings.batteryVoltage = 0;
    m_readings.systemTemperature = 0;
    m_readings.unitId = 0;
    m_readings.batteryCycles = 0;
    m_lowestInputVoltage = NoVoltage;
    m_highestInputVoltage = NoVoltage;
}

// ---------------------------------------------------------------------------
// Report primitives.

bool CartivoQD32Driver::GetFeatureReport(std::uint8_t id)
{
    // Callers such as Update and FreshReading already hold the lock, so the lock must let the same
    // thread take it again.
    auto lock = Lock();
    if (!IsConnected())
        throw PowerDriverError(Text::GetFeatureNotConnected);
    if (ReadInThisPoll(id))
        return true; // decoded earlier in this poll
    // With the QD32 count of 1, the first failure gives left 0, so OnFeatureReadFailed(error, 0)
    // runs and ThrowFeatureReadFailed ends the loop. A subclass returning 3 sees left 2, 1, 0. The
    // loop ends only by return or throw.
    const int attempts = FeatureReadAttempts();
    for (int attempt = 1;; ++attempt) {
        int error = 0;
        if (ReadFeatureOnce(id, error)) {
            // Only a successful read is marked, so after a failure the next caller in the same
            // poll asks the device again.
            NoteReadInThisPoll(id);
            return true;
        }
        const int left = attempts - attempt;
        OnFeatureReadFailed(error, left);
        if (left <= 0)
            ThrowFeatureReadFailed();
    }
}

bool CartivoQD32Driver::ReadFeatureOnce(std::uint8_t id, int& error)
{
    // Holds the report id byte plus the declared length; it is zeroed each time, so bytes the
    // device does not send read as 0.
    const std::size_t declared = GetFeatureReportLength();
    auto& buffer = m_featureBuffer; // kept between reads: no allocation per report
    buffer.assign(declared + 1, 0);
    buffer[0] = id;
    EnsureConnected();
    if (!USBHidDriver::GetFeatureReport(buffer.data(), buffer.size())) {
        // A device that is gone is a communication failure the monitoring
        // thread recovers from by reconnecting; a refusal is not.
        error = Device() ? Device()->lastError() : ENODEV;
        // With no device object, the error is taken as ENODEV, the gone-device case.
        if (error == ENODEV)
            throw UsbHidDeviceCommunicationException(Text::FailedGetFeatureReport);
        return false;
    }
    // The device sends at most its declared length.
    Decode(id, std::span<const std::uint8_t>(buffer.data(), std::min(declared, buffer.size())));
    return true;
}

void CartivoQD32Driver::OnFeatureReadFailed(int, int) {}

void CartivoQD32Driver::ThrowFeatureReadFailed()
{
    throw PowerDriverError(Text::FailedGetFeatureReport);
}

const Qd32ReportField* CartivoQD32Driver::ReportField(std::uint8_t id) const
{
    return qd32Field(id);
}

// The pointer-to-member names the reading the report fills, e.g. &Qd32Readings::inputVoltage for
// report 24. A report already read in this poll returns the value from that read.
double CartivoQD32Driver::FreshReading(std::uint8_t id, double Qd32Readings::*field)
{
    auto lock = Lock();
    GetFeatureReport(id);
    return m_readings.*field;
}

void CartivoQD32Driver::Decode(std::uint8_t id, std::span<const std::uint8_t> report)
{
    // Subclasses supply their own map through ReportField.
    const Qd32ReportField* row = ReportField(id);
    if (!row)
        return; // outside the map: read and discarded
    // A failed decode is logged as the report being too short for bytes offset to offset + size -
    // 1; offset 1 and size 2 name bytes 1 to 2, so the report needs at least 3 bytes.
    const auto decoded = decodeQd32Field(*row, report);
    if (!decoded) {
        LogWarning("Feature report " + std::to_string(id) + " of the power module is " + std::to_string(report.size())
                   + " bytes long, too short for its value in bytes " + std::to_string(row->offset) + " to "
                   + std::to_string(row->offset + row->size - 1) + "; the value is not used.");
        // The throw leaves ReadFeatureOnce before the report is marked read, so m_raw and the
        // readings keep their previous values and the next call asks the device again.
        throw PowerDriverError(Text::FailedGetFeatureReport);
    }
    // m_raw keeps the undecoded value of every mapped id, including rows with no reading field;
    // the version texts and Cart ID indexes are read from it.
    m_raw[id] = decoded->raw;
    if (row->field)
        m_readings.*(row->field) = decoded->value;
    OnDecoded(id, decoded->value);
}

void CartivoQD32Driver::OnDecoded(std::uint8_t id, double value)
{
    // Reports that also fill the records.
    struct RecordRow {
        std::uint8_t id;
        void (CartivoQD32Driver::*apply)(double);
    };
    // Only reports 33 and 30 fill the records.
    static constexpr RecordRow RecordRows[] = {{33, &CartivoQD32Driver::ApplyCharge},
                                               {30, &CartivoQD32Driver::ApplyLoad}};
    for (const auto& record : RecordRows)
        if (record.id == id)
            (this->*record.apply)(value);
}

// One value feeds both the state's percent capacity and the load's charge level, so
// GetChargeRemaining and GetChargeLevel agree after the same read.
void CartivoQD32Driver::ApplyCharge(double value)
{
    m_state.SetPercentCapacity(static_cast<float>(value));
    m_load.SetChargeLevel(static_cast<float>(value));
}

void CartivoQD32Driver::ApplyLoad(double value)
{
    m_load.SetLoadLevel(static_cast<float>(value));
}

bool CartivoQD32Driver::SetFeature(std::uint8_t id, std::uint32_t value, std::size_t bytes)
{
    // Never shorter than the map needs, so the value always fits.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(GetFeatureReportLength(), 1 + bytes), 0);
    buffer[0] = id;
    // Little-endian: value 0x0102 sent as 2 bytes becomes 0x02, 0x01.
    for (std::size_t i = 0; i < bytes; ++i)
        buffer[1 + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xffu);
    EnsureConnected();
    ForgetReadInThisPoll(id); // a read after the write shows what the device made of it
    return USBHidDriver::SetFeatureReport(buffer.data(), buffer.size());
}

bool CartivoQD32Driver::SetFeatureReport16(std::uint8_t id, std::uint16_t value)
{
    auto lock = Lock();
    if (!IsConnected())
        return false;
    // The value widens to 32 bits; only its low two bytes are sent.
    return SetFeature(id, value, 2);
}

bool CartivoQD32Driver::SetFeatureReport8(std::uint8_t id, std::uint8_t value)
{
    auto lock = Lock();
    if (!IsConnected())
        return false;
    return SetFeature(id, value, 1);
}

bool CartivoQD32Driver::SetFeatureReport32(std::uint8_t id, std::uint32_t value)
{
    auto lock = Lock();
    if (!IsConnected())
        throw PowerDriverError(Text::SetFeatureNotConnected);
    return SetFeature(id, value, 4);
}

// ---------------------------------------------------------------------------
// The poll and the readings.

void CartivoQD32Driver::ReadInputVoltage()
{
    GetFeatureReport(24);
    const double input = m_readings.inputVoltage;
    // NoVoltage means no value yet, so the first reading sets both extremes; readings 118 then 121
    // leave lowest 118 and highest 121.
    if (input > m_highestInputVoltage || m_highestInputVoltage == NoVoltage)
        m_highestInputVoltage = input;
    if (input < m_lowestInputVoltage || m_lowestInputVoltage == NoVoltage)
        m_lowestInputVoltage = input;
}

void CartivoQD32Driver::Update()
{
    auto lock = Lock();
    // Reports 33 and 30 fill the records through OnDecoded, and the bit tests below run only after
    // every report is read. A throw from any read leaves the three derived values as the previous
    // poll set them.
    ReadInputVoltage();
    for (const auto id : KeptPollReports)
        GetFeatureReport(id);
    GetFeatureReport(32);
    GetFeatureReport(33); // percent capacity and charge level
    GetFeatureReport(26);
    GetFeatureReport(30); // load level and load byte
    for (const auto id : StatusPollReports)
        GetFeatureReport(id);

    // Over-temperature goes to the load record; inverter mode goes to the state record.
    m_load.SetOverTemperature(bitSet(m_readings.statusWord, OverTemperatureBit));
    m_state.SetInverterMode(bitSet(m_readings.powerWord, InverterBit));
    int fault = NoFault;
    for (const auto& row : FaultStatuses) {
        if (bitSet(m_readings.statusWord, row.bit)) {
            fault = row.status;
            break;
        }
    }
    m_state.SetFaultStatus(fault);
}

// The next input voltage read starts both extremes afresh.
void CartivoQD32Driver::ResetVoltageMinMax()
{
    auto lock = Lock();
    m_lowestInputVoltage = NoVoltage;
    m_highestInputVoltage = NoVoltage;
}

double CartivoQD32Driver::GetBatteryCurrent()
{
    return -1.0;
}

double CartivoQD32Driver::GetInputVoltage()
{
    return FreshReading(24, &Qd32Readings::inputVoltage);
}

double CartivoQD32Driver::GetBatteryVoltage()
{
    return FreshReading(32, &Qd32Readings::batteryVoltage);
}

int CartivoQD32Driver::GetSystemStatus()
{
    auto lock = Lock();
    GetFeatureReport(34);
    return m_state.GetFaultStatus();
}

int CartivoQD32Driver::GetPowerSource()
{
    auto lock = Lock();
    GetFeatureReport(166);
    return m_state.GetInverterMode();
}

double CartivoQD32Driver::GetVinMin()
{
    return FreshReading(167, &Qd32Readings::vinMin);
}

double CartivoQD32Driver::GetVinMax()
{
    return FreshReading(168, &Qd32Readings::vinMax);
}

float CartivoQD32Driver::GetChargeRemaining()
{
    auto lock = Lock();
    GetFeatureReport(33);
    return m_state.GetPercentCapacity();
}

// Any nonzero celsius returns Celsius; otherwise 25 degrees becomes 25 × 1.8 + 32 = 77.
double CartivoQD32Driver::GetSystemTemperature(int celsius)
{
    const double degrees = FreshReading(26, &Qd32Readings::systemTemperature);
    return celsius ? degrees : degrees * 1.8 + 32.0;
}

int CartivoQD32Driver::GetBatteryTemperature()
{
    return 0;
}

int CartivoQD32Driver::GetTimeRemaining()
{
    return static_cast<int>(static_cast<unsigned>(FreshReading(53, &Qd32Readings::timeRemaining)));
}

// Tests bit 0x10 of report 35's flags byte: 0x13 gives 1, 0x03 gives 0.
int CartivoQD32Driver::IsAcPresent()
{
    return bitSet(FreshReading(35, &Qd32Readings::flagsByte), AcPresentBit);
}

float CartivoQD32Driver::GetPercentLoad()
{
    auto lock = Lock();
    GetFeatureReport(30);
    return m_load.GetLoadLevel();
}

double CartivoQD32Driver::GetChargeLevel()
{
    auto lock = Lock();
    GetFeatureReport(33);
    return m_load.GetChargeLevel();
}

double CartivoQD32Driver::GetChargeCurrent()
{
    return FreshReading(143, &Qd32Readings::chargeCurrent);
}

int CartivoQD32Driver::GetLowVoltage()
{
    throw Text::NotImplemented;
}

int CartivoQD32Driver::GetOverCurrent()
{
    // Follows the fault status of the last Update, where over-temperature takes precedence, so a
    // status word with both bits set gives 0 here.
    return GetSystemStatus() == OverloadStatus ? 1 : 0;
}

int CartivoQD32Driver::GetOverTemperature()
{
    // Unlike GetSystemStatus, recomputes over-temperature from the freshly read status word before
    // returning it.
    auto lock = Lock();
    GetFeatureReport(34);
    m_load.SetOverTemperature(bitSet(m_readings.statusWord, OverTemperatureBit));
    return m_load.GetOverTemperature();
}

// ---------------------------------------------------------------------------
// Battery.

double CartivoQD32Driver::GetBatteryHealthPercent()
{
    return -1.0;
}

void CartivoQD32Driver::GetBatteryModel(char* buffer, std::size_t length)
{
    CopyText(buffer, length, BatteryModelText);
}

int CartivoQD32Driver::GetBatteryStateOfHealth()
{
    return -1;
}

void CartivoQD32Driver::SetBatteryStateOfHealth(int) {}

int CartivoQD32Driver::GetBatteryCycles()
{
    // The decoded value is truncated toward zero.
    return static_cast<int>(FreshReading(62, &Qd32Readings::batteryCycles));
}

void CartivoQD32Driver::SetBatteryCycles(int count)
{
    auto lock = Lock();
    // Only a successful write updates the kept count; when not connected, SetFeatureReport32
    // throws first and the count is unchanged.
    if (SetFeatureReport32(62, static_cast<std::uint32_t>(count)))
        m_readings.batteryCycles = count;
}

double CartivoQD32Driver::GetTotalAmpHourCapacity()
{
    throw NotImplementedError("CartivoQD32Driver::GetTotalAmpHourCapacity");
}

int CartivoQD32Driver::GetCycleCount()
{
    return static_cast<int>(FreshReading(62, &Qd32Readings::batteryCycles));
}

// ---------------------------------------------------------------------------
// Identity.

int CartivoQD32Driver::GetMaxDataLength(int dataType)
{
    if (dataType != 1)
        throw PowerDriverError(Text::UnknownDataType);
    return CartIdLength;
}

int CartivoQD32Driver::GetUnitId()
{
    return static_cast<int>(FreshReading(160, &Qd32Readings::unitId));
}

void CartivoQD32Driver::SetUnitId(int id)
{
    auto lock = Lock();
    // The id is cut to 16 bits for the write and kept as int16_t: 70000 is sent and kept as 4464,
    // and 40000 is kept as -25536.
    if (SetFeatureReport16(160, static_cast<std::uint16_t>(id)))
        m_readings.unitId = static_cast<std::int16_t>(id);
}

const char* CartivoQD32Driver::GetFirmwareVersion()
{
    auto lock = Lock();
    GetFeatureReport(194);
    // Formats the raw report value, not the decoded reading.
    return copyInto(firmwareText, qd32FirmwareVersionText(m_raw[194]).data());
}

const char* CartivoQD32Driver::GetProtocolVersion()
{
    auto lock = Lock();
    GetFeatureReport(108);
    return copyInto(protocolText, qd32ProtocolVersionText(m_raw[108]).data());
}

const char* CartivoQD32Driver::GetDeviceText()
{
    auto lock = Lock();
    GetFeatureReport(41);
    std::array<char, DeviceTextLength> text{};
    // Report 41's reading is used, cut to 8 bits, as the USB string descriptor index.
    GetStringDescriptor(static_cast<std::uint8_t>(m_readings.deviceTextString), text.data(), DeviceTextLength);
    return copyInto(deviceText, text.data());
}

bool CartivoQD32Driver::HasSerialNumber()
{
    return false;
}

void CartivoQD32Driver::GetSerialNumber(char*, std::size_t)
{
    throw NotImplementedError("CartivoQD32Driver::GetSerialNumber");
}

std::string CartivoQD32Driver::GetCartId()
{
    auto lock = Lock();
    std::array<std::uint8_t, 4> indexes{};
    // All four index reports are read before any string is fetched, so a failed read throws before
    // any descriptor request.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        GetFeatureReport(CartIdIndexReports[i]);
        indexes[i] = static_cast<std::uint8_t>(m_raw[CartIdIndexReports[i]]);
    }
    std::string cartId;
    for (const auto index : indexes) {
        std::array<char, CartIdLength> part{};
        GetStringDescriptor(index, part.data(), CartIdLength);
        // Each part is appended up to its first zero byte.
        cartId += part.data();
    }
    return cartId;
}

void CartivoQD32Driver::SetCartId(const std::string& text)
{
    // Checked before the lock and before any write, so a rejected text leaves the device
    // untouched.
    if (text.size() > static_cast<std::size_t>(CartIdLength))
        throw PowerDriverError("Cart ID is too long.  Max length = " + std::to_string(CartIdLength));
    auto lock = Lock();
    std::string block = text;
    // "CART7" becomes CART7 followed by 235 blanks.
    block.resize(CartIdLength, ' ');
    for (int chunk = 0; chunk < CartIdChunkCount; ++chunk) {
        SetFeatureReport8(CartIdChunkIndexReport, static_cast<std::uint8_t>(chunk));
        std::uint32_t value = 0;
        // Chunk 1 packs characters 4 to 7, with character 4 in the low byte.
        for (int i = 0; i < CartIdChunkLength; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(block[chunk * CartIdChunkLength + i]))
                     << (8 * i);
        SetFeatureReport32(CartIdChunkReport, value);
    }
    // Report 60 ends at 60, one past the last chunk index, 59.
    SetFeatureReport8(CartIdChunkIndexReport, static_cast<std::uint8_t>(CartIdChunkCount));
}

// ---------------------------------------------------------------------------
// Control.

void CartivoQD32Driver::SendTimedCommand()
{
    SetFeatureReport16(23, TimedCommandValue);
}

void CartivoQD32Driver::WriteNvr(const std::string&)
{
    throw Text::NotImplemented;
}

void CartivoQD32Driver::ShutdownAfterDelay(int)
{
    throw Text::NotImplemented;
}

void CartivoQD32Driver::CancelShutdown()
{
    if (!SetFeatureReport16(21, NoShutdown))
        throw Text::SetPreDelayFailed;
}

void CartivoQD32Driver::ShutdownAndWakeup(int delay, int wakeupDelay)
{
    auto lock = Lock();
    // Delay goes to report 21 and the sum to report 97, so 30 and 120 write 30 and 150. Neither
    // write's result is checked.
    SetShutdownDelay(delay);
    SetFeatureReport16(97, static_cast<std::uint16_t>(delay + wakeupDelay));
}

void CartivoQD32Driver::SetShutdownDelay(int seconds)
{
    SetFeatureReport16(21, static_cast<std::uint16_t>(seconds));
}

bool CartivoQD32Driver::SendCommand(std::span<const std::uint8_t>)
{
    return false;
}

int CartivoQD32Driver::HandleResponse(std::span<const std::uint8_t>)
{
    return 0;
}

// ---------------------------------------------------------------------------

Qd32Readings CartivoQD32Driver::Readings() const
{
    // The copy is taken under the lock, so all its fields come from the same moment.
    auto lock = Lock();
    return m_readings;
}

std::uint32_t CartivoQD32Driver::RawReport(std::uint8_t id) const
{
    auto lock = Lock();
    return m_raw[id];
}

double CartivoQD32Driver::LowestInputVoltage() const
{
    auto lock = Lock();
    return m_lowestInputVoltage;
}

double CartivoQD32Driver::HighestInputVoltage() const
{
    auto lock = Lock();
    return m_highestInputVoltage;
}
