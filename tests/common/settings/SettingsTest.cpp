/*
 * Checks how configuration settings are read from and written to the registry, how defaults apply,
 * and how settings are turned into log lines. Each test starts with a registry installed fresh for
 * it. A test builds a setting by table row with makeConfigParameter and seeds registry values
 * through put. It then calls readFromRegistry, applyDefault, writeToRegistry or the line builders,
 * and checks the value, the registry contents or the captured log text. The fixture keeps in used
 * whether the last read took a value from the registry, and put zeroes the registry's write
 * counter so later checks count only writes made by the code under test. The last test drives the
 * network status provider from the ServerAddress and ApiKey settings with a clock the test
 * controls.
 */
#include "common/settings/NetworkSettings.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/FakeClock.h"
#include "platform/identity/Identity.h"

#include "support/FakeRegistry.h"
#include "support/ProgramLog.h"
#include "support/ProgramRoot.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace Cartivo {
namespace {

// A throw-away root and an in-memory registry for this program's tests.
const auto& programRoot = Test::addProgramRoot(Test::ProgramRegistry::InMemory);

using Platform::RegistryRoot;
using Platform::RegistryType;
using Platform::RegistryValue;

// Policy key that takes precedence over the program's own key; tests join both with subkey
// suffixes such as \GlobalUserSettings to reach a setting's location.
const std::string Policy = "Software\\Policies\\Norvane\\Cartivo";
const std::string Own = "Software\\Norvane\\Cartivo";
// Short names for the two hives; StartAtLogon reads its own value from the user hive, while the
// other settings tested here use the machine hive.
constexpr auto Machine = RegistryRoot::LocalMachine;
constexpr auto User = RegistryRoot::CurrentUser;

// Fixture giving each test an empty registry, so values put by one test never reach the next.
class SettingsTest : public ::testing::Test {
protected:
    // The returned registry is the one the settings functions consult, which is why values put
    // through this pointer show up in readFromRegistry and writes show up in queryValue.
    void SetUp() override { registry = &Cartivo::Test::installFreshRegistry(); }

    // A fresh setting of row `index`, read from the registry.
    std::unique_ptr<ConfigParameter> read(int index)
    {
        // A new parameter on every call, so a result never depends on a value left by an earlier
        // read in the same test.
        auto setting = makeConfigParameter(index);
        // used keeps readFromRegistry's result: true only when a stored value was taken, false
        // when the setting fell back to its default or kept what it held.
        used = readFromRegistry(*setting);
        return setting;
    }

    void put(RegistryRoot root, const std::string& key, const std::string& name, const RegistryValue& value)
    {
        registry->setValue(root, key, name, value);
        // Seeding is itself a write; zeroing the counter afterwards lets a test expect exactly the
        // writes made by writeToRegistry, as in WriteSkipsWhatCannotBeStored.
        registry->writes = 0;
    }

