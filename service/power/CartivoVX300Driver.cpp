/*
 * Drives the VX300 family of power modules through numbered feature reports handled by
 * CartivoQD32Driver. The family passed at construction picks the report layout and the required
 * report length. OnDecoded routes the charge and load reports into the records. Update reads the
 * input voltage and a fixed list of reports, then derives over-temperature, inverter mode and a
 * fault code from the cached status, flags and power words. The CV and LX drivers share that poll
 * but differ in battery type handling, fault rules, over-temperature bits, retry text and the
 * exception a failed read throws.
 */
#include "service/power/CartivoVX300Driver.h"

#include "common/log/Log.h"

#include <boost/format.hpp>

#include <array>
#include <cerrno>

namespace {

namespace Text = PowerDriverText;

// The values of the charge and load reports are passed on by OnDecoded.
constexpr std::uint8_t PercentChargeReport = 52;
constexpr std::uint8_t LoadReport = 30;
constexpr std::uint8_t BatteryTypeReport = 18;
constexpr std::uint8_t CycleCounterReport = 19;
constexpr std::uint8_t SerialNumberStringReport = 41;
// Size of the buffer that GetSerialNumber fills from the string descriptor.
constexpr unsigned SerialNumberLength = 256;

// The poll's reads after the input voltage, in order.
constexpr std::uint8_t PollReports[] = {6, 9, 32, 52, 26, 63, 87, 30, 50, 35, 34, 31, 166, 55};

// The bit of the power word that Update turns into inverter mode 1.
constexpr int InverterBit = 0x08;
constexpr int AcPresentBit = 0x10;
constexpr int StatusOverTemperatureBit = 0x40;
// StatusBit7 and FlagsBit12 are the CV driver's second over-temperature sources, chosen by battery
// type.
constexpr int StatusBit7 = 0x80;
constexpr std::uint32_t FlagsBit12 = 0x1000;

// vx300BatteryType searches this table by type; the last row, type 0, answers every type that is
// not listed.
constexpr std::array<Vx300BatteryType, 11> BatteryTypes{{
    {1, "Valence 12RTL 24AH", 24.0, true, false},
    {2, "Valence 12RTL 40AH", 40.0, true, false},
    {4, "Lead-Acid 1x 33AH", 0.0, false, false},
    {5, "Lead-Acid 1x 55AH", 0.0, false, false},
    {6, "Lead-Acid 2x 28AH", 0.0, false, false},
    {7, "Lead-Acid 2x 33AH", 0.0, false, false},
    {8, "Lithium-Ion", 0.0, false, false},
    {9, "Micropower 38AH", 0.0, false, true},
    {10, "AppliedPower 38AH", 0.0, false, false},
    {12, "Inventus 38AH", 40.0, true, true},
    {0, "Unknown", 0.0, false, false},
}};

// The types whose faults and over-temperature follow evaluation A and
// status bit 7 (the Valence packs); the others follow B and flags bit 12.
bool valence(int type)
{
    return type == 1 || type == 2;
}

// One rule of a fault evaluation: a bit of the status word or of the flags
// word, and the code it gives; the first rule that applies wins.
enum class Word : std::uint8_t { Status, Flags };
struct FaultRule {
    Word word;
    std::uint32_t bit;
    int code;
    bool overVoltageBand; // also needs the battery voltage inside the band
};
// Besides the status bits, A checks flags bits 0x80, 0x20 and 0x40. The 0x20 rule counts only
// while the battery voltage is between OverVoltageLow and OverVoltageHigh inclusive; otherwise it
// falls through to the 0x40 rule.
constexpr FaultRule EvaluationA[] = {
    {Word::Status, 0x40, 14, false}, {Word::Status, 0x10, 15, false}, {Word::Flags, 0x80, 18, false},
    {Word::Flags, 0x20, 16, true},   {Word::Flags, 0x40, 17, false},
};
// B checks the same status bits, and flags bit 0x1000 only.
constexpr FaultRule EvaluationB[] = {
    {Word::Status, 0x40, 14, false}, {Word::Status, 0x10, 15, false}, {Word::Flags, 0x1000, 18, false}};

template <std::size_t N>
int evaluate(const FaultRule (&rules)[N], int statusWord, std::uint32_t flagsWord, double batteryVoltage)
{
    // Example: status 0x50 has both 0x40 and 0x10 set, so the first rule gives 14. A flags word of
    // 0x20 alone, with the voltage outside the band, gives 0 under A.
    for (const auto& rule : rules) {
        const std::uint32_t word = rule.word == Word::Status ? static_cast<std::uint32_t>(statusWord) : flagsWord;
        if (!(word & rule.bit))
            continue;
        if (rule.overVoltageBand && !(batteryVoltage >= CartivoVX300Driver::OverVoltageLow
                                      && batteryVoltage <= CartivoVX300Driver::OverVoltageHigh))
            continue;
        return rule.code;
    }
    // 0 when no rule applies.
    return 0;
}

// GetFirmwareVersion returns this per-thread buffer, always as an empty string.
thread_local std::array<char, 256> firmwareText{};

} // namespace

