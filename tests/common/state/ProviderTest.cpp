/*
 * Checks the state providers' parameter tables against an expected list written out in the test,
 * and the index constants against those tables. It also checks the provider singletons, index
 * bounds, update listeners, and the reset and network-status helpers. expectedProviders builds the
 * seven providers row by row, and the table test compares each row's key, display name, kind,
 * range and description address, plus the row count per provider. The listener tests build private
 * StateProvider objects from a two-row table so registrations never touch the shared providers.
 * The reset and network tests change the shared power and network status providers directly.
 */
#include "common/state/Providers.h"
#include "common/state/ValueText.h"
#include "platform/clock/FakeClock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace Cartivo {
namespace {

using K = ValueKind;

// One expected row: key, kind, display name, and a maximum that is 1000 unless given, which
// happens only for CR and PL at 100.
struct ExpectedRow {
    std::string key;
    ValueKind kind;
    std::string displayName;
    double maximum = 1000.0;
};

// type is the number providerOfType accepts, 1 to 7, and also selects the row count in
// expectedCounts.
struct ExpectedProvider {
    const char* name;
    int type;
    std::vector<ExpectedRow> rows;
};

// The providers as the product defines them, written out independently of the
// tables in the code.
std::vector<ExpectedProvider> expectedProviders()
{
    // Two Seconds rows, two row counts, then six drawer flags followed by six fault flags: 16
    // rows.
    std::vector<ExpectedRow> drawerStatus6{
        {"TSTMP", K::Seconds, ""},
        {"TOFFS", K::Seconds, ""},
        {"DrawerCountRow1", K::Long, "Drawer Count Row 1"},
        {"DrawerCountRow2", K::Long, "Drawer Count Row 2"},
    };
    for (int n = 1; n <= 6; ++n)
        drawerStatus6.push_back({"Drawer" + std::to_string(n), K::Bool, "Drawer " + std::to_string(n)});
    for (int n = 1; n <= 6; ++n)
        drawerStatus6.push_back(
            {"Drawer" + std::to_string(n) + "Fault", K::Bool, "Drawer " + std::to_string(n) + " Fault"});

    // Two Seconds rows, five row counts, five row faults as Long, then fifteen drawer flags: 27
    // rows, with no per-drawer fault rows.
    std::vector<ExpectedRow> drawerStatus15{{"TSTMP", K::Seconds, ""}, {"TOFFS", K::Seconds, ""}};
    for (int r = 1; r <= 5; ++r)
        drawerStatus15.push_back(
            {"DrawerCountRow" + std::to_string(r), K::Long, "Drawer Count Row " + std::to_string(r)});
    for (int r = 1; r <= 5; ++r)
        drawerStatus15.push_back(
            {"DrawerRow" + std::to_string(r) + "Fault", K::Long, "Drawer Row " + std::to_string(r) + " Fault"});
    for (int n = 1; n <= 15; ++n)
        drawerStatus15.push_back({"Drawer" + std::to_string(n), K::Bool, "Drawer " + std::to_string(n)});

    // The providers in type order, 1 to 7.
    return {
        {"CartConfiguration",
         1,
         {{"TSTMP", K::Seconds, ""},
          {"TOFFS", K::Seconds, ""},
          {"ComputerSid", K::String, ""},
          {"MachineName", K::String, ""},
          {"Username", K::String, ""},
          {"CartType", K::String, ""},
          {"DrawerSerialNumber", K::String, "Drawer Serial Number"},
          {"DrawerType", K::String, ""},
          {"DrawerConfig", K::String, ""},
          {"DrawerFirmwareId", K::String, ""},
          {"PowerModuleSerialNumber", K::String, "Power System Serial Number"},
          {"PowerModuleType", K::String, ""},
          {"PowerModuleFirmwareVersion", K::String, ""},
          {"BatteryModel", K::String, ""},
          {"BatteryStateOfHealth", K::Long, ""},
          {"BatteryCycles", K::Long, ""}}},
        {"Configuration",
         2,
         {{"CartName", K::String, ""},
          {"Organization", K::String, ""},
          {"Group", K::String, ""},
          {"LatestCartivoVersion", K::String, ""},
          {"ConfigRequestInterval", K::Long, ""},
          {"UsbPowerModulePollInterval", K::Long, ""},
          {"PowerMessageInterval", K::Long, ""},
          {"PinRequestInterval", K::Long, ""},
          {"WifiScanInterval", K::Long, ""},
          {"DrawerOpenAlarmTimeout", K::Long, ""},
          {"AlarmMute", K::Bool, ""},
          {"UnlockAllDrawers", K::Bool, ""},
          {"AutolockPeriodSingle", K::Long, ""},
          {"AutolockPeriodAll", K::Long, ""},
          {"AutolockPeriodPharmacy", K::Long, ""},
          {"AllowedPinAttempts", K::Long, ""},
          {"PinAttemptPeriod", K::Long, ""}}},
        {"NetworkStatus",
         3,
         {{"NetworkEnabledTimestamp", K::Time, ""},
          {"NetworkEnabled", K::Bool, ""},
          {"NetworkStatusConfigTimestamp", K::Time, ""},
          {"NetworkStatusConfig", K::Bool, ""},
          {"NetworkStatusPowerTimestamp", K::Time, ""},
          {"NetworkStatusPower", K::Bool, ""},
          {"NetworkStatusPinsTimestamp", K::Time, ""},
          {"NetworkStatusPins", K::Bool, ""},
          {"NetworkStatusDrawerEventTimestamp", K::Time, ""},
          {"NetworkStatusDrawerEvent", K::Bool, ""},
          {"NetworkStatusBatteryHealthTimestamp", K::Time, ""},
          {"NetworkStatusBatteryHealth", K::Bool, ""},
          {"NetworkStatusWifiSamplesTimestamp", K::Time, ""},
          {"NetworkStatusWifiSamples", K::Bool, ""},
          {"NetworkEventsWaiting", K::Long, ""}}},
        {"Power",
         4,
         {{"TSTMP", K::Seconds, ""},
          {"TOFFS", K::Seconds, ""},
          {"PowerModuleSerialNumber", K::String, "Power System Serial Number"},
          {"TR", K::Long, "Time Remaining"},
          {"CR", K::Long, "Charge Remaining", 100.0},
          {"PL", K::Long, "Percent Load", 100.0},
          {"BV", K::Double, "Battery Voltage"},
          {"IV", K::Double, "Input Voltage"},
          {"CC", K::Double, "Charge Current"},
          {"BC", K::Double, "Battery Current"},
          {"ST", K::Long, "System Temperature"},
          {"BT", K::Long, "Battery Temperature"},
          {"SS", K::UShort, "System Status"},
          {"PS", K::Bool, "Power Source"},
          {"BR", K::Long, "Battery Replacement"},
          {"Cyc", K::UShort, "Battery Cycles"},
          {"VinMin", K::Double, ""},
          {"VinMax", K::Double, ""},
          {"CS", K::Bool, ""}}},
        {"DrawerEvent",
         5,
         {{"TSTMP", K::Seconds, ""},
          {"TOFFS", K::Seconds, ""},
          {"PowerModuleSerialNumber", K::String, "Power System Serial Number"},
          {"DrawerType", K::Long, "Drawer Type"},
          {"EventCode", K::Long, "Event Code"},
          {"FaultCode", K::Long, "Fault Code"},
          {"RowNumber", K::Long, "Row Number"},
          {"DrawerNum", K::Long, "Drawer Number"},
          {"AuthStatus", K::Long, "Auth Status"},
          {"Pin", K::String, "Pin"},
          {"EventDate", K::Time, "Event Timestamp"}}},
        {"DrawerStatus6", 6, drawerStatus6},
        {"DrawerStatus15", 7, drawerStatus15},
    };
}

TEST(ProviderTablesTest, EveryProviderMatchesItsDefinition)
{
    // Counts listed separately by type, so a slip in the expected lists themselves is caught too:
    // 16 for CartConfiguration up to 27 for DrawerStatus15.
    const std::array<int, 7> expectedCounts{16, 17, 15, 19, 11, 16, 27};
    const auto providers = expectedProviders();
    for (const ExpectedProvider& expected : providers) {
        SCOPED_TRACE(expected.name);
        StateProvider* provider = providerOfType(expected.type);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(static_cast<int>(provider->type()), expected.type);
        // ASSERT stops the test here so the loop never indexes expected rows past the end.
        ASSERT_EQ(provider->parameterCount(), static_cast<int>(expected.rows.size()));
        EXPECT_EQ(provider->parameterCount(), expectedCounts[static_cast<std::size_t>(expected.type - 1)]);
        ASSERT_EQ(provider->descriptor().size(), expected.rows.size());
        for (int i = 0; i < provider->parameterCount(); ++i) {
            const ExpectedRow& row = expected.rows[static_cast<std::size_t>(i)];
            SCOPED_TRACE(row.key);
            const Parameter& parameter = provider->parameter(i);
            EXPECT_EQ(parameter.description().key(), row.key);
            EXPECT_EQ(parameter.description().displayName(), row.displayName);
            EXPECT_EQ(parameter.description().kind(), row.kind);
            EXPECT_EQ(parameter.kind(), row.kind);
            // Every row has minimum 0.
            EXPECT_EQ(parameter.description().minimum(), 0.0);
            EXPECT_EQ(parameter.description().maximum(), row.maximum);
            // Each parameter points at the provider's own copy of its description.
            EXPECT_EQ(&parameter.description(), &provider->descriptor().at(static_cast<std::size_t>(i)));
            // indexOf gives back i for each key, which holds only if no other row shares that key.
            EXPECT_EQ(provider->indexOf(row.key), i); // keys are unique within a provider
        }
    }
}

TEST(ProviderTablesTest, IndexNamesAgreeWithTheTables)
{
    EXPECT_EQ(PowerIndex::TR, 3);
    EXPECT_EQ(powerProvider().parameter(PowerIndex::PS).description().key(), "PS");
    EXPECT_EQ(NetworkStatusIndex::NetworkEnabled, 1);
    EXPECT_EQ(CartConfigurationIndex::MachineName, 3);
    EXPECT_EQ(cartConfigurationProvider().parameter(CartConfigurationIndex::BatteryCycles).description().key(),
              "BatteryCycles");
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::PinAttemptPeriod).description().key(),
              "PinAttemptPeriod");
    EXPECT_EQ(drawerEventProvider().parameter(DrawerEventIndex::EventDate).description().key(), "EventDate");
    // drawer(n) and drawerFault(n) map 1-based drawer numbers to rows; for n = 1 they give rows 4
    // and 10, after the two Seconds rows and two counts.
    for (int n = 1; n <= DrawerStatus6Index::DrawerCount; ++n) {
        EXPECT_EQ(drawerStatus6Provider().parameter(DrawerStatus6Index::drawer(n)).description().key(),
                  "Drawer" + std::to_string(n));
        EXPECT_EQ(drawerStatus6Provider().parameter(DrawerStatus6Index::drawerFault(n)).description().key(),
                  "Drawer" + std::to_string(n) + "Fault");
    }
    // In DrawerStatus15 drawer(1) is row 12, after two Seconds rows, five counts and five row
    // faults.
    for (int n = 1; n <= DrawerStatus15Index::DrawerCount; ++n)
        EXPECT_EQ(drawerStatus15Provider().parameter(DrawerStatus15Index::drawer(n)).description().key(),
                  "Drawer" + std::to_string(n));
    // drawerCountRow(1) is row 2 and drawerRowFault(1) is row 7.
    for (int r = 1; r <= DrawerStatus15Index::RowCount; ++r) {
        EXPECT_EQ(drawerStatus15Provider().parameter(DrawerStatus15Index::drawerCountRow(r)).description().key(),
                  "DrawerCountRow" + std::to_string(r));
        EXPECT_EQ(drawerStatus15Provider().parameter(DrawerStatus15Index::drawerRowFault(r)).description().key(),
                  "DrawerRow" + std::to_string(r) + "Fault");
    }
}

