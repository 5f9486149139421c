/*
 * Holds the static description tables of the seven providers, turns each one into
 * ParameterDescriptions with describe, and builds all seven StateProviders together inside one
 * function-local ProviderSet on the first call of any accessor. providerOfType maps a numeric type
 * id onto those same instances and returns null for ids that match no provider.
 * ResetToNotConnected and SetNetworkStatus write into a provider's parameters through value cells
 * or typed setters, so they rely on the parameters keeping the table order that the index enums
 * name. Compile-time checks tie each table's length and several positions to those enums.
 */
#include "common/state/Providers.h"

#include "platform/clock/Clock.h"

#include <array>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Cartivo {

namespace {

// One table row holds the raw texts and kind for a description, plus its maximum; the minimum is
// always DefaultMinimum. Only CR and PL override the maximum, with 100.
struct Row {
    std::string_view key;
    ValueKind kind;
    std::string_view displayName;
    double maximum = ParameterDescription::DefaultMaximum;
};

using K = ValueKind;

// The descriptions several tables share.
constexpr Row TSTMP{"TSTMP", K::Seconds, ""};
constexpr Row TOFFS{"TOFFS", K::Seconds, ""};
constexpr Row ComputerSid{"ComputerSid", K::String, ""};
constexpr Row DrawerSerialNumber{"DrawerSerialNumber", K::String, "Drawer Serial Number"};
constexpr Row PowerModuleSerialNumber{"PowerModuleSerialNumber", K::String, "Power System Serial Number"};

// The table has 16 rows, all String except TSTMP and TOFFS (Seconds) and the two battery counts
// (Long). The same key may carry another kind in another table: DrawerType is String here and Long
// in DrawerEventTable.
constexpr std::array CartConfigurationTable{
    TSTMP,
    TOFFS,
    ComputerSid,
    Row{"MachineName", K::String, ""},
    Row{"Username", K::String, ""},
    Row{"CartType", K::String, ""},
    DrawerSerialNumber,
    Row{"DrawerType", K::String, ""},
    Row{"DrawerConfig", K::String, ""},
    Row{"DrawerFirmwareId", K::String, ""},
    PowerModuleSerialNumber,
    Row{"PowerModuleType", K::String, ""},
    Row{"PowerModuleFirmwareVersion", K::String, ""},
    Row{"BatteryModel", K::String, ""},
    Row{"BatteryStateOfHealth", K::Long, ""},
    Row{"BatteryCycles", K::Long, ""},
};

// The cart settings received from the cloud; no time stamp.
constexpr std::array ConfigurationTable{
    Row{"CartName", K::String, ""},
    Row{"Organization", K::String, ""},
    Row{"Group", K::String, ""},
    Row{"LatestCartivoVersion", K::String, ""},
    Row{"ConfigRequestInterval", K::Long, ""},
    Row{"UsbPowerModulePollInterval", K::Long, ""},
    Row{"PowerMessageInterval", K::Long, ""},
    Row{"PinRequestInterval", K::Long, ""},
    Row{"WifiScanInterval", K::Long, ""},
    Row{"DrawerOpenAlarmTimeout", K::Long, ""},
    Row{"AlarmMute", K::Bool, ""},
    Row{"UnlockAllDrawers", K::Bool, ""},
    Row{"AutolockPeriodSingle", K::Long, ""},
    Row{"AutolockPeriodAll", K::Long, ""},
    Row{"AutolockPeriodPharmacy", K::Long, ""},
    Row{"AllowedPinAttempts", K::Long, ""},
    Row{"PinAttemptPeriod", K::Long, ""},
};

// The rows alternate a Time stamp and its Bool, seven pairs at positions 0 to 13, and the Long
// counter closes the table at 14. A SetNetworkStatus caller passes one such pair, e.g. boolIndex 1
// and timeIndex 0 for NetworkEnabled.
constexpr std::array NetworkStatusTable{
    Row{"NetworkEnabledTimestamp", K::Time, ""},
    Row{"NetworkEnabled", K::Bool, ""},
    Row{"NetworkStatusConfigTimestamp", K::Time, ""},
    Row{"NetworkStatusConfig", K::Bool, ""},
    Row{"NetworkStatusPowerTimestamp", K::Time, ""},
    Row{"NetworkStatusPower", K::Bool, ""},
    Row{"NetworkStatusPinsTimestamp", K::Time, ""},
    Row{"NetworkStatusPins", K::Bool, ""},
    Row{"NetworkStatusDrawerEventTimestamp", K::Time, ""},
    Row{"NetworkStatusDrawerEvent", K::Bool, ""},
    Row{"NetworkStatusBatteryHealthTimestamp", K::Time, ""},
    Row{"NetworkStatusBatteryHealth", K::Bool, ""},
    Row{"NetworkStatusWifiSamplesTimestamp", K::Time, ""},
    Row{"NetworkStatusWifiSamples", K::Bool, ""},
    Row{"NetworkEventsWaiting", K::Long, ""},
};

// Positions count from 0, so PS is 13 (TSTMP 0, TOFFS 1, serial number 2, TR 3 … SS 12), the index
// that ResetToNotConnected sets to true.
constexpr std::array PowerTable{
    TSTMP,
    TOFFS,
    PowerModuleSerialNumber,
    Row{"TR", K::Long, "Time Remaining"},
    Row{"CR", K::Long, "Charge Remaining", 100.0},
    Row{"PL", K::Long, "Percent Load", 100.0},
    Row{"BV", K::Double, "Battery Voltage"},
    Row{"IV", K::Double, "Input Voltage"},
    Row{"CC", K::Double, "Charge Current"},
    Row{"BC", K::Double, "Battery Current"},
    Row{"ST", K::Long, "System Temperature"},
    Row{"BT", K::Long, "Battery Temperature"},
    Row{"SS", K::UShort, "System Status"},
    Row{"PS", K::Bool, "Power Source"},
    Row{"BR", K::Long, "Battery Replacement"},
    Row{"Cyc", K::UShort, "Battery Cycles"},
    Row{"VinMin", K::Double, ""},
    Row{"VinMax", K::Double, ""},
    Row{"CS", K::Bool, ""},
};

// EventDate is a Time stored in 8 bytes, whereas TSTMP and TOFFS are Seconds stored in 4.
constexpr std::array DrawerEventTable{
    TSTMP,
    TOFFS,
    PowerModuleSerialNumber,
    Row{"DrawerType", K::Long, "Drawer Type"},
    Row{"EventCode", K::Long, "Event Code"},
    Row{"FaultCode", K::Long, "Fault Code"},
    Row{"RowNumber", K::Long, "Row Number"},
    Row{"DrawerNum", K::Long, "Drawer Number"},
    Row{"AuthStatus", K::Long, "Auth Status"},
    Row{"Pin", K::String, "Pin"},
    Row{"EventDate", K::Time, "Event Timestamp"},
};

// Layout: 0–1 stamps, 2–3 row counts, 4–9 Drawer1 to Drawer6, 10–15 their faults; drawer(n) = 3 +
// n gives 4 for Drawer1 and 9 for Drawer6.
constexpr std::array DrawerStatus6Table{
    TSTMP,
    TOFFS,
    Row{"DrawerCountRow1", K::Long, "Drawer Count Row 1"},
    Row{"DrawerCountRow2", K::Long, "Drawer Count Row 2"},
    Row{"Drawer1", K::Bool, "Drawer 1"},
    Row{"Drawer2", K::Bool, "Drawer 2"},
    Row{"Drawer3", K::Bool, "Drawer 3"},
    Row{"Drawer4", K::Bool, "Drawer 4"},
    Row{"Drawer5", K::Bool, "Drawer 5"},
    Row{"Drawer6", K::Bool, "Drawer 6"},
    Row{"Drawer1Fault", K::Bool, "Drawer 1 Fault"},
    Row{"Drawer2Fault", K::Bool, "Drawer 2 Fault"},
    Row{"Drawer3Fault", K::Bool, "Drawer 3 Fault"},
    Row{"Drawer4Fault", K::Bool, "Drawer 4 Fault"},
    Row{"Drawer5Fault", K::Bool, "Drawer 5 Fault"},
    Row{"Drawer6Fault", K::Bool, "Drawer 6 Fault"},
};

// Layout: 0–1 stamps, 2–6 row counts, 7–11 row faults, 12–26 Drawer1 to Drawer15, 27 rows in all;
// drawer(15) = 11 + 15 = 26 and drawerRowFault(1) = 7.
constexpr std::array DrawerStatus15Table{
    TSTMP,
    TOFFS,
    Row{"DrawerCountRow1", K::Long, "Drawer Count Row 1"},
    Row{"DrawerCountRow2", K::Long, "Drawer Count Row 2"},
    Row{"DrawerCountRow3", K::Long, "Drawer Count Row 3"},
    Row{"DrawerCountRow4", K::Long, "Drawer Count Row 4"},
    Row{"DrawerCountRow5", K::Long, "Drawer Count Row 5"},
    Row{"DrawerRow1Fault", K::Long, "Drawer Row 1 Fault"},
    Row{"DrawerRow2Fault", K::Long, "Drawer Row 2 Fault"},
    Row{"DrawerRow3Fault", K::Long, "Drawer Row 3 Fault"},
    Row{"DrawerRow4Fault", K::Long, "Drawer Row 4 Fault"},
    Row{"DrawerRow5Fault", K::Long, "Drawer Row 5 Fault"},
    Row{"Drawer1", K::Bool, "Drawer 1"},
    Row{"Drawer2", K::Bool, "Drawer 2"},
    Row{"Drawer3", K::Bool, "Drawer 3"},
    Row{"Drawer4", K::Bool, "Drawer 4"},
    Row{"Drawer5", K::Bool, "Drawer 5"},
    Row{"Drawer6", K::Bool, "Drawer 6"},
    Row{"Drawer7", K::Bool, "Drawer 7"},
    Row{"Drawer8", K::Bool, "Drawer 8"},
    Row{"Drawer9", K::Bool, "Drawer 9"},
    Row{"Drawer10", K::Bool, "Drawer 10"},
    Row{"Drawer11", K::Bool, "Drawer 11"},
    Row{"Drawer12", K::Bool, "Drawer 12"},
    Row{"Drawer13", K::Bool, "Drawer 13"},
    Row{"Drawer14", K::Bool, "Drawer 14"},
    Row{"Drawer15", K::Bool, "Drawer 15"},
};

// The index enums must match the tables they name.
static_assert(CartConfigurationTable.size() == CartConfigurationIndex::Count);
static_assert(ConfigurationTable.size() == ConfigurationIndex::Count);
static_assert(NetworkStatusTable.size() == NetworkStatusIndex::Count);
static_assert(PowerTable.size() == PowerIndex::Count);
static_assert(DrawerEventTable.size() == DrawerEventIndex::Count);
static_assert(DrawerStatus6Table.size() == DrawerStatus6Index::Count);
static_assert(DrawerStatus15Table.size() == DrawerStatus15Index::Count);
// These spot checks cover single positions. A reorder that keeps a table's size passes the size
// checks above, but it fails here if it moves PS, CS or a helper's target.
static_assert(PowerTable[PowerIndex::PS].key == "PS" && PowerTable[PowerIndex::CS].key == "CS");
static_assert(DrawerStatus6Table[DrawerStatus6Index::drawer(6)].key == "Drawer6");
static_assert(DrawerStatus6Table[DrawerStatus6Index::drawerFault(1)].key == "Drawer1Fault");
static_assert(DrawerStatus15Table[DrawerStatus15Index::drawer(15)].key == "Drawer15");
static_assert(DrawerStatus15Table[DrawerStatus15Index::drawerRowFault(5)].key == "DrawerRow5Fault");

// Copies each row's views into owned strings, so the descriptions hold their own texts; the
// reserve gives the vector a single allocation.
std::vector<ParameterDescription> describe(std::span<const Row> rows)
{
    std::vector<ParameterDescription> descriptions;
    descriptions.reserve(rows.size());
    for (const Row& row : rows)
        descriptions.emplace_back(std::string(row.key), row.kind, std::string(row.displayName),
                                  ParameterDescription::DefaultMinimum, row.maximum);
    return descriptions;
}

// All seven, built together in id order and destroyed in reverse order.
struct ProviderSet {
    // Members are initialized in declaration order, so the providers come up in id order 1 to 7
    // and are torn down 7 to 1.
    StateProvider cartConfiguration{ProviderType::CartConfiguration, describe(CartConfigurationTable)};
    StateProvider configuration{ProviderType::Configuration, describe(ConfigurationTable)};
    StateProvider networkStatus{ProviderType::NetworkStatus, describe(NetworkStatusTable)};
    StateProvider power{ProviderType::Power, describe(PowerTable)};
    StateProvider drawerEvent{ProviderType::DrawerEvent, describe(DrawerEventTable)};
    StateProvider drawerStatus6{ProviderType::DrawerStatus6, describe(DrawerStatus6Table)};
    StateProvider drawerStatus15{ProviderType::DrawerStatus15, describe(DrawerStatus15Table)};
};

ProviderSet& providers()
{
    // The static is built on the first call, and its initialization is thread-safe under C++11 and
    // later. If building it throws, the next call tries again; every caller then shares these
    // seven objects until the process ends.
    static ProviderSet set;
    return set;
}

} // namespace

