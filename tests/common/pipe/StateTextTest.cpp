/*
 * Tests the pipe text format, "StateType:<n>;" followed by "key:value;" pairs. stateText writes a
 * provider in this form, and readStateText parses the text into providers found through a lookup
 * callback, returning the last type it read. Each reader case parses into a fresh MirrorProviders
 * and compares a snapshot of every parameter of types 1 to 7 with the starting snapshot plus the
 * case's expected changes, so any unexpected write fails the case. The writer tests check
 * parameter order, the escaping of ':', ';' and '%' as %3A, %3B and %25, and that every provider
 * reads back unchanged.
 */
#include "PipeTestSupport.h"

#include "common/pipe/StateText.h"
#include "common/state/Providers.h"
#include "common/state/ValueText.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace Cartivo {
namespace {

using Test::MirrorProviders;

// Returns the type id readStateText reports; the callback hands it the mirror provider for each
// type it meets.
int readInto(MirrorProviders& mirror, std::string_view text)
{
    return readStateText(text, [&mirror](int type) { return mirror.lookup(type); });
}

// Every parameter of every mirror provider, in pipe text form.
std::map<std::string, std::string> snapshot(MirrorProviders& mirror)
{
    // Keys are "<type>.<key>" (for example "4.BV"), with values in formatValue's text form, so two
    // snapshots compare as plain maps.
    std::map<std::string, std::string> values;
    for (int type = 1; type <= 7; ++type) {
        StateProvider& provider = mirror.of(static_cast<ProviderType>(type));
        for (int i = 0; i < provider.parameterCount(); ++i)
            values[std::to_string(type) + "." + provider.parameter(i).description().key()] = formatValue(provider, i);
    }
    return values;
}

// When error is set, the returned type is not checked, but the mirror still is, so values stored
// before the throw must be listed in changed.
struct ReaderCase {
    const char* name;
    std::string text;
    int result;                                  // type id returned
    std::map<std::string, std::string> changed;  // "<type>.<key>" -> pipe text form afterwards
    const char* error = nullptr;                 // expected std::runtime_error text
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const ReaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class StateTextReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(StateTextReader, StoresExactlyWhatTheRulesSay)
{
    const ReaderCase& c = GetParam();
    MirrorProviders mirror;
    auto expected = snapshot(mirror);
    for (const auto& [key, value] : c.changed)
        expected[key] = value;

    if (c.error) {
        try {
            readInto(mirror, c.text);
            FAIL() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    } else {
        EXPECT_EQ(readInto(mirror, c.text), c.result);
    }
    // Checked after errors too, which catches partial writes.
    EXPECT_EQ(snapshot(mirror), expected);
}

const char* const TypeNone = "Cannot get a state provider of type none.";

// Each case's name becomes its test name, so names must be unique identifiers. Pairs before the
// first StateType are dropped. Type 0 or a type with no number throws, and earlier pairs stay
// stored. Types outside 1 to 7 are returned but store nothing. A later StateType switches
// providers. Text after the last ';', a value with an unescaped ':', and keys that are not an
// exact match are all dropped. Only %3A, %3B and %25 are decoded, in either case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateTextReader,
    ::testing::Values(
        ReaderCase{"Empty", "", 0, {}},
        ReaderCase{"PowerValues", "StateType:4;BV:12.6;CR:87;SS:65535;PS:1;", 4,
                   {{"4.BV", "12.6"}, {"4.CR", "87"}, {"4.SS", "65535"}, {"4.PS", "1"}}},
        ReaderCase{"PairBeforeTheTypeIsIgnored", "CR:50;StateType:4;PL:20;", 4, {{"4.PL", "20"}}},
        ReaderCase{"UnknownKeyIgnored", "StateType:4;Bogus:5;CR:42;", 4, {{"4.CR", "42"}}},
        ReaderCase{"TypeZero", "StateType:0;CR:42;", 0, {}, TypeNone},
        ReaderCase{"TypeZeroKeepsEarlierValues", "StateType:4;CR:42;StateType:0;PL:7;", 0, {{"4.CR", "42"}},
                   TypeNone},
        ReaderCase{"NoNumberIsTypeZero", "StateType:abc;", 0, {}, TypeNone},
        ReaderCase{"TypeAboveSevenSelectsNothing", "StateType:8;CR:42;", 8, {}},
        ReaderCase{"NegativeTypeSelectsNothing", "StateType:-1;CR:42;", -1, {}},
        ReaderCase{"LaterTypeSwitches", "StateType:4;CR:42;StateType:3;NetworkEnabled:1;CR:9;", 3,
                   {{"4.CR", "42"}, {"3.NetworkEnabled", "1"}}},
        ReaderCase{"UnknownTypeDeselectsThePrevious", "StateType:4;StateType:9;CR:42;", 9, {}},
        ReaderCase{"TextAfterTheLastSemicolonIgnored", "StateType:4;CR:42;PL:17", 4, {{"4.CR", "42"}}},
        ReaderCase{"TimeZero", "StateType:3;NetworkEnabledTimestamp:0;", 3, {{"3.NetworkEnabledTimestamp", "0"}}},
        ReaderCase{"TimeWithinThirtyTwoBits", "StateType:3;NetworkEnabledTimestamp:1700000000;", 3,
                   {{"3.NetworkEnabledTimestamp", "1700000000"}}},
        ReaderCase{"UnescapedColonSplitsTheValue", "StateType:2;CartName:a:b;Group:g;", 2, {{"2.Group", "g"}}},
        ReaderCase{"EscapedSeparatorsDecoded", "StateType:2;CartName:Ward%3A 3%3B east 100%25;", 2,
                   {{"2.CartName", "Ward: 3; east 100%"}}},
        ReaderCase{"LowerCaseEscapes", "StateType:2;CartName:%3a%3b;", 2, {{"2.CartName", ":;"}}},
        ReaderCase{"OtherPercentSequencesKept", "StateType:2;CartName:100% %41 %3;", 2,
                   {{"2.CartName", "100% %41 %3"}}},
        ReaderCase{"EscapedFakeTypeStaysInTheValue", "StateType:2;CartName:x%3BStateType%3A4%3BBV%3A99.9;", 2,
                   {{"2.CartName", "x;StateType:4;BV:99.9"}}},
        ReaderCase{"KeysCompareExactly", "StateType:4;cr:42;CR :43;", 4, {}},
        ReaderCase{"OverlongKeyMatchesNothing", "StateType:4;" + std::string(600, 'C') + ":42;", 4, {}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

TEST(StateTextWriter, WritesTheTypeThenEveryParameterInIndexOrder)
{
    StateProvider& network = networkStatusProvider();
    // Gives the first parameter a known value, so the expected prefix can be written out in full.
    network.parameter(NetworkStatusIndex::NetworkEnabledTimestamp).setTime(1700000123);
    const std::string text = stateText(network);
    // An rfind at position 0 is a prefix check: a result of 0 means the text begins with this
    // string.
    EXPECT_EQ(text.rfind("StateType:3;NetworkEnabledTimestamp:1700000123;NetworkEnabled:", 0), 0u) << text;
    EXPECT_EQ(text.back(), ';');
    std::string expected = "StateType:3;";
    // Builds the expected text from the type and then each parameter as key:value; in index order.
    for (int i = 0; i < network.parameterCount(); ++i)
        expected += network.parameter(i).description().key() + ":" + formatValue(network, i) + ";";
    EXPECT_EQ(text, expected);
}

TEST(StateTextWriter, EscapesSeparatorsAndPercentInValues)
{
    StateProvider& configuration = configurationProvider();
    configuration.parameter(ConfigurationIndex::CartName).setString("a:b;c%d");
    const std::string text = stateText(configuration);
    EXPECT_NE(text.find(";CartName:a%3Ab%3Bc%25d;"), std::string::npos) << text;
    // Restores the shared provider's name for other tests.
    configuration.parameter(ConfigurationIndex::CartName).setString("");
}

TEST(StateTextWriter, EncodingRoundTrips)
{
    // The literal "%3A" and "%%3A" must encode their '%' so that decoding does not turn them into
    // a colon.
    for (const std::string field : {"", "plain", "%", "%%3A", ":;%", "%3A", "100% sure; a:b"})
        EXPECT_EQ(decodeStateField(encodeStateField(field)), field);
    // Text without ':', ';' or '%' is left as it is.
    EXPECT_EQ(encodeStateField("no separators here"), "no separators here");
}

TEST(StateTextWriter, EveryProviderReadsBackUnchanged)
{
    // Values of every kind, texts full of separators.
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::TSTMP).setSeconds(1700000000);
    power.parameter(PowerIndex::PowerModuleSerialNumber).setString("SN:1;2%3");
    // BV travels in its text form: 12.55 arrives as 12.6, and formatValue of both sides still
    // agrees.
    power.parameter(PowerIndex::BV).setDouble(12.55);
    power.parameter(PowerIndex::SS).setUShort(40000);
    power.parameter(PowerIndex::PS).setBool(true);
    power.parameter(PowerIndex::TR).setLong(-5);
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 3: east; StateType:4;BV:1.0;");
    // Times travel in full but are read back in 32 bits; give every one a
    // value the application can hold (a fresh cell's is far outside).
    for (int type = 1; type <= 7; ++type) {
        StateProvider& own = *providerOfType(type);
        for (int i = 0; i < own.parameterCount(); ++i)
            if (own.parameter(i).kind() == ValueKind::Time)
                own.parameter(i).setTime(1700000000 + i);
    }

    MirrorProviders mirror;
    for (int type = 1; type <= 7; ++type) {
        StateProvider& own = *providerOfType(type);
        // Each provider's text must report its own type when read back.
        ASSERT_EQ(readInto(mirror, stateText(own)), type);
        StateProvider& copy = mirror.of(static_cast<ProviderType>(type));
        for (int i = 0; i < own.parameterCount(); ++i)
            EXPECT_EQ(formatValue(copy, i), formatValue(own, i)) << type << "." << own.parameter(i).description().key();
    }
    EXPECT_EQ(mirror.of(ProviderType::Configuration).parameter(ConfigurationIndex::CartName).value().text(),
              "Ward 3: east; StateType:4;BV:1.0;");
    EXPECT_EQ(mirror.of(ProviderType::Power).parameter(PowerIndex::BV).value().asDouble(), 12.6);
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
}

} // namespace
} // namespace Cartivo
