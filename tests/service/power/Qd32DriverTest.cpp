// The QD32 driver against the simulator's QD32 model, served in process.
#include "service/power/CartivoQD32Driver.h"

#include "service/power/PowerTestSupport.h"
#include "platform/sync/Event.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

using namespace Cartivo;
using PowerTest::contains;

namespace {

class Qd32DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cartivo::Test::ProgramLog::instance();
        // The raw pointer is taken before the model moves into the cart, so tests can refuse reads
        // and inspect counts and writes while the cart owns the model.
        auto model = std::make_unique<PowerTest::ScriptedQd32>();
        qd32 = model.get();
        cart.add("power", std::move(model));
        // Connect returns 1 on success; a failed assertion ends SetUp, so every test body starts
        // with a connected driver.
        ASSERT_EQ(driver.Connect(), 1);
    }

    // Holds a report of the module at a raw value.
    void set(int report, unsigned long long value)
    {
        // The simulator's "set power <report> <value>" line stores the raw value the model returns
        // for that report; a refused line fails the calling test with the simulator's text.
        const auto result = cart.control("set power " + std::to_string(report) + " " + std::to_string(value));
        ASSERT_TRUE(result.ok) << result.text;
    }

    Sim::InProcessCart cart;
    PowerTest::ScriptedQd32* qd32 = nullptr;
    CartivoQD32Driver driver{&cart.bus(), &cart.clock()};
};

// One row of the decoding table: the report set on the model, its raw value, the getter that reads
// it and the value expected after scaling.
struct Reading {
    const char* name;
    int report;
    unsigned long long raw;
    std::function<double(CartivoQD32Driver&)> read;
    double expected;
};

TEST_F(Qd32DriverTest, DecodesEveryReadingByTheMap)
{
    // Worked scalings: input voltage 1205 gives 120.5 V, temperature 298 K gives 298 - 273.15 =
    // 24.85 C and 24.85 x 9/5 + 32 = 76.73 F, charge current 25 gives 2.5; reports 33 and 62 each
    // serve two getters.
    const Reading readings[] = {
        {"input voltage", 24, 1205, [](auto& d) { return d.GetInputVoltage(); }, 120.5},
        {"temperature in Celsius", 26, 298, [](auto& d) { return d.GetSystemTemperature(1); }, 24.85},
        {"temperature in Fahrenheit", 26, 298, [](auto& d) { return d.GetSystemTemperature(0); }, 76.73},
        {"battery voltage", 32, 245, [](auto& d) { return d.GetBatteryVoltage(); }, 24.5},
        {"charge remaining", 33, 87, [](auto& d) { return double{d.GetChargeRemaining()}; }, 87},
        {"charge level", 33, 64, [](auto& d) { return d.GetChargeLevel(); }, 64},
        {"percent load", 30, 45, [](auto& d) { return double{d.GetPercentLoad()}; }, 45},
        {"time remaining", 53, 95, [](auto& d) { return double(d.GetTimeRemaining()); }, 95},
        {"charge current", 143, 25, [](auto& d) { return d.GetChargeCurrent(); }, 2.5},
        {"VinMin", 167, 901, [](auto& d) { return d.GetVinMin(); }, 90.1},
        {"VinMax", 168, 1399, [](auto& d) { return d.GetVinMax(); }, 139.9},
        {"AC present", 35, 0x10, [](auto& d) { return double(d.IsAcPresent()); }, 1},
        {"AC absent", 35, 0x00, [](auto& d) { return double(d.IsAcPresent()); }, 0},
        {"unit id", 160, 7, [](auto& d) { return double(d.GetUnitId()); }, 7},
        {"battery cycles", 62, 300, [](auto& d) { return double(d.GetBatteryCycles()); }, 300},
        {"cycle count", 62, 301, [](auto& d) { return double(d.GetCycleCount()); }, 301},
    };
    for (const auto& reading : readings) {
        set(reading.report, reading.raw);
        // No poll is open, so each getter reads the report just set; the tolerance absorbs
        // floating-point error of the scaling.
        EXPECT_NEAR(reading.read(driver), reading.expected, 1e-9) << reading.name;
    }
    // These four have no report behind them and return fixed values: -1 for battery current,
    // health percent and state of health, 0 for battery temperature.
    EXPECT_EQ(driver.GetBatteryCurrent(), -1.0);
    EXPECT_EQ(driver.GetBatteryHealthPercent(), -1.0);
    EXPECT_EQ(driver.GetBatteryTemperature(), 0);
    EXPECT_EQ(driver.GetBatteryStateOfHealth(), -1);
}