StateProvider& cartConfigurationProvider() { return providers().cartConfiguration; }
StateProvider& configurationProvider() { return providers().configuration; }
StateProvider& networkStatusProvider() { return providers().networkStatus; }
StateProvider& powerProvider() { return providers().power; }
StateProvider& drawerEventProvider() { return providers().drawerEvent; }
StateProvider& drawerStatus6Provider() { return providers().drawerStatus6; }
StateProvider& drawerStatus15Provider() { return providers().drawerStatus15; }

StateProvider* providerOfType(int typeId) noexcept
{
    // The id is converted first and then switched on, so an id that matches no case, None
    // included, falls through to the null return.
    switch (static_cast<ProviderType>(typeId)) {
    case ProviderType::CartConfiguration:
        return &cartConfigurationProvider();
    case ProviderType::Configuration:
        return &configurationProvider();
    case ProviderType::NetworkStatus:
        return &networkStatusProvider();
    case ProviderType::Power:
        return &powerProvider();
    case ProviderType::DrawerEvent:
        return &drawerEventProvider();
    case ProviderType::DrawerStatus6:
        return &drawerStatus6Provider();
    case ProviderType::DrawerStatus15:
        return &drawerStatus15Provider();
    case ProviderType::None:
        break;
    }
    return nullptr;
}