TEST(ProviderTablesTest, ProvidersAreSingleInstances)
{
    // Each accessor call gives the same object, so changes made through one reach every caller.
    EXPECT_EQ(&powerProvider(), &powerProvider());
    // A type number and a ProviderType value both reach the instance the named accessor returns.
    EXPECT_EQ(providerOfType(4), &powerProvider());
    EXPECT_EQ(providerOfType(ProviderType::DrawerStatus15), &drawerStatus15Provider());
    // Outside 1 to 7 the lookup gives null rather than throwing.
    EXPECT_EQ(providerOfType(0), nullptr);
    EXPECT_EQ(providerOfType(8), nullptr);
    EXPECT_EQ(providerOfType(-1), nullptr);
}

TEST(StateProviderTest, IndexPastTheEndThrowsWithTheIndexInParentheses)
{
    // Power has 19 rows, so 18 is its last valid index.
    EXPECT_EQ(powerProvider().parameter(18).description().key(), "CS");
    try {
        powerProvider().parameter(19);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        // The message carries the rejected index, 19.
        EXPECT_STREQ(error.what(), "The provided state provider parameter index (19) is out of range.");
    }
    EXPECT_THROW(powerProvider().parameter(-1), std::out_of_range);
    // formatValue applies the same bound check.
    EXPECT_THROW(formatValue(powerProvider(), 19), std::out_of_range);
    EXPECT_FALSE(powerProvider().indexOf("cs").has_value()); // keys match exactly
}