// Two polls with different input voltages check that nothing cached by the first survives its
// scope.
TEST_F(Qd32DriverTest, APollReadsEachReportOnceAndTheNextPollReadsAfresh)
{
    for (int poll = 1; poll <= 2; ++poll) {
        set(24, 1200 + poll);
        qd32->clearReads();
        {
            // While the scope lives, the first read of each report is kept and later getters of
            // the same poll reuse it.
            const auto scope = driver.OpenPoll();
            PowerTest::pollAsTheCartLogicDoes(driver);
            // A change on the device within the poll is not seen in it.
            set(24, 999);
            // Reads 120.1 or 120.2 although the model now holds 999, because report 24 was already
            // read in this poll.
            EXPECT_DOUBLE_EQ(driver.GetInputVoltage(), 120.0 + poll / 10.0);
        }
        const auto reads = qd32->reads();
        // At most 16 distinct reports are read in one cart-logic poll, and none of them twice.
        EXPECT_LE(reads.size(), 16u);
        for (const auto& [id, count] : reads)
            EXPECT_EQ(count, 1) << "report " << int(id) << " in poll " << poll;
    }
}

// A poll scope belongs to the thread that opened it: another thread reads the device afresh and
// sees 110.0.
TEST_F(Qd32DriverTest, OutsideThePollOnAnotherThreadOrAfterAWriteTheDeviceIsRead)
{
    set(24, 1205);
    const auto scope = driver.OpenPoll();
    driver.Update();
    set(24, 1100);
    set(160, 4);
    qd32->clearReads();
    double elsewhere = 0;
    std::thread other([&] { elsewhere = driver.GetInputVoltage(); });
    other.join();
    EXPECT_DOUBLE_EQ(elsewhere, 110.0);
    EXPECT_EQ(driver.GetUnitId(), 4);
    // Writing report 160 drops its poll value, so the next GetUnitId reads the device again; 160
    // ends with two reads and 24 with the single read from the other thread.
    driver.SetUnitId(9);
    EXPECT_EQ(driver.GetUnitId(), 9);
    EXPECT_EQ(qd32->reads(), (std::map<std::uint8_t, int>{{24, 1}, {160, 2}}));

    // A second scope on the same thread is the same poll.
    {
        // A nested scope on the same thread joins the outer poll, so the unit id here and after
        // the inner scope closes comes from the cache and report 160 stays at two reads.
        const auto inner = driver.OpenPoll();
        driver.GetUnitId();
    }
    driver.GetUnitId();
    EXPECT_EQ(qd32->reads().at(160), 2);
}

// With no scope open, successive getters each read the device: the change from 1111 to 1112 is
// seen and report 24 counts two reads.
TEST_F(Qd32DriverTest, WithoutAPollEveryGetterReadsTheDevice)
{
    driver.Update();
    qd32->clearReads();
    set(24, 1111);
    EXPECT_DOUBLE_EQ(driver.GetInputVoltage(), 111.1);
    set(24, 1112);
    EXPECT_DOUBLE_EQ(driver.GetInputVoltage(), 111.2);
    EXPECT_EQ(qd32->reads().at(24), 2);
}

