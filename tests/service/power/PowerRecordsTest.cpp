// The load and state records of the power drivers.
#include "service/power/PowerRecords.h"

#include "service/power/PowerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Each setter sets one bit of the packed flag byte: OverCurrent and AutoSelfTest together give
// 0x28, bits 3 and 5, and all six give 0x3f, so the six flags fill bits 0 to 5.
TEST(PowerRecordsTest, MiscFlagsPackTheSixFlags)
{
    CartivoQD32Load load;
    load.SetOverCurrent(1);
    load.SetAutoSelfTest(1);
    EXPECT_EQ(load.GetMiscFlags(), 0x28);
    load.SetAutoRestart(1);
    load.SetDelayedWakeup(1);
    load.SetLowVoltage(1);
    load.SetOverTemperature(1);
    EXPECT_EQ(load.GetMiscFlags(), 0x3f);
    load.Reset();
    EXPECT_EQ(load.GetMiscFlags(), 0);
    // Reset clears every flag; MinimumLength is the shortest text Parse accepts, five bytes, the
    // length of the load text below.
    EXPECT_EQ(load.MinimumLength(), 5);
}

TEST(PowerRecordsTest, LoadTextIsReadInEveryFamily)
{
    // The same text and expectations run through all five load record types, each used through the
    // CartivoNorvLoad base.
    std::unique_ptr<CartivoNorvLoad> loads[] = {
        std::make_unique<CartivoQD32Load>(), std::make_unique<CartivoCVLoad>(),
        std::make_unique<CartivoVX300CVLoad>(), std::make_unique<CartivoVX300LXLoad>(),
        std::make_unique<CartivoVTLoad>()};
    // Two hex characters per level: "2D" is 45 and "64" is 100; the fifth byte 0x29 is the flag
    // byte, 0x28 for OverCurrent and AutoSelfTest plus bit 0 for AutoRestart.
    const char text[] = {'2', 'D', '6', '4', 0x29, 0};
    for (auto& load : loads) {
        ASSERT_TRUE(load->Parse(text, 5));
        EXPECT_EQ(load->GetLoadLevel(), 45.0f);
        EXPECT_EQ(load->GetChargeLevel(), 100.0f);
        EXPECT_EQ(load->GetMiscFlags(), 0x29);
        EXPECT_EQ(load->GetAutoRestart(), 1);
        EXPECT_EQ(load->GetOverCurrent(), 1);
        EXPECT_EQ(load->GetAutoSelfTest(), 1);

        // Four bytes are under the minimum of five, so Parse fails, and the zero load level shows
        // the record was reset before the length was checked.
        EXPECT_FALSE(load->Parse("2D64", 4)) << "shorter than the minimum";
        EXPECT_EQ(load->GetLoadLevel(), 0.0f) << "reset first";
        ASSERT_TRUE(load->Parse(text, 5));
        // A null text of length 0 is accepted and leaves the record reset, so the flags read 0
        // again.
        EXPECT_TRUE(load->Parse(nullptr, 0)) << "no text is accepted";
        EXPECT_EQ(load->GetMiscFlags(), 0);
    }
}

// Every setter of the VT load throws the same C string instead of storing, so the flag byte is
// still 0 after all eight calls.
TEST(PowerRecordsTest, VtLoadSettersAreReadOnly)
{
    CartivoVTLoad load;
    const std::function<void()> setters[] = {
        [&] { load.SetLoadLevel(1); },    [&] { load.SetChargeLevel(1); },  [&] { load.SetAutoRestart(1); },
        [&] { load.SetDelayedWakeup(1); }, [&] { load.SetLowVoltage(1); },  [&] { load.SetOverCurrent(1); },
        [&] { load.SetOverTemperature(1); }, [&] { load.SetAutoSelfTest(1); }};
    for (const auto& set : setters) {
        try {
            set();
            ADD_FAILURE() << "a setter stored";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Property is Read Only");
        }
    }
    EXPECT_EQ(load.GetMiscFlags(), 0);
}

// Unlike the VT load record, the VT state record names the property in each thrown text.
TEST(PowerRecordsTest, VtStateSettersNameTheirProperty)
{
    CartivoVTState state;
    const std::pair<const char*, std::function<void()>> setters[] = {
        {"Property 'Battery OK' is Read Only", [&] { state.SetBatteryOk(1); }},
        {"Property 'Inverter Mode' is Read Only", [&] { state.SetInverterMode(1); }},
        {"Property 'Self Test Mode' is Read Only", [&] { state.SetSelfTestMode(1); }},
        {"Property 'Stand By Mode' is Read Only", [&] { state.SetStandByMode(1); }},
        {"Property 'Idle Mode' is Read Only", [&] { state.SetIdleMode(1); }},
        {"Property 'Percent Capacity' is Read Only", [&] { state.SetPercentCapacity(1); }},
        {"Property 'Self Test Status' is Read Only", [&] { state.SetSelfTestStatus(1); }},
        {"Property 'Fault Status' is Read Only", [&] { state.SetFaultStatus(1); }},
        {"Property 'Transformer Tap' is Read Only", [&] { state.SetTransformerTap(1); }},
    };
    for (const auto& [expected, set] : setters) {
        try {
            set();
            ADD_FAILURE() << expected << ": stored";
        } catch (const char* text) {
            EXPECT_STREQ(text, expected);
        }
    }
}

