// The VT driver against the simulator's VT model, served in process, and its
// decoders on answers given byte for byte.
#include "service/power/CartivoVTDriver.h"

#include "service/power/PowerTestSupport.h"
#include "sim/model/VtModel.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Cartivo;
using namespace std::chrono_literals;
using PowerTest::contains;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame as the host wrote it, without the zeros after its end byte.
Bytes trimmed(Bytes frame)
{
    // Padding zeros after the frame's 0x0d end byte are cut so that the expected frames list only
    // the written bytes. Each expected frame ends in 0x0d, so no frame loses a real byte here.
    while (!frame.empty() && frame.back() == 0)
        frame.pop_back();
    return frame;
}

// An answer as the module sends it: report id 0, the letter, the bytes.
Bytes answer(char letter, std::string_view bytes)
{
    // The answer is nine bytes: report id 0 at index 0, the letter at 1, and up to seven payload
    // bytes at 2..8. A longer payload is cut at seven bytes and a shorter one leaves zeros behind
    // it.
    Bytes out(9, 0);
    out[1] = static_cast<std::uint8_t>(letter);
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 7), out.begin() + 2);
    return out;
}

using VtDriverTest = PowerTest::FrameDriverTest<Sim::VtModel, CartivoVTDriver>;

// Each frame is ':', the letter, its parameters, a check byte and 0x0d. The check byte is the
// complement of the low byte of the sum of the letter and the parameters. For 'Q' that is ~0x51 =
// 0xae, and for 'J' 0x4a + 0x01 + 0x02 = 0x4d gives ~0x4d = 0xb2.
TEST_F(VtDriverTest, CommandsGoOutAsFramesWithTheirCheckByte)
{
    struct Case {
        const char* name;
        std::function<void(CartivoVTDriver&)> send;
        std::vector<Bytes> frames;
    };
    // ShutdownAndWakeup yields two frames: N carries 30 as two bytes, high byte first, and H
    // carries 600 = 0x000258 as three. WriteNvr sends only the first character of its text.
    const Case cases[] = {
        {"Q", [](auto& d) { d.SendTimedCommand(); }, {{':', 'Q', 0xae, 0x0d}}},
        {"J with unit id 0x0102", [](auto& d) { d.SetUnitId(0x0102); }, {{':', 'J', 0x01, 0x02, 0xb2, 0x0d}}},
        {"ShutdownAndWakeup(30, 600)", [](auto& d) { d.ShutdownAndWakeup(30, 600); },
         {{':', 'N', 0x00, 0x1e, static_cast<std::uint8_t>(~(0x4e + 0x1e)), 0x0d},
          {':', 'H', 0x00, 0x02, 0x58, static_cast<std::uint8_t>(~(0x48 + 0x02 + 0x58)), 0x0d}}},
        {"I with the first character", [](auto& d) { d.WriteNvr("xyz"); },
         {{':', 'I', 'x', static_cast<std::uint8_t>(~('I' + 'x')), 0x0d}}},
        {"Z", [](auto& d) { d.ResetVoltageMinMax(); }, {{':', 'Z', static_cast<std::uint8_t>(~'Z'), 0x0d}}},
    };
    for (const auto& c : cases) {
        // The model's frame record is cleared so each case is compared with its own frames only.
        unit->clear();
        c.send(driver);
        std::vector<Bytes> sent;
        for (const auto& frame : unit->frames()) {
            // Before trimming, every frame has the device's full report length.
            EXPECT_EQ(frame.size(), Sim::VtModel::ReportBytes) << c.name << ": the device's report length";
            sent.push_back(trimmed(frame));
        }
        EXPECT_EQ(sent, c.frames) << c.name;
    }
    // The model's state after all cases shows that it decoded the parameters the frames carried.
    EXPECT_EQ(unit->unitId(), 0x0102);
    EXPECT_EQ(unit->preDelay(), 30);
    EXPECT_EQ(unit->nvrByte(), 'x');
}

