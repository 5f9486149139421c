#pragma once
// The settings store: 87 settings, each a ConfigParameter bound to a registry
// value under HKEY_LOCAL_MACHINE\Software\Norvane\Cartivo (two under
// HKEY_CURRENT_USER), most with a machine-policy twin under
// ...\Software\Policies\Norvane\Cartivo that wins whenever it can be read.
//
// The table is one process-wide array, built from constant rows and read from
// the registry (Cartivo::Platform::registry()) the first time any setting is
// asked for. Install the process's registry before that (main, tests). The
// table carries no lock: the service re-reads it on one thread while others
// read values; each value is replaced by one copy of at most 512 bytes.

#include "common/state/ConfigParameter.h"
#include "platform/registry/Registry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo {

// Names of the 87 settings, by index.
namespace ConfigIndex {
enum Value : int {
    HistoryFilePath = 0,
    LogToLocal,
    HistoryTrimPeriod,
    LogFilePath,
    ServerAddress,
    ApiKey,
    BypassSSLRevocationCheck,
    CartID,
    LatestCartivoVersion,
    ConfigRequestInterval,
    UsbPowerModulePollInterval, // 10
    PowerMessageInterval,
    PinRequestInterval,
    WifiScanInterval,
    DrawerOpenAlarmTimeout,
    AlarmMute,
    UnlockAllDrawers,
    AutolockPeriodSingle,
    AutolockPeriodAll,
    AutolockPeriodPharmacy,
    DefaultSupportEmail, // 20
    AddressMain,
    AddressEU,
    AddressWeb,
    SendAsName,
    SendAsEmailAddress,
    ChargeRemainingE,
    ChargeRemainingV1,
    ChargeRemainingE2,
    ChargeRemainingV2,
    ReplaceBatteryE, // 30
    ChargeRemainingNotify,
    ReplaceBatteryNotify,
    SystemStateNotify,
    DrawerOpenTooLongE,
    DrawerOpenTooLongV1,
    MoreThanOneDrawerOpenE,
    DrawerNotOpeningE,
    IllegalDrawerOpenE,
    IncorrectPINE,
    IncorrectPINAttempts, // 40
    IncorrectPINSeconds,
    Security_RestrictGeneralSettings,
    Security_SettingsPassword,
    Security_DisableViewChange,
    Security_DisableExportHistoryLog,
    Security_DisableReplaceBattery,
    Security_DisableOptions,
    Security_DisableCheckUpdates,
    Security_HideGeneralTab,
    Security_DisableIdentifierSettings, // 50
    Security_DisableHistorySettings,
    Security_DisableTrayIconSettings,
    Security_HidePowerSystemEventsTab,
    Security_DisableStartupSettings,
    Security_DisablePowerThresholdSettings,
    Security_DisableLocalPowerNotificationSettings,
    Security_DisableLocalDrawerNotificationSettings,
    Security_HideSecurityTab,
    Security_DisableToolbarDockPositionChange,
    Security_DisableToolbarModeChange, // 60
    Security_DisableToolbarItemsChange,
    StartAtLogon,
    ShowTrayIcon,
    DockViewEnabled,
    ViewState,
    DockEdge,
    DockMode,
    TimeRemaining,
    ChargeRemaining,
    PercentLoad, // 70
    BatteryVoltage,
    InputVoltage,
    ChargeCurrent,
    BatteryTemperature,
    BatteryCycleCount,
    SystemState,
    PowerSource,
    BatteryReplacement,
    CycleCount,
    ReplaceResult, // 80
    PartNumber,
    LogLevel,
    HistoryLogLevel,
    AldSyncClock,
    BatterySOH,
    ReplaceBatteryCount,
    Count // 87
};
}

constexpr int ConfigParameterCount = ConfigIndex::Count;

// Where a location of a setting lives.
enum class ConfigHive { None, Machine, User };

// One location: a hive and a key path relative to the base of its column
// (empty = the base itself).
struct ConfigLocation {
    ConfigHive hive = ConfigHive::None;
    std::string_view subKey;
};

// The built-in default of a setting.
struct ConfigDefault {
    enum class Kind { None, Number, Text };
    Kind kind = Kind::None;
    std::int32_t number = 0;
    std::string_view text;
};