const Vx300BatteryType& vx300BatteryType(int type) noexcept
{
    for (const auto& row : BatteryTypes)
        if (row.type == type && row.type != 0)
            return row;
    return BatteryTypes.back();
}

// ---------------------------------------------------------------------------

CartivoVX300Driver::CartivoVX300Driver(Vx300Family family, int vendorId, int productId,
                                       std::unique_ptr<CartivoNorvLoad> load, std::unique_ptr<CartivoNorvState> state,
                                       Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                                       PowerDriverCache* cache)
    : CartivoQD32Driver(vendorId, productId, std::move(load), std::move(state), bus, clock, cache), m_family(family)
{
}

CartivoVX300Driver::~CartivoVX300Driver() = default;

void CartivoVX300Driver::Reset()
{
    auto lock = Lock();
    CartivoQD32Driver::Reset();
    // Clears the cached cycle count along with the base state, so LX's GetCycleCount, which only
    // reads the cache, gives 0 after a reset.
    m_readings.moduleCycles = 0;
}

std::size_t CartivoVX300Driver::RequiredFeatureReportLength() const
{
    return vx300RequiredReportLength(m_family);
}

const Qd32ReportField* CartivoVX300Driver::ReportField(std::uint8_t id) const
{
    return vx300Field(m_family, id);
}

// Called for each decoded report; only the charge and load reports are forwarded to the records.
void CartivoVX300Driver::OnDecoded(std::uint8_t id, double value)
{
    if (id == PercentChargeReport)
        ApplyCharge(value);
    else if (id == LoadReport)
        ApplyLoad(value);
}

// Logs the family's retry text, then pauses for RetryPause on the driver's clock.
void CartivoVX300Driver::OnFeatureReadFailed(int error, int attemptsLeft)
{
    LogInfo(RetryText(error, attemptsLeft));
    DriverClock().sleepFor(RetryPause);
}

int CartivoVX300Driver::StatusWord() const
{
    return static_cast<int>(m_readings.statusWord);
}

std::uint32_t CartivoVX300Driver::FlagsWord() const
{
    return static_cast<std::uint32_t>(m_readings.flagsWord);
}

int CartivoVX300Driver::FaultEvaluationA(int statusWord, std::uint32_t flagsWord, double batteryVoltage)
{
    return evaluate(EvaluationA, statusWord, flagsWord, batteryVoltage);
}

int CartivoVX300Driver::FaultEvaluationB(int statusWord, std::uint32_t flagsWord, double batteryVoltage)
{
    return evaluate(EvaluationB, statusWord, flagsWord, batteryVoltage);
}

void CartivoVX300Driver::Update()
{
    auto lock = Lock();
    // The input voltage is read first, then the reports in PollReports order. The derived values
    // below use the words those reads cached.
    ReadInputVoltage();
    for (const auto id : PollReports)
        GetFeatureReport(id);
    m_load.SetOverTemperature(OverTemperature() ? 1 : 0);
    // Bit 0x08 of the power word gives inverter mode 1, otherwise 0.
    m_state.SetInverterMode((static_cast<int>(m_readings.powerWord) & InverterBit) ? 1 : 0);
    m_state.SetFaultStatus(EvaluateFault());
}

double CartivoVX300Driver::GetBatteryCurrent()
{
    // Report 87 holds the current in thousandths, so 1500 becomes 1.5.
    return FreshReading(87, &Qd32Readings::batteryCurrent) / 1000.0;
}

float CartivoVX300Driver::GetChargeRemaining()
{
    auto lock = Lock();
    // Reads report 52 again before returning the record's value.
    GetFeatureReport(PercentChargeReport);
    return m_state.GetPercentCapacity();
}