TEST_F(VtDriverTest, TheBuilderRefusesSilentlyAndSendsNothing)
{
    // The mark limits the log search to lines written by this test.
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    const std::uint8_t one[] = {1};
    struct Case {
        const char* name;
        std::function<bool()> send;
    };
    const Case cases[] = {
        {"accepted but never sent", [&] { return driver.SendVTCommand('A'); }},
        {"unsupported letter", [&] { return driver.SendVTCommand('Y'); }},
        {"J without parameter", [&] { return driver.SendVTCommand('J'); }},
        {"N with too few bytes", [&] { return driver.SendVTCommand('N', one, 1); }},
        {"H without parameter", [&] { return driver.SendVTCommand('H'); }},
        {"I without parameter", [&] { return driver.SendVTCommand('I'); }},
        {"K without parameter", [&] { return driver.SendVTCommand('K'); }},
    };
    // Each call returns false, including 'A', which the builder accepts but the driver does not
    // send.
    for (const auto& c : cases)
        EXPECT_FALSE(c.send()) << c.name;
    // Because no frame reached the module, refusing leaves the connection as it was, with no
    // "Unsupported Command" line logged.
    EXPECT_TRUE(unit->frames().empty());
    EXPECT_FALSE(contains(log.since(mark), "Unsupported Command"));
    EXPECT_TRUE(driver.IsConnected());
}

TEST(VtCommandBuilderTest, WakeupNeedsTheMinimumFirmware)
{
    const std::uint8_t delay[] = {0x58, 0x02, 0x00};
    const char* refusal = nullptr;
    try {
        // BuildVTCommand is static and reports a refusal by throwing a C string.
        CartivoVTDriver::BuildVTCommand('H', delay, 3, "691259a");
    } catch (const char* text) {
        refusal = text;
    }
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "This command is not supported on this unit, firmware must be upgraded to minimum version: ");
    // "691259b" is accepted while "691259a" is refused, so the minimum lies between the two.
    EXPECT_FALSE(CartivoVTDriver::BuildVTCommand('H', delay, 3, "691259b").empty()) << "compared ignoring case";
    EXPECT_FALSE(CartivoVTDriver::BuildVTCommand('H', delay, 3, "700312").empty());
    // An empty firmware text is refused like an old one.
    EXPECT_THROW(CartivoVTDriver::BuildVTCommand('H', delay, 3, ""), const char*);
}

TEST(VtAnswerTest, VoltagesFollowTheNominalAcModel)
{
    auto& log = Cartivo::Test::ProgramLog::instance();
    CartivoVTDriver driver;
    // In the 'D' payload, 0x78 = 120 is the AC reading and 0x7D = 125 is the DC reading in tenths
    // of a volt, which gives 12.5 V.
    const auto voltages = answer('D', "787D");

    const auto mark = log.mark();
    // With no model known the AC computation fails and is logged, and the input voltage stays 0.
    driver.HandleResponse(voltages);
    EXPECT_EQ(driver.GetInputVoltage(), 0.0) << "before any 'V' answer";
    EXPECT_FLOAT_EQ(driver.GetBatteryVoltage(), 12.5);
    const auto text = log.since(mark);
    EXPECT_TRUE(contains(text, "Read device parameter: Failed to compute AC voltage. Error: Model/Version is null"));
    EXPECT_TRUE(contains(text, "Read device parameter: Voltage (AC): 120"));
    EXPECT_TRUE(contains(text, "Read device parameter: Voltage (DC): 125"));

    struct Case {
        char digit;
        int model;
        double input;
    };
    // Digits 0 to 4 map to models 0, 1, 3, 2 and 4. Digits 2 to 4 scale the AC reading of 120 by
    // 1.917, while 0 and 1 leave it as it is.
    const Case cases[] = {{'0', 0, 120.0}, {'1', 1, 120.0}, {'2', 3, 120 * 1.9170000553131104},
                          {'3', 2, 120 * 1.9170000553131104}, {'4', 4, 120 * 1.9170000553131104}};
    for (const auto& c : cases) {
        driver.HandleResponse(answer('V', std::string(1, c.digit)));
        EXPECT_EQ(driver.NominalAcModel(), c.model) << c.digit;
        // The 'D' answer is sent again after each 'V', because the input voltage is computed when
        // 'D' is decoded, using the model known at that time.
        driver.HandleResponse(voltages);
        EXPECT_NEAR(driver.GetInputVoltage(), c.input, 1e-3) << c.digit;
    }
    // The loop ends on digit '4', so the value left is 120 × 1.917 = 230.04.
    EXPECT_NEAR(driver.GetInputVoltage(), 230.04, 0.01);

    // An unknown digit throws, and afterwards the model reads 1, not the 4 set by the last case.
    EXPECT_THROW(driver.HandleResponse(answer('V', "7")), const char*);
    EXPECT_EQ(driver.NominalAcModel(), 1) << "an unknown digit leaves model 1";

    // In the 'M' payload, 0x6E = 110 is the minimum and 0x8C = 140 is the maximum.
    driver.HandleResponse(answer('M', "6E8C"));
    EXPECT_EQ(driver.GetVinMin(), 110.0);
    EXPECT_EQ(driver.GetVinMax(), 140.0);
}

