/*
 * Collects the cart's identity, drawer and power-module data into state providers, polls the power
 * module and feeds each poll's readings to battery grading, and routes device-change notices to
 * the power driver or a drawer translator. The power driver is looked up again from PowerModules
 * on most entries and published in m_powerDriver, which ConnectPowerDriver and BatteryReplaced
 * only load. UpdatePowerModule caches the charge current and power source in atomics that the CC
 * row and battery grading read later. The machine name and SID are cached under m_identityMutex
 * after their first successful read. A power poll opens a poll scope, runs Update and grading,
 * then reads every Power parameter through one row table.
 */
#include "service/cart/NorvPerformance.h"

#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/identity/Identity.h"
#include "platform/registry/Registry.h"
#include "service/drawer/DrawerTranslators.h"
#include "service/hid/USBHidDriver.h"

#include <array>
#include <cerrno>
#include <stdexcept>

namespace Cartivo {

namespace {

// Shown as the drawer type, cart type and firmware version when the device is absent.
constexpr const char* NotConnected = "Not Connected";
// Texts handed to providers are at most this long; so is a module's serial
// number buffer.
constexpr std::size_t TextBufferLength = 512;

// duration_cast truncates toward zero, so 1.9 s past a whole second gives that whole second.
std::int64_t secondsSince1970(Platform::Clock::WallTime time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string serialNumberOf(CartivoNorvDriver& driver)
{
    // An empty text stands for a module with no serial number.
    if (!driver.HasSerialNumber())
        return {};
    std::array<char, TextBufferLength> buffer{};
    driver.GetSerialNumber(buffer.data(), buffer.size());
    // Forcing the last byte to NUL caps the text at 511 characters even when the driver fills the
    // whole buffer without a terminator.
    buffer.back() = '\0';
    return buffer.data();
}

std::string batteryModelOf(CartivoNorvDriver& driver)
{
    std::array<char, TextBufferLength> buffer{};
    // No HasSerialNumber-style check here; whatever the driver writes is taken, cut to 511
    // characters.
    driver.GetBatteryModel(buffer.data(), buffer.size());
    buffer.back() = '\0';
    return buffer.data();
}

void setText(StateProvider& provider, int index, const std::string& text)
{
    provider.parameter(index).setString(text);
}

void setNumber(StateProvider& provider, int index, std::int32_t value)
{
    provider.parameter(index).setLong(value);
}

} // namespace

// Text is stored as text whatever the parameter's kind; a number is kept both as a double and as a
// whole number, and the kind picks which one is used. Example: 12.7 into a Long stores 12, and -1
// into a UShort stores 65535.
void StorePowerReading(Parameter& parameter, const PowerReading& reading)
{
    if (const auto* text = std::get_if<std::string>(&reading)) {
        parameter.setString(*text);
        return;
    }
    const double number = std::holds_alternative<double>(reading)
        ? std::get<double>(reading) : static_cast<double>(std::get<std::int64_t>(reading));
    // Converting the double truncates toward zero, so 0.4 becomes 0 and then false for a Bool.
    const std::int64_t whole = std::holds_alternative<std::int64_t>(reading)
        ? std::get<std::int64_t>(reading) : static_cast<std::int64_t>(number);
    switch (parameter.kind()) {
    case ValueKind::Double:
        parameter.setDouble(number);
        break;
    case ValueKind::Long:
        parameter.setLong(static_cast<std::int32_t>(whole));
        break;
    case ValueKind::Seconds:
        parameter.setSeconds(static_cast<std::int32_t>(whole));
        break;
    case ValueKind::Time:
        parameter.setTime(whole);
        break;
    case ValueKind::Bool:
        parameter.setBool(whole != 0);
        break;
    case ValueKind::UShort:
        parameter.setUShort(static_cast<std::uint16_t>(whole & 0xffff));
        break;
    case ValueKind::String:
        // A String-kind parameter gets the whole number's text, so a double 3.9 becomes "3".
        parameter.setString(std::to_string(whole));
        break;
    default:
        // In UpdatePowerProvider the catch-all drops this along with the parameters still unread
        // in that poll; StampPowerProvider lets it through.
        throw std::invalid_argument("A power reading cannot be stored in a parameter of kind "
                                    + std::string(valueKindName(parameter.kind())));
    }
}

// ---------------------------------------------------------------------------

NorvPerformance& NorvPerformance::GetInstance()
{
    // Built on the first call and never deleted, so the callbacks below that capture this can run
    // until the process ends. Either translator may be null.
    static NorvPerformance* instance = new NorvPerformance(PowerModules::instance(), Platform::Clock::system(),
                                                           GetQD31Translator(), GetQD33Translator());
    return *instance;
}

NorvPerformance::NorvPerformance(PowerModules& modules, Platform::Clock& clock, QD31DrawerTranslator* sixDrawer,
                                 QD33DrawerTranslator* fifteenDrawer)
    : m_modules(modules), m_clock(clock), m_sixDrawer(sixDrawer), m_fifteenDrawer(fifteenDrawer),
      m_battery(m_batteryRecords, clock)
{
    // The sender is loaded at each send, so SetBatteryHealthSender can swap it at any time; with
    // none set, nothing is sent.
    m_battery.SetHealthSender([this](int percent) {
        if (Service::BatteryHealthSender* sender = m_healthSender.load())
            sender->SendBatteryHealth(percent);
    });
    // Callbacks are registered only for translators that exist.
    if (m_sixDrawer)
        m_sixDrawer->SetEventCallback(
            [this](const DrawerEventRecord& record, const DrawerStatus6Record& status) { OnDrawerStatus6Event(record, status); });
    if (m_fifteenDrawer)
        m_fifteenDrawer->SetEventCallback([this](const DrawerEventRecord& record, const DrawerStatus15Record& status) {
            OnDrawerStatus15Event(record, status);
        });
}

NorvPerformance::~NorvPerformance() = default;

CartivoNorvDriver* NorvPerformance::RefreshPowerDriver()
{
    // May be null; publishing it keeps the loaders (ConnectPowerDriver, BatteryReplaced) on the
    // driver most recently found.
    CartivoNorvDriver* driver = m_modules.GetPowerDriver();
    m_powerDriver.store(driver);
    return driver;
}

// ---------------------------------------------------------------------------
// Identity.

bool NorvPerformance::ReadMachineName(std::string& name)
{
    // The lock is held across the platform call too, so only one caller reads the name at a time,
    // and after the first success the cache answers every call.
    std::lock_guard lock(m_identityMutex);
    if (m_machineName) {
        name = *m_machineName;
        return true;
    }
    name.clear();
    try {
        // errno is cleared before the call and copied straight after it, so the logged code
        // belongs to this read.
        errno = 0;
        std::string read = Platform::Identity::computerName();
        const int error = errno;
        // An empty name counts as a failure and is not cached, so the next call tries again.
        if (read.empty()) {
            LogErrorCode("Failed to read the machine name. Error: ", error);
            return false;
        }
        m_machineName = read;
        name = read;
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("An exception occured reading the machine name. Error: ") + e.what());
        return false;
    }
}

bool NorvPerformance::GetComputerSID(std::string& sid)
{
    {
        // The lock is released before ReadMachineName runs, because that method takes the same
        // mutex.
        std::lock_guard lock(m_identityMutex);
        if (m_computerSid) {
            sid = *m_computerSid;
            return true;
        }
    }
    sid.clear();
    std::string machine;
    // The machine name must be readable before the SID is read, though the name itself is not used
    // here.
    if (!ReadMachineName(machine))
        return false;
    errno = 0;
    const auto read = Platform::Identity::machineSid();
    const int error = errno;
    if (!read) {
        LogErrorCode("Failed to read the machine SID. Error: ", error);
        return false;
    }
    // A SID of TextBufferLength (512) characters or more is refused and not cached.
    if (read->size() >= TextBufferLength) {
        LogError("SID to string conversion too large in call to GetComputerSID().");
        return false;
    }
    // The lock is taken again only to store; two callers that both missed the cache may both read,
    // and the last store wins.
    std::lock_guard lock(m_identityMutex);
    m_computerSid = *read;
    sid = *read;
    return true;
}

// Not cached; any std::exception gives an empty name, which is what the provider then shows.
std::string NorvPerformance::ReadUserName()
{
    try {
        return Platform::Identity::accountName();
    } catch (const std::exception&) {
        return {};
    }
}

// ---------------------------------------------------------------------------
// CartConfiguration.

void NorvPerformance::ClearAldConfig(StateProvider& cartConfiguration)
{
    setText(cartConfiguration, CartConfigurationIndex::DrawerSerialNumber, "");
    setText(cartConfiguration, CartConfigurationIndex::DrawerType, NotConnected);
    setText(cartConfiguration, CartConfigurationIndex::DrawerConfig, "");
    setText(cartConfiguration, CartConfigurationIndex::DrawerFirmwareId, "");
}

// Any of these reads may throw; the caller then clears all four fields, including any already
// written.
void NorvPerformance::ReadAldConfig(DrawerDriverAbstract& ald, StateProvider& cartConfiguration)
{
    setText(cartConfiguration, CartConfigurationIndex::DrawerSerialNumber, ald.GetSerialNumber());
    setText(cartConfiguration, CartConfigurationIndex::DrawerType, ald.GetDrawerType());
    setText(cartConfiguration, CartConfigurationIndex::DrawerConfig, ald.GetDrawerConfig());
    setText(cartConfiguration, CartConfigurationIndex::DrawerFirmwareId, ald.GetFirmwareId());
}

void NorvPerformance::UpdateCartConfigProvider(StateProvider& cartConfiguration)
{
    // Serialises whole updates so two callers do not interleave their writes into one provider.
    std::lock_guard lock(m_configMutex);
    std::string text;
    // The results are ignored on purpose: both readers clear their out-parameter on failure, so an
    // empty text is written. GetComputerSID also clears text, which still holds the machine name.
    ReadMachineName(text);
    setText(cartConfiguration, CartConfigurationIndex::MachineName, text);
    setText(cartConfiguration, CartConfigurationIndex::Username, ReadUserName());
    GetComputerSID(text);
    setText(cartConfiguration, CartConfigurationIndex::ComputerSid, text);

    // Loaded once, so the connection check and the reads use the same drawer.
    DrawerDriverAbstract* ald = m_currentAld.load();
    if (ald && ald->IsConnected()) {
        LogInfo("UpdateCartConfigProvider: Currently connected to ALD driver.");
        try {
            ReadAldConfig(*ald, cartConfiguration);
        } catch (const DrawerTimeout&) {
            LogInfo("UpdateCartConfigProvider: Caught DrawerTimeout while updating ALD cart configuration. Clearing "
                    "ALD config.");
            ClearAldConfig(cartConfiguration);
        } catch (const UsbHidError& e) {
            // A refused or malformed answer must not take the caller down
            // (the start sequence, device changes, the configuration thread).
            LogError(std::string("UpdateCartConfigProvider: Failed to read the ALD. Clearing ALD config. Error: ")
                     + e.what());
            ClearAldConfig(cartConfiguration);
        }
    } else {
        LogInfo("UpdateCartConfigProvider: Not connected to ALD driver.");
        ClearAldConfig(cartConfiguration);
    }

    CartivoNorvDriver* driver = RefreshPowerDriver();
    if (driver && driver->IsConnected()) {
        LogInfo("UpdateCartConfigProvider: Currently connected to PM driver.");
        // A module that fails here must not take the caller down (the start
        // sequence, the configuration and power threads, device changes).
        try {
            // A throw partway through leaves the fields already set updated and the rest at their
            // earlier values; nothing is cleared here.
            setText(cartConfiguration, CartConfigurationIndex::CartType, m_modules.GetPowerModuleModel());
            setText(cartConfiguration, CartConfigurationIndex::PowerModuleFirmwareVersion,
                    driver->GetFirmwareVersion());
            setText(cartConfiguration, CartConfigurationIndex::PowerModuleSerialNumber, serialNumberOf(*driver));
            setText(cartConfiguration, CartConfigurationIndex::BatteryModel, batteryModelOf(*driver));
            setNumber(cartConfiguration, CartConfigurationIndex::BatteryStateOfHealth,
                      driver->GetBatteryStateOfHealth());
            setNumber(cartConfiguration, CartConfigurationIndex::BatteryCycles, driver->GetBatteryCycles());
        } catch (const char* error) {
            LogError(std::string("UpdateCartConfigProvider: Failed to read the power module. Error: ") + error);
        } catch (const std::exception& e) {
            LogError(std::string("UpdateCartConfigProvider: Failed to read the power module. Error: ") + e.what());
        }
    } else {
        // Battery model, state of health and cycles are not reset and keep their last values.
        LogInfo("UpdateCartConfigProvider: Not connected to PM driver.");
        setText(cartConfiguration, CartConfigurationIndex::PowerModuleSerialNumber, "");
        setText(cartConfiguration, CartConfigurationIndex::CartType, NotConnected);
        setText(cartConfiguration, CartConfigurationIndex::PowerModuleFirmwareVersion, NotConnected);
    }
    // Written whether or not a module is connected.
    setText(cartConfiguration, CartConfigurationIndex::PowerModuleType, m_modules.GetPowerModuleModel());
}

void NorvPerformance::UpdateCartConfigProvider()
{
    UpdateCartConfigProvider(cartConfigurationProvider());
}

// ---------------------------------------------------------------------------
// Power.

CartivoNorvDriver* NorvPerformance::UpdatePowerModule(CartivoNorvDriver* driver)
{
    // With no driver, neither a poll nor battery grading happens.
    if (!driver) {
        LogInfo("Could not update device parameters. Error: The device was not detected");
        return nullptr;
    }
    // A driver that is not connected has nothing to read; the readings then
    // take their not-connected values.
    if (driver->IsConnected()) {
        try {
            // A const char* error is logged, and a communication exception goes up to the caller,
            // which rethrows it again. Any other failure is dropped; in those cases the getters
            // below still run.
            driver->Update();
        } catch (const char* error) {
            LogError(error);
        } catch (const UsbHidDeviceCommunicationException&) {
            throw;
        } catch (...) {
            // A failed read skips the rest of this poll's reads.
        }
        // Cached for the CC row and for grading, which run outside this block.
        m_chargeCurrent = static_cast<float>(driver->GetChargeCurrent());
        m_powerSource = driver->GetPowerSource();
    }
    // Grading runs even for a driver that is not connected, using the power source cached at the
    // last connected poll.
    UpdateBatteryHealth(*driver);
    return driver;
}

void NorvPerformance::UpdateBatteryHealth(CartivoNorvDriver& driver)
{
    // The kind picks the family's grading method; 0 when no family matches.
    m_battery.Update(driver, KindOf(&driver), m_powerSource.load());
}

int NorvPerformance::KindOf(const CartivoNorvDriver* driver) const
{
    // Matches by pointer identity against each family's driver; a null driver never matches.
    for (const auto& family : PowerFamilies)
        if (driver && m_modules.driverOfKind(family.kind) == driver)
            return family.kind;
    return 0;
}

void NorvPerformance::UpdatePowerProvider(StateProvider& power)
{
    try {
        CartivoNorvDriver* driver = RefreshPowerDriver();
        // Each report once: the getters below give what Update read.
        const auto poll = driver ? driver->OpenPoll() : CartivoNorvDriver::PollScope();
        UpdatePowerModule(driver);
        // The provider's parameter index is used as the row index, so a provider with more than
        // PowerIndex::Count parameters makes ReadPowerParameterFrom throw out_of_range.
        for (int index = 0; index < power.parameterCount(); ++index)
            StorePowerReading(power.parameter(index), ReadPowerParameterFrom(driver, index));
    } catch (const char* error) {
        LogError(error);
    } catch (const UsbHidDeviceCommunicationException&) {
        // Only communication failures reach the caller; everything else, the out_of_range and
        // invalid_argument above included, ends this poll quietly.
        throw;
    } catch (...) {
        // Dropped, as every other driver failure: the next poll tries again.
    }
}

PowerReading NorvPerformance::ReadPowerParameter(int index)
{
    // Runs no Update and opens no poll scope; it only reads through the getters.
    return ReadPowerParameterFrom(RefreshPowerDriver(), index);
}

void NorvPerformance::StampPowerProvider(StateProvider& power)
{
    // Passing no driver makes both rows use their driver-free readers, giving the clock's time and
    // UTC offset.
    for (const int index : {PowerIndex::TSTMP, PowerIndex::TOFFS})
        StorePowerReading(power.parameter(index), ReadPowerParameterFrom(nullptr, index));
}

PowerReading NorvPerformance::ReadPowerParameterFrom(CartivoNorvDriver* driver, int index)
{
    using Self = NorvPerformance;
    using Driver = CartivoNorvDriver;
    // One row per Power parameter: the value from a connected driver, and
    // the value without one (no driver, or not connected). A row without a
    // driver reading has the same value either way.
    struct Row {
        int index;
        PowerReading (*connected)(Self&, Driver&);
        PowerReading (*absent)(Self&);
    };
    constexpr auto noLong = [](Self&) -> PowerReading { return std::int64_t{0}; };
    constexpr auto noDouble = [](Self&) -> PowerReading { return 0.0; };
    // Built once; rows are looked up by position, not by their index field, so their order must
    // follow PowerIndex.
    static const std::array<Row, PowerIndex::Count> Rows{{
        {PowerIndex::TSTMP, nullptr, [](Self& s) -> PowerReading { return secondsSince1970(s.m_clock.now()); }},
        {PowerIndex::TOFFS, nullptr,
         [](Self& s) -> PowerReading { return static_cast<std::int64_t>(s.m_clock.utcOffsetSeconds(s.m_clock.now())); }},
        {PowerIndex::PowerModuleSerialNumber, [](Self&, Driver& d) -> PowerReading { return serialNumberOf(d); },
         [](Self&) -> PowerReading { return std::string(); }},
        {PowerIndex::TR, [](Self&, Driver& d) -> PowerReading { return std::int64_t{d.GetTimeRemaining()}; }, noLong},
        {PowerIndex::CR,
         [](Self&, Driver& d) -> PowerReading { return static_cast<std::int64_t>(static_cast<int>(d.GetChargeRemaining())); },
         noLong},
        {PowerIndex::PL,
         [](Self&, Driver& d) -> PowerReading { return static_cast<std::int64_t>(static_cast<int>(d.GetPercentLoad())); },
         noLong},
        {PowerIndex::BV, [](Self&, Driver& d) -> PowerReading { return d.GetBatteryVoltage(); }, noDouble},
        {PowerIndex::IV, [](Self&, Driver& d) -> PowerReading { return d.GetInputVoltage(); }, noDouble},
        {PowerIndex::CC, [](Self& s, Driver&) -> PowerReading { return static_cast<double>(s.m_chargeCurrent.load()); },
         noDouble},
        {PowerIndex::BC, [](Self&, Driver& d) -> PowerReading { return d.GetBatteryCurrent(); }, noDouble},
        {PowerIndex::ST,
         [](Self&, Driver& d) -> PowerReading {
             // Only sensor 1 is read, truncated to a whole number, as CR and PL are (87.9 % gives
             // 87).
             return static_cast<std::int64_t>(static_cast<int>(d.GetSystemTemperature(1)));
         },
         noLong},
        {PowerIndex::BT, [](Self&, Driver& d) -> PowerReading { return std::int64_t{d.GetBatteryTemperature()}; },
         noLong},
        {PowerIndex::SS, [](Self&, Driver& d) -> PowerReading { return std::int64_t{d.GetSystemStatus() & 0xffff}; },
         noLong},
        {PowerIndex::PS, [](Self&, Driver& d) -> PowerReading { return std::int64_t{d.GetPowerSource()}; }, noLong},
        {PowerIndex::BR, nullptr, [](Self& s) -> PowerReading { return std::int64_t{s.m_battery.Grade()}; }},
        {PowerIndex::Cyc, nullptr,
         [](Self&) -> PowerReading {
             // A negative stored count is shown as 0.
             const int cycles = configParameter(ConfigIndex::CycleCount).value().asInt32();
             return std::int64_t{cycles < 0 ? 0 : cycles};
         }},
        {PowerIndex::VinMin, [](Self&, Driver& d) -> PowerReading { return d.GetVinMin(); }, noDouble},
        {PowerIndex::VinMax, [](Self&, Driver& d) -> PowerReading { return d.GetVinMax(); }, noDouble},
        {PowerIndex::CS, [](Self&, Driver& d) -> PowerReading { return std::int64_t{d.IsConnected() ? 1 : 0}; },
         noLong},
    }};
    if (index < 0 || index >= static_cast<int>(Rows.size()))
        throw std::out_of_range("The power parameter index (" + std::to_string(index) + ") is out of range.");
    const Row& row = Rows[static_cast<std::size_t>(index)];
    // A row with no connected reader, such as BR, Cyc, TSTMP or TOFFS, always uses its absent
    // reader. So CS gives 1 only for a connected driver.
    if (row.connected && driver && driver->IsConnected())
        return row.connected(*this, *driver);
    return row.absent(*this);
}

// ---------------------------------------------------------------------------
// Devices.

Service::DeviceRoute NorvPerformance::RouteDeviceChange(const Platform::DeviceNotification& notification)
{
    // The broadcast part is optional; classifiers get null when it is missing.
    const auto* broadcast = notification.broadcast ? &*notification.broadcast : nullptr;
    // Without a power driver (none found, or reset after a failed read)
    // nothing here claims the notice: a removal that follows a communication
    // error is then (0, 7), and the disconnect that error already ran is not
    // run again.
    if (CartivoNorvDriver* driver = RefreshPowerDriver()) {
        // The power driver is asked first, then the six-drawer and then the fifteen-drawer
        // translator; the first to claim the notice wins, giving route 1, 2 or 3, and 0 means
        // unclaimed.
        const DeviceChangeKind kind = driver->ClassifyDeviceChange(notification.eventType, broadcast);
        if (kind != DeviceChangeKind::NotThisDevice)
            return {1, static_cast<int>(kind)};
    }
    constexpr int NotThisDevice = static_cast<int>(DeviceChangeKind::NotThisDevice);
    if (m_sixDrawer) {
        const int kind = m_sixDrawer->ClassifyDeviceChange(notification.eventType, broadcast);
        if (kind != NotThisDevice)
            return {2, kind};
    }
    if (m_fifteenDrawer) {
        const int kind = m_fifteenDrawer->ClassifyDeviceChange(notification.eventType, broadcast);
        if (kind != NotThisDevice)
            return {3, kind};
    }
    return {0, NotThisDevice};
}

bool NorvPerformance::SelectPowerDriver()
{
    // Also publishes the driver for ConnectPowerDriver.
    return RefreshPowerDriver() != nullptr;
}

bool NorvPerformance::ConnectPowerDriver()
{
    // Does not look the driver up again, so it acts on whatever SelectPowerDriver or an earlier
    // refresh published; only a Connect result of 1 counts as success.
    CartivoNorvDriver* driver = m_powerDriver.load();
    return driver && driver->Connect() == 1;
}

void NorvPerformance::SetPowerPollInterval(std::chrono::milliseconds interval)
{
    m_pollingIntervalMs = interval.count();
    // Battery grading takes the interval to set its longest accepted gap between charge samples.
    m_battery.SetPollingInterval(interval);
}

// ---------------------------------------------------------------------------
// The battery replacement.

int NorvPerformance::BatteryReplaced()
{
    // The published driver may be null; KindOf then gives 0.
    CartivoNorvDriver* driver = m_powerDriver.load();
    return m_battery.BatteryReplaced(driver, KindOf(driver));
}

void NorvPerformance::SetBatteryHealthSender(Service::BatteryHealthSender* sender)
{
    // Not owned; the health-sender lambda calls it on every send until it is replaced, and null
    // stops sending.
    m_healthSender.store(sender);
}

void NorvPerformance::SetAldEventListener(AldEventListener* listener)
{
    // Stored atomically and not owned.
    m_listener.store(listener);
}

} // namespace Cartivo
