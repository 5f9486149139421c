// The constant rows of the 87 settings: name, kind, policy location, own
// location, registry value name, built-in default.

#include "common/settings/Settings.h"

#include <array>

namespace Cartivo {

namespace {

using K = ValueKind;

// In a row, the policy column is relative to PolicyBaseKey and the own column to OwnBaseKey. So
// machine(Top) in the policy column means the policy base key itself.
constexpr ConfigLocation machine(std::string_view subKey) { return {ConfigHive::Machine, subKey}; }
constexpr ConfigLocation user(std::string_view subKey) { return {ConfigHive::User, subKey}; }
// A `none` policy means only the own key is read. A `none` own location makes the setting
// policy-only: it keeps its value when the policy is unreadable and is never written.
constexpr ConfigLocation none{};

// noDefault has kind None, so applyDefault stores nothing and the setting keeps whatever value it
// already holds.
constexpr ConfigDefault noDefault{};
// number() is also used on String rows, such as the toolbar ones. There applyDefault turns
// number(1) into a one-character text rather than the digit "1".
constexpr ConfigDefault number(std::int32_t value) { return {ConfigDefault::Kind::Number, value, {}}; }
constexpr ConfigDefault text(std::string_view value) { return {ConfigDefault::Kind::Text, 0, value}; }

// Key paths below the two bases.
constexpr std::string_view Top = "";
// Each nested path spells out its parent in full instead of building on it, so every constant
// names its whole key on its own.
constexpr std::string_view Global = "\\GlobalUserSettings";
constexpr std::string_view Logging = "\\Logging";
constexpr std::string_view About = "\\About";
constexpr std::string_view Notification = "\\GlobalUserSettings\\Notification";
// Several rows share the value names "Enabled" or "Value" and are told apart only by these paths.
// For example, ChargeRemainingE and ChargeRemainingE2 both read "Enabled", one under
// ...\ChargeRemaining\1 and the other under ...\ChargeRemaining\2.
constexpr std::string_view ChargeRemaining1 = "\\GlobalUserSettings\\Notification\\ChargeRemaining\\1";
constexpr std::string_view ChargeRemaining2 = "\\GlobalUserSettings\\Notification\\ChargeRemaining\\2";
constexpr std::string_view ReplaceBattery = "\\GlobalUserSettings\\Notification\\ReplaceBattery";
constexpr std::string_view Ald = "\\GlobalUserSettings\\Notification\\ALD";
// The drawer-open-too-long flag ("Enabled") sits in this key, while its threshold ("Value") sits
// one level deeper, in DrawerOpenTooLong1.
constexpr std::string_view DrawerOpenTooLong = "\\GlobalUserSettings\\Notification\\ALD\\DrawerOpenTooLong";
constexpr std::string_view DrawerOpenTooLong1 = "\\GlobalUserSettings\\Notification\\ALD\\DrawerOpenTooLong\\1";
constexpr std::string_view IncorrectPin = "\\GlobalUserSettings\\Notification\\ALD\\IncorrectPIN";
// Most Security_ rows use this path only in the policy column and have no own location, so policy
// alone can set them.
constexpr std::string_view Security = "\\GlobalUserSettings\\Security";
constexpr std::string_view Toolbar = "\\ToolbarView";
constexpr std::string_view State = "\\State";
// Mid and Version appear only in the own column, for settings with no policy twin.
constexpr std::string_view Mid = "\\Mid";
constexpr std::string_view Version = "\\Version";

// Defaults the maker fills in at deployment; these are example values.
constexpr std::string_view DefaultServerAddress = "nimbus.cartivo.example";
// These texts become built-in defaults through text(). applyDefault stores them when a setting's
// registry read fails.
constexpr std::string_view DefaultSupportEmail = "support@cartivo.example";
// In the About box's small mark-up, \n starts a new line and \b ... \b0 is a bold piece.
constexpr std::string_view DefaultAddressMain =
    "\\bNorvane Cartivo (example address)\\b01 Example Street\\nExample City, EX 00000\\nPhone: +1 555 0100";
constexpr std::string_view DefaultAddressEU =
    "\\bNorvane Cartivo Europe (example address)\\b01 Example Lane\\nExample Town, EX-0000\\nPhone: +1 555 0199";
// This default belongs to the AddressWeb row, whose registry value name is "WebSite" rather than
// the setting name.
constexpr std::string_view DefaultWebSite = "https://www.cartivo.example/";
constexpr std::string_view DefaultSenderAddress = "notifications@cartivo.example";

// Secret fills the seventh column of a row, and rows that leave it out get false. Only ApiKey and
// Security_SettingsPassword pass it, so the log shows only "<set>" or "<empty>" for those two.
constexpr bool Secret = true;

// Row i must be the setting ConfigIndex i, because configParameter and configTable index by
// position. The columns are: name (used for lookups by name), kind, policy location, own location,
// registry value name, default, and secret. Value names often differ from names; for example,
// Security_DisablePowerThresholdSettings reads "DisableThresholdSettings". The fixed size rejects
// an extra row at compile time. A missing row, however, still compiles and becomes an empty row at
// the end, which the static_asserts below are there to catch.
constexpr std::array<ConfigRow, ConfigIndex::Count> Rows{{
    {"HistoryFilePath", K::String, machine(Global), machine(Global), "HistoryFilePath", noDefault},
    {"LogToLocal", K::Bool, machine(Logging), machine(Logging), "LogToLocal", number(1)},
    {"HistoryTrimPeriod", K::Long, machine(Logging), machine(Logging), "HistoryTrimPeriod", noDefault},
    {"LogFilePath", K::String, none, machine(Logging), "LogFilePath", noDefault},
    {"ServerAddress", K::String, machine(Top), machine(Top), "ServerAddress", text(DefaultServerAddress)},
    {"ApiKey", K::String, machine(Top), machine(Top), "ApiKey", text(""), Secret},
    {"BypassSSLRevocationCheck", K::Bool, machine(Top), machine(Top), "BypassSSLRevocationCheck", number(0)},
    {"CartID", K::String, machine(Global), machine(Global), "CartID", noDefault},
    {"LatestCartivoVersion", K::String, machine(Top), machine(Top), "LatestCartivoVersion", noDefault},
    {"ConfigRequestInterval", K::Long, machine(Top), machine(Top), "ConfigRequestInterval", noDefault},
    {"UsbPowerModulePollInterval", K::Long, machine(Top), machine(Top), "UsbPowerModulePollInterval", noDefault},
    {"PowerMessageInterval", K::Long, machine(Top), machine(Top), "PowerMessageInterval", noDefault},
    {"PinRequestInterval", K::Long, machine(Top), machine(Top), "PinRequestInterval", noDefault},
    {"WifiScanInterval", K::Long, machine(Top), machine(Top), "WifiScanInterval", noDefault},
    {"DrawerOpenAlarmTimeout", K::Long, machine(Top), machine(Top), "DrawerOpenAlarmTimeout", noDefault},
    {"AlarmMute", K::Bool, machine(Top), machine(Top), "AlarmMute", noDefault},
    {"UnlockAllDrawers", K::Bool, machine(Top), machine(Top), "UnlockAllDrawers", noDefault},
    {"AutolockPeriodSingle", K::Long, machine(Top), machine(Top), "AutolockPeriodSingle", noDefault},
    {"AutolockPeriodAll", K::Long, machine(Top), machine(Top), "AutolockPeriodAll", noDefault},
    {"AutolockPeriodPharmacy", K::Long, machine(Top), machine(Top), "AutolockPeriodPharmacy", noDefault},
    {"DefaultSupportEmail", K::String, machine(About), machine(About), "DefaultSupportEmail", text(DefaultSupportEmail)},
    {"AddressMain", K::String, machine(About), machine(About), "AddressMain", text(DefaultAddressMain)},
    {"AddressEU", K::String, machine(About), machine(About), "AddressEU", text(DefaultAddressEU)},
    {"AddressWeb", K::String, machine(About), machine(About), "WebSite", text(DefaultWebSite)},
    {"SendAsName", K::String, machine(Notification), machine(Notification), "SendAsName", text("Norvane Cartivo")},
    {"SendAsEmailAddress", K::String, machine(Notification), machine(Notification), "SendAsEmailAddress",
     text(DefaultSenderAddress)},
    {"ChargeRemainingE", K::Bool, machine(ChargeRemaining1), machine(ChargeRemaining1), "Enabled", number(0)},
    {"ChargeRemainingV1", K::Long, machine(ChargeRemaining1), machine(ChargeRemaining1), "Value", number(30)},
    {"ChargeRemainingE2", K::Bool, machine(ChargeRemaining2), machine(ChargeRemaining2), "Enabled", noDefault},
    {"ChargeRemainingV2", K::Long, machine(ChargeRemaining2), machine(ChargeRemaining2), "Value", number(50)},
    {"ReplaceBatteryE", K::Bool, machine(ReplaceBattery), machine(ReplaceBattery), "Enabled", number(0)},
    {"ChargeRemainingNotify", K::Bool, machine(Notification), machine(Notification), "ChargeRemainingNotify",
     noDefault},
    {"ReplaceBatteryNotify", K::Bool, machine(Notification), machine(Notification), "ReplaceBatteryNotify",
     noDefault},
    {"SystemStateNotify", K::Bool, machine(Notification), machine(Notification), "SystemStateNotify", noDefault},
    {"DrawerOpenTooLongE", K::Bool, machine(DrawerOpenTooLong), machine(DrawerOpenTooLong), "Enabled", number(0)},
    {"DrawerOpenTooLongV1", K::Long, machine(DrawerOpenTooLong1), machine(DrawerOpenTooLong1), "Value", number(20)},
    {"MoreThanOneDrawerOpenE", K::Bool, machine(Ald), machine(Ald), "MoreThanOneDrawerOpen", number(0)},
    {"DrawerNotOpeningE", K::Bool, machine(Ald), machine(Ald), "DrawerNotOpening", number(0)},
    {"IllegalDrawerOpenE", K::Bool, machine(Ald), machine(Ald), "IllegalDrawerOpen", number(1)},
    {"IncorrectPINE", K::Bool, machine(IncorrectPin), machine(IncorrectPin), "Enabled", number(0)},
    {"IncorrectPINAttempts", K::Long, machine(IncorrectPin), machine(IncorrectPin), "Attempts", number(5)},
    {"IncorrectPINSeconds", K::Long, machine(IncorrectPin), machine(IncorrectPin), "Seconds", number(30)},
    {"Security_RestrictGeneralSettings", K::Long, machine(Security), machine(Security), "RestrictGeneralSettings",
     noDefault},
    {"Security_SettingsPassword", K::String, machine(Security), machine(Security), "SettingsPassword", noDefault,
     Secret},
    {"Security_DisableViewChange", K::Long, machine(Security), none, "DisableViewChange", noDefault},
    {"Security_DisableExportHistoryLog", K::Long, machine(Security), none, "DisableExportHistoryLog", noDefault},
    {"Security_DisableReplaceBattery", K::Long, machine(Security), none, "DisableReplaceBattery", noDefault},
    {"Security_DisableOptions", K::Long, machine(Security), none, "DisableOptions", noDefault},
    {"Security_DisableCheckUpdates", K::Long, machine(Security), none, "DisableCheckUpdates", noDefault},
    {"Security_HideGeneralTab", K::Long, machine(Security), none, "HideGeneralTab", noDefault},
    {"Security_DisableIdentifierSettings", K::Long, machine(Security), none, "DisableIdentifierSettings", noDefault},
    {"Security_DisableHistorySettings", K::Long, machine(Security), none, "DisableHistorySettings", noDefault},
    {"Security_DisableTrayIconSettings", K::Long, machine(Security), none, "DisableTrayIconSettings", noDefault},
    {"Security_HidePowerSystemEventsTab", K::Long, machine(Security), none, "HidePowerSystemEventsTab", noDefault},
    {"Security_DisableStartupSettings", K::Long, machine(Security), none, "DisableStartupSettings", noDefault},
    {"Security_DisablePowerThresholdSettings", K::Long, machine(Security), none, "DisableThresholdSettings",
     noDefault},
    {"Security_DisableLocalPowerNotificationSettings", K::Long, machine(Security), none,
     "DisableLocalNotificationSettings", noDefault},
    {"Security_DisableLocalDrawerNotificationSettings", K::Long, machine(Security), none,
     "DisableLocalDrawerNotificationSettings", noDefault},
    {"Security_HideSecurityTab", K::Long, machine(Security), none, "HideSecurityTab", noDefault},
    {"Security_DisableToolbarDockPositionChange", K::Long, machine(Security), none,
     "DisableToolbarDockPositionChange", noDefault},
    {"Security_DisableToolbarModeChange", K::Long, machine(Security), none, "DisableToolbarModeChange", noDefault},
    {"Security_DisableToolbarItemsChange", K::Long, machine(Security), none, "DisableToolbarItemsChange",
     noDefault},
    {"StartAtLogon", K::Long, machine(Top), user(Top), "StartAtLogon", number(1)},
    {"ShowTrayIcon", K::Long, machine(Top), user(Top), "ShowTrayIcon", number(1)},
    {"DockViewEnabled", K::Bool, machine(Toolbar), user(Toolbar), "DockViewEnabled", number(1)},
    {"ViewState", K::String, machine(Toolbar), user(Toolbar), "ViewState", text("")},
    {"DockEdge", K::String, machine(Toolbar), user(Toolbar), "DockEdge", number(1)},
    {"DockMode", K::String, machine(Toolbar), user(Toolbar), "DockMode", number(1)},
    {"TimeRemaining", K::String, machine(Toolbar), user(Toolbar), "TimeRemaining", number(1)},
    {"ChargeRemaining", K::String, machine(Toolbar), user(Toolbar), "ChargeRemaining", number(1)},
    {"PercentLoad", K::String, machine(Toolbar), user(Toolbar), "PercentLoad", number(1)},
    {"BatteryVoltage", K::String, machine(Toolbar), user(Toolbar), "BatteryVoltage", number(1)},
    {"InputVoltage", K::String, machine(Toolbar), user(Toolbar), "InputVoltage", number(1)},
    {"ChargeCurrent", K::String, machine(Toolbar), user(Toolbar), "ChargeCurrent", number(1)},
    {"BatteryTemperature", K::String, machine(Toolbar), user(Toolbar), "BatteryTemperature", number(1)},
    {"BatteryCycleCount", K::String, machine(Toolbar), user(Toolbar), "BatteryCycleCount", number(1)},
    {"SystemState", K::String, machine(Toolbar), user(Toolbar), "SystemState", number(1)},
    {"PowerSource", K::String, machine(Toolbar), user(Toolbar), "PowerSource", number(1)},
    {"BatteryReplacement", K::String, machine(Toolbar), user(Toolbar), "BatteryReplacement", number(1)},
    {"CycleCount", K::Long, machine(State), machine(State), "CycleCount", noDefault},
    {"ReplaceResult", K::Long, none, machine(Mid), "ReplaceResult", noDefault},
    {"PartNumber", K::String, none, machine(Version), "PartNumber", noDefault},
    {"LogLevel", K::Long, none, machine(Logging), "LogLevel", noDefault},
    {"HistoryLogLevel", K::Long, none, machine(Logging), "HistoryLogLevel", noDefault},
    {"AldSyncClock", K::Bool, machine(Top), machine(Top), "AldSyncClock", noDefault},
    {"BatterySOH", K::Long, none, machine(State), "BatterySOH", number(3)},
    {"ReplaceBatteryCount", K::Long, none, machine(State), "ReplaceBatteryCount", number(0)},
}};

// The index names must follow the rows.
static_assert(Rows[ConfigIndex::ApiKey].name == "ApiKey");
// This check pins a value name that differs from the setting name, so swapping value-name strings
// between About rows is caught here.
static_assert(Rows[ConfigIndex::AddressWeb].valueName == "WebSite");
// The checks are spread through the table. A dropped row shifts every later row down by one, so
// the next check sees the wrong name. Two rows swapped between checks still pass.
static_assert(Rows[ConfigIndex::Security_SettingsPassword].name == "Security_SettingsPassword");
static_assert(Rows[ConfigIndex::Security_DisableToolbarItemsChange].name == "Security_DisableToolbarItemsChange");
// StartAtLogon is the first row whose own location is in the user hive. Its policy twin stays
// under the machine hive.
static_assert(Rows[ConfigIndex::StartAtLogon].own.hive == ConfigHive::User);
// The toolbar view's choices belong to each user.
static_assert(Rows[ConfigIndex::DockEdge].own.hive == ConfigHive::User);
// BatteryReplacement is the last toolbar row stored per user. The rows after it go back to
// machine-only locations.
static_assert(Rows[ConfigIndex::BatteryReplacement].name == "BatteryReplacement");
// ReplaceResult has no policy twin, and its own key lives under Mid.
static_assert(Rows[ConfigIndex::ReplaceResult].name == "ReplaceResult");
// ReplaceBatteryCount is the final row, index 86. If any earlier row is dropped, Rows[86] becomes
// an empty row, and this check fails the build.
static_assert(Rows[ConfigIndex::ReplaceBatteryCount].name == "ReplaceBatteryCount");

} // namespace

// The span covers the constant array, so it stays valid for the whole program. It holds
// ConfigIndex::Count rows, and element i is the row for ConfigIndex value i.
std::span<const ConfigRow> configTable() noexcept
{
    return Rows;
}

} // namespace Cartivo