TEST(VtAnswerTest, TheBatteryStateExample)
{
    CartivoVTDriver driver;
    // The payload bytes in order are battery ok '1', self-test '2', fault '0', inverter mode 0x01,
    // capacity 0x55 = 85 and tap '2'.
    driver.HandleResponse(answer('S', std::string{'1', '2', '0', '\x01', '\x55', '2'}));
    const auto& state = driver.StateRecord();
    EXPECT_EQ(state.GetBatteryOk(), 1);
    EXPECT_EQ(state.GetSelfTestStatus(), 2);
    EXPECT_EQ(state.GetFaultStatus(), 0);
    EXPECT_EQ(state.GetInverterMode(), 1);
    EXPECT_EQ(state.GetPercentCapacity(), 85.0f);
    EXPECT_EQ(state.GetTransformerTap(), 2);
    // With inverter mode 1 the driver reports AC absent, power source 1 and system status 0.
    EXPECT_EQ(driver.IsAcPresent(), 0);
    EXPECT_EQ(driver.GetPowerSource(), 1);
    EXPECT_EQ(driver.GetSystemStatus(), 0);
}

TEST(VtAnswerTest, UndecodableAndShortAnswersFail)
{
    auto& log = Cartivo::Test::ProgramLog::instance();
    CartivoVTDriver driver;
    const auto mark = log.mark();
    // A non-digit in the self-test position throws a C string. An unknown fault digit throws
    // PowerDriverError and logs its byte in hex, where 0x39 is '9'.
    EXPECT_THROW(driver.HandleResponse(answer('S', std::string{'1', 'x', '0', '\x01', '\x55', '2'})), const char*);
    EXPECT_THROW(driver.HandleResponse(answer('S', std::string{'1', '2', '9', '\x01', '\x55', '2'})), PowerDriverError);
    EXPECT_TRUE(contains(log.since(mark), "Fault status: Unknown - 0x39"));
    // Fault '1' is decoded even though the tap '9' is unknown, and it sets system status 1.
    EXPECT_NO_THROW(driver.HandleResponse(answer('S', std::string{'1', '2', '1', '\x00', '\x55', '9'})))
        << "an unknown transformer tap only leaves the tap unset";
    EXPECT_EQ(driver.GetSystemStatus(), 1);

    // Each answer is shorter than its letter needs; the sizes are 1, 2, 5, 4 and 5 bytes.
    const Bytes shortOnes[] = {{0}, {0, 'V'}, {0, 'S', '1', '2', '0'}, {0, 'F', '7', '0'}, {0, 'D', '7', '8', '7'}};
    for (const auto& bytes : shortOnes) {
        const auto before = log.mark();
        EXPECT_THROW(driver.HandleResponse(bytes), PowerDriverError) << bytes.size();
        EXPECT_TRUE(contains(log.since(before), "shorter than the")) << bytes.size();
    }
    // A 'Q' answer has no payload to check, so two bytes are enough.
    EXPECT_NO_THROW(driver.HandleResponse(Bytes{0, 'Q'})) << "an answer that carries nothing";
}

TEST(VtAnswerTest, TemperatureAdcTable)
{
    // The pairs mark the table's edges: values up to 7 give -40, 8 steps to -35, and everything
    // from 255 to 10000 gives 150.
    const std::pair<int, int> cases[] = {{0, -40},  {7, -40},   {8, -35},    {60, 0},     {128, 25},
                                         {249, 130}, {250, 140}, {255, 150}, {10000, 150}};
    for (const auto& [adc, celsius] : cases)
        EXPECT_EQ(CartivoVTDriver::ConvertTemperatureAdc(adc), celsius) << adc;
    // Any value past 10000 throws.
    EXPECT_THROW(CartivoVTDriver::ConvertTemperatureAdc(10001), const char*);
}