// --- listeners --------------------------------------------------------------

struct RecordingListener : StateProvider::UpdateListener {
    // order is optional and not owned; when given, each update appends this listener so a test can
    // compare call order.
    explicit RecordingListener(std::vector<const RecordingListener*>* order = nullptr) : order(order) {}
    void providerUpdated(StateProvider& provider) override
    {
        ++updates;
        last = &provider;
        if (order)
            order->push_back(this);
    }
    // Counts destruction notices apart from updates.
    void providerDestroyed(StateProvider& provider) override
    {
        ++destroyed;
        last = &provider;
    }
    int updates = 0;
    int destroyed = 0;
    StateProvider* last = nullptr;
    std::vector<const RecordingListener*>* order;
};

// Two-row table for building providers private to each listener test.
const std::vector<ParameterDescription> smallTable{
    ParameterDescription("A", ValueKind::Long),
    ParameterDescription("B", ValueKind::String),
};

TEST(UpdateListenerTest, RegisteringTwiceOrRemovingAStrangerThrows)
{
    // A new provider instance, separate from the shared power provider; Power only sets its type.
    StateProvider provider(ProviderType::Power, smallTable);
    RecordingListener listener;
    provider.addUpdateListener(&listener);
    try {
        provider.addUpdateListener(&listener);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The listener was already in the list of state provider update listeners.");
    }
    provider.removeUpdateListener(&listener);
    try {
        provider.removeUpdateListener(&listener);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The listener was not in the list of state provider update listeners.");
    }
    // Removal does not send providerDestroyed.
    EXPECT_EQ(listener.destroyed, 0);
}

