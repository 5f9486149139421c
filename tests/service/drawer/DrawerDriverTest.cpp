// Both drawer-controller drivers against the simulator's models, served in
// process on a fake clock.
#include "DrawerTestSupport.h"

#include "service/drawer/DrawerDriverQD31.h"
#include "service/drawer/DrawerDriverQD33.h"
#include "sim/model/Qd31Model.h"
#include "sim/model/Qd33Model.h"
#include "support/ProgramLog.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace Cartivo;
using DrawerTest::act;

namespace {

// A QD33 that answers chosen commands with a report of the wrong length.
class ShortAnswerQd33 : public Sim::Qd33Model {
public:
    // Any output whose first byte is 0x23 is answered with a four-byte report instead of reaching
    // the model; returning true makes the write look sent, so the driver fails on the answer, not
    // on sending.
    bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data) override
    {
        if (!data.empty() && data[0] == 0x23) {
            queueInputReport({ReportId, 0x23, 0x02, 0x07});
            return true;
        }
        return Qd33Model::writeOutput(id, data);
    }
};

// A QD33 whose reports are shorter than the protocol needs.
class NarrowQd33 : public Sim::Qd33Model {
public:
    // Declares one feature report of 15 bytes under the model's report id, too narrow for the
    // driver, which then refuses the unit at Connect.
    std::vector<std::uint8_t> reportDescriptor() const override
    {
        static constexpr Sim::FeatureReportSpec Reports[] = {{ReportId, 15, Sim::Access::ReadWrite}};
        return Sim::buildReportDescriptor(0xff00, 0x01, {}, Reports, Reports);
    }
};

class Qd33DriverTest : public ::testing::Test {
protected:
    // unit is kept as a raw pointer before the cart takes ownership, so it is valid only while
    // cart lives; Connect returns 1 on success.
    void plug(std::unique_ptr<Sim::Qd33Model> model = std::make_unique<Sim::Qd33Model>())
    {
        unit = model.get();
        cart.add("drawer", std::move(model));
        ASSERT_EQ(driver.Connect(), 1);
    }

    Cartivo::Test::ProgramLog& log = Cartivo::Test::ProgramLog::instance();
    Sim::InProcessCart cart;
    Sim::Qd33Model* unit = nullptr;
    // Declared after cart so the bus and clock it points to are built first and outlive it.
    DrawerDriverQD33 driver{&cart.bus(), &cart.clock()};
};

} // namespace

TEST_F(Qd33DriverTest, ReadsIdentityRowsAndSettings)
{
    plug();
    // Config 33120 gives the first four row counts checked below; the fifth row reads as not
    // present.
    act(cart, "set drawer config 33120");
    act(cart, "set drawer serial 1a2b3c4d5e6f7788");
    EXPECT_EQ(driver.GetSerialNumber(), 0x1a2b3c4d5e6f7788ULL);
    EXPECT_EQ(driver.GetFirmwareVersion(), 0x0207);
    const auto rows = driver.GetDrawerStatus();
    const int counts[] = {3, 3, 1, 2, 4};
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].drawerCount, counts[i]) << i;
    EXPECT_TRUE(rows[0].present);
    EXPECT_FALSE(rows[4].present);

    // Setters refuse by returning false rather than throwing, as 0x07 and mode 9 show;
    // PendingCommand gives 254 here, the same value read after the time-out test.
    driver.SetDrawerAlarmTimeout(45);
    EXPECT_EQ(driver.GetAllowedTimeOpen(), 45);
    EXPECT_TRUE(driver.SetLatchAutolockTimes(0x06, 0x10, 0x30));
    EXPECT_FALSE(driver.SetLatchAutolockTimes(0x07, 0x10, 0x30));
    EXPECT_TRUE(driver.SetUnlockMode(1));
    EXPECT_FALSE(driver.SetUnlockMode(9));
    EXPECT_EQ(driver.PendingCommand(), 254);
}

TEST_F(Qd33DriverTest, TimeAndMasterPinRoundTrip)
{
    plug();
    driver.SetTime(1710510330);
    EXPECT_EQ(driver.GetTime(), 1710510330);
    driver.SetMasterPin("1234567");
    EXPECT_EQ(driver.GetMasterPin(), "1234567");
    // A five-digit master PIN comes back padded with zeros to seven digits.
    driver.SetMasterPin("57391");
    EXPECT_EQ(driver.GetMasterPin(), "5739100");
}

TEST_F(Qd33DriverTest, AnswerOfTheWrongLengthFailsTheCommand)
{
    plug(std::make_unique<ShortAnswerQd33>());
    // Catching DrawerTimeout first keeps a time-out from passing as the expected DrawerError.
    try {
        driver.GetFirmwareVersion();
        FAIL() << "a short answer was taken";
    } catch (const DrawerTimeout&) {
        FAIL() << "a short answer is not a time-out";
    } catch (const DrawerError& e) {
        EXPECT_STREQ(e.what(), "Error with Get Firmware Version ALD command: Invalid buffer length in input report.");
    }
    // The driver goes on with the next command.
    EXPECT_EQ(driver.GetSerialNumber(), 0x3300a1b2c3d4ULL);
}

