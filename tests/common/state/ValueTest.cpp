/*
 * Exercises the parameter value cell, the typed setters of Parameter and the text forms of a
 * value. A ParameterValue is made for one ValueKind and starts from a fixed pattern. It takes raw
 * bytes through assign or text through assignText and records whether the stored bytes changed.
 * formatValue writes a cell in the pipe text form and parseValue reads that form back, including
 * under a decimal-comma process locale, while operator<< gives a separate stream form. Parameter
 * wraps a ParameterDescription and rejects setters of another kind with std::invalid_argument.
 */
#include "common/state/Parameter.h"
#include "common/state/ParameterValue.h"
#include "common/state/ValueText.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Cartivo {
namespace {

// --- the value cell -------------------------------------------------------

TEST(ParameterValueTest, FreshCellsReadAsTheMinusOnePatternDictates)
{
    // Each kind reads its own starting value: -1.0 for Double, 0 for the integer kinds, empty text
    // and an empty byte block.
    EXPECT_EQ(ParameterValue(ValueKind::Double).asDouble(), -1.0);
    EXPECT_EQ(ParameterValue(ValueKind::Long).asInt32(), 0);
    EXPECT_EQ(ParameterValue(ValueKind::UShort).asUShort(), 0);
    EXPECT_EQ(ParameterValue(ValueKind::String).text(), "");
    // The bit pattern of -1.0 read as a 64-bit integer (0xBFF0000000000000).
    EXPECT_EQ(ParameterValue(ValueKind::Time).asTime(), static_cast<std::int64_t>(0xBFF0000000000000ULL));
    EXPECT_TRUE(ParameterValue(ValueKind::Bytes).bytes().empty());
    EXPECT_EQ(ParameterValue(ValueKind::Bytes).byteLength(), 0);
}

TEST(ParameterValueTest, ChangedFlagFollowsTheStoredBytes)
{
    ParameterValue value(ValueKind::Long);
    const std::int32_t seven = 7;
    // Length 0 on a fixed-size kind stores the kind's own width. The first 7 differs from the
    // fresh 0, so changed() is true; storing the same 7 again leaves the bytes alike, so it turns
    // false.
    value.assign(&seven, 0);
    EXPECT_TRUE(value.changed());
    value.assign(&seven, 0);
    EXPECT_FALSE(value.changed());

    ParameterValue text(ValueKind::String);
    text.assignText("cart");
    EXPECT_TRUE(text.changed());
    text.assignText("cart");
    EXPECT_FALSE(text.changed());
}

TEST(ParameterValueTest, BytesCellOwnsACopyAndReusesItsLengthWhenGivenNone)
{
    ParameterValue value(ValueKind::Bytes);
    const std::uint8_t nothing = 0;
    value.assign(&nothing, 0); // length 0 on a new cell: nothing happens
    EXPECT_EQ(value.byteLength(), 0);

    std::vector<std::uint8_t> source{1, 2, 3};
    value.assign(source.data(), 3);
    source[0] = 9; // the cell keeps its own copy
    ASSERT_EQ(value.byteLength(), 3);
    EXPECT_EQ(value.bytes()[0], 1);

    const std::array<std::uint8_t, 3> next{4, 5, 6};
    value.assign(next.data(), 0); // the previous length applies
    EXPECT_EQ(std::vector<std::uint8_t>(value.bytes().begin(), value.bytes().end()),
              (std::vector<std::uint8_t>{4, 5, 6}));
    // changed() is true here because 4,5,6 differ from the stored 1,2,3.
    EXPECT_TRUE(value.changed());
}

TEST(ParameterValueTest, CellWithoutKindStoresNothing)
{
    ParameterValue value(ValueKind::None);
    const double raw = 5.0;
    value.assign(&raw, 0);
    // assign on a None cell leaves the storage as it was, so the double view still shows -1.0
    // rather than 5.0.
    EXPECT_EQ(value.asDouble(), -1.0);
}

TEST(ParameterValueTest, LongTextsAreCutTo511BytesWithoutSplittingACharacter)
{
    ParameterValue value(ValueKind::String);
    // 510 ASCII bytes then a 2-byte character: byte 511 and 512 would be é.
    const std::string longText = std::string(510, 'a') + "\xC3\xA9" + "tail";
    value.assignText(longText);
    // Text storage holds at most 511 bytes plus a zero. The é would sit at zero-based indexes 510
    // and 511, crossing that limit, so the cut falls before it and 510 bytes remain.
    EXPECT_EQ(value.text(), std::string(510, 'a'));

    value.assignText(std::string(600, 'b'));
    EXPECT_EQ(value.text(), std::string(511, 'b'));
    // Index 511 holds the terminator, so a 600-byte text fills indexes 0 to 510 and no more.
    EXPECT_EQ(value.storage()[511], 0);

    // A raw source without a terminator within its given length.
    const std::string unterminated(700, 'c');
    // With a given length of 700 the copy still stops at 511 bytes and writes the zero itself.
    value.assign(unterminated.data(), static_cast<std::int32_t>(unterminated.size()));
    EXPECT_EQ(value.text(), std::string(511, 'c'));

    // A shorter text after a longer one ends at its own zero.
    value.assignText("short");
    EXPECT_EQ(value.text(), "short");
}

// --- typed setters --------------------------------------------------------

struct SetterCase {
    const char* name;
    ValueKind kind;
    std::function<void(Parameter&)> set;
    const char* message;
};

// Each row gives the kind the description declares, a call that stores a value of another kind,
// and the exact what() text expected.
class SetterKindTest : public ::testing::TestWithParam<SetterCase> {};

TEST_P(SetterKindTest, RejectsAValueOfAnotherKindAndKeepsTheOldOne)
{
    const SetterCase& c = GetParam();
    ParameterDescription description("X", c.kind);
    Parameter parameter(description);
    // The storage is copied bytewise before the call, so the final comparison proves a rejected
    // setter writes nothing, not even part of a value.
    const auto before = parameter.value().storage();
    const std::vector<std::uint8_t> copy(before.begin(), before.end());
    try {
        c.set(parameter);
        // Reached only if the setter did not throw; FAIL returns from the body here, skipping the
        // storage check.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(parameter.value().storage().begin(), parameter.value().storage().end()),
              copy);
}

// Shared by setLong and setSeconds: the rows show the seconds setter on a Long parameter also
// reports this long wording.
constexpr const char* NotLong = "Cannot set a non-long parameter to a long value.";

INSTANTIATE_TEST_SUITE_P(
    Cases, SetterKindTest,
    ::testing::Values(
        SetterCase{"LongOnString", ValueKind::String, [](Parameter& p) { p.setLong(1); }, NotLong},
        // Both are 32-bit integers, yet the kinds differ.
        SetterCase{"SecondsOnLong", ValueKind::Long, [](Parameter& p) { p.setSeconds(1); }, NotLong},
        SetterCase{"LongOnSeconds", ValueKind::Seconds, [](Parameter& p) { p.setLong(1); }, NotLong},
        SetterCase{"TimeOnSeconds", ValueKind::Seconds, [](Parameter& p) { p.setTime(1); },
                   "Cannot set a non-time parameter to a time value."},
        SetterCase{"StringOnLong", ValueKind::Long, [](Parameter& p) { p.setString("x"); },
                   "Cannot set a non-string parameter to a string value."},
        SetterCase{"DoubleOnLong", ValueKind::Long, [](Parameter& p) { p.setDouble(1.0); },
                   "Cannot set a non-double parameter to a double value."},
        SetterCase{"BoolOnLong", ValueKind::Long, [](Parameter& p) { p.setBool(true); },
                   "Cannot set a non-bool parameter to a bool value."},
        SetterCase{"UShortOnLong", ValueKind::Long, [](Parameter& p) { p.setUShort(1); },
                   "Cannot set a non-ushort parameter to a ushort value."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParameterTest, SettersStoreTheirKind)
{
    ParameterDescription longDescription("L", ValueKind::Long);
    Parameter longParameter(longDescription);
    longParameter.setLong(-42);
    EXPECT_EQ(longParameter.value().asInt32(), -42);

    ParameterDescription timeDescription("T", ValueKind::Time);
    Parameter timeParameter(timeDescription);
    timeParameter.setTime(5'000'000'000LL);
    EXPECT_EQ(timeParameter.value().asTime(), 5'000'000'000LL);

    ParameterDescription boolDescription("B", ValueKind::Bool);
    Parameter boolParameter(boolDescription);
    boolParameter.setBool(true);
    // setBool stores true as the 32-bit integer 1.
    EXPECT_EQ(boolParameter.value().asInt32(), 1);

    // description() returns the very object passed in, so the description has to stay alive as
    // long as the Parameter.
    EXPECT_EQ(&longParameter.description(), &longDescription);
}

TEST(ParameterDescriptionTest, FillsThePresentationFieldsAsFixed)
{
    const ParameterDescription description("CR", ValueKind::Long, "Charge Remaining", 0.0, 100.0);
    EXPECT_EQ(description.key(), "CR");
    EXPECT_EQ(description.displayName(), "Charge Remaining");
    EXPECT_EQ(description.kind(), ValueKind::Long);
    EXPECT_EQ(description.minimum(), 0.0);
    EXPECT_EQ(description.maximum(), 100.0);
    // Only key, display name, kind and limits come from the arguments. The leading and trailing
    // fields, unit and flag read back values that were not passed in.
    EXPECT_EQ(description.leadingField(0), 0);
    EXPECT_EQ(description.leadingField(1), 1);
    EXPECT_EQ(description.unit(), "degrees");
    EXPECT_EQ(description.trailingField(0), 1);
    EXPECT_EQ(description.trailingField(1), 0);
    EXPECT_FALSE(description.flag());
}

// --- pipe text form ---------------------------------------------------------

template <typename T>
std::unique_ptr<ParameterValue> cellWith(ValueKind kind, T raw)
{
    // Length 0 makes assign store the kind's own width, so T must match it: int32_t for Long,
    // Seconds and Bool, uint16_t for UShort, int64_t for Time.
    auto value = std::make_unique<ParameterValue>(kind);
    value->assign(&raw, 0);
    return value;
}

struct DoubleFormatCase {
    double value;
    const char* expected;
};

class DoubleFormatTest : public ::testing::TestWithParam<DoubleFormatCase> {};

// One decimal, halves rounded toward positive infinity: 12.25 gives 12.3 but -12.25 gives -12.2.
// -0.04 gives 0.0 with no minus sign, and 1e20 is printed in full without an exponent.
TEST_P(DoubleFormatTest, RoundsToTheNearestTenthHalfwayUpward)
{
    EXPECT_EQ(formatValue(*cellWith(ValueKind::Double, GetParam().value)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoubleFormatTest,
                         ::testing::Values(DoubleFormatCase{12.349, "12.3"}, DoubleFormatCase{12.25, "12.3"},
                                           DoubleFormatCase{12.5, "12.5"}, DoubleFormatCase{12.0, "12.0"},
                                           DoubleFormatCase{-1.0, "-1.0"}, DoubleFormatCase{12.55, "12.6"},
                                           DoubleFormatCase{-12.25, "-12.2"}, DoubleFormatCase{-12.26, "-12.3"},
                                           DoubleFormatCase{0.04, "0.0"}, DoubleFormatCase{-0.04, "0.0"},
                                           DoubleFormatCase{13.95, "14.0"}, DoubleFormatCase{1e20, "100000000000000000000.0"}));

TEST(FormatValueTest, OtherKinds)
{
    EXPECT_EQ(formatValue(ParameterValue(ValueKind::Double)), "-1.0");
    EXPECT_EQ(formatValue(ParameterValue(ValueKind::Long)), "0");
    EXPECT_EQ(formatValue(ParameterValue(ValueKind::String)), "");
    // INT32_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit int
    // before negation.
    EXPECT_EQ(formatValue(*cellWith(ValueKind::Long, std::int32_t{-2147483647 - 1})), "-2147483648");
    EXPECT_EQ(formatValue(*cellWith(ValueKind::Seconds, std::int32_t{3600})), "3600");
    // Bool is printed as its stored integer, so 2 stays 2 rather than becoming 1.
    EXPECT_EQ(formatValue(*cellWith(ValueKind::Bool, std::int32_t{2})), "2");
    EXPECT_EQ(formatValue(*cellWith(ValueKind::UShort, std::uint16_t{65535})), "65535");
    EXPECT_EQ(formatValue(*cellWith(ValueKind::Time, std::int64_t{3'000'000'000})), "3000000000");
    ParameterValue bytes(ValueKind::Bytes);
    const std::array<std::uint8_t, 2> data{7, 8};
    bytes.assign(data.data(), 2);
    // A byte block has no pipe text form and formats as 0 whatever its content.
    EXPECT_EQ(formatValue(bytes), "0");
    ParameterValue text(ValueKind::String);
    text.assignText("a;b=c"); // no escaping
    EXPECT_EQ(formatValue(text), "a;b=c");
}

// --- pipe text reading ------------------------------------------------------

struct ParseCase {
    const char* name;
    const char* text;
    ValueKind kind;
    std::function<void(const ParameterValue&)> check;
};

class ParseValueTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValueTest, ReadsAsTheApplicationDoes)
{
    const ParseCase& c = GetParam();
    ParameterValue value(c.kind);
    // Integers keep the low 32 bits: 4294967297 is 2^32 + 1 and reads as 1. UShort keeps 16 bits,
    // so 70000 becomes 4464 and -1 becomes 65535. Time goes through the same 32-bit reading, so
    // 3000000000 becomes -1294967296. With a 64-bit long, an overlong number saturates and its low
    // 32 bits are all ones, hence -1.
    parseValue(c.text, c.kind, value);
    c.check(value);
}

// Each helper returns a checker bound to the expected value, so one table row can carry a check of
// the right view of the cell.
auto expectDouble(double expected)
{
    return [expected](const ParameterValue& v) { EXPECT_DOUBLE_EQ(v.asDouble(), expected); };
}
auto expectInt(std::int32_t expected)
{
    return [expected](const ParameterValue& v) { EXPECT_EQ(v.asInt32(), expected); };
}
auto expectUShort(std::uint16_t expected)
{
    return [expected](const ParameterValue& v) { EXPECT_EQ(v.asUShort(), expected); };
}
auto expectTime(std::int64_t expected)
{
    return [expected](const ParameterValue& v) { EXPECT_EQ(v.asTime(), expected); };
}
auto expectText(std::string expected)
{
    return [expected](const ParameterValue& v) { EXPECT_EQ(v.text(), expected); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseValueTest,
    ::testing::Values(
        ParseCase{"Double", "12.3", ValueKind::Double, expectDouble(12.3)},
        ParseCase{"DoubleBlanksSignAndTail", "  -4.5V", ValueKind::Double, expectDouble(-4.5)},
        ParseCase{"DoublePlus", "+2.5", ValueKind::Double, expectDouble(2.5)},
        ParseCase{"DoubleGarbage", "volts", ValueKind::Double, expectDouble(0.0)},
        ParseCase{"DoubleEmpty", "", ValueKind::Double, expectDouble(0.0)},
        ParseCase{"Long", "42", ValueKind::Long, expectInt(42)},
        ParseCase{"LongBlanksAndSign", " \t-7", ValueKind::Long, expectInt(-7)},
        ParseCase{"LongTrailingText", "12abc", ValueKind::Long, expectInt(12)},
        ParseCase{"LongGarbage", "x1", ValueKind::Long, expectInt(0)},
        ParseCase{"LongKeepsLow32Bits", "4294967297", ValueKind::Long, expectInt(1)},
        ParseCase{"LongSaturatesLikeStrtol", "99999999999999999999999", ValueKind::Long, expectInt(-1)},
        ParseCase{"Bool", "1", ValueKind::Bool, expectInt(1)},
        ParseCase{"Seconds", "-3600", ValueKind::Seconds, expectInt(-3600)},
        ParseCase{"UShortTruncatedTo16Bits", "70000", ValueKind::UShort, expectUShort(70000 - 65536)},
        ParseCase{"UShortNegative", "-1", ValueKind::UShort, expectUShort(65535)},
        ParseCase{"Time", "1700000000", ValueKind::Time, expectTime(1'700'000'000)},
        ParseCase{"TimeNegativeSignExtended", "-5", ValueKind::Time, expectTime(-5)},
        // Beyond 2^31 - 1 the 32-bit reading wraps: the time does not survive.
        ParseCase{"TimeBeyond32Bits", "3000000000", ValueKind::Time, expectTime(3'000'000'000LL - 4'294'967'296LL)},
        ParseCase{"String", "Not Connected", ValueKind::String, expectText("Not Connected")},
        ParseCase{"StringEmpty", "", ValueKind::String, expectText("")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseValueTest, LongStringIsCutSafely)
{
    ParameterValue value(ValueKind::String);
    // 511 x bytes fill the text limit, so the € starts past it. With 509 x bytes the € would need
    // indexes 509 to 511, one past the last text index 510, so it is dropped too.
    parseValue(std::string(511, 'x') + "\xE2\x82\xAC", ValueKind::String, value);
    EXPECT_EQ(value.text(), std::string(511, 'x'));
    parseValue(std::string(509, 'x') + "\xE2\x82\xAC", ValueKind::String, value);
    EXPECT_EQ(value.text(), std::string(509, 'x'));
}

TEST(ParseValueTest, BytesStoreNothing)
{
    ParameterValue value(ValueKind::Bytes);
    const std::array<std::uint8_t, 2> data{1, 2};
    value.assign(data.data(), 2);
    // parseValue leaves a Bytes cell as it was, so the earlier 1,2 survive a parse of 0.
    parseValue("0", ValueKind::Bytes, value);
    EXPECT_EQ(value.byteLength(), 2);
    EXPECT_EQ(value.bytes()[1], 2);
}

TEST(ParseValueTest, FormattedValuesReadBackForEveryKind)
{
    const auto roundTrip = [](const ParameterValue& original) {
        auto copy = std::make_unique<ParameterValue>(original.kind());
        parseValue(formatValue(original), original.kind(), *copy);
        return copy;
    };
    // 26.84 comes back as 26.8 because the text form keeps one decimal; the integer kinds come
    // back exactly.
    EXPECT_DOUBLE_EQ(roundTrip(*cellWith(ValueKind::Double, 26.84))->asDouble(), 26.8);
    EXPECT_EQ(roundTrip(*cellWith(ValueKind::Long, std::int32_t{-123456}))->asInt32(), -123456);
    EXPECT_EQ(roundTrip(*cellWith(ValueKind::Bool, std::int32_t{1}))->asInt32(), 1);
    EXPECT_EQ(roundTrip(*cellWith(ValueKind::Seconds, std::int32_t{-18000}))->asInt32(), -18000);
    // 0x8001 has the top bit of 16 set, so this row checks that 32769 survives the 32-bit reading
    // and the cut to 16 bits.
    EXPECT_EQ(roundTrip(*cellWith(ValueKind::UShort, std::uint16_t{0x8001}))->asUShort(), 0x8001);
    EXPECT_EQ(roundTrip(*cellWith(ValueKind::Time, std::int64_t{1'700'000'000}))->asTime(), 1'700'000'000);
}

// Builds a locale whose decimal point is a comma (as the application runs
// under for many desktop users) in a temporary folder; empty when the
// system cannot build locales.
std::string buildDecimalCommaLocale(const std::filesystem::path& folder)
{
    // Only LC_NUMERIC is defined, with a comma decimal point, which is enough to change how the C
    // library reads and writes numbers.
    const auto source = folder / "comma.def";
    Cartivo::Test::writeFile(source, "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    std::filesystem::create_directories(folder / "locales");
    // localedef -c writes its output even when it warns, and both paths are quoted for the shell.
    const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '"
                                + (folder / "locales" / "xx_XX.UTF-8").string() + "' >/dev/null 2>&1";
    std::system(command.c_str()); // warns about the categories left out
    // Success is judged by the compiled LC_NUMERIC file existing, not by the command's exit
    // status.
    return std::filesystem::exists(folder / "locales" / "xx_XX.UTF-8" / "LC_NUMERIC") ? "xx_XX.UTF-8" : "";
}

TEST(ParseValueTest, DoesNotDependOnTheProcessLocale)
{
    Cartivo::Test::TempRoot folder;
    const std::string name = buildDecimalCommaLocale(folder.path());
    if (name.empty())
        GTEST_SKIP() << "localedef cannot build a test locale here";
    // LOCPATH makes the C library look for locales in the temporary folder, where xx_XX.UTF-8 was
    // built.
    Cartivo::Test::ScopedEnv localePath("LOCPATH", (folder.path() / "locales").string());
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The returned name is copied at once because a later setlocale call may overwrite the buffer
    // it points into.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, name.c_str()))
        GTEST_SKIP() << "the test locale cannot be loaded";
    const double libcReading = std::atof("12.5"); // stops at the '.'
    ParameterValue value(ValueKind::Double);
    parseValue("12.5", ValueKind::Double, value);
    const std::string text = formatValue(value);
    // The locale is restored before any assertion, since a failing ASSERT returns early and would
    // otherwise leave the comma locale in force for later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());

    // If atof had read the whole 12.5, the comma locale would not be active and the next two
    // checks would prove nothing.
    ASSERT_EQ(libcReading, 12.0) << "the locale did not take effect";
    EXPECT_EQ(value.asDouble(), 12.5);
    EXPECT_EQ(text, "12.5");
}

// --- stream form ------------------------------------------------------------

TEST(StreamFormTest, WritesEachKindAsTheHistoryFileExpects)
{
    const auto streamed = [](const ParameterValue& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    // The stream form skips the one-decimal rounding of formatValue, so 12.25 stays 12.25.
    EXPECT_EQ(streamed(*cellWith(ValueKind::Double, 12.25)), "12.25");
    EXPECT_EQ(streamed(*cellWith(ValueKind::Long, std::int32_t{-3})), "-3");
    EXPECT_EQ(streamed(*cellWith(ValueKind::UShort, std::uint16_t{65535})), "65535");
    EXPECT_EQ(streamed(*cellWith(ValueKind::Time, std::int64_t{5'000'000'000})), "5000000000");
    ParameterValue text(ValueKind::String);
    text.assignText("Not Connected");
    EXPECT_EQ(streamed(text), "Not Connected");
    ParameterValue bytes(ValueKind::Bytes);
    const std::array<std::uint8_t, 4> data{'a', 'b', 0, 'c'};
    bytes.assign(data.data(), 4);
    // A byte block streams as text up to its first zero byte, so the 'c' after the zero is not
    // written.
    EXPECT_EQ(streamed(bytes), "ab");
    EXPECT_EQ(streamed(ParameterValue(ValueKind::None)), "");
}

} // namespace
} // namespace Cartivo
