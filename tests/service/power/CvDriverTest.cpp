// The CV driver against the simulator's CV model, served in process, and its
// decoders on answers given byte for byte.
#include "service/power/CartivoCVDriver.h"

#include "service/power/PowerTestSupport.h"
#include "sim/model/CvModel.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Cartivo;
using namespace std::chrono_literals;
using PowerTest::contains;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An answer: report id 0, status 0, page, code, packet index, value bytes.
Bytes answer(std::uint8_t page, std::uint8_t code, std::string_view value, std::uint8_t index = 0)
{
    // The 65 bytes hold report id 0, status 0, page, code, packet index, then up to 60 value bytes
    // from offset 5, e.g. answer(0x84, 54, "0231") puts '0','2','3','1' at 5 to 8. Values longer
    // than 60 bytes are cut there.
    Bytes out(65, 0);
    out[2] = page;
    out[3] = code;
    out[4] = index;
    std::copy_n(value.begin(), std::min<std::size_t>(value.size(), 60), out.begin() + 5);
    return out;
}

using CvDriverTest = PowerTest::FrameDriverTest<Sim::CvModel, CartivoCVDriver>;

TEST_F(CvDriverTest, FramesNameThePageAndRegister)
{
    struct Case {
        const char* name;
        std::function<void(CartivoCVDriver&)> send;
        std::vector<Bytes> frames; // the first bytes of each frame; the rest is zero
    };
    // A read frame starts with 1 and a write frame with 0; cases with no frames expect the driver
    // to send nothing for that page and code.
    const Case cases[] = {
        {"read of 0x84/48", [](auto& d) { d.SendCommand84(48); }, {{1, 0x84, 48, 0}}},
        {"SetBatteryCycles(5)", [](auto& d) { d.SetBatteryCycles(5); }, {{0, 0x85, 107, 0, '0', '0', '5', '0'}}},
        {"SetBatteryCycles(123)", [](auto& d) { d.SetBatteryCycles(123); }, {{0, 0x85, 107, 0, '1', '2', '3', '0'}}},
        {"SetBatteryCycles(1000)", [](auto& d) { d.SetBatteryCycles(1000); }, {{0, 0x85, 107, 0}}},
        {"code 25 refused on page 0x85", [](auto& d) { d.SendCommand85(25); }, {}},
        {"code 200 refused on page 0x84", [](auto& d) { d.SendCommand84(200); }, {}},
    };
    for (const auto& c : cases) {
        // Clearing before each case means frames() holds only what this case sent.
        unit->clear();
        c.send(driver);
        const auto frames = unit->frames();
        ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].size(), Sim::CvModel::ReportBytes) << c.name;
            // The expected prefix is padded with zeros to the frame's size, so the whole frame is
            // compared.
            Bytes expected = c.frames[i];
            expected.resize(frames[i].size(), 0);
            EXPECT_EQ(frames[i], expected) << c.name;
        }
    }
    // The module still reports 123 after the SetBatteryCycles(1000) case.
    EXPECT_EQ(driver.GetBatteryCycles(), 123) << "the module keeps what was written";
}

TEST_F(CvDriverTest, TheCartIdGoesOutInFivePacketsAndComesBackInTheirAnswers)
{
    // 250 characters need five 60-byte packets: four full ones and a last holding characters 240
    // to 249.
    std::string id(250, 'x');
    id.replace(0, 9, "CART-0042");
    driver.SetCartId(id);
    const auto frames = unit->frames();
    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][0], 0) << "carries data";
        EXPECT_EQ(frames[i][3], i) << "packet index";
    }
    // Outgoing data starts at offset 4 of a frame, so in the last packet offset 4+9 is character
    // 249, 'x', and offset 4+10 is the zero after the text.
    EXPECT_EQ(frames[4][4 + 9], 'x');
    EXPECT_EQ(frames[4][4 + 10], 0) << "the block is the text and zeros";
    EXPECT_EQ(unit->cartId(), id);
    EXPECT_EQ(driver.GetCartId(), id);

    driver.SetCartId("SHORT");
    EXPECT_EQ(driver.GetCartId(), "SHORT");
    // Packet indexes 5 to 127 would fall outside the block; bit 7 set too.
    for (const std::uint8_t index : {5, 6, 127, 128, 255})
        EXPECT_NO_THROW(driver.HandleResponse(answer(0x84, 25, std::string(60, 'Z'), index))) << int(index);
    // Answers whose packet index is beyond the five packets, including those with bit 7 set, are
    // ignored without an exception and leave the stored id as it was.
    EXPECT_EQ(driver.GetCartId(), "SHORT");
}