double CartivoVX300Driver::GetChargeLevel()
{
    auto lock = Lock();
    GetFeatureReport(PercentChargeReport);
    return m_load.GetChargeLevel();
}

int CartivoVX300Driver::GetBatteryTemperature()
{
    return static_cast<int>(FreshReading(63, &Qd32Readings::batteryTemperature));
}

int CartivoVX300Driver::GetTimeRemaining()
{
    auto lock = Lock();
    if (IsAcPresent())
        return -1;
    // A NaN load also fails this test and gives -2.
    if (!(m_load.GetLoadLevel() > 0.0f))
        return -2;
    // Report 53 is read only here, never in the poll.
    return static_cast<int>(static_cast<unsigned>(FreshReading(53, &Qd32Readings::timeRemaining)));
}

const char* CartivoVX300Driver::GetFirmwareVersion()
{
    firmwareText[0] = '\0';
    return firmwareText.data();
}

const char* CartivoVX300Driver::GetDeviceText()
{
    throw PowerDriverError("not implemented");
}

bool CartivoVX300Driver::HasSerialNumber()
{
    return true;
}

void CartivoVX300Driver::GetSerialNumber(char* buffer, std::size_t length)
{
    auto lock = Lock();
    // Report 41 supplies the string descriptor index; the serial text is then read from that
    // descriptor, up to 256 characters.
    GetFeatureReport(SerialNumberStringReport);
    std::array<char, SerialNumberLength> text{};
    GetStringDescriptor(static_cast<std::uint8_t>(m_readings.deviceTextString), text.data(), SerialNumberLength);
    CopyText(buffer, length, text.data());
}

int CartivoVX300Driver::GetBatteryStateOfHealth()
{
    auto lock = Lock();
    return m_stateOfHealth;
}

void CartivoVX300Driver::SetBatteryStateOfHealth(int percent)
{
    auto lock = Lock();
    m_stateOfHealth = percent;
}

std::string CartivoVX300Driver::GetCartId()
{
    return {};
}

void CartivoVX300Driver::SetCartId(const std::string&) {}

// ---------------------------------------------------------------------------
// VX300CV.

CartivoVX300CVDriver::CartivoVX300CVDriver(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                                           PowerDriverCache* cache)
    : CartivoVX300Driver(Vx300Family::CV, VendorId, ProductId, std::make_unique<CartivoVX300CVLoad>(),
                         std::make_unique<CartivoVX300CVState>(), bus, clock, cache)
{
}

int CartivoVX300CVDriver::GetBatteryType()
{
    auto lock = Lock();
    if (!IsConnected())
        throw PowerDriverError("Attempt to get feature report when not connected");
    int error = 0;
    // ReadFeatureOnce's failure throws PowerDriverError here, not the failure of
    // ThrowFeatureReadFailed.
    if (!ReadFeatureOnce(BatteryTypeReport, error))
        throw PowerDriverError("Get feature report failed");
    return static_cast<int>(m_readings.batteryType);
}

int CartivoVX300CVDriver::ConnectedBatteryType() const
{
    auto lock = Lock();
    return m_connectedType;
}

void CartivoVX300CVDriver::OnConnected()
{
    // GetBatteryType's throw when not connected, or when the read fails, passes out of
    // OnConnected. The type is kept for the over-temperature, fault and cycle choices. An
    // unsupported type is logged and reset by SafeReset instead of being polled.
    const int type = GetBatteryType();
    m_connectedType = type;
    LogInfo((boost::format("VX300CV battery type %1% connected") % type).str());
    if (vx300BatteryType(type).accepted) {
        Update();
        return;
    }
    LogError((boost::format("Connected battery (%1%) is not supported by this version of Cartivo") % type).str());
    SafeReset();
}

void CartivoVX300CVDriver::ThrowFeatureReadFailed()
{
    throw UsbHidDeviceCommunicationException(Text::FailedGetFeatureReport);
}

std::string CartivoVX300CVDriver::RetryText(int error, int attemptsLeft) const
{
    // The retry clause is left out when no attempts remain.
    const std::string more =
        attemptsLeft > 0 ? (boost::format(" Retrying up to %1% more times.") % attemptsLeft).str() : std::string();
    return (boost::format("GetFeatureReport() failed, error code %1%.%2%") % error % more).str();
}