// Fault status, self-test status and transformer tap start at -1 and the other fields at 0; Reset
// brings values set since back to these.
TEST(PowerRecordsTest, StateRecordsStartAndResetAtTheirInitialValues)
{
    CartivoQD32State state;
    auto check = [](const CartivoNorvState& s) {
        EXPECT_EQ(s.GetBatteryOk(), 0);
        EXPECT_EQ(s.GetSelfTestStatus(), -1);
        EXPECT_EQ(s.GetFaultStatus(), -1);
        EXPECT_EQ(s.GetInverterMode(), 0);
        EXPECT_EQ(s.GetPercentCapacity(), 0.0f);
        EXPECT_EQ(s.GetTransformerTap(), -1);
    };
    check(state);
    state.SetFaultStatus(5);
    state.SetInverterMode(1);
    state.SetPercentCapacity(50);
    state.SetTransformerTap(2);
    EXPECT_EQ(state.GetFaultStatus(), 5);
    state.Reset();
    check(state);

    // State Parse accepts null with length 0 but refuses five bytes; six bytes, the length of the
    // VT state answer, are accepted.
    EXPECT_TRUE(state.Parse(nullptr, 0));
    EXPECT_FALSE(state.Parse("12345", 5));
    state.SetIdleMode(1);
    EXPECT_TRUE(state.Parse("123456", 6));
    EXPECT_EQ(state.GetIdleMode(), 0) << "Parse only resets these families' records";
}

TEST(PowerRecordsTest, VtStateReadsTheStateAnswer)
{
    CartivoVTState state;
    // By the expectations: battery ok, self-test status and fault status as digits, then a mode
    // byte, a capacity byte and the tap digit; mode 0x01 sets inverter mode and capacity 0x55 is
    // 85 percent.
    const char answer[] = {'1', '2', '0', 0x01, 0x55, '2'};
    ASSERT_TRUE(state.Parse(answer, 6));
    EXPECT_EQ(state.GetBatteryOk(), 1);
    EXPECT_EQ(state.GetSelfTestStatus(), 2);
    EXPECT_EQ(state.GetFaultStatus(), 0);
    EXPECT_EQ(state.GetInverterMode(), 1);
    EXPECT_EQ(state.GetSelfTestMode(), 0);
    EXPECT_EQ(state.GetPercentCapacity(), 85.0f);
    EXPECT_EQ(state.GetTransformerTap(), 2);

    // Mode byte 0x0e has bits 1 to 3 set, giving self-test, stand-by and idle mode with inverter
    // mode, bit 0, clear; capacity 0xff reads as 0 rather than 255.
    const char full[] = {'0', '0', '3', 0x0e, static_cast<char>(0xff), '4'};
    ASSERT_TRUE(state.Parse(full, 6));
    EXPECT_EQ(state.GetBatteryOk(), 0);
    EXPECT_EQ(state.GetFaultStatus(), 3);
    EXPECT_EQ(state.GetInverterMode(), 0);
    EXPECT_EQ(state.GetSelfTestMode(), 1);
    EXPECT_EQ(state.GetStandByMode(), 1);
    EXPECT_EQ(state.GetIdleMode(), 1);
    EXPECT_EQ(state.GetPercentCapacity(), 0.0f) << "0xff reads 0";

    // A self-test digit of '9' is not a known state, and Parse throws a C string instead of
    // returning false.
    const char badSelfTest[] = {'1', '9', '0', 0x01, 0x55, '2'};
    try {
        state.Parse(badSelfTest, 6);
        FAIL();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Battery state: Unknown self test state returned");
    }
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    // An unknown fault digit '7' makes Parse return false and logs its byte value, 0x37 being the
    // ASCII code of '7'.
    const char badFault[] = {'1', '2', '7', 0x01, 0x55, '2'};
    EXPECT_FALSE(state.Parse(badFault, 6));
    EXPECT_TRUE(Cartivo::PowerTest::contains(log.since(mark), "Fault status: Unknown - 0x37"));
    // The tap digit is checked after the fault digit, so the fault status 1 of this answer is
    // already stored when the bad tap makes Parse fail.
    const char badTap[] = {'1', '2', '1', 0x01, 0x55, '9'};
    EXPECT_FALSE(state.Parse(badTap, 6));
    EXPECT_EQ(state.GetFaultStatus(), 1) << "what was read before stays";
    // Five bytes of a valid answer are one short of the six the state record needs.
    EXPECT_FALSE(state.Parse(answer, 5));
}

} // namespace