TEST_F(CvDriverTest, ValueEncodings)
{
    struct Case {
        const char* name;
        std::uint8_t page;
        std::uint8_t code;
        std::string value;
        double expected;
    };
    // A decimal is four digits in tenths ("0231" gives 23.1); a time is hours and minutes given in
    // minutes ("0130" gives 90); an integer is taken as is. A leading zero byte reads as absent,
    // -1.
    const Case cases[] = {
        {"decimal", 0x84, 54, "0231", 23.1},
        {"decimal 120.5", 0x84, 48, "1205", 120.5},
        {"absent decimal", 0x85, 108, std::string("\0" "123", 4), -1.0},
        {"time", 0x85, 104, "0130", 90.0},
        {"absent time", 0x85, 104, std::string(4, '\0'), -1.0},
        {"integer", 0x85, 107, "0042", 42.0},
        {"absent integer", 0x84, 118, std::string(4, '\0'), -1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver.HandleResponse(answer(c.page, c.code, c.value)), 1) << c.name;
        EXPECT_EQ(driver.Register(c.page, c.code), c.expected) << c.name;
    }
    // Status 3 and an unknown page both make HandleResponse return 0 and leave the register
    // holding 23.1.
    auto nothing = answer(0x84, 54, "0999");
    nothing[1] = 3;
    EXPECT_EQ(driver.HandleResponse(nothing), 0);
    EXPECT_EQ(driver.Register(0x84, 54), 23.1) << "status 3 leaves the register";
    EXPECT_EQ(driver.HandleResponse(answer(0x86, 54, "0999")), 0) << "another page";
    EXPECT_EQ(driver.Register(0x84, 54), 23.1);

    // The register is overwritten with a false version text, yet GetFirmwareVersion returns the
    // module's real one, so it asks the module again rather than using the cached answer.
    driver.HandleResponse(answer(0x84, 252, "CV22 9.99.99"));
    unit->clear();
    EXPECT_STREQ(driver.GetFirmwareVersion(), "CV22 1.04.07") << "read afresh";
}

TEST_F(CvDriverTest, ShortAndUnreadableAnswersFail)
{
    auto& log = Cartivo::Test::ProgramLog::instance();
    // Each answer stops before the bytes its status, register or value needs; each must throw
    // PowerDriverError and log that the answer is not used.
    const Bytes cases[] = {
        {0},                              // no status
        {0, 0, 0x84},                     // no register
        {0, 0, 0x84, 54, 0, '0', '2'},    // a decimal needs four digits
        {0, 0, 0x84, 252, 0, 'C', 'V'},   // the firmware text is 13 characters
        {0, 0, 0x84, 25, 1, 'A', 'B'},    // a cart id packet is 60 bytes
    };
    for (const auto& bytes : cases) {
        const auto mark = log.mark();
        EXPECT_THROW(driver.HandleResponse(bytes), PowerDriverError) << bytes.size();
        EXPECT_TRUE(contains(log.since(mark), "the answer is not used")) << bytes.size();
    }
    EXPECT_THROW(driver.HandleResponse(answer(0x84, 97, "0?01")), PowerDriverError) << "digits that are not";
    // An answer with status 3 is complete after two bytes.
    EXPECT_NO_THROW(driver.HandleResponse(Bytes{0, 3})) << "status 3 needs nothing more";
}

TEST_F(CvDriverTest, FaultStatusFromTheAlarms)
{
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        int status;
    };
    const Case cases[] = {
        {"no alarm", {}, 0},
        {"over temperature", {"temperature 60"}, 2},
        {"over temperature and inverter fault: the later wins", {"temperature 60", "inverterFault 1"}, 6},
        {"charger fault", {"chargerFault 1"}, 4},
        {"overload", {"load 120"}, 5},
        {"battery fault", {"batteryFault 1"}, 7},
        {"BBC not connected", {"bbcNotConnected 1"}, 8},
        {"BBC fault wins over all", {"bbcFault 1", "chargerFault 1"}, 9},
        {"register 118 absent, no alarm", {"bbcAlarmAbsent 1"}, -1},
        {"register 118 absent, an alarm", {"bbcAlarmAbsent 1", "batteryFault 1"}, 7},
    };
    // Every setting is reset before each case, so only that case's alarms are active when Update
    // runs.
    for (const auto& c : cases) {
        for (const auto* reset : {"temperature 25", "load 30", "chargerFault 0", "inverterFault 0", "batteryFault 0",
                                  "bbcNotConnected 0", "bbcFault 0", "bbcAlarmAbsent 0"})
            set(reset);
        for (const auto& setting : c.settings)
            set(setting);
        driver.Update();
        // When several alarms are set, the expected code comes from the precedence in the cases:
        // inverter fault over temperature, BBC fault over everything. Without register 118 and
        // with no alarm, the status is -1.
        EXPECT_EQ(driver.GetSystemStatus(), c.status) << c.name;
    }
}