TEST_F(Qd33DriverTest, ReportsTooShortForTheProtocolAreRefusedAtConnect)
{
    Cartivo::Test::LogCapture capture;
    cart.add("drawer", std::make_unique<NarrowQd33>());
    // Connect returns 0 and logs the reason; the driver stays disconnected.
    EXPECT_EQ(driver.Connect(), 0);
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_NE(capture.text().find("QD33 drawer controller refused: its input report length is 16"), std::string::npos)
        << capture.text();
}

TEST_F(Qd33DriverTest, PinsAreAppendedFifteenAtATimeAndReadBack)
{
    plug();
    std::vector<std::string> pins;
    // 4096 is 10000 in octal and 4096 + 30 * 37 = 5206 is 12126, so every PIN has five octal
    // digits and fits text with its terminator.
    for (int i = 0; i < 31; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "%05o", 4096 + i * 37); // digits 0 to 7 only
        pins.push_back(text);
    }
    driver.AppendPins(pins);
    // 31 PINs at fifteen per command take three 0x41 commands: 15, 15 and 1.
    EXPECT_EQ(DrawerTest::onUnit(cart, *unit, [](Sim::Qd33Model& m) { return m.commandsReceived(0x41); }), 3);
    EXPECT_EQ(driver.GetPinCount(), 31);
    const auto records = driver.GetAllPins();
    ASSERT_EQ(records.size(), 31u);
    // The unit keeps seven digits, so each five-digit PIN comes back with two zeros appended, in
    // the order sent.
    for (std::size_t i = 0; i < pins.size(); ++i)
        EXPECT_EQ(records[i].pin, pins[i] + "00") << i;

    driver.DeletePins({records.begin(), records.begin() + 31});
    // Deleting the same 31 PINs takes two 0x43 commands.
    EXPECT_EQ(DrawerTest::onUnit(cart, *unit, [](Sim::Qd33Model& m) { return m.commandsReceived(0x43); }), 2);
    EXPECT_EQ(driver.GetPinCount(), 0);
}

TEST_F(Qd33DriverTest, InvalidPinsAreRefusedBeforeAnythingIsSent)
{
    plug();
    try {
        // The whole list is validated first: 1234 is valid yet is never sent, as the zero count of
        // 0x41 commands below shows.
        driver.AppendPins({"1234", "1289"});
        FAIL() << "digits 8 and 9 were accepted";
    } catch (const DrawerError& e) {
        EXPECT_STREQ(e.what(), "Pin '****' contains an invalid digit.");
    }
    EXPECT_EQ(DrawerTest::onUnit(cart, *unit, [](Sim::Qd33Model& m) { return m.commandsReceived(0x41); }), 0);
}

TEST_F(Qd33DriverTest, AFullUnitSaysOutOfMemory)
{
    plug();
    // With room for two PINs, the third append fails with the out-of-memory message.
    act(cart, "set drawer pinCapacity 2");
    try {
        driver.AppendPins({"1111", "2222", "3333"});
        FAIL() << "a full unit took the PINs";
    } catch (const DrawerError& e) {
        EXPECT_STREQ(e.what(), "Out of memory while adding PIN.");
    }
}

TEST_F(Qd33DriverTest, ConcurrentCommandsEachGetTheirOwnAnswer)
{
    plug();
    // Two threads send commands at once for 25 rounds each; every answer must match its own
    // request, so neither thread may take the other's reply.
    auto serials = std::async(std::launch::async, [&] {
        int right = 0;
        for (int i = 0; i < 25; ++i)
            right += driver.GetSerialNumber() == 0x3300a1b2c3d4ULL;
        return right;
    });
    int right = 0;
    for (int i = 0; i < 25; ++i)
        right += driver.GetFirmwareVersion() == 0x0207;
    EXPECT_EQ(right, 25);
    EXPECT_EQ(serials.get(), 25);
}