// Fault status, over-current and over-temperature come from the status word in report 34 and
// change only at Update, which also copies the fault into the state record.
TEST_F(Qd32DriverTest, StatusWordGivesTheFaultStatusAfterUpdate)
{
    struct Case {
        unsigned word;
        int fault;
        int overCurrent;
        int overTemperature;
    };
    // Bit 0x40 alone gives fault 2 with over-temperature and bit 0x10 alone fault 5 with
    // over-current; with both, as in 0x0050, fault 2 wins and over-current reads 0; a zero word
    // clears all three.
    const Case cases[] = {{0x0050, 2, 0, 1}, {0x0010, 5, 1, 0}, {0x0000, 0, 0, 0}, {0x0040, 2, 0, 1}};
    for (const auto& c : cases) {
        set(34, c.word);
        driver.Update();
        EXPECT_EQ(driver.GetSystemStatus(), c.fault) << std::hex << c.word;
        EXPECT_EQ(driver.GetOverCurrent(), c.overCurrent) << std::hex << c.word;
        EXPECT_EQ(driver.GetOverTemperature(), c.overTemperature) << std::hex << c.word;
        EXPECT_EQ(driver.StateRecord().GetFaultStatus(), c.fault);
    }
}

// The power source follows the inverter mode, which only Update takes from report 166; 0x0008
// there gives inverter mode 1 and power source 1.
TEST_F(Qd32DriverTest, PowerWordSetsThePowerSourceAtTheNextUpdate)
{
    EXPECT_EQ(driver.GetPowerSource(), 0);
    set(166, 0x0008);
    EXPECT_EQ(driver.GetPowerSource(), 0) << "the inverter mode comes from Update";
    driver.Update();
    EXPECT_EQ(driver.GetPowerSource(), 1);
    EXPECT_EQ(driver.StateRecord().GetInverterMode(), 1);
}

// The firmware text is built from the 32-bit raw value of report 194, read little-endian as the
// decoding test at the end shows.
TEST_F(Qd32DriverTest, VersionTexts)
{
    // The model's report 194 holds 0x05 0x02 0x01 0x00 in bytes 1 to 4.
    EXPECT_STREQ(driver.GetFirmwareVersion(), "0001025");
    EXPECT_STREQ(driver.GetProtocolVersion(), "0105");
    set(194, 0x1a2b3c4d);
    EXPECT_STREQ(driver.GetFirmwareVersion(), "1a2b3c4D");
}

// Returned C strings stay put when other getters are called, and one getter's pointer is not
// shared between threads.
TEST_F(Qd32DriverTest, ReturnedTextsStayValidUntilTheSameCallOnTheSameThread)
{
    const char* text = driver.GetDeviceText();
    EXPECT_STREQ(text, "Voltaro QD32 Power Module");
    const char* firmware = driver.GetFirmwareVersion();
    driver.GetProtocolVersion();
    EXPECT_STREQ(text, "Voltaro QD32 Power Module");
    EXPECT_STREQ(firmware, "0001025");

    const char* other = nullptr;
    std::thread([&] { other = driver.GetDeviceText(); }).join();
    EXPECT_NE(other, text) << "each thread has its own buffer";
    // The control line changes the module's device text; the old pointer still holds the old text
    // until this thread calls GetDeviceText again.
    ASSERT_TRUE(cart.control("set power deviceText Cart 7 module").ok);
    EXPECT_STREQ(text, "Voltaro QD32 Power Module") << "unchanged until called again";
    EXPECT_STREQ(driver.GetDeviceText(), "Cart 7 module");
}

// Each Update folds the input voltage into the lowest and highest seen: 130 V then 110 V give a
// span of 110 to 130.
TEST_F(Qd32DriverTest, TracksLowestAndHighestInputVoltage)
{
    // The model's input voltage starts at 120 V.
    EXPECT_NEAR(driver.LowestInputVoltage(), 120.0, 1e-9) << "Connect ran Update";
    EXPECT_NEAR(driver.HighestInputVoltage(), 120.0, 1e-9);
    set(24, 1300);
    driver.Update();
    set(24, 1100);
    driver.Update();
    EXPECT_NEAR(driver.LowestInputVoltage(), 110.0, 1e-9);
    EXPECT_NEAR(driver.HighestInputVoltage(), 130.0, 1e-9);

    // ResetVoltageMinMax sets both ends to the NoVoltage marker, and the next Update starts the
    // span over at its single reading, 125 V.
    driver.ResetVoltageMinMax();
    EXPECT_EQ(driver.LowestInputVoltage(), CartivoQD32Driver::NoVoltage);
    EXPECT_EQ(driver.HighestInputVoltage(), CartivoQD32Driver::NoVoltage);
    set(24, 1250);
    driver.Update();
    EXPECT_NEAR(driver.LowestInputVoltage(), 125.0, 1e-9);
    EXPECT_NEAR(driver.HighestInputVoltage(), 125.0, 1e-9);
}

