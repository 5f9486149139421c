/*
 * Tests the state mirror against process-wide providers. applyStateText reads "Key:value;" text
 * whose StateType picks one provider, writes only the keys it names and reports which provider it
 * updated or an error. resetMirrorToNotConnected puts the providers back to their disconnected
 * values. The providers are shared by every test, so each test sets the values it checks just
 * before acting and compares whole providers through snapshot.
 */
#include "app/StateMirror.h"

#include "common/state/Providers.h"
#include "common/state/ValueText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Cartivo::App {
namespace {

// Formats every parameter in index order, so comparing two snapshots catches a change at any
// index, not only the ones a test names.
std::vector<std::string> snapshot(const StateProvider& provider)
{
    std::vector<std::string> values;
    for (int i = 0; i < provider.parameterCount(); ++i)
        values.push_back(formatValue(provider, i));
    return values;
}

TEST(StateMirror, TextUpdatesExactlyTheAddressedParameters)
{
    StateProvider& power = powerProvider();
    // Starts Power from its disconnected values; IV then gets a non-default value that the update
    // must leave untouched.
    ResetToNotConnected(power);
    power.parameter(PowerIndex::IV).setDouble(118.0);
    const auto powerBefore = snapshot(power);
    // Taken so the end of the test can show that text aimed at Power changes no other provider.
    const auto configurationBefore = snapshot(configurationProvider());

    // Unknown:7 names no parameter; the text is still applied, and only TR and BV change.
    const MirrorResult result = applyStateText("StateType:4;TR:135;BV:12.6;Unknown:7;");
    ASSERT_TRUE(result.updated.has_value());
    EXPECT_EQ(*result.updated, ProviderType::Power);

    const auto powerAfter = snapshot(power);
    for (int i = 0; i < power.parameterCount(); ++i) {
        // Every index other than TR and BV must format as before; the parameter key in the message
        // names any that moved.
        if (i == PowerIndex::TR)
            EXPECT_EQ(powerAfter[i], "135");
        else if (i == PowerIndex::BV)
            EXPECT_EQ(powerAfter[i], "12.6");
        else
            EXPECT_EQ(powerAfter[i], powerBefore[i]) << power.parameter(i).description().key();
    }
    EXPECT_EQ(snapshot(configurationProvider()), configurationBefore);
}

TEST(StateMirror, TextsNamingNoProviderAreRefused)
{
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::TR).setLong(42);
    // The four refused texts are StateType 0, no StateType at all, StateType 9, and empty text. TR
    // holds 42 beforehand so a stray write of TR:5 would show.
    for (const char* text : {"StateType:0;TR:5;", "TR:5;CR:9;", "StateType:9;TR:5;", ""}) {
        SCOPED_TRACE(text);
        const MirrorResult result = applyStateText(text);
        EXPECT_FALSE(result.updated.has_value());
        EXPECT_EQ(power.parameter(PowerIndex::TR).value().asInt32(), 42);
    }
    // Type 0 is refused with a message, while empty text is refused with an empty error.
    EXPECT_EQ(applyStateText("StateType:0;").error, "Cannot get a state provider of type none.");
    EXPECT_TRUE(applyStateText("").error.empty()); // nothing to refuse
}

TEST(StateMirror, NotConnectedKeepsTheCartName)
{
    // Non-default values go into several providers first, so the reset has something to undo.
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 4 cart");
    configurationProvider().parameter(ConfigurationIndex::Organization).setString("General");
    cartConfigurationProvider().parameter(CartConfigurationIndex::PowerModuleType).setString("QD32");
    powerProvider().parameter(PowerIndex::PS).setBool(false);
    powerProvider().parameter(PowerIndex::CS).setBool(true);
    powerProvider().parameter(PowerIndex::BV).setDouble(13.1);
    drawerStatus6Provider().parameter(DrawerStatus6Index::drawer(2)).setBool(true);
    drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(41);

    // Called without a rule, the reset keeps CartName as it was.
    resetMirrorToNotConnected();

    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(), "Ward 4 cart");
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::Organization).value().text(), "Not Connected");
    EXPECT_EQ(cartConfigurationProvider().parameter(CartConfigurationIndex::PowerModuleType).value().text(), "Not Connected");
    // PS moves from false to 1 while CS moves from true to 0, so the reset sets values and does
    // not just clear them.
    EXPECT_EQ(powerProvider().parameter(PowerIndex::PS).value().asInt32(), 1);
    EXPECT_EQ(powerProvider().parameter(PowerIndex::CS).value().asInt32(), 0);
    EXPECT_EQ(powerProvider().parameter(PowerIndex::BV).value().asDouble(), 0.0);
    EXPECT_EQ(drawerStatus6Provider().parameter(DrawerStatus6Index::drawer(2)).value().asInt32(), 0);
    // Only the Power provider's PS turns on; the same position elsewhere is a flag that stays off.
    EXPECT_EQ(drawerStatus6Provider().parameter(DrawerStatus6Index::drawerFault(4)).value().asInt32(), 0);
    EXPECT_EQ(networkStatusProvider().parameter(NetworkStatusIndex::NetworkStatusWifiSamples).value().asInt32(), 0);
    EXPECT_EQ(drawerEventProvider().parameter(DrawerEventIndex::EventCode).value().asInt32(), 41); // left alone
}

TEST(StateMirror, AResetGivesTheCartNameBackAsItWasEvenEmpty)
{
    struct Case {
        std::string name;
        CartNameOnReset rule;
        std::string after;
    };
    // Keep returns the name exactly as set, an empty name included; Reset replaces it with "Not
    // Connected" either way. Organization is reset in all four cases.
    const Case cases[] = {
        {"Ward 4 cart", CartNameOnReset::Keep, "Ward 4 cart"},
        {"", CartNameOnReset::Keep, ""},
        {"Ward 4 cart", CartNameOnReset::Reset, "Not Connected"},
        {"", CartNameOnReset::Reset, "Not Connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        configurationProvider().parameter(ConfigurationIndex::CartName).setString(c.name);
        resetMirrorToNotConnected(c.rule);
        EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(), c.after);
        EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::Organization).value().text(), "Not Connected");
    }
}

} // namespace
} // namespace Cartivo::App
