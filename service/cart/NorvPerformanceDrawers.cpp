// The drawer side of the cart logic: the current drawer controller (ALD),
// drawer events into the providers, the ALD forwarders and the drawer
// settings.
#include "service/cart/NorvPerformance.h"

#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/registry/Registry.h"
#include "service/drawer/DrawerTranslators.h"

#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>

namespace Cartivo {

namespace {

// Stands in for an exception whose what() text is empty, so a logged error never ends after its
// prefix with nothing.
constexpr const char* UnknownException = "Unknown exception";

std::string errorText(const std::exception& e)
{
    const std::string text = e.what();
    return text.empty() ? UnknownException : text;
}

// Fills the one %1% placeholder of format with value, e.g. ("  Alarm Timeout: %1%", 30) gives "
// Alarm Timeout: 30".
std::string line(const char* format, long long value)
{
    return (boost::format(format) % value).str();
}

std::int64_t secondsSince1970(Platform::Clock::WallTime time)
{
    // Whole seconds since the epoch; duration_cast drops the fraction, so 12.9 s after a second
    // boundary still counts as 12.
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Protected settings of the master PIN (in the secrets file; never logged).
constexpr std::string_view DefaultMasterPinName = "AldDefaultMasterPin";
constexpr std::string_view AcceptedMasterPinsName = "AldAcceptedMasterPins";
constexpr std::string_view DefaultMasterPin = "57391";
// Entries are separated by ';', the form splitList reads.
constexpr std::string_view DefaultAcceptedMasterPins = "3619584;57391";

// A text setting of the machine: the policy value, else the own one, else
// the built-in default.
std::string machineText(std::string_view name, std::string_view fallback)
{
    // The policy key is tried first, so a policy value hides the own one; the built-in default is
    // used only when neither key gives a value.
    for (const std::string_view key : {PolicyBaseKey, OwnBaseKey}) {
        const auto value = RegReadValue(Platform::RegistryRoot::LocalMachine, key, name, 512);
        if (!value)
            continue;
        std::string text(value->data.begin(), value->data.end());
        // The text is cut at the first NUL, so a terminator stored with the value, and anything
        // after it, is not part of the result.
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        return text;
    }
    return std::string(fallback);
}

// Splits on ';' and drops empty entries: "12;;34;" gives {"12", "34"}, and "" gives an empty list,
// so an empty PIN can never match an accepted one.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        // find gives npos when no ';' remains; min turns that into text.size(), so the last entry
        // is taken and start moves past the end, ending the loop.
        const auto end = std::min(text.find(';', start), text.size());
        if (end > start)
            items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::int32_t intOf(StateProvider& provider, int index)
{
    return provider.parameter(index).value().asInt32();
}

} // namespace

// ---------------------------------------------------------------------------
// Connection.

bool NorvPerformance::ConnectAld()
{
    try {
        // The six-drawer translator is tried first; the fifteen-drawer one is tried only when
        // there is no six-drawer translator or its Connect returns false.
        if (m_sixDrawer && m_sixDrawer->Connect()) {
            m_currentAld.store(m_sixDrawer);
            return true;
        }
        if (!m_fifteenDrawer || !m_fifteenDrawer->Connect())
            return false;
        m_currentAld.store(m_fifteenDrawer);
        // Only the fifteen-drawer unit has rows, so its DrawerStatus15 row counts are published
        // right after it becomes the current ALD.
        PublishDrawerRows();
        return true;
    } catch (const DrawerError& e) {
        LogError(errorText(e));
        return false;
    }
}

void NorvPerformance::ReleaseAld()
{
    // exchange both reads and clears the pointer in one step, so when two threads release at once
    // only one of them calls Reset.
    if (DrawerDriverAbstract* ald = m_currentAld.exchange(nullptr))
        ald->Reset();
}

void NorvPerformance::PublishDrawerRows()
{
    if (!m_fifteenDrawer)
        return;
    StateProvider& status = drawerStatus15Provider();
    const auto rows = m_fifteenDrawer->ReadDrawerRows();
    // Rows past RowCount are ignored; when fewer rows come back, the later DrawerCountRow
    // parameters keep their old values.
    for (std::size_t k = 0; k < rows.size() && k < static_cast<std::size_t>(DrawerStatus15Index::RowCount); ++k) {
        const auto& row = rows[k];
        // Only a present row whose count is 1 to 3 keeps its count; a missing row, or a count of 0
        // or 4, is published as 0.
        const int count = row.present && row.drawerCount >= 1 && row.drawerCount <= 3 ? row.drawerCount : 0;
        status.parameter(DrawerStatus15Index::drawerCountRow(static_cast<int>(k) + 1)).setLong(count);
    }
}

// ---------------------------------------------------------------------------
// Events.

void NorvPerformance::UpdateDrawerEventProvider(StateProvider& provider, const DrawerEventRecord& record)
{
    if (provider.type() != ProviderType::DrawerEvent)
        throw std::runtime_error("Invalid state provider type passed to NorvPerformance::UpdateDrawerEventProvider()");
    const auto now = m_clock.now();
    StorePowerReading(provider.parameter(DrawerEventIndex::TSTMP), secondsSince1970(now));
    StorePowerReading(provider.parameter(DrawerEventIndex::TOFFS),
                      static_cast<std::int64_t>(m_clock.utcOffsetSeconds(now)));
    std::string serial;
    // The serial number comes from CartConfiguration, not from the driver, so it is whatever
    // UpdateCartConfigProvider last wrote there; without a connected power driver the event
    // carries an empty serial.
    CartivoNorvDriver* driver = m_powerDriver.load();
    if (driver && driver->IsConnected())
        serial = std::string(cartConfigurationProvider().parameter(CartConfigurationIndex::PowerModuleSerialNumber)
                                 .value().text());
    provider.parameter(DrawerEventIndex::PowerModuleSerialNumber).setString(serial);
    provider.parameter(DrawerEventIndex::DrawerType).setLong(record.drawerType);
    provider.parameter(DrawerEventIndex::EventCode).setLong(record.eventCode);
    provider.parameter(DrawerEventIndex::FaultCode).setLong(record.faultCode);
    provider.parameter(DrawerEventIndex::RowNumber).setLong(record.rowNumber);
    provider.parameter(DrawerEventIndex::DrawerNum).setLong(record.drawerNumber);
    provider.parameter(DrawerEventIndex::AuthStatus).setLong(record.authStatus);
    provider.parameter(DrawerEventIndex::Pin).setString(record.pin);
    provider.parameter(DrawerEventIndex::EventDate).setTime(record.eventTime);
}

void NorvPerformance::NotifyDrawerEvent(StateProvider& drawerStatus)
{
    // Listeners get three providers in a fixed order: the event, then the unit's drawer status,
    // then the network status. Without a listener the providers are still updated but nobody is
    // told.
    if (AldEventListener* listener = m_listener.load()) {
        listener->onAldEvent(drawerEventProvider());
        listener->onAldEvent(drawerStatus);
        listener->onAldEvent(networkStatusProvider());
    }
}

void NorvPerformance::OnDrawerStatus6Event(const DrawerEventRecord& record, const DrawerStatus6Record& status)
{
    // The event provider and the status provider are shared by both translators, so events are
    // taken one at a time and each notification sees one event's values.
    std::lock_guard lock(m_drawerEventMutex);
    UpdateDrawerEventProvider(drawerEventProvider(), record);
    StateProvider& provider = drawerStatus6Provider();
    struct Effect {
        int code;
        bool clearFault;
        bool open;
    };
    // For each listed event code: whether the drawer's fault is cleared first, and the value given
    // to the drawer's open flag. Code 0x65 sets the flag without touching the fault.
    constexpr Effect Effects[] = {{0x50, true, true}, {0x65, false, true}, {0x51, true, false}, {0x6f, false, false}};
    const auto effect = std::find_if(std::begin(Effects), std::end(Effects),
                                     [&](const Effect& e) { return e.code == status.eventCode; });
    // A code not in the table changes no drawer status, but the event provider has been filled and
    // the listener is still notified.
    if (effect != std::end(Effects)) {
        const int n = status.drawerNumber;
        // Drawer numbers run from 1 to DrawerCount; any other number is only logged as a warning.
        if (n < 1 || n > DrawerStatus6Index::DrawerCount) {
            LogWarning("QD31 drawer event " + std::to_string(status.eventCode) + " names drawer "
                       + std::to_string(n) + ", which the unit does not have; the drawer status is unchanged.");
        } else {
            if (effect->clearFault)
                provider.parameter(DrawerStatus6Index::drawerFault(n)).setBool(false);
            provider.parameter(DrawerStatus6Index::drawer(n)).setBool(effect->open);
        }
    }
    NotifyDrawerEvent(provider);
}

void NorvPerformance::OnDrawerStatus15Event(const DrawerEventRecord& record, const DrawerStatus15Record& status)
{
    std::lock_guard lock(m_drawerEventMutex);
    UpdateDrawerEventProvider(drawerEventProvider(), record);
    StateProvider& provider = drawerStatus15Provider();
    // Only codes 0x50 and 0x51 touch the drawer status: 0x50 sets the drawer's flag to true and
    // 0x51 sets it to false. Any other code just passes the event on.
    if (status.eventCode == 0x50 || status.eventCode == 0x51) {
        const int r = status.row;
        const int p = status.position;
        // Rows run from 1 to RowCount and positions from 0 to 5.
        if (r < 1 || r > DrawerStatus15Index::RowCount || p < 0 || p > 5) {
            LogWarning("QD33 drawer event " + std::to_string(status.eventCode) + " names row " + std::to_string(r)
                       + " position " + std::to_string(p)
                       + ", which the unit does not have; the drawer status is unchanged.");
        } else {
            // Positions 0, 1 and 4 go to 3r+9, position 2 to 3r+10, and positions 3 and 5 to
            // 3r+11. For row 2: positions 0, 1 and 4 give 15, position 2 gives 16, and positions 3
            // and 5 give 17.
            const int index = (p == 0 || p == 4) ? 3 * r + 9 : p == 5 ? 3 * r + 11 : 3 * r + 8 + p;
            // The row's fault is cleared on any event in range, before the drawer flag is set.
            provider.parameter(DrawerStatus15Index::drawerRowFault(r)).setLong(0);
            provider.parameter(index).setBool(status.eventCode == 0x50);
        }
    }
    NotifyDrawerEvent(provider);
}

// ---------------------------------------------------------------------------
// Forwarders.

template <typename Op>
void NorvPerformance::Forward(const char* prefix, Op&& op, bool needConnected)
{
    DrawerDriverAbstract* ald = m_currentAld.load();
    // Only SetAldTime asks for a connected ALD; the other forwarders call into a current ALD even
    // when it is not connected.
    if (!ald || (needConnected && !ald->IsConnected()))
        return;
    try {
        // op runs here, before Forward returns, so lambdas that capture by reference stay valid.
        // Only UsbHidError is caught; other exceptions reach the caller.
        op(*ald);
    } catch (const UsbHidError& e) {
        LogError(prefix + errorText(e));
    }
}

void NorvPerformance::SetAldTime(std::int64_t secondsSince1970)
{
    Forward("Could not set ALD time: ", [&](DrawerDriverAbstract& ald) { ald.SetTime(secondsSince1970); }, true);
}

void NorvPerformance::SetDrawerAlarmMute(bool on)
{
    Forward("Could not set the drawer alarm mute setting: ",
            [&](DrawerDriverAbstract& ald) { ald.SetDrawerAlarmMute(on); });
}

void NorvPerformance::SetUnlockAllDrawers(bool on)
{
    Forward("Could not set the unlock all drawers setting: ",
            [&](DrawerDriverAbstract& ald) { ald.SetUnlockMode(on ? 1 : 0); });
}

void NorvPerformance::SetAutolockTimeouts(int single, int all, int pharmacy)
{
    Forward("Could not set the drawer autolock timeout settings: ",
            [&](DrawerDriverAbstract& ald) { ald.SetLatchAutolockTimes(single, all, pharmacy); });
}

void NorvPerformance::SetAllowedTimeOpen(int value)
{
    Forward("Could not set the ALD drawer allowed time open: ",
            [&](DrawerDriverAbstract& ald) { ald.SetAllowedTimeOpen(value); });
}

void NorvPerformance::SetAllowedPinAttempts(int count)
{
    Forward("Could not set the ALD allowed PIN attempts: ",
            [&](DrawerDriverAbstract& ald) { ald.SetAllowedPinAttempts(count); });
}

void NorvPerformance::SetPinAttemptPeriod(int value)
{
    Forward("Could not set the ALD PIN attempt period: ",
            [&](DrawerDriverAbstract& ald) { ald.SetPinAttemptPeriod(value); });
}

std::string NorvPerformance::GetMasterPin()
{
    // Stays empty when there is no ALD or when reading the PIN fails.
    std::string pin;
    Forward("Failed to get the master pin: ", [&](DrawerDriverAbstract& ald) { pin = ald.GetMasterPin(); });
    return pin;
}

void NorvPerformance::SetMasterPin(const std::string& pin)
{
    Forward("Failed to set the master pin: ", [&](DrawerDriverAbstract& ald) { ald.SetMasterPin(pin); });
}

void NorvPerformance::SetPins(const std::vector<std::string>& pins)
{
    // Unlike Forward, this catches nothing, so a device error from SetPins goes to the caller.
    DrawerDriverAbstract* ald = m_currentAld.load();
    if (!ald || !ald->IsConnected())
        return;
    ald->SetPins(pins);
}

// Goes through SetAldTime, so it does nothing unless the current ALD is connected.
void NorvPerformance::SyncAldClock()
{
    // The clock thread has logged "Syncing ALD clock." already.
    SetAldTime(secondsSince1970(m_clock.now()));
}

// ---------------------------------------------------------------------------
// Settings.

void NorvPerformance::ApplyDrawerSettings()
{
    StateProvider& network = networkStatusProvider();
    // With networking off, the registry settings always apply. With it on, the cloud settings
    // apply only once a configuration time stamp has been recorded; before that, nothing is
    // applied.
    if (intOf(network, NetworkStatusIndex::NetworkEnabled) == 0) {
        ApplyRegistryDrawerSettings();
        return;
    }
    if (network.parameter(NetworkStatusIndex::NetworkStatusConfigTimestamp).value().asTime() > 0)
        ApplyCloudDrawerSettings();
}

void NorvPerformance::ApplyCloudDrawerSettings()
{
    // A zero NetworkStatusConfig means the last configuration exchange did not succeed, so the ALD
    // keeps its current settings.
    if (intOf(networkStatusProvider(), NetworkStatusIndex::NetworkStatusConfig) == 0)
        return;
    StateProvider& configuration = configurationProvider();
    LogInfo("BEGIN Updating drawer settings (nimbus)");
    const int alarmTimeout = intOf(configuration, ConfigurationIndex::DrawerOpenAlarmTimeout);
    const bool mute = intOf(configuration, ConfigurationIndex::AlarmMute) != 0;
    const bool unlockAll = intOf(configuration, ConfigurationIndex::UnlockAllDrawers) != 0;
    const int single = intOf(configuration, ConfigurationIndex::AutolockPeriodSingle);
    const int all = intOf(configuration, ConfigurationIndex::AutolockPeriodAll);
    const int pharmacy = intOf(configuration, ConfigurationIndex::AutolockPeriodPharmacy);
    // All values are read before any forwarder runs; a forwarder that fails is only logged and
    // does not stop the ones after it.
    SetAllowedTimeOpen(alarmTimeout);
    SetDrawerAlarmMute(mute);
    SetUnlockAllDrawers(unlockAll);
    SetAutolockTimeouts(single, all, pharmacy);

    // The master PIN is kept to one the maker's staff know; which ones are
    // settings of their own, kept with the other secrets.
    const std::string current = GetMasterPin();
    const auto accepted = splitList(machineText(AcceptedMasterPinsName, DefaultAcceptedMasterPins));
    // An empty current PIN, from a missing ALD or a failed read, is never in the list, so the
    // default is sent in that case too. SetMasterPin itself does nothing without an ALD.
    if (std::find(accepted.begin(), accepted.end(), current) == accepted.end())
        SetMasterPin(machineText(DefaultMasterPinName, DefaultMasterPin));

    // The values are logged after they are sent; the master PIN is never logged.
    LogInfo(line("  Alarm Timeout: %1%", alarmTimeout));
    LogInfo(line("  Alarm Mute: %1%", mute ? 1 : 0));
    LogInfo(line("  Unloack All: %1%", unlockAll ? 1 : 0));
    LogInfo(line("  Autolock Single: %1%", single));
    LogInfo(line("  Autolocak All: %1%", all));
    LogInfo(line("  Autolock Pharmacy: %1%", pharmacy));
    LogInfo("END Updating drawer settings");
}

void NorvPerformance::ApplyRegistryDrawerSettings()
{
    LogInfo("BEGIN Updating drawer settings (registry)");
    StateProvider& configuration = configurationProvider();
    const int alarmTimeout = configParameter(ConfigIndex::DrawerOpenTooLongV1).value().asInt32();
    const int attempts = configParameter(ConfigIndex::IncorrectPINAttempts).value().asInt32();
    const int period = configParameter(ConfigIndex::IncorrectPINSeconds).value().asInt32();
    // Each value is written into the Configuration provider before it is forwarded, so the
    // provider holds the registry values even when there is no ALD or the device rejects them.
    configuration.parameter(ConfigurationIndex::DrawerOpenAlarmTimeout).setLong(alarmTimeout);
    SetAllowedTimeOpen(alarmTimeout);
    configuration.parameter(ConfigurationIndex::AllowedPinAttempts).setLong(attempts);
    SetAllowedPinAttempts(attempts);
    configuration.parameter(ConfigurationIndex::PinAttemptPeriod).setLong(period);
    SetPinAttemptPeriod(period);
    // Connected applications see the values: the listener hands the provider
    // to the adapters, of which only the pipe adapter takes this provider.
    if (AldEventListener* listener = m_listener.load())
        listener->onAldEvent(configuration);
    // The registry path also forwards the PIN attempt settings, which the cloud path does not
    // send.
    LogInfo(line("  Alarm Timeout: %1%", alarmTimeout));
    LogInfo(line("  Allowed PIN Attempts: %1%", attempts));
    LogInfo(line("  PIN Attempt Period: %1%", period));
    LogInfo("END Updating drawer settings");
}

} // namespace Cartivo