    Cartivo::Test::FakeRegistry* registry = nullptr;
    bool used = false;
};

// --- reading ------------------------------------------------------------------

TEST_F(SettingsTest, PolicyWinsOverTheOwnValueEvenWhenTheOwnValueIsNewer)
{
    // The policy value is put first and the own value second, yet the policy value is read, so
    // precedence follows the key and not the order of storage.
    put(Machine, Policy, "ServerAddress", RegistryValue::string("policy.cartivo.example"));
    put(Machine, Own, "ServerAddress", RegistryValue::string("own.cartivo.example"));
    EXPECT_EQ(read(ConfigIndex::ServerAddress)->value().text(), "policy.cartivo.example");
    EXPECT_TRUE(used);
}

TEST_F(SettingsTest, UnreadablePolicyFallsBackToTheOwnKey)
{
    // An empty text under the policy key counts as unreadable, so the read moves on to the own key
    // instead of returning an empty text.
    put(Machine, Policy, "ServerAddress", RegistryValue::string("")); // 1 byte: unreadable
    put(Machine, Own, "ServerAddress", RegistryValue::string("own.cartivo.example"));
    EXPECT_EQ(read(ConfigIndex::ServerAddress)->value().text(), "own.cartivo.example");
    EXPECT_TRUE(used);
}

TEST_F(SettingsTest, EmptyTextReadsAsMissingAndTakesTheDefault)
{
    // Both settings hold an empty text; ApiKey's default is empty and ServerAddress's is the
    // nimbus host, and in both cases used is false because the empty text was rejected rather than
    // taken.
    put(Machine, Own, "ApiKey", RegistryValue::string(""));
    put(Machine, Own, "ServerAddress", RegistryValue::string(""));
    EXPECT_EQ(read(ConfigIndex::ApiKey)->value().text(), "");
    EXPECT_FALSE(used);
    EXPECT_EQ(read(ConfigIndex::ServerAddress)->value().text(), "nimbus.cartivo.example");
    EXPECT_FALSE(used);
}

TEST_F(SettingsTest, PolicyOnlySettingConsultsNoOwnKey)
{
    // The same subkey path is used under both roots; only the policy root counts for this setting.
    const std::string security = "\\GlobalUserSettings\\Security";
    put(Machine, Own + security, "DisableOptions", RegistryValue::dword(1));
    // The own-key value 1 is ignored: the value stays 0 and used stays false.
    auto setting = read(ConfigIndex::Security_DisableOptions);
    EXPECT_EQ(setting->value().asInt32(), 0);
    EXPECT_FALSE(used);

    // Without a policy value a policy-only setting keeps what it held.
    setting->setLong(7);
    // With no policy value the read returns false and leaves the 7 in place instead of applying a
    // default.
    EXPECT_FALSE(readFromRegistry(*setting));
    EXPECT_EQ(setting->value().asInt32(), 7);

    // Once a policy value exists, the same setting reads it and reports success.
    put(Machine, Policy + security, "DisableOptions", RegistryValue::dword(1));
    EXPECT_TRUE(readFromRegistry(*setting));
    EXPECT_EQ(setting->value().asInt32(), 1);
}

TEST_F(SettingsTest, CartIdFallsBackToTheComputerName)
{
    const std::string key = "\\GlobalUserSettings";
    // With nothing stored, CartID takes the computer name; used is true only when that name is
    // non-empty, so the name counts as a value read.
    auto missing = read(ConfigIndex::CartID);
    EXPECT_EQ(missing->value().text(), Platform::Identity::computerName());
    EXPECT_EQ(used, !Platform::Identity::computerName().empty());

    // An own value holding an empty text (two zero bytes) counts as empty.
    put(Machine, Own + key, "CartID", RegistryValue{RegistryType::String, {0, 0}});
    // The two zero bytes give an empty text, which again falls back to the computer name.
    EXPECT_EQ(read(ConfigIndex::CartID)->value().text(), Platform::Identity::computerName());

    put(Machine, Own + key, "CartID", RegistryValue::string("CART-12"));
    EXPECT_EQ(read(ConfigIndex::CartID)->value().text(), "CART-12");

    // A policy value then overrides the own value CART-12 stored just before.
    put(Machine, Policy + key, "CartID", RegistryValue::string("POLICY-CART"));
    EXPECT_EQ(read(ConfigIndex::CartID)->value().text(), "POLICY-CART");
}

TEST_F(SettingsTest, StartAtLogonReadsTheUserHiveWithTheMachinePolicy)
{
    put(User, Own, "StartAtLogon", RegistryValue::dword(0));
    // This 5 sits under the machine hive's own key; the read below gives 0, showing the own value
    // comes only from the user hive.
    put(Machine, Own, "StartAtLogon", RegistryValue::dword(5)); // not this setting's location
    EXPECT_EQ(read(ConfigIndex::StartAtLogon)->value().asInt32(), 0);
    EXPECT_TRUE(used);

    // The policy for this user-hive setting is still taken from the machine hive and wins over the
    // user's 0.
    put(Machine, Policy, "StartAtLogon", RegistryValue::dword(1));
    EXPECT_EQ(read(ConfigIndex::StartAtLogon)->value().asInt32(), 1);
}

TEST_F(SettingsTest, StoredBytesAreTakenAsTheyAre)
{
    // A 2-byte value in a 4-byte setting gives its little-endian 16-bit number,
    // whatever the setting held before.
    put(Machine, Own + "\\Logging", "LogLevel", RegistryValue::binary({0x34, 0x12}));
    // Built directly instead of through read so that -1 can be set before the registry is
    // consulted.
    auto level = makeConfigParameter(ConfigIndex::LogLevel);
    level->setLong(-1);
    EXPECT_TRUE(readFromRegistry(*level));
    // Bytes 0x34, 0x12 taken little-endian give 0x1234; the upper bytes are zero, not the 0xFF
    // bytes left from -1.
    EXPECT_EQ(level->value().asInt32(), 0x1234);

    // A DWORD read by a text setting gives the text of its bytes.
    put(Machine, Own, "LatestCartivoVersion", RegistryValue::dword(0x00333231));
    EXPECT_EQ(read(ConfigIndex::LatestCartivoVersion)->value().text(), "123");
}

// One stored value that the ChargeRemainingV1 setting must reject; name becomes the generated
// test's name.
struct UnreadableCase {
    const char* name;
    RegistryValue stored;
};

// Runs the fixture's tests once per UnreadableCase.
class UnreadableValueTest : public SettingsTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableValueTest, CountsAsMissingSoTheDefaultApplies)
{
    // The numbered subkey where ChargeRemainingV1 keeps its value.
    const std::string key = Own + "\\GlobalUserSettings\\Notification\\ChargeRemaining\\1";
    put(Machine, key, "Value", GetParam().stored);
    auto setting = read(ConfigIndex::ChargeRemainingV1);
    EXPECT_FALSE(used);
    // 30 is the setting's default, so in every case the stored 45 was not taken.
    EXPECT_EQ(setting->value().asInt32(), 30);
}