TEST(UpdateListenerTest, NotifiesEveryListenerInAddressOrder)
{
    std::vector<const RecordingListener*> order;
    std::array<RecordingListener, 3> listeners{RecordingListener(&order), RecordingListener(&order),
                                               RecordingListener(&order)};
    StateProvider provider(ProviderType::Power, smallTable);
    // Added in the order 2, 0, 1, yet told 0, 1, 2: notification follows listener addresses, not
    // registration order.
    provider.addUpdateListener(&listeners[2]);
    provider.addUpdateListener(&listeners[0]);
    provider.addUpdateListener(&listeners[1]);
    provider.notifyUpdateListeners();
    EXPECT_EQ(order, (std::vector<const RecordingListener*>{&listeners[0], &listeners[1], &listeners[2]}));
    EXPECT_EQ(listeners[1].last, &provider);
    // Unregistered so the provider, which is destroyed before the array, sends them no
    // providerDestroyed.
    for (auto& listener : listeners)
        provider.removeUpdateListener(&listener);
}

TEST(UpdateListenerTest, DestroyedProviderTellsRegisteredListenersOnce)
{
    RecordingListener kept;
    RecordingListener removed;
    {
        StateProvider provider(ProviderType::Power, smallTable);
        provider.addUpdateListener(&kept);
        provider.addUpdateListener(&removed);
        // The scope ends here, destroying the provider while kept is still registered.
        provider.removeUpdateListener(&removed);
    }
    // Only the listener registered at destruction hears of it, once, and destruction is not
    // counted as an update.
    EXPECT_EQ(kept.destroyed, 1);
    EXPECT_EQ(kept.updates, 0);
    EXPECT_EQ(removed.destroyed, 0);
}

TEST(UpdateListenerTest, ListenerMayUnregisterItselfWhileBeingTold)
{
    struct SelfRemoving : StateProvider::UpdateListener {
        void providerUpdated(StateProvider& provider) override
        {
            ++updates;
            // Removes itself from inside the notification.
            provider.removeUpdateListener(this);
        }
        void providerDestroyed(StateProvider&) override {}
        int updates = 0;
    };
    StateProvider provider(ProviderType::Power, smallTable);
    SelfRemoving listener;
    RecordingListener other;
    provider.addUpdateListener(&listener);
    provider.addUpdateListener(&other);
    // Notified twice: the self-removing listener drops out after the first pass while the other
    // listener receives both.
    provider.notifyUpdateListeners();
    provider.notifyUpdateListeners();
    EXPECT_EQ(listener.updates, 1);
    EXPECT_EQ(other.updates, 2);
    provider.removeUpdateListener(&other);
}

// --- provider operations ----------------------------------------------------