TEST(VtAnswerTest, ChargeCurrentTapersNearFull)
{
    CartivoVTDriver driver;
    // Model 1 leaves the AC reading unscaled, and 'D' sets the voltages before any capacity
    // arrives.
    driver.HandleResponse(answer('V', "1"));
    driver.HandleResponse(answer('D', "787D"));
    // The percentage is sent as a raw byte in the capacity position; the inverter mode is 0.
    auto capacity = [&](int percent) {
        driver.HandleResponse(answer('S', std::string{'1', '0', '0', '\x00', static_cast<char>(percent), '2'}));
    };
    auto level = [&](const char* hex) { driver.HandleResponse(answer('L', std::string("00") + hex + "\x01" + "0")); };

    capacity(100);
    level("05");
    EXPECT_EQ(driver.GetChargeCurrent(), 10.0);
    // At 100 % with level 4, the first read gives 10 and each later pair of reads steps down by a
    // factor of e^-0.1. That gives 10 × 0.9048 = 9.048, then 10 × 0.8187 = 8.187.
    level("04");
    const double taper[] = {10.0, 9.048, 9.048, 8.187, 8.187};
    for (const double expected : taper)
        EXPECT_NEAR(driver.GetChargeCurrent(), expected, 1e-3);
    // Level 0 returns 0 at once instead of continuing the taper.
    level("00");
    EXPECT_EQ(driver.GetChargeCurrent(), 0.0) << "charge level 0 ends the taper";

    // At 70 % capacity the current stays 10 for levels 5, 4 and 2, so the taper applies only near
    // full charge.
    capacity(70);
    level("05");
    EXPECT_EQ(driver.GetChargeCurrent(), 10.0);
    level("04");
    EXPECT_EQ(driver.GetChargeCurrent(), 10.0);
    EXPECT_EQ(driver.GetChargeCurrent(), 10.0) << "below 79 % the taper stays at 10";
    level("02");
    EXPECT_EQ(driver.GetChargeCurrent(), 10.0) << "the taper stays on below 4";
}

TEST_F(VtDriverTest, TimeRemainingOnBattery)
{
    // A value of -1 stands for running on AC.
    EXPECT_EQ(driver.GetTimeRemaining(), -1) << "AC present";
    cart.control("ac off");
    set("load 25");
    set("charge 50");
    driver.Update();
    EXPECT_EQ(driver.GetPowerSource(), 1);
    EXPECT_EQ(driver.IsAcPresent(), 0);
    EXPECT_EQ(driver.GetPercentLoad(), 25.0f);
    const double volts = driver.GetBatteryVoltage();
    // A charge of 50 % gives 10.5 + 2.16 × 0.5 = 11.58 V.
    EXPECT_NEAR(volts, 10.5 + 2.16 * 0.5, 0.05);
    // ((2.16 - (12.66 - V)) / 2.16) * (55 / (L / 2.52)^1.1 * 60) + 0.5
    const double p = std::pow(25.0 / 2.52, 1.1);
    // Worked example at 11.58 V: the fraction is (2.16 − 1.08) / 2.16 = 0.5, and (25 / 2.52)^1.1 ≈
    // 12.48. Then 55 / 12.48 × 60 ≈ 264.4, and 0.5 × 264.4 + 0.5 truncates to 132.
    const int expected = static_cast<int>(((2.16 - (12.66 - volts)) / 2.16) * (55.0 / p * 60.0) + 0.5);
    EXPECT_EQ(driver.GetTimeRemaining(), expected);
    set("load 0");
    driver.Update();
    // With no load the estimate is -2, not a time.
    EXPECT_EQ(driver.GetTimeRemaining(), -2) << "no load";
}

// At load 25.2 the power term is 10^1.1 ≈ 12.59, giving 55 / 12.59 × 60 ≈ 262.1. At 12.0 V the
// fraction is (2.16 − 0.66) / 2.16 ≈ 0.694, so the result is 182.0 + 0.5, truncated to 182.
TEST(VtEstimateTest, TimeRemainingExamples)
{
    // Load 25.2 % cannot come from an answer (whole percents); the estimate
    // is checked where the figures are exact.
    EXPECT_EQ(CartivoVTDriver::EstimateMinutes(25.2, 12.0), 182);
    // A load of 2.52 makes the power term 1, so a full battery gives 55 × 60 = 3300 minutes.
    EXPECT_EQ(CartivoVTDriver::EstimateMinutes(2.52, 12.66), 3300);
    EXPECT_EQ(CartivoVTDriver::EstimateMinutes(2.52, 13.5), 3300) << "limited to 12.66";
    // At the 10.5 V floor the fraction is 0, and 0 + 0.5 truncates to 0.
    EXPECT_EQ(CartivoVTDriver::EstimateMinutes(2.52, 10.2), 0) << "limited to 10.5";
}