StateProvider* providerOfType(ProviderType type) noexcept
{
    // Goes through the int form, so both overloads share one switch.
    return providerOfType(static_cast<int>(type));
}

void ResetToNotConnected(StateProvider& provider)
{
    // Only the position is compared; on the Power table position 13 is PS.
    constexpr int PowerSourceIndex = PowerIndex::PS;
    for (int i = 0; i < provider.parameterCount(); ++i) {
        ParameterValue& value = provider.parameter(i).value();
        switch (value.kind()) {
        case ValueKind::String:
            // assignText takes a string_view, so the literal needs no length argument and no
            // terminated buffer of cell size.
            value.assignText("Not Connected");
            break;
        case ValueKind::Bool: {
            // assign reads 4 bytes for a Bool cell, so the flag is written as a 32-bit 0 or 1; the
            // length 0 is ignored for fixed-width kinds.
            const std::int32_t raw = i == PowerSourceIndex ? 1 : 0;
            value.assign(&raw, 0);
            break;
        }
        case ValueKind::UShort: {
            const std::uint16_t raw = 0;
            value.assign(&raw, 0);
            break;
        }
        case ValueKind::Time:
        // Both kinds read 8 bytes, so one 64-bit zero serves for each.
        case ValueKind::Double: {
            const std::uint64_t raw = 0; // for a Double the bytes of 0.0
            value.assign(&raw, 0);
            break;
        }
        case ValueKind::Long:
        case ValueKind::Seconds: {
            const std::int32_t raw = 0;
            value.assign(&raw, 0);
            break;
        }
        // Bytes is left alone: assign with length 0 would copy the old byte length's worth of
        // bytes from the source, and no local here could supply them.
        case ValueKind::Bytes:
        case ValueKind::None:
            break;
        }
    }
}

void SetNetworkStatus(StateProvider& provider, bool status, int boolIndex, int timeIndex,
                      const Platform::Clock& clock)
{
    Parameter& flag = provider.parameter(boolIndex);
    Parameter& stamp = provider.parameter(timeIndex);
    // Check both kinds before storing either, so a bad call changes nothing.
    if (stamp.kind() != ValueKind::Time)
        throw std::invalid_argument("Cannot set a non-time parameter to a time value.");
    // If the flag is not Bool, setBool throws here before the stamp is written; together with the
    // check above, either kind mismatch leaves both parameters unchanged.
    flag.setBool(status);
    // duration_cast to seconds drops any fraction, so 1.9 s after the epoch becomes 1.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch());
    stamp.setTime(static_cast<std::int64_t>(now.count()));
}

void SetNetworkStatus(bool status, int boolIndex, int timeIndex)
{
    // The indexes are positions in NetworkStatusTable, such as
    // NetworkStatusIndex::NetworkStatusPower with NetworkStatusIndex::NetworkStatusPowerTimestamp.
    SetNetworkStatus(networkStatusProvider(), status, boolIndex, timeIndex, Platform::Clock::system());
}

} // namespace Cartivo