TEST_F(Qd32DriverTest, AFailingReadStopsUpdateAndKeepsWhatWasRead)
{
    driver.Update();
    const auto before = driver.Readings();
    set(24, 1111);
    set(33, 42);
    // Update reads report 24 before 32 and report 33 after it, so the refusal lands in the middle
    // of the update.
    qd32->refuse(32); // read after the input voltage and before the charge
    try {
        driver.Update();
        FAIL() << "Update went through";
    } catch (const UsbHidDeviceCommunicationException&) {
        FAIL() << "a refused read is not a communication error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Failed Get Feature Report");
    }
    // Readings taken before the failure are kept; those after it keep the previous Update's
    // values.
    EXPECT_NEAR(driver.Readings().inputVoltage, 111.1, 1e-9) << "read before the failure";
    EXPECT_EQ(driver.Readings().charge, before.charge) << "not read";
    EXPECT_TRUE(driver.IsConnected());

    qd32->accept(32);
    driver.Update();
    EXPECT_EQ(driver.Readings().charge, 42);
}

TEST_F(Qd32DriverTest, AGoneDeviceIsACommunicationError)
{
    // unplugPower waits for the bus's removal notice, so the device handles are gone before the
    // read is tried.
    ASSERT_TRUE(PowerTest::unplugPower(cart));
    try {
        driver.GetInputVoltage();
        FAIL() << "read a gone device";
    } catch (const UsbHidDeviceCommunicationException& e) {
        EXPECT_STREQ(e.what(), "Failed Get Feature Report");
    }
}

// After Reset the driver holds no device: reads throw, 8- and 16-bit feature writes return false,
// the 32-bit write throws, and CancelShutdown throws a C string.
TEST_F(Qd32DriverTest, NotConnected)
{
    driver.Reset();
    try {
        driver.GetInputVoltage();
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Attempt Get feature report when not connected");
    }
    EXPECT_FALSE(driver.SetFeatureReport16(21, 5));
    EXPECT_FALSE(driver.SetFeatureReport8(60, 0));
    try {
        driver.SetFeatureReport32(62, 1);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Attempting to set feature report while not connected");
    }
    try {
        driver.CancelShutdown();
        FAIL();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Set Pre-Delay failed");
    }
}

// Report 166 at 8 gives inverter mode 1 after Update, so the zero inverter mode after Reset shows
// the state record was reset along with the readings, voltage span, load record, path and command
// handle.
TEST_F(Qd32DriverTest, ResetForgetsTheReadingsAndRecords)
{
    set(166, 8);
    driver.Update();
    driver.Reset();
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_TRUE(driver.DevicePath().empty());
    EXPECT_EQ(driver.Readings().inputVoltage, 0);
    EXPECT_EQ(driver.Readings().batteryVoltage, 0);
    EXPECT_EQ(driver.Readings().systemTemperature, 0);
    EXPECT_EQ(driver.LowestInputVoltage(), CartivoQD32Driver::NoVoltage);
    EXPECT_EQ(driver.StateRecord().GetInverterMode(), 0);
    EXPECT_EQ(driver.StateRecord().GetFaultStatus(), -1);
    EXPECT_EQ(driver.StateRecord().GetPercentCapacity(), 0.0f);
    EXPECT_EQ(driver.LoadRecord().GetLoadLevel(), 0.0f);
    EXPECT_EQ(driver.CommandHandle(), nullptr);
}

