/*
 * Checks the settings table against a list written out by hand: each row's name, kind, registry
 * locations and value name, the index and name lookups, the range errors, and the value each
 * setting gets from an empty registry. Expected holds one ExpectedSetting per index, in index
 * order, with key paths in a short form that the tests expand against PolicyBase and OwnBase. The
 * table checks look at the rows configParameter returns, while the defaults check reads fresh
 * objects from makeConfigParameter against a newly installed empty FakeRegistry.
 */
#include "common/settings/Settings.h"
#include "platform/identity/Identity.h"

#include "support/FakeRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Cartivo {
namespace {

using K = ValueKind;

// One hand-written row for a setting, matched by index against the code's table.
struct ExpectedSetting {
    // The setting's position, equal to its ConfigIndex constant and to its place in Expected.
    int index;
    const char* name;
    ValueKind kind;
    // Key paths: "" for none; P stands for the policy base, O for the own
    // base; "HKCU:" marks the user hive.
    const char* policyKey;
    const char* ownKey;
    // The stored value's name, which can differ from the setting's name: AddressWeb is stored as
    // WebSite and ChargeRemainingV1 as Value.
    const char* valueName;
    // After a read from an empty registry: "none" (fresh value), "n:<number>",
    // "t:<text>", or "example" (a deployment value that must be an obvious example).
    const char* expectedDefault;
};

// The rest of a short key path begins with a backslash or is empty, so "P" alone gives PolicyBase
// itself.
const std::string PolicyBase = "Software\\Policies\\Norvane\\Cartivo";
const std::string OwnBase = "Software\\Norvane\\Cartivo";

// The settings as the product defines them, written out independently of the
// table in the code.
const std::vector<ExpectedSetting> Expected{
    {0, "HistoryFilePath", K::String, "P\\GlobalUserSettings", "O\\GlobalUserSettings", "HistoryFilePath", "none"},
    {1, "LogToLocal", K::Bool, "P\\Logging", "O\\Logging", "LogToLocal", "n:1"},
    {2, "HistoryTrimPeriod", K::Long, "P\\Logging", "O\\Logging", "HistoryTrimPeriod", "none"},
    {3, "LogFilePath", K::String, "", "O\\Logging", "LogFilePath", "none"},
    {4, "ServerAddress", K::String, "P", "O", "ServerAddress", "example"},
    {5, "ApiKey", K::String, "P", "O", "ApiKey", "t:"},
    {6, "BypassSSLRevocationCheck", K::Bool, "P", "O", "BypassSSLRevocationCheck", "n:0"},
    {7, "CartID", K::String, "P\\GlobalUserSettings", "O\\GlobalUserSettings", "CartID", "none"},
    {8, "LatestCartivoVersion", K::String, "P", "O", "LatestCartivoVersion", "none"},
    {9, "ConfigRequestInterval", K::Long, "P", "O", "ConfigRequestInterval", "none"},
    {10, "UsbPowerModulePollInterval", K::Long, "P", "O", "UsbPowerModulePollInterval", "none"},
    {11, "PowerMessageInterval", K::Long, "P", "O", "PowerMessageInterval", "none"},
    {12, "PinRequestInterval", K::Long, "P", "O", "PinRequestInterval", "none"},
    {13, "WifiScanInterval", K::Long, "P", "O", "WifiScanInterval", "none"},
    {14, "DrawerOpenAlarmTimeout", K::Long, "P", "O", "DrawerOpenAlarmTimeout", "none"},
    {15, "AlarmMute", K::Bool, "P", "O", "AlarmMute", "none"},
    {16, "UnlockAllDrawers", K::Bool, "P", "O", "UnlockAllDrawers", "none"},
    {17, "AutolockPeriodSingle", K::Long, "P", "O", "AutolockPeriodSingle", "none"},
    {18, "AutolockPeriodAll", K::Long, "P", "O", "AutolockPeriodAll", "none"},
    {19, "AutolockPeriodPharmacy", K::Long, "P", "O", "AutolockPeriodPharmacy", "none"},
    {20, "DefaultSupportEmail", K::String, "P\\About", "O\\About", "DefaultSupportEmail", "example"},
    {21, "AddressMain", K::String, "P\\About", "O\\About", "AddressMain", "example"},
    {22, "AddressEU", K::String, "P\\About", "O\\About", "AddressEU", "example"},
    {23, "AddressWeb", K::String, "P\\About", "O\\About", "WebSite", "example"},
    {24, "SendAsName", K::String, "P\\GlobalUserSettings\\Notification", "O\\GlobalUserSettings\\Notification", "SendAsName", "t:Norvane Cartivo"},
    {25, "SendAsEmailAddress", K::String, "P\\GlobalUserSettings\\Notification", "O\\GlobalUserSettings\\Notification", "SendAsEmailAddress", "example"},
    {26, "ChargeRemainingE", K::Bool, "P\\GlobalUserSettings\\Notification\\ChargeRemaining\\1", "O\\GlobalUserSettings\\Notification\\ChargeRemaining\\1", "Enabled", "n:0"},
    {27, "ChargeRemainingV1", K::Long, "P\\GlobalUserSettings\\Notification\\ChargeRemaining\\1", "O\\GlobalUserSettings\\Notification\\ChargeRemaining\\1", "Value", "n:30"},
    {28, "ChargeRemainingE2", K::Bool, "P\\GlobalUserSettings\\Notification\\ChargeRemaining\\2", "O\\GlobalUserSettings\\Notification\\ChargeRemaining\\2", "Enabled", "none"},
    {29, "ChargeRemainingV2", K::Long, "P\\GlobalUserSettings\\Notification\\ChargeRemaining\\2", "O\\GlobalUserSettings\\Notification\\ChargeRemaining\\2", "Value", "n:50"},
    {30, "ReplaceBatteryE", K::Bool, "P\\GlobalUserSettings\\Notification\\ReplaceBattery", "O\\GlobalUserSettings\\Notification\\ReplaceBattery", "Enabled", "n:0"},
    {31, "ChargeRemainingNotify", K::Bool, "P\\GlobalUserSettings\\Notification", "O\\GlobalUserSettings\\Notification", "ChargeRemainingNotify", "none"},
    {32, "ReplaceBatteryNotify", K::Bool, "P\\GlobalUserSettings\\Notification", "O\\GlobalUserSettings\\Notification", "ReplaceBatteryNotify", "none"},
    {33, "SystemStateNotify", K::Bool, "P\\GlobalUserSettings\\Notification", "O\\GlobalUserSettings\\Notification", "SystemStateNotify", "none"},
    {34, "DrawerOpenTooLongE", K::Bool, "P\\GlobalUserSettings\\Notification\\ALD\\DrawerOpenTooLong", "O\\GlobalUserSettings\\Notification\\ALD\\DrawerOpenTooLong", "Enabled", "n:0"},
    {35, "DrawerOpenTooLongV1", K::Long, "P\\GlobalUserSettings\\Notification\\ALD\\DrawerOpenTooLong\\1", "O\\GlobalUserSettings\\Notification\\ALD\\DrawerOpenTooLong\\1", "Value", "n:20"},
    {36, "MoreThanOneDrawerOpenE", K::Bool, "P\\GlobalUserSettings\\Notification\\ALD", "O\\GlobalUserSettings\\Notification\\ALD", "MoreThanOneDrawerOpen", "n:0"},
    {37, "DrawerNotOpeningE", K::Bool, "P\\GlobalUserSettings\\Notification\\ALD", "O\\GlobalUserSettings\\Notification\\ALD", "DrawerNotOpening", "n:0"},
    {38, "IllegalDrawerOpenE", K::Bool, "P\\GlobalUserSettings\\Notification\\ALD", "O\\GlobalUserSettings\\Notification\\ALD", "IllegalDrawerOpen", "n:1"},
    {39, "IncorrectPINE", K::Bool, "P\\GlobalUserSettings\\Notification\\ALD\\IncorrectPIN", "O\\GlobalUserSettings\\Notification\\ALD\\IncorrectPIN", "Enabled", "n:0"},
    {40, "IncorrectPINAttempts", K::Long, "P\\GlobalUserSettings\\Notification\\ALD\\IncorrectPIN", "O\\GlobalUserSettings\\Notification\\ALD\\IncorrectPIN", "Attempts", "n:5"},
    {41, "IncorrectPINSeconds", K::Long, "P\\GlobalUserSettings\\Notification\\ALD\\IncorrectPIN", "O\\GlobalUserSettings\\Notification\\ALD\\IncorrectPIN", "Seconds", "n:30"},
    {42, "Security_RestrictGeneralSettings", K::Long, "P\\GlobalUserSettings\\Security", "O\\GlobalUserSettings\\Security", "RestrictGeneralSettings", "none"},
    {43, "Security_SettingsPassword", K::String, "P\\GlobalUserSettings\\Security", "O\\GlobalUserSettings\\Security", "SettingsPassword", "none"},
    {44, "Security_DisableViewChange", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableViewChange", "none"},
    {45, "Security_DisableExportHistoryLog", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableExportHistoryLog", "none"},
    {46, "Security_DisableReplaceBattery", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableReplaceBattery", "none"},
    {47, "Security_DisableOptions", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableOptions", "none"},
    {48, "Security_DisableCheckUpdates", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableCheckUpdates", "none"},
    {49, "Security_HideGeneralTab", K::Long, "P\\GlobalUserSettings\\Security", "", "HideGeneralTab", "none"},
    {50, "Security_DisableIdentifierSettings", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableIdentifierSettings", "none"},
    {51, "Security_DisableHistorySettings", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableHistorySettings", "none"},
    {52, "Security_DisableTrayIconSettings", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableTrayIconSettings", "none"},
    {53, "Security_HidePowerSystemEventsTab", K::Long, "P\\GlobalUserSettings\\Security", "", "HidePowerSystemEventsTab", "none"},
    {54, "Security_DisableStartupSettings", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableStartupSettings", "none"},
    {55, "Security_DisablePowerThresholdSettings", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableThresholdSettings", "none"},
    {56, "Security_DisableLocalPowerNotificationSettings", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableLocalNotificationSettings", "none"},
    {57, "Security_DisableLocalDrawerNotificationSettings", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableLocalDrawerNotificationSettings", "none"},
    {58, "Security_HideSecurityTab", K::Long, "P\\GlobalUserSettings\\Security", "", "HideSecurityTab", "none"},
    {59, "Security_DisableToolbarDockPositionChange", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableToolbarDockPositionChange", "none"},
    {60, "Security_DisableToolbarModeChange", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableToolbarModeChange", "none"},
    {61, "Security_DisableToolbarItemsChange", K::Long, "P\\GlobalUserSettings\\Security", "", "DisableToolbarItemsChange", "none"},
    {62, "StartAtLogon", K::Long, "P", "HKCU:O", "StartAtLogon", "n:1"},
    {63, "ShowTrayIcon", K::Long, "P", "HKCU:O", "ShowTrayIcon", "n:1"},
    {64, "DockViewEnabled", K::Bool, "P\\ToolbarView", "HKCU:O\\ToolbarView", "DockViewEnabled", "n:1"},
    {65, "ViewState", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "ViewState", "t:"},
    {66, "DockEdge", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "DockEdge", "t:\x01"},
    {67, "DockMode", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "DockMode", "t:\x01"},
    {68, "TimeRemaining", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "TimeRemaining", "t:\x01"},
    {69, "ChargeRemaining", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "ChargeRemaining", "t:\x01"},
    {70, "PercentLoad", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "PercentLoad", "t:\x01"},
    {71, "BatteryVoltage", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "BatteryVoltage", "t:\x01"},
    {72, "InputVoltage", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "InputVoltage", "t:\x01"},
    {73, "ChargeCurrent", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "ChargeCurrent", "t:\x01"},
    {74, "BatteryTemperature", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "BatteryTemperature", "t:\x01"},
    {75, "BatteryCycleCount", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "BatteryCycleCount", "t:\x01"},
    {76, "SystemState", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "SystemState", "t:\x01"},
    {77, "PowerSource", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "PowerSource", "t:\x01"},
    {78, "BatteryReplacement", K::String, "P\\ToolbarView", "HKCU:O\\ToolbarView", "BatteryReplacement", "t:\x01"},
    {79, "CycleCount", K::Long, "P\\State", "O\\State", "CycleCount", "none"},
    {80, "ReplaceResult", K::Long, "", "O\\Mid", "ReplaceResult", "none"},
    {81, "PartNumber", K::String, "", "O\\Version", "PartNumber", "none"},
    {82, "LogLevel", K::Long, "", "O\\Logging", "LogLevel", "none"},
    {83, "HistoryLogLevel", K::Long, "", "O\\Logging", "HistoryLogLevel", "none"},
    {84, "AldSyncClock", K::Bool, "P", "O", "AldSyncClock", "none"},
    {85, "BatterySOH", K::Long, "", "O\\State", "BatterySOH", "n:3"},
    {86, "ReplaceBatteryCount", K::Long, "", "O\\State", "ReplaceBatteryCount", "n:0"},
};

// Each row is checked for its name, kind, value name, both locations and both name lookups.
TEST(SettingsTableTest, EveryRowMatchesItsDefinition)
{
    // The counts must match before the loop, so a row added to only one list fails here and not as
    // a missing index.
    ASSERT_EQ(configTable().size(), Expected.size());
    // 87 rows, indexes 0 to 86.
    ASSERT_EQ(ConfigParameterCount, 87);
    for (const ExpectedSetting& expected : Expected) {
        // Names the setting in every failure inside the loop.
        SCOPED_TRACE(expected.name);
        const ConfigParameter& setting = configParameter(expected.index);
        EXPECT_EQ(setting.name(), expected.name);
        EXPECT_EQ(setting.kind(), expected.kind);
        // Every row carries the same description, displayed as "PARAMETER" with no kind.
        EXPECT_EQ(setting.description().displayName(), "PARAMETER");
        EXPECT_EQ(setting.description().kind(), ValueKind::None);
        EXPECT_EQ(setting.valueName(), expected.valueName);

        const std::string policy = expected.policyKey;
        // A policy location exists exactly when the row names one; LogFilePath, ReplaceResult and
        // LogLevel, among others, have none.
        EXPECT_EQ(setting.hasPolicyLocation(), !policy.empty());
        if (!policy.empty()) {
            // Policy locations are always in the machine hive, whatever hive the own location
            // uses.
            EXPECT_EQ(setting.policyRoot(), Platform::RegistryRoot::LocalMachine);
            ASSERT_EQ(policy.front(), 'P');
            // substr(1) drops the letter and keeps the rest: "P\\Logging" becomes PolicyBase +
            // "\\Logging".
            EXPECT_EQ(setting.policyKeyPath(), PolicyBase + policy.substr(1));
        }
        std::string own = expected.ownKey;
        // Rows 44 to 61, the Security_ Disable and Hide settings, name no own key, so
        // hasOwnLocation must be false for them.
        EXPECT_EQ(setting.hasOwnLocation(), !own.empty());
        if (!own.empty()) {
            // "HKCU:" is five characters, so "HKCU:O\\ToolbarView" becomes "O\\ToolbarView" with
            // the CurrentUser root; rows without the prefix use LocalMachine.
            const bool user = own.starts_with("HKCU:");
            if (user)
                own = own.substr(5);
            EXPECT_EQ(setting.root(),
                      user ? Platform::RegistryRoot::CurrentUser : Platform::RegistryRoot::LocalMachine);
            ASSERT_EQ(own.front(), 'O');
            EXPECT_EQ(setting.keyPath(), OwnBase + own.substr(1));
        }
        // Looking up by name must give back the same index, and findConfigParameter the very row
        // from the table, not a copy.
        EXPECT_EQ(configIndexOf(expected.name), expected.index);
        EXPECT_EQ(findConfigParameter(expected.name), &setting);
    }
}

// Spot checks of the index constants across the table, including both ends, 0 and 86.
TEST(SettingsTableTest, IndexNamesFollowTheTable)
{
    EXPECT_EQ(ConfigIndex::HistoryFilePath, 0);
    EXPECT_EQ(ConfigIndex::ServerAddress, 4);
    EXPECT_EQ(ConfigIndex::ApiKey, 5);
    EXPECT_EQ(ConfigIndex::CartID, 7);
    EXPECT_EQ(ConfigIndex::Security_SettingsPassword, 43);
    EXPECT_EQ(ConfigIndex::Security_DisableOptions, 47);
    EXPECT_EQ(ConfigIndex::StartAtLogon, 62);
    EXPECT_EQ(ConfigIndex::DockEdge, 66);
    EXPECT_EQ(ConfigIndex::ReplaceResult, 80);
    EXPECT_EQ(ConfigIndex::LogLevel, 82);
    EXPECT_EQ(ConfigIndex::ReplaceBatteryCount, 86);
    // The lookup is exact: "apikey" finds nothing even though ApiKey exists.
    EXPECT_FALSE(configIndexOf("apikey").has_value()); // names match exactly
    // An unknown name gives a null pointer rather than an exception.
    EXPECT_EQ(findConfigParameter("NoSuchSetting"), nullptr);
}

// Invalid indexes on both sides must throw std::out_of_range with a message that quotes the index.
TEST(SettingsTableTest, IndexOutOfRangeThrowsWithTheIndex)
{
    // 87 is the first index past the end; -1 checks the lower bound.
    for (int index : {87, 1000, -1}) {
        try {
            configParameter(index);
            FAIL() << "no exception for " << index;
        } catch (const std::out_of_range& error) {
            // The message carries the index as given, e.g. "(-1)".
            EXPECT_EQ(std::string(error.what()),
                      "The provided config parameter index (" + std::to_string(index) + ") is out of range.");
        }
    }
    // Making a parameter object checks the index the same way.
    EXPECT_THROW(makeConfigParameter(87), std::out_of_range);
}

// Each setting is read from an empty registry and compared with its row's default rule.
TEST(SettingsTableTest, EmptyRegistryGivesTheBuiltInDefaults)
{
    // A new empty registry, so no value stored by an earlier test is read.
    Cartivo::Test::installFreshRegistry();
    for (const ExpectedSetting& expected : Expected) {
        SCOPED_TRACE(expected.name);
        // A separate object for each setting; its value after the read is compared with the row's
        // rule.
        auto setting = makeConfigParameter(expected.index);
        readFromRegistry(*setting);
        const ParameterValue& value = setting->value();
        const std::string rule = expected.expectedDefault;
        // CartID is checked before its rule: with nothing stored it takes the computer's name, so
        // its "none" rule is not used.
        if (std::string(expected.name) == "CartID") {
            EXPECT_EQ(value.text(), Platform::Identity::computerName());
        } else if (rule == "none") {
            // "none" means the fresh value: empty text for a string, and 0 through asInt32 for
            // every other kind.
            if (value.kind() == ValueKind::String)
                EXPECT_EQ(value.text(), "");
            else
                EXPECT_EQ(value.asInt32(), 0);
        } else if (rule.starts_with("n:")) {
            // The number after "n:" is parsed, so "n:30" is compared as 30.
            EXPECT_EQ(value.asInt32(), std::stoi(rule.substr(2)));
        } else if (rule.starts_with("t:")) {
            // Compared with the text after "t:".
            EXPECT_EQ(value.text(), rule.substr(2));
        } else {
            // Any other rule must be "example"; ASSERT stops the test on a mistyped rule instead
            // of treating it as an example.
            ASSERT_EQ(rule, "example");
            // Deployment values are obviously examples: hosts and addresses
            // under the reserved .example domain, texts saying so.
            EXPECT_NE(value.text().find("xample"), std::string_view::npos) << value.text();
        }
    }
    auto server = makeConfigParameter(ConfigIndex::ServerAddress);
    readFromRegistry(*server);
    // ServerAddress has an exact default as well, checked on its own beyond the "xample" test.
    EXPECT_EQ(server->value().text(), "nimbus.cartivo.example");
}

} // namespace
} // namespace Cartivo