TEST_F(CvDriverTest, ReadingsAndTheInputVoltageRules)
{
    set("load 40");
    set("charge 75");
    set("temperature 31");
    set("inputVoltage 118");
    set("health 87");
    set("cycles 12");
    driver.Update();
    EXPECT_EQ(driver.GetPercentLoad(), 40.0f);
    EXPECT_EQ(driver.GetChargeRemaining(), 75.0f);
    EXPECT_EQ(driver.GetChargeLevel(), 75.0);
    EXPECT_EQ(driver.GetSystemTemperature(1), 31.0);
    // Index 1 gives 31, and index 0 gives 31 × 1.8 + 32 = 87.8.
    EXPECT_NEAR(driver.GetSystemTemperature(0), 87.8, 1e-9);
    // With the charge at 75 the expected value is 23 + 4 × 0.75 + 0.8 = 26.8 volts.
    EXPECT_NEAR(driver.GetBatteryVoltage(), 23.0 + 4.0 * 0.75 + 0.8, 0.1) << "charging";
    EXPECT_EQ(driver.GetBatteryCurrent(), 8.0) << "bulk charge";
    EXPECT_EQ(driver.GetChargeCurrent(), 8.0);
    EXPECT_EQ(driver.GetBatteryHealthPercent(), 87.0);
    EXPECT_EQ(driver.GetBatteryCycles(), 12);
    EXPECT_STREQ(driver.GetFirmwareVersion(), "CV22 1.04.07");

    // The lowest and highest input voltages are taken only when GetInputVoltage reads; Update
    // alone leaves them at 0.
    EXPECT_EQ(driver.GetVinMin(), 0.0) << "nothing read yet";
    EXPECT_EQ(driver.GetInputVoltage(), 118.0);
    EXPECT_EQ(driver.IsAcPresent(), 1);
    EXPECT_EQ(driver.GetTimeRemaining(), -1) << "on AC";
    set("inputVoltage 121.7");
    driver.GetInputVoltage();
    set("inputVoltage 119");
    driver.GetInputVoltage();
    // The readings 118, 121.7 and 119 give a lowest of 118 and a highest of 121, since whole volts
    // are kept.
    EXPECT_EQ(driver.GetVinMin(), 118.0);
    EXPECT_EQ(driver.GetVinMax(), 121.0) << "whole volts";

    cart.control("ac off");
    unit->clear();
    EXPECT_EQ(driver.GetInputVoltage(), 0.0);
    // With AC off the reading is 0, which is not taken as a new lowest.
    EXPECT_EQ(driver.GetVinMin(), 118.0) << "0 never becomes the lowest";
    EXPECT_EQ(driver.IsAcPresent(), 0);
    EXPECT_EQ(driver.GetPowerSource(), 1);
    const int minutes = driver.GetTimeRemaining();
    EXPECT_GT(minutes, 0);
    bool asked = false;
    // Register 0x85/104 must have been read for the time remaining while the load is above 0.
    for (const auto& frame : unit->frames())
        asked = asked || (frame[1] == 0x85 && frame[2] == 104);
    EXPECT_TRUE(asked) << "register 104 read when the load is above 0";
    EXPECT_EQ(driver.GetBatteryCurrent(), 16.0) << "discharge current on battery";

    // After the reset both values are 0, and the next reading, 119, becomes both the lowest and
    // the highest.
    driver.ResetVoltageMinMax();
    EXPECT_EQ(driver.GetVinMin(), 0.0);
    EXPECT_EQ(driver.GetVinMax(), 0.0);
    cart.control("ac on");
    driver.GetInputVoltage();
    EXPECT_EQ(driver.GetVinMin(), 119.0) << "starts over";
    EXPECT_EQ(driver.GetVinMax(), 119.0);
}

TEST_F(CvDriverTest, FixedAnswers)
{
    char buffer[32];
    driver.GetBatteryModel(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Not Implemented");
    EXPECT_EQ(std::string(driver.GetDeviceText()), std::string(255, ' '));
    EXPECT_EQ(driver.GetMaxDataLength(1), 256);
    EXPECT_EQ(driver.GetUnitId(), 0);
    EXPECT_EQ(driver.GetBatteryStateOfHealth(), -1);
    EXPECT_FALSE(driver.HasSerialNumber());
    // These unimplemented calls throw a const char*, while GetSerialNumber throws
    // NotImplementedError with its own message.
    EXPECT_THROW(driver.GetProtocolVersion(), const char*);
    EXPECT_THROW(driver.ShutdownAndWakeup(30, 600), const char*);
    EXPECT_THROW(driver.GetOverCurrent(), const char*);
    try {
        driver.GetSerialNumber(buffer, sizeof buffer);
        ADD_FAILURE() << "GetSerialNumber answered";
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "CartivoCVDriver::GetSerialNumber not implemented");
    }
}

TEST_F(CvDriverTest, EachMisbehaviourEndsInOneReconnectionAndAFailedPoll)
{
    // The expected 13 frames per misbehaviour are the failed command, 254, 252 and a poll of ten
    // registers.
    driver.SetCommandResponseTimeout(100ms);
    // The failed command and one reconnection's start-up (254, 252 and one
    // poll of ten registers), no more.
    for (const char* misbehaviour : {"bad-fault", "silent", "short"})
        PowerTest::expectOneReconnectionAndAFailedPoll(cart, driver, *unit, misbehaviour, 13);
    EXPECT_EQ(driver.Connect(), 1);
    // An unknown misbehaviour is refused, and the answer lists the accepted ones.
    const auto refused = cart.control("set power misbehave unknown-model");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(contains(refused.text, "bad-fault|silent|short")) << refused.text;
}

} // namespace