// Unsupported operations fail in three ways: some throw a plain C string, some throw a
// std::exception naming the method, and the rest return fixed values.
TEST_F(Qd32DriverTest, UnsupportedOperations)
{
    const std::pair<const char*, std::function<void()>> plainTexts[] = {
        {"GetLowVoltage", [&] { driver.GetLowVoltage(); }},
        {"WriteNvr", [&] { driver.WriteNvr("x"); }},
        {"ShutdownAfterDelay", [&] { driver.ShutdownAfterDelay(10); }},
    };
    for (const auto& [name, call] : plainTexts) {
        try {
            call();
            ADD_FAILURE() << name << " did not throw";
        } catch (const char* text) {
            EXPECT_STREQ(text, "The method or operation is not implemented.") << name;
        }
    }
    const std::pair<std::string, std::function<void()>> named[] = {
        {"CartivoQD32Driver::GetSerialNumber not implemented",
         [&] {
             char buffer[16];
             driver.GetSerialNumber(buffer, sizeof buffer);
         }},
        {"CartivoQD32Driver::GetTotalAmpHourCapacity not implemented", [&] { driver.GetTotalAmpHourCapacity(); }},
        {"Unknown Data type", [&] { driver.GetMaxDataLength(2); }},
    };
    for (const auto& [text, call] : named) {
        try {
            call();
            ADD_FAILURE() << text << ": nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    EXPECT_FALSE(driver.HasSerialNumber());
    // Data type 1 allows 240, the length of the cart id, while type 2 is unknown and throws.
    EXPECT_EQ(driver.GetMaxDataLength(1), 240);
    char model[8];
    // The model text is cut to fit: eight bytes hold seven characters and the terminator.
    driver.GetBatteryModel(model, sizeof model);
    EXPECT_STREQ(model, "Not Imp") << "cut to the buffer, terminated";
    char full[64];
    driver.GetBatteryModel(full, sizeof full);
    EXPECT_STREQ(full, "Not Implemented");
    // Command exchanges do nothing on this driver: SendCommand returns false, HandleResponse 0,
    // and the state of health stays -1 after being set.
    EXPECT_FALSE(driver.SendCommand(std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(driver.HandleResponse(std::vector<std::uint8_t>{1, 2, 3}), 0);
    driver.SetBatteryStateOfHealth(80);
    EXPECT_EQ(driver.GetBatteryStateOfHealth(), -1);
}

// The id is padded with spaces to 240 characters and written as 60 chunks: report 60 carrying the
// chunk index, then report 61 carrying 4 characters, plus a closing report 60 with 60, so 2 x 60 +
// 1 = 121 writes.
TEST_F(Qd32DriverTest, CartIdOfThreeCharactersGoesOutInSixtyChunks)
{
    qd32->clearWrites();
    driver.SetCartId("abc");
    const auto writes = qd32->writes();
    ASSERT_EQ(writes.size(), 121u);
    for (int chunk = 0; chunk < 60; ++chunk) {
        EXPECT_EQ(writes[2 * chunk].id, 60);
        EXPECT_EQ(writes[2 * chunk].data.at(0), chunk);
        EXPECT_EQ(writes[2 * chunk + 1].id, 61);
    }
    // Writes 1 and 3 carry the data of the first two chunks: "abc" and one space, then four
    // spaces.
    EXPECT_EQ(writes[1].data, (std::vector<std::uint8_t>{'a', 'b', 'c', ' '}));
    EXPECT_EQ(writes[3].data, (std::vector<std::uint8_t>{' ', ' ', ' ', ' '}));
    EXPECT_EQ(writes.back().id, 60);
    EXPECT_EQ(writes.back().data.at(0), 60);

    // Reading back returns all 240 characters, the padding included: 3 + 237.
    const std::string expected = "abc" + std::string(237, ' ');
    EXPECT_EQ(driver.GetCartId(), expected);
}

// The length is checked before any write: 241 characters throw, nothing is written and the earlier
// id stays; exactly 240 is accepted.
TEST_F(Qd32DriverTest, CartIdLongerThan240CharactersIsRefusedAndNothingIsWritten)
{
    driver.SetCartId("CART-0001");
    qd32->clearWrites();
    try {
        driver.SetCartId(std::string(241, 'x'));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cart ID is too long.  Max length = 240");
    }
    EXPECT_TRUE(qd32->writes().empty());
    EXPECT_EQ(driver.GetCartId().substr(0, 9), "CART-0001");
    driver.SetCartId(std::string(240, 'y'));
    EXPECT_EQ(driver.GetCartId(), std::string(240, 'y'));
}

TEST_F(Qd32DriverTest, ShutdownWakeupUnitIdAndCycleWrites)
{
    driver.ShutdownAndWakeup(30, 600);
    EXPECT_EQ(qd32->shutdownIn(), std::optional<std::uint32_t>(30));
    driver.GetFeatureReport(97);
    // Report 97 reads back 630, which is the shutdown delay plus the wakeup time, 30 + 600.
    EXPECT_EQ(driver.Readings().wakeupTime, 630);
    driver.CancelShutdown();
    EXPECT_FALSE(qd32->shutdownIn().has_value());

    driver.SendTimedCommand();
    driver.GetFeatureReport(23);
    EXPECT_EQ(driver.Readings().timedCommand, 10);

    driver.SetUnitId(42);
    EXPECT_EQ(driver.GetUnitId(), 42);
    // GetBatteryCycles and GetCycleCount both read report 62, so a value written by
    // SetBatteryCycles shows through either.
    driver.SetBatteryCycles(0);
    EXPECT_EQ(driver.GetBatteryCycles(), 0);
    driver.SetBatteryCycles(77);
    EXPECT_EQ(driver.GetCycleCount(), 77);
}

// ---------------------------------------------------------------------------

TEST(Qd32ConnectionTest, ADeviceDeclaringReportsTooShortForTheMapIsRefused)
{
    auto& log = Cartivo::Test::ProgramLog::instance();
    Sim::InProcessCart cart;
    cart.add("power", std::make_unique<PowerTest::ShortReportQd32>());
    CartivoQD32Driver driver(&cart.bus(), &cart.clock());
    const auto mark = log.mark();
    // The model declares 2-byte feature reports while the report map needs 5, so Connect returns 0
    // and logs both lengths.
    EXPECT_EQ(driver.Connect(), 0);
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_TRUE(contains(log.since(mark), "declares feature reports of 2 bytes, but its report map needs 5"))
        << log.since(mark);
    // The refused connection leaves no device handle open in the simulator.
    EXPECT_EQ(cart.simulator().openHandleCount(), 0u) << "nothing left open";
}

// decodeQd32Field yields no value when the received report is too short for the field; byte 0 of
// each report is its id.
TEST(Qd32ReportMapTest, ValuesOutsideTheReceivedReportAreNotDecoded)
{
    const std::uint8_t report[] = {194, 0x05, 0x02, 0x01, 0x00};
    const auto* firmware = qd32Field(194);
    ASSERT_NE(firmware, nullptr);
    // The firmware field needs bytes 1 to 4, so a 4-byte span, the id and three bytes, fails as
    // does the id alone.
    EXPECT_FALSE(decodeQd32Field(*firmware, std::span(report, 4)).has_value());
    EXPECT_FALSE(decodeQd32Field(*firmware, std::span(report, 1)).has_value());
    const auto decoded = decodeQd32Field(*firmware, report);
    ASSERT_TRUE(decoded.has_value());
    // The four value bytes are read little-endian: 0x05 0x02 0x01 0x00 give 0x00010205.
    EXPECT_EQ(decoded->raw, 0x00010205u);
    EXPECT_STREQ(qd32FirmwareVersionText(decoded->raw).data(), "0001025");

    // 0x2a 0x01 little-endian is 0x012a, 298 K, decoded as 24.85 C; dropping the last byte leaves
    // the field incomplete.
    const std::uint8_t temperature[] = {26, 0x2a, 0x01};
    const auto kelvin = decodeQd32Field(*qd32Field(26), temperature);
    ASSERT_TRUE(kelvin.has_value());
    EXPECT_NEAR(kelvin->value, 24.85, 1e-9);
    EXPECT_FALSE(decodeQd32Field(*qd32Field(26), std::span(temperature, 2)).has_value());

    const std::uint8_t status[] = {34, 0xff, 0xff};
    // 0xffff read as a signed 16-bit value is -1; id 200 has no field in the map; 5 bytes, the id
    // and four value bytes of the firmware field, is the length the map requires.
    EXPECT_EQ(decodeQd32Field(*qd32Field(34), status)->value, -1) << "a 16-bit word is signed";
    EXPECT_EQ(qd32Field(200), nullptr);
    EXPECT_EQ(qd32RequiredReportLength(), 5u);
}

} // namespace