TEST(ResetToNotConnectedTest, MarksThePowerProviderAsModuleAbsent)
{
    // The shared provider, so these values and the reset persist for later tests in this program.
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::TSTMP).setSeconds(1'700'000'000);
    power.parameter(PowerIndex::PowerModuleSerialNumber).setString("SN-1");
    power.parameter(PowerIndex::BV).setDouble(26.4);
    power.parameter(PowerIndex::CS).setBool(true);
    power.parameter(PowerIndex::Cyc).setUShort(412);
    power.parameter(PowerIndex::TR).setLong(95);

    // Afterwards the serial reads Not Connected, PS is 1, CS, whole numbers and times are 0, and
    // doubles are 0.0.
    ResetToNotConnected(power);

    EXPECT_EQ(power.parameter(PowerIndex::PowerModuleSerialNumber).value().text(), "Not Connected");
    EXPECT_EQ(power.parameter(PowerIndex::PS).value().asInt32(), 1);
    EXPECT_EQ(power.parameter(PowerIndex::CS).value().asInt32(), 0);
    EXPECT_EQ(power.parameter(PowerIndex::TSTMP).value().asInt32(), 0);
    EXPECT_EQ(power.parameter(PowerIndex::TR).value().asInt32(), 0);
    EXPECT_EQ(power.parameter(PowerIndex::Cyc).value().asUShort(), 0);
    for (int index : {PowerIndex::BV, PowerIndex::IV, PowerIndex::CC, PowerIndex::BC, PowerIndex::VinMin,
                      PowerIndex::VinMax}) {
        EXPECT_EQ(power.parameter(index).value().asDouble(), 0.0) << index;
        // A zero double is formatted with one decimal.
        EXPECT_EQ(formatValue(power, index), "0.0") << index;
    }
}

TEST(ResetToNotConnectedTest, ClearsTimesAndLeavesBytesAlone)
{
    const std::vector<ParameterDescription> table{ParameterDescription("T", ValueKind::Time),
                                                  ParameterDescription("X", ValueKind::Bytes)};
    // A private provider with a Time and a Bytes row, to see how reset treats these two kinds.
    StateProvider provider(ProviderType::Power, table);
    provider.parameter(0).setTime(99);
    const std::array<std::uint8_t, 2> data{5, 6};
    provider.parameter(1).setBytes(data);
    ResetToNotConnected(provider);
    EXPECT_EQ(provider.parameter(0).value().asTime(), 0);
    ASSERT_EQ(provider.parameter(1).value().byteLength(), 2);
    // The byte array keeps its length and contents.
    EXPECT_EQ(provider.parameter(1).value().bytes()[0], 5);
}

TEST(SetNetworkStatusTest, StoresTheFlagAndTheClockTime)
{
    // 5,000,000,000 seconds exceeds 32 bits; the stored time keeps it whole.
    Platform::FakeClock clock(Platform::Clock::WallTime{std::chrono::seconds{5'000'000'000LL}});
    StateProvider& network = networkStatusProvider();
    // Arguments: the flag, the flag's index, the timestamp's index, then the clock.
    SetNetworkStatus(network, true, NetworkStatusIndex::NetworkStatusPower,
                     NetworkStatusIndex::NetworkStatusPowerTimestamp, clock);
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkStatusPower).value().asInt32(), 1);
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkStatusPowerTimestamp).value().asTime(), 5'000'000'000LL);

    SetNetworkStatus(network, false, NetworkStatusIndex::NetworkStatusPower,
                     NetworkStatusIndex::NetworkStatusPowerTimestamp, clock);
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkStatusPower).value().asInt32(), 0);
}

TEST(SetNetworkStatusTest, WrongKindsChangeNothing)
{
    Platform::FakeClock clock;
    StateProvider& network = networkStatusProvider();
    // The flag is set first so the check after the throw shows it was not cleared.
    network.parameter(NetworkStatusIndex::NetworkStatusPins).setBool(true);
    // Indices swapped: the time slot is a Bool.
    EXPECT_THROW(SetNetworkStatus(network, false, NetworkStatusIndex::NetworkStatusPins,
                                  NetworkStatusIndex::NetworkStatusPins, clock),
                 std::invalid_argument);
    // The throw came before the flag was touched, so it still reads 1.
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkStatusPins).value().asInt32(), 1);
    // Count is past the last row, so the index check throws out_of_range.
    EXPECT_THROW(SetNetworkStatus(network, false, NetworkStatusIndex::Count, 0, clock), std::out_of_range);
}

} // namespace
} // namespace Cartivo
