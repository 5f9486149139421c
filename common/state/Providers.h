#pragma once
// The seven state providers, each one process-wide instance built from its
// static description table on first use and destroyed at process exit (in
// reverse order). The service owns and fills them; the application has its
// own instances in its own process and mirrors the service's values into
// them from the pipe. The index names below spare callers magic numbers.
//
// Every description has minimum 0 and maximum 1000, except CR and PL of the
// Power provider, whose maximum is 100.

#include "common/state/StateProvider.h"

#include <cstdint>

namespace Cartivo {

namespace Platform {
class Clock;
}

namespace CartConfigurationIndex {
enum Value : int {
    TSTMP = 0,
    TOFFS,
    ComputerSid,
    MachineName,
    Username,
    CartType,
    DrawerSerialNumber,
    DrawerType,
    DrawerConfig,
    DrawerFirmwareId,
    PowerModuleSerialNumber,
    PowerModuleType,
    PowerModuleFirmwareVersion,
    BatteryModel,
    BatteryStateOfHealth,
    BatteryCycles,
    Count
};
}

namespace ConfigurationIndex {
enum Value : int {
    CartName = 0,
    Organization,
    Group,
    LatestCartivoVersion,
    ConfigRequestInterval,
    UsbPowerModulePollInterval,
    PowerMessageInterval,
    PinRequestInterval,
    WifiScanInterval,
    DrawerOpenAlarmTimeout,
    AlarmMute,
    UnlockAllDrawers,
    AutolockPeriodSingle,
    AutolockPeriodAll,
    AutolockPeriodPharmacy,
    AllowedPinAttempts,
    PinAttemptPeriod,
    Count
};
}

// Seven pairs of a Time stamp followed by its Bool, then the number of
// drawer events and battery health results waiting in the outbox.
namespace NetworkStatusIndex {
enum Value : int {
    NetworkEnabledTimestamp = 0,
    NetworkEnabled,
    NetworkStatusConfigTimestamp,
    NetworkStatusConfig,
    NetworkStatusPowerTimestamp,
    NetworkStatusPower,
    NetworkStatusPinsTimestamp,
    NetworkStatusPins,
    NetworkStatusDrawerEventTimestamp,
    NetworkStatusDrawerEvent,
    NetworkStatusBatteryHealthTimestamp,
    NetworkStatusBatteryHealth,
    NetworkStatusWifiSamplesTimestamp,
    NetworkStatusWifiSamples,
    NetworkEventsWaiting,
    Count
};
}

namespace PowerIndex {
enum Value : int {
    TSTMP = 0,
    TOFFS,
    PowerModuleSerialNumber,
    TR,  // time remaining
    CR,  // charge remaining (percent)
    PL,  // percent load
    BV,  // battery voltage
    IV,  // input voltage
    CC,  // charge current
    BC,  // battery current
    ST,  // system temperature
    BT,  // battery temperature
    SS,  // system status
    PS,  // power source
    BR,  // battery replacement
    Cyc, // battery cycles
    VinMin,
    VinMax,
    CS,
    Count
};
}

namespace DrawerEventIndex {
enum Value : int {
    TSTMP = 0,
    TOFFS,
    PowerModuleSerialNumber,
    DrawerType,
    EventCode,
    FaultCode,
    RowNumber,
    DrawerNum,
    AuthStatus,
    Pin,
    EventDate,
    Count
};
}

// The six-drawer, two-row unit.
namespace DrawerStatus6Index {
enum Value : int {
    TSTMP = 0,
    TOFFS,
    DrawerCountRow1,
    DrawerCountRow2,
    Drawer1,
    Drawer6 = Drawer1 + 5,
    Drawer1Fault,
    Drawer6Fault = Drawer1Fault + 5,
    Count
};
constexpr int DrawerCount = 6;
constexpr int RowCount = 2;
// Index of "Drawer<n>" (n 1..6), "Drawer<n>Fault", "DrawerCountRow<r>" (r 1..2).
constexpr int drawer(int n) noexcept { return 3 + n; }
constexpr int drawerFault(int n) noexcept { return 9 + n; }
constexpr int drawerCountRow(int r) noexcept { return 1 + r; }
}

// The fifteen-drawer, five-row unit.
namespace DrawerStatus15Index {
enum Value : int {
    TSTMP = 0,
    TOFFS,
    DrawerCountRow1,
    DrawerCountRow5 = DrawerCountRow1 + 4,
    DrawerRow1Fault,
    DrawerRow5Fault = DrawerRow1Fault + 4,
    Drawer1,
    Drawer15 = Drawer1 + 14,
    Count
};
constexpr int DrawerCount = 15;
constexpr int RowCount = 5;
// Index of "Drawer<n>" (n 1..15), "DrawerCountRow<r>" and "DrawerRow<r>Fault" (r 1..5).
constexpr int drawer(int n) noexcept { return 11 + n; }
constexpr int drawerCountRow(int r) noexcept { return 1 + r; }
constexpr int drawerRowFault(int r) noexcept { return 6 + r; }
}

// The process-wide providers (ids 1 to 7). The first call of any of these
// builds all seven, in id order; they live until the process ends.
StateProvider& cartConfigurationProvider();
StateProvider& configurationProvider();
StateProvider& networkStatusProvider();
StateProvider& powerProvider();
StateProvider& drawerEventProvider();
StateProvider& drawerStatus6Provider();
StateProvider& drawerStatus15Provider();

// The provider with this type id, or null for 0 and for ids outside 1..7
// (as a reader of pipe messages needs).
StateProvider* providerOfType(int typeId) noexcept;
StateProvider* providerOfType(ProviderType type) noexcept;

// Marks every parameter of `provider` as "module absent", in order, by kind:
// String "Not Connected"; Bool false, except index 13 (PS of the Power
// provider, the one provider this is meant for), which becomes true; UShort,
// Time, Long and Seconds 0; Double 0.0; Bytes unchanged.
void ResetToNotConnected(StateProvider& provider);

// Stores `status` (as 0 or 1) into the Bool parameter `boolIndex` and the
// clock's current time (seconds since 1970) into the Time parameter
// `timeIndex` of `provider`. Throws std::out_of_range for a bad index and
// std::invalid_argument when the parameters are not of those kinds.
void SetNetworkStatus(StateProvider& provider, bool status, int boolIndex, int timeIndex,
                      const Platform::Clock& clock);
// The same on the process's NetworkStatus provider with the system clock.
void SetNetworkStatus(bool status, int boolIndex, int timeIndex);

} // namespace Cartivo