TEST_F(VtDriverTest, TheModuleReadingsReachTheDriver)
{
    set("temperature 31");
    set("inputVoltage 118");
    set("unitId 7");
    // One Update reads everything the simulator was set to.
    driver.Update();
    EXPECT_EQ(driver.GetInputVoltage(), 118.0);
    EXPECT_NEAR(driver.GetBatteryVoltage(), 12.7, 1e-4);
    EXPECT_EQ(driver.GetChargeRemaining(), 100.0f);
    EXPECT_EQ(driver.GetPercentLoad(), 30.0f);
    // Sensor 1 rounds 31 up to the next multiple of 5, while sensor 0 reads 95 here.
    EXPECT_EQ(driver.GetSystemTemperature(1), 35.0) << "the first 5-degree step at or above 31";
    EXPECT_EQ(driver.GetSystemTemperature(0), 95.0);
    // The minimum follows the set input of 118, while the maximum stays at 120.
    EXPECT_EQ(driver.GetVinMin(), 118.0);
    EXPECT_EQ(driver.GetVinMax(), 120.0);
    EXPECT_EQ(driver.IsAcPresent(), 1);
    EXPECT_EQ(driver.GetPowerSource(), 0);
    EXPECT_EQ(driver.GetSystemStatus(), 0);
    EXPECT_EQ(driver.GetUnitId(), 7);
    EXPECT_STREQ(driver.GetFirmwareVersion(), "700312");
    EXPECT_STREQ(driver.GetProtocolVersion(), "01");

    set("modelDigit 3");
    set("inputVoltage 230");
    set("temperature 60");
    // Model digit 3 gives model 2, as the 'V' decoding does. The 230 V input stays about 230 after
    // scaling, and 60 degrees raises system status 2.
    driver.Update();
    EXPECT_EQ(driver.NominalAcModel(), 2);
    EXPECT_NEAR(driver.GetInputVoltage(), 230.0, 1.0);
    EXPECT_EQ(driver.GetSystemStatus(), 2) << "over temperature";
    EXPECT_EQ(driver.GetOverTemperature(), 1);
}

TEST_F(VtDriverTest, ShutdownAndWakeupSwitchesTheModuleOffAndOnAgain)
{
    cart.control("ac off");
    // The module goes off 30 s after the command and wakes 600 s after that.
    driver.ShutdownAndWakeup(30, 600);
    // Advancing the simulated clock by 40 s moves past the pre-delay.
    ASSERT_TRUE(cart.control("advance 40").ok);
    driver.Update();
    EXPECT_EQ(driver.StateRecord().GetStandByMode(), 1) << "off after the pre-delay";
    ASSERT_TRUE(cart.control("advance 600").ok);
    driver.Update();
    EXPECT_EQ(driver.StateRecord().GetStandByMode(), 0) << "on again after the wake-up delay";
    // With AC off, the module wakes onto power source 1.
    EXPECT_EQ(driver.GetPowerSource(), 1);
}

TEST_F(VtDriverTest, FixedAnswers)
{
    char buffer[16];
    driver.GetBatteryModel(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Lead-Acid");
    // A buffer of 5 holds four spaces and the terminator.
    driver.GetSerialNumber(buffer, 5);
    EXPECT_STREQ(buffer, "    ");
    // The device text is 255 spaces.
    EXPECT_EQ(std::string(driver.GetDeviceText()), std::string(255, ' '));
    EXPECT_EQ(driver.GetMaxDataLength(1), 256);
    // Only data length 1 is answered; any other value throws.
    EXPECT_THROW(driver.GetMaxDataLength(2), PowerDriverError);
    EXPECT_EQ(driver.GetBatteryCycles(), -1);
    EXPECT_EQ(driver.GetBatteryHealthPercent(), -1.0);
    EXPECT_EQ(driver.GetBatteryCurrent(), 0.0);
    EXPECT_EQ(driver.GetCartId(), "");
    // GetCycleCount throws NotImplementedError, and its message names the method.
    try {
        driver.GetCycleCount();
        ADD_FAILURE() << "GetCycleCount answered";
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "CartivoVTDriver::GetCycleCount not implemented");
    }
    // A driver that never connected reports "Not connected" for both versions.
    CartivoVTDriver fresh;
    EXPECT_STREQ(fresh.GetFirmwareVersion(), "Not connected");
    EXPECT_STREQ(fresh.GetProtocolVersion(), "Not connected");
}

// A module that answers badly fails its exchange, is reconnected once, and
// the poll ends with a communication error; nothing recurses.
TEST_F(VtDriverTest, EachMisbehaviourEndsInOneReconnectionAndAFailedPoll)
{
    // The 100 ms timeout bounds each wait on a silent module.
    driver.SetCommandResponseTimeout(100ms);
    // The failed command and one reconnection's start-up ('V', 'F', '0' and
    // one poll), no more.
    for (const char* misbehaviour : {"unknown-model", "bad-selftest", "bad-fault", "silent", "short"})
        PowerTest::expectOneReconnectionAndAFailedPoll(cart, driver, *unit, misbehaviour, 10);
    // After all five misbehaviours, a new Connect still succeeds.
    EXPECT_EQ(driver.Connect(), 1);
}

} // namespace