// An 8-byte QWORD, a single byte, and no bytes at all; the lambda names each run after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableValueTest,
    ::testing::Values(UnreadableCase{"TooLarge", RegistryValue::qword(45)},
                      UnreadableCase{"OneByte", RegistryValue::binary({45})},
                      UnreadableCase{"NoBytes", RegistryValue::binary({})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, TextLongerThanTheCellIsUnreadableAndAFullCellIsCutSafely)
{
    // 512 characters plus the zero terminator make 513 bytes, one more than the cell holds, so the
    // value is rejected and the empty default remains.
    put(Machine, Own + "\\GlobalUserSettings", "HistoryFilePath", RegistryValue::string(std::string(512, 'h')));
    EXPECT_EQ(read(ConfigIndex::HistoryFilePath)->value().text(), ""); // 513 bytes with the zero
    EXPECT_FALSE(used);

    // 512 bytes without a terminator, ending inside a 2-byte character.
    std::vector<std::uint8_t> bytes(510, 'h');
    // These two bytes form the final character, filling positions 511 and 512 of the cell.
    bytes.push_back(0xC3);
    bytes.push_back(0xA9);
    put(Machine, Own + "\\GlobalUserSettings", "HistoryFilePath", RegistryValue{RegistryType::String, bytes});
    // A full 512-byte cell leaves no room for a terminator; only the 510 plain bytes survive, so
    // the cut also drops the lead byte that would otherwise stand alone.
    EXPECT_EQ(read(ConfigIndex::HistoryFilePath)->value().text(), std::string(510, 'h'));
}

TEST_F(SettingsTest, BytesSettingReadsTheArrayAndLogsAFailure)
{
    // A Bytes setting with no table row, built from its name, kind, root, key and value name.
    ConfigParameter blob("Blob", ValueKind::Bytes, std::nullopt, "", Machine, Own + "\\State", "Blob");
    Cartivo::Test::LogCapture log;
    EXPECT_FALSE(readFromRegistry(blob));
    // The logged path joins the key and the value name with no separator, as the expected text
    // shows.
    EXPECT_NE(log.text().find("Failed to read registry key " + Own + "\\StateBlob"), std::string::npos);

    put(Machine, Own + "\\State", "Blob", RegistryValue::binary({1, 2, 3}));
    EXPECT_TRUE(readFromRegistry(blob));
    // The array is taken with its stored length of three bytes.
    EXPECT_EQ(blob.value().byteLength(), 3);
    EXPECT_EQ(blob.value().bytes()[2], 3);
}

// --- defaults ---------------------------------------------------------------

TEST_F(SettingsTest, NumberDefaultOfATextSettingIsStoredAsItsBytes)
{
    // DockEdge is a text setting with a number as its default; the number is stored as its bytes,
    // so the text is the single byte 0x01 up to the first zero rather than a digit.
    auto dockEdge = makeConfigParameter(ConfigIndex::DockEdge);
    dockEdge->setString("left");
    applyDefault(*dockEdge);
    EXPECT_EQ(dockEdge->value().text(), std::string(1, '\x01'));

    auto viewState = makeConfigParameter(ConfigIndex::ViewState);
    viewState->setString("docked");
    // applyDefault replaces the earlier text even when the default gives an empty text.
    applyDefault(*viewState);
    EXPECT_EQ(viewState->value().text(), "");

    // Without a default the value stays.
    auto cycles = makeConfigParameter(ConfigIndex::CycleCount);
    cycles->setLong(12);
    applyDefault(*cycles);
    EXPECT_EQ(cycles->value().asInt32(), 12);
}

// --- writing ----------------------------------------------------------------

TEST_F(SettingsTest, WriteStoresTheTypeOfEachKind)
{
    // -2 is stored as a DWORD holding its two's-complement bits, 0xFFFFFFFE.
    auto result = makeConfigParameter(ConfigIndex::ReplaceResult);
    result->setLong(-2);
    EXPECT_TRUE(writeToRegistry(*result));
    EXPECT_EQ(registry->queryValue(Machine, Own + "\\Mid", "ReplaceResult"), RegistryValue::dword(0xFFFFFFFE));

    // A Bool is stored as the DWORD 1.
    auto mute = makeConfigParameter(ConfigIndex::AlarmMute);
    mute->setBool(true);
    EXPECT_TRUE(writeToRegistry(*mute));
    EXPECT_EQ(registry->queryValue(Machine, Own, "AlarmMute"), RegistryValue::dword(1));

    auto path = makeConfigParameter(ConfigIndex::HistoryFilePath);
    path->setString("/var/lib/cartivo/history");
    EXPECT_TRUE(writeToRegistry(*path));
    const auto stored = registry->queryValue(Machine, Own + "\\GlobalUserSettings", "HistoryFilePath");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, RegistryType::String);
    // The stored string includes its zero terminator, hence the +1.
    EXPECT_EQ(stored->data.size(), std::strlen("/var/lib/cartivo/history") + 1);

    // A Double is stored as a QWORD holding the double's raw bit pattern, rebuilt here with memcpy
    // for the comparison.
    ConfigParameter voltage("Voltage", ValueKind::Double, std::nullopt, "", Machine, Own + "\\State", "Voltage");
    voltage.setDouble(26.5);
    EXPECT_TRUE(writeToRegistry(voltage));
    std::uint64_t bits;
    const double value = 26.5;
    std::memcpy(&bits, &value, sizeof bits);
    EXPECT_EQ(registry->queryValue(Machine, Own + "\\State", "Voltage"), RegistryValue::qword(bits));

    ConfigParameter stamp("Stamp", ValueKind::Time, std::nullopt, "", Machine, Own + "\\State", "Stamp");
    // A Time is stored as a QWORD with the number unchanged; 5,000,000,000 needs more than 32 bits
    // and survives whole.
    stamp.setTime(5'000'000'000LL);
    EXPECT_TRUE(writeToRegistry(stamp));
    EXPECT_EQ(registry->queryValue(Machine, Own + "\\State", "Stamp"), RegistryValue::qword(5'000'000'000ULL));
}

TEST_F(SettingsTest, WriteSkipsWhatCannotBeStored)
{
    // A Seconds setting has no stored form, a Bytes setting without an array has nothing to write,
    // and a policy-only setting is never written to the own key; each returns false.
    ConfigParameter offset("Offset", ValueKind::Seconds, std::nullopt, "", Machine, Own + "\\State", "Offset");
    offset.setSeconds(3600);
    EXPECT_FALSE(writeToRegistry(offset));
    ConfigParameter blob("Blob", ValueKind::Bytes, std::nullopt, "", Machine, Own + "\\State", "Blob");
    EXPECT_FALSE(writeToRegistry(blob)); // no array yet
    auto policyOnly = makeConfigParameter(ConfigIndex::Security_DisableOptions);
    policyOnly->setLong(1);
    EXPECT_FALSE(writeToRegistry(*policyOnly));
    // writes counts only the writes since the last put, so zero shows none of the three calls
    // touched the registry.
    EXPECT_EQ(registry->writes, 0);
}

TEST_F(SettingsTest, WriteLogsTheChangeOnlyWhenTheValueDiffers)
{
    // The stored value already equals the new one, so no change line is logged, yet the value is
    // still written.
    put(Machine, Own + "\\Mid", "ReplaceResult", RegistryValue::dword(1));
    auto result = makeConfigParameter(ConfigIndex::ReplaceResult);
    result->setLong(1);
    {
        Cartivo::Test::LogCapture log;
        EXPECT_TRUE(writeToRegistry(*result));
        EXPECT_EQ(log.text().find("ReplaceResult"), std::string::npos) << log.text();
        EXPECT_EQ(registry->writes, 1); // still written
    }
    result->setLong(2);
    {
        Cartivo::Test::LogCapture log;
        EXPECT_TRUE(writeToRegistry(*result));
        // The change line compares with the stored 1 and reports the new value 2.
        EXPECT_NE(log.text().find("Parameter ReplaceResult changed to: 2\n"), std::string::npos) << log.text();
    }
    EXPECT_EQ(registry->queryValue(Machine, Own + "\\Mid", "ReplaceResult"), RegistryValue::dword(2));
}

// --- log lines ----------------------------------------------------------------

TEST_F(SettingsTest, InitialLinesByKind)
{
    auto mute = makeConfigParameter(ConfigIndex::AlarmMute);
    mute->setBool(true);
    // Bool and number kinds use the form Parameter name: value; text kinds further down add a
    // colon after Parameter.
    EXPECT_EQ(configParameterLine(*mute), "Parameter AlarmMute: YES");
    const std::int32_t two = 2;
    // A raw assignment that bypasses setBool turns the line to NO.
    mute->value().assign(&two, 0);
    EXPECT_EQ(configParameterLine(*mute), "Parameter AlarmMute: NO");

    auto level = makeConfigParameter(ConfigIndex::LogLevel);
    level->setLong(-3);
    EXPECT_EQ(configParameterLine(*level), "Parameter LogLevel: -3");

    auto server = makeConfigParameter(ConfigIndex::ServerAddress);
    server->setString("nimbus.cartivo.example");
    EXPECT_EQ(configParameterLine(*server), "Parameter: ServerAddress: nimbus.cartivo.example");

    auto dockEdge = makeConfigParameter(ConfigIndex::DockEdge);
    applyDefault(*dockEdge);
    // The non-printable byte from DockEdge's default is shown escaped.
    EXPECT_EQ(configParameterLine(*dockEdge), "Parameter: DockEdge: \\x01");

    ConfigParameter voltage("Voltage", ValueKind::Double, std::nullopt, "", Machine, Own, "Voltage");
    voltage.setDouble(12.345);
    // Doubles are shown with two decimals, as 12.35 here.
    EXPECT_EQ(configParameterLine(voltage), "Parameter Voltage: 12.35");
    ConfigParameter stamp("Stamp", ValueKind::Time, std::nullopt, "", Machine, Own, "Stamp");
    stamp.setTime(0x1'0000'0005LL); // the low 32 bits are shown
    // 0x1'0000'0005 has its 1 above bit 31, so only 5 remains in the low 32 bits.
    EXPECT_EQ(configParameterLine(stamp), "Parameter Stamp: 5");
    ConfigParameter offset("Offset", ValueKind::Seconds, std::nullopt, "", Machine, Own, "Offset");
    // Seconds settings produce no line at all, so the optional is empty.
    EXPECT_FALSE(configParameterLine(offset).has_value());
}

TEST_F(SettingsTest, ChangeLineComparesWithWhatTheRegistryGives)
{
    // Nothing stored: the registry gives the default (30).
    auto threshold = makeConfigParameter(ConfigIndex::ChargeRemainingV1);
    threshold->setLong(30);
    // The change line compares with what a registry read would give, here the default 30, so
    // setting 30 yields no line.
    EXPECT_FALSE(configParameterChangeLine(*threshold).has_value());
    threshold->setLong(25);
    EXPECT_EQ(configParameterChangeLine(*threshold), "Parameter ChargeRemainingV1 changed to: 25");

    auto name = makeConfigParameter(ConfigIndex::SendAsName);
    name->setString("Ward 3 Carts");
    // Text kinds keep the colon after Parameter in change lines too.
    EXPECT_EQ(configParameterChangeLine(*name), "Parameter: SendAsName changed to: Ward 3 Carts");
    auto mute = makeConfigParameter(ConfigIndex::AlarmMute);
    mute->setBool(true);
    EXPECT_EQ(configParameterChangeLine(*mute), "Parameter AlarmMute changed to: YES");
}

TEST_F(SettingsTest, SecretsNeverAppearInLines)
{
    // Both strings contain the word secret, so the final check on the program log file can search
    // for that one word.
    const std::string apiKey = "ak-7f3e9c1d-secret";
    const std::string password = "Pa55-secret";
    put(Machine, Own, "ApiKey", RegistryValue::string(apiKey));
    put(Machine, Own + "\\GlobalUserSettings\\Security", "SettingsPassword", RegistryValue::string(password));
    // Fills the shared configuration that configParameter, configurationDump and logConfiguration
    // use.
    readAllFromRegistry();
    ASSERT_EQ(configParameter(ConfigIndex::ApiKey).value().text(), apiKey);

    const auto dump = configurationDump();
    // Secret settings show only <set> or <empty>, never their text.
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Parameter: ApiKey: <set>"), dump.end());
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Parameter: Security_SettingsPassword: <set>"), dump.end());

    auto changedKey = makeConfigParameter(ConfigIndex::ApiKey);
    changedKey->setString("ak-another-secret");
    EXPECT_EQ(configParameterChangeLine(*changedKey), "Parameter: ApiKey changed to: <set>");
    changedKey->setString("");
    EXPECT_EQ(configParameterChangeLine(*changedKey), "Parameter: ApiKey changed to: <empty>");

    Cartivo::Test::LogCapture log;
    logConfiguration();
    // The change line from writeToRegistry lands in the captured log too; its result is not
    // checked here.
    writeToRegistry(*changedKey);
    const std::string logged = log.text();
    EXPECT_NE(logged.find("Parameter: ApiKey: <set>"), std::string::npos);
    EXPECT_NE(logged.find("Parameter: ApiKey changed to: <empty>"), std::string::npos);
    EXPECT_EQ(logged.find(apiKey), std::string::npos);
    EXPECT_EQ(logged.find(password), std::string::npos);
    // Besides the captured text, the program's log file itself must not hold any of the secrets.
    EXPECT_EQ(Cartivo::Test::readFile(Cartivo::Test::ProgramLog::instance().path()).find("secret"), std::string::npos);

    // With a fresh registry holding no ApiKey, re-reading empties the shared value, so the dump
    // shows <empty>.
    Cartivo::Test::installFreshRegistry();
    readAllFromRegistry();
    const auto emptyDump = configurationDump();
    EXPECT_NE(std::find(emptyDump.begin(), emptyDump.end(), "Parameter: ApiKey: <empty>"), emptyDump.end());
}

TEST_F(SettingsTest, DumpFramesEveryLoggedSetting)
{
    readAllFromRegistry();
    const auto dump = configurationDump();
    ASSERT_GE(dump.size(), 3U);
    const std::string dashes(39, '-');
    EXPECT_EQ(dump.front(), dashes);
    EXPECT_EQ(dump[1], "The current Cartivo configuration is:");
    EXPECT_EQ(dump.back(), dashes);
    // Every setting is of a logged kind: one line each, in table order.
    ASSERT_EQ(dump.size(), static_cast<std::size_t>(ConfigParameterCount) + 3);
    for (int i = 0; i < ConfigParameterCount; ++i) {
        // Setting lines start at index 2, after the dashes and the title.
        const std::string& line = dump[static_cast<std::size_t>(i) + 2];
        const std::string name(configParameter(i).name());
        EXPECT_TRUE(line.starts_with("Parameter " + name + ": ") || line.starts_with("Parameter: " + name + ": "))
            << line;
    }
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Parameter AlarmMute: NO"), dump.end());
    // Nothing is stored in this fresh registry, so the 5 is the setting's default after the read.
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Parameter IncorrectPINAttempts: 5"), dump.end());

    Cartivo::Test::LogCapture log;
    logConfiguration();
    const std::string logged = log.text();
    // logConfiguration writes the same lines, each ending in a newline.
    EXPECT_NE(logged.find(dashes + "\n"), std::string::npos);
    EXPECT_NE(logged.find("The current Cartivo configuration is:\n"), std::string::npos);
    EXPECT_NE(logged.find("Parameter: ServerAddress: nimbus.cartivo.example\n"), std::string::npos);
}

// --- network status -----------------------------------------------------------

TEST_F(SettingsTest, NetworkStatusFollowsServerAddressAndApiKey)
{
    // The shared network status provider; each status flag sits at an odd index with its timestamp
    // just before it.
    StateProvider& network = networkStatusProvider();
    readAllFromRegistry(); // default server address, no API key
    // Sets NetworkEnabled from the settings, 0 here with no API key, sets each status flag to 1
    // and clears their timestamps.
    InitNetworkStatus(network);
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32(), 0);
    // Walks the flags at indices 3, 5, ... 13, checking each one and the timestamp one below it.
    for (int flag = NetworkStatusIndex::NetworkStatusConfig; flag < NetworkStatusIndex::Count; flag += 2) {
        EXPECT_EQ(network.parameter(flag).value().asInt32(), 1) << flag;
        EXPECT_EQ(network.parameter(flag - 1).value().asTime(), 0) << flag;
    }
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkEnabledTimestamp).value().asTime(), 0);

    Platform::FakeClock clock(Platform::Clock::WallTime{std::chrono::seconds{1'750'000'000}});
    // Returns false while no API key is set, yet still stamps NetworkEnabledTimestamp with the
    // clock's seconds.
    EXPECT_FALSE(CheckNetworkSettings(network, clock));
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkEnabledTimestamp).value().asTime(), 1'750'000'000);

    put(Machine, Own, "ApiKey", RegistryValue::string("ak-1"));
    // Re-reads only the ApiKey setting into the shared configuration the check consults.
    readFromRegistry(configParameter(ConfigIndex::ApiKey));
    clock.advance(std::chrono::seconds(10));
    // With a server address and a key the check returns true, sets NetworkEnabled to 1 and stamps
    // the time ten seconds later.
    EXPECT_TRUE(CheckNetworkSettings(network, clock));
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32(), 1);
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkEnabledTimestamp).value().asTime(), 1'750'000'010);

    // Re-initialising keeps NetworkEnabled at 1 now that a key is set, but clears its timestamp to
    // 0.
    InitNetworkStatus(network);
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32(), 1);
    EXPECT_EQ(network.parameter(NetworkStatusIndex::NetworkEnabledTimestamp).value().asTime(), 0);
}

} // namespace
} // namespace Cartivo