bool CartivoVX300CVDriver::OverTemperature() const
{
    if (StatusWord() & StatusOverTemperatureBit)
        return true;
    // Status bit 0x40 always counts. Besides it, the Valence types use status bit 0x80 and every
    // other type uses flags bit 0x1000.
    return valence(m_connectedType) ? (StatusWord() & StatusBit7) != 0 : (FlagsWord() & FlagsBit12) != 0;
}

int CartivoVX300CVDriver::EvaluateFault()
{
    GetBatteryVoltage();
    const double voltage = GetBatteryVoltage();
    // Types 1 and 2 use evaluation A with its voltage band; every other type, including 0, uses B.
    return valence(m_connectedType) ? FaultEvaluationA(StatusWord(), FlagsWord(), voltage)
                                    : FaultEvaluationB(StatusWord(), FlagsWord(), voltage);
}

void CartivoVX300CVDriver::GetBatteryModel(char* buffer, std::size_t length)
{
    // Reads the battery type fresh on each call, so it throws as GetBatteryType does.
    CopyText(buffer, length, vx300BatteryType(GetBatteryType()).model);
}

double CartivoVX300CVDriver::GetTotalAmpHourCapacity()
{
    return vx300BatteryType(GetBatteryType()).capacity;
}

int CartivoVX300CVDriver::GetBatteryCycles()
{
    auto lock = Lock();
    // Judged by the type cached at connection: -1 for types whose row does not count cycles.
    if (!vx300BatteryType(m_connectedType).countsCycles)
        return -1;
    return static_cast<int>(FreshReading(CycleCounterReport, &Qd32Readings::moduleCycles));
}

void CartivoVX300CVDriver::SetBatteryCycles(int count)
{
    auto lock = Lock();
    // The cache changes only when the write succeeds.
    if (SetFeatureReport32(CycleCounterReport, static_cast<std::uint32_t>(count)))
        m_readings.moduleCycles = count;
}

int CartivoVX300CVDriver::GetCycleCount()
{
    // Unlike GetBatteryCycles, this reads report 19 whatever the battery type.
    return static_cast<int>(FreshReading(CycleCounterReport, &Qd32Readings::moduleCycles));
}

// ---------------------------------------------------------------------------
// VX300LX.

CartivoVX300LXDriver::CartivoVX300LXDriver(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                                           PowerDriverCache* cache)
    : CartivoVX300Driver(Vx300Family::LX, VendorId, ProductId, std::make_unique<CartivoVX300LXLoad>(),
                         std::make_unique<CartivoVX300LXState>(), bus, clock, cache)
{
}

void CartivoVX300LXDriver::OnConnected()
{
    // No battery type check: LX goes straight to a poll.
    LogInfo("VX300LX power module connected");
    Update();
}

void CartivoVX300LXDriver::ThrowFeatureReadFailed()
{
    // For the same failed read, LX throws PowerDriverError where CV throws
    // UsbHidDeviceCommunicationException.
    throw PowerDriverError(Text::FailedGetFeatureReport);
}

std::string CartivoVX300LXDriver::RetryText(int error, int attemptsLeft) const
{
    // Always names the remaining attempts, even when none are left.
    return (boost::format("GetFeatureReport() failed, error code %1%.  Retrying up to %2% more times.") % error
            % attemptsLeft)
        .str();
}

bool CartivoVX300LXDriver::OverTemperature() const
{
    return (StatusWord() & StatusOverTemperatureBit) != 0;
}

int CartivoVX300LXDriver::EvaluateFault()
{
    // LX always uses evaluation A.
    return FaultEvaluationA(StatusWord(), FlagsWord(), GetBatteryVoltage());
}

void CartivoVX300LXDriver::GetBatteryModel(char* buffer, std::size_t length)
{
    // Reports the model of type 2's row whatever battery is attached.
    CopyText(buffer, length, vx300BatteryType(2).model);
}

double CartivoVX300LXDriver::GetTotalAmpHourCapacity()
{
    return RatedCapacity;
}

int CartivoVX300LXDriver::GetBatteryCycles()
{
    return -1;
}

void CartivoVX300LXDriver::SetBatteryCycles(int) {}

int CartivoVX300LXDriver::GetCycleCount()
{
    auto lock = Lock();
    // Returns the cached count without reading the module.
    return static_cast<int>(m_readings.moduleCycles);
}