TEST_F(Qd33DriverTest, AnUnansweredCommandTimesOutOnTheClock)
{
    plug();
    // The model stops answering, so only the fake clock can end the wait.
    act(cart, "set drawer answers 0");
    auto command = std::async(std::launch::async, [&] { driver.GetTime(); });
    // Time passes only on the fake clock; the command sees its deadline pass.
    for (int i = 0; i < 1000 && command.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i)
        cart.clock().advance(std::chrono::milliseconds(50));
    // Each real 5 ms without an answer moves the fake clock 50 ms, up to 50 s of fake time; a
    // further real 5 s covers a driver that sees its deadline late.
    ASSERT_EQ(command.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    try {
        command.get();
        FAIL() << "no time-out";
    } catch (const DrawerTimeout& e) {
        EXPECT_STREQ(e.what(), "Timeout waiting for response to ALD command Get Time.");
    }
    // The time-out leaves PendingCommand at 254, as after answered commands.
    EXPECT_EQ(driver.PendingCommand(), 254);
}

TEST_F(Qd33DriverTest, EventsReachTheHandlerAndBadOnesDoNotStopTheReader)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Ald::Qd33Event> events;
    // The handler is set before plug so it is in place from the first report; events arrive on
    // another thread than the test's, hence the mutex and condition variable.
    driver.SetEventHandler([&](const Ald::Qd33Event& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        arrived.notify_all();
    });
    plug();
    act(cart, "input drawer 3f:50:24:03"); // too short for its fields: dropped
    act(cart, "open drawer 2 3");
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !events.empty(); });
    // Only the opening arrives: the short report was dropped and the reader went on to the next
    // one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 0x50);
    EXPECT_EQ(events[0].row, 2);
    EXPECT_EQ(events[0].drawer, 3);
}

// ---------------------------------------------------------------------------

namespace {

class Qd31DriverTest : public ::testing::Test {
protected:
    // Unlike the QD33 fixture, every QD31 test starts connected to the model's defaults.
    void SetUp() override
    {
        auto model = std::make_unique<Sim::Qd31Model>();
        unit = model.get();
        cart.add("drawer", std::move(model));
        ASSERT_EQ(driver.Connect(), 1);
    }

    Sim::InProcessCart cart;
    Sim::Qd31Model* unit = nullptr;
    DrawerDriverQD31 driver{&cart.bus(), &cart.clock()};
};

} // namespace

TEST_F(Qd31DriverTest, ReadsIdentityAndSettings)
{
    // Model defaults: text serial and firmware, configuration 5.
    EXPECT_EQ(driver.GetSerialNumber(), "QD31-000000042");
    EXPECT_EQ(driver.GetFirmwareVersion(), "QD31 FW 2.04");
    EXPECT_EQ(driver.GetDrawerConfiguration(), 5);
    driver.SetDrawerAlarmTimeout(300);
    driver.SetAllowedPinAttempts(4);
    driver.SetPinAttemptPeriod(600);
    EXPECT_EQ(driver.GetAllowedTimeOpen(), 300);
    EXPECT_EQ(driver.GetAllowedPinAttempts(), 4);
    EXPECT_EQ(driver.GetPinAttemptPeriod(), 600);
    driver.SetTime(1710510330);
    EXPECT_EQ(driver.GetTime(), 1710510330);
    // The QD31 master PIN keeps its five digits, with no padding.
    EXPECT_EQ(driver.GetMasterPin(), "57391");
}

TEST_F(Qd31DriverTest, PinsAreSetOneByOneAndReadBack)
{
    // The list is stored as sent and in order; a four-digit PIN is refused with the masked
    // message, and 101 entries pass the limit of 100.
    driver.SetPins({"12345", "54321", "70000"});
    EXPECT_EQ(driver.GetPins(), (std::vector<std::string>{"12345", "54321", "70000"}));
    try {
        driver.SetPins({"1234"});
        FAIL() << "a four-digit PIN was accepted";
    } catch (const DrawerError& e) {
        EXPECT_STREQ(e.what(), "Pin '****' has invalid length.");
    }
    std::vector<std::string> tooMany(101, "12345");
    try {
        driver.SetPins(tooMany);
        FAIL() << "101 PINs were accepted";
    } catch (const DrawerError& e) {
        EXPECT_STREQ(e.what(), "Maximum of 100 PINs can be set (101 PINs received).");
    }
}

TEST_F(Qd31DriverTest, MaskEventsAreExpandedAndTheLogReadBack)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Ald::Qd31Event> events;
    driver.SetEventHandler([&](const Ald::Qd31Event& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        arrived.notify_all();
    });
    // A raw mask report as in the protocol test: one report yields two events, drawers 1 and 3.
    act(cart, "input drawer 00:65:24:03:15:13:45:30:85");
    {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= 2; });
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].value, 1);
        EXPECT_EQ(events[1].value, 3);
    }
    // The unit's log holds only these two actions, not the injected report; it keeps the opening's
    // drawer as a mask (0x02 for drawer 2) with its flag, while leave-open carries the drawer as
    // its value.
    act(cart, "open drawer 2");
    act(cart, "leave-open drawer 2");
    const auto log = driver.GetLogRecords();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code, 0x65);
    EXPECT_EQ(log[0].mask, 0x02);
    EXPECT_EQ(log[0].flag, 1);
    EXPECT_EQ(log[1].code, 0x60);
    EXPECT_EQ(log[1].value, 2);
}