// One row of the constant table.
struct ConfigRow {
    std::string_view name;
    ValueKind kind;
    ConfigLocation policy; // relative to PolicyBaseKey; Machine or None
    ConfigLocation own;    // relative to OwnBaseKey
    std::string_view valueName;
    ConfigDefault defaultValue;
    bool secret = false; // never shown in the log: "<set>" or "<empty>"
};

inline constexpr std::string_view PolicyBaseKey = "Software\\Policies\\Norvane\\Cartivo";
inline constexpr std::string_view OwnBaseKey = "Software\\Norvane\\Cartivo";

// The 87 constant rows, in index order.
std::span<const ConfigRow> configTable() noexcept;
// The row of a setting name (exact match), or null.
const ConfigRow* configRowByName(std::string_view name) noexcept;

// The process-wide setting at `index` (0..86). The first call builds the table
// and reads it from the registry. Throws std::out_of_range "The provided
// config parameter index (<index>) is out of range." otherwise.
ConfigParameter& configParameter(int index);
// Index of the setting with this name (exact match), or nullopt.
std::optional<int> configIndexOf(std::string_view name) noexcept;
// The process-wide setting with this name, or null.
ConfigParameter* findConfigParameter(std::string_view name);

// A new setting, detached from the table, built from row `index` with a
// fresh value (not read). Throws std::out_of_range as configParameter does.
std::unique_ptr<ConfigParameter> makeConfigParameter(int index);

// Registry destination size of a kind: Double 8, String 512, UShort 2,
// Bytes 512, Time 8, Long/Bool/Seconds 4; 0 for no kind.
std::size_t registryDestinationSize(ValueKind kind) noexcept;

// Reads one registry value as the settings do: succeeds only when the stored
// value exists with more than 1 byte and at most `destinationSize` bytes; the
// registry type is not checked. Returns the stored value (its data size is
// the byte length), or nullopt.
std::optional<Platform::RegistryValue> RegReadValue(Platform::RegistryRoot root, std::string_view keyPath,
                                                    std::string_view valueName, std::size_t destinationSize);

// Refreshes one setting from the registry: the policy value when readable,
// else the value under its own key (a policy-only setting then stays as it
// was); CartID falls back to the computer name when neither has a text; a
// setting whose last read failed gets its built-in default. Stored bytes are
// taken as they are (a 2-byte value in a 4-byte setting gives its 16-bit
// number). Returns whether a registry value (or, for CartID, the computer
// name) was used.
bool readFromRegistry(ConfigParameter& setting);
// readFromRegistry on settings 0 to 86 of the table, in order.
void readAllFromRegistry();

// Stores the setting's built-in default, if it has one (looked up by name);
// a String setting with a number default gets that number's 32-bit
// little-endian bytes as text (0: empty, 1: the character of code 1).
void applyDefault(ConfigParameter& setting);

// Logs the change line (when the registry holds something else) and stores
// the current value under the setting's own key, creating the key: Double and
// Time as REG_QWORD, Long and Bool as REG_DWORD, String as REG_SZ, Bytes as
// REG_BINARY (nothing while empty). Seconds and UShort settings and settings
// without an own key are not written. Returns whether the value was stored;
// the registry layer reports its own failures.
bool writeToRegistry(const ConfigParameter& setting);

// The information line for a setting (initial form), or nullopt for kinds
// that are not logged (Seconds, UShort, Bytes). Secrets show "<set>" or
// "<empty>"; control characters in texts are written as \xNN.
std::optional<std::string> configParameterLine(const ConfigParameter& setting);
// The change line when the value the registry gives (read exactly as
// readFromRegistry reads, defaults included) differs from the setting's
// current value; nullopt when equal or the kind is not logged.
std::optional<std::string> configParameterChangeLine(const ConfigParameter& setting);
// LogInfo of configParameterLine (initial) or configParameterChangeLine.
void logConfigParameter(const ConfigParameter& setting, bool initial);

// The configuration dump: a line of 39 dashes, "The current Cartivo
// configuration is:", the initial line of every setting 0 to 86, and the
// dashes again.
std::vector<std::string> configurationDump();
// LogInfo of every line of configurationDump().
void logConfiguration();

} // namespace Cartivo
