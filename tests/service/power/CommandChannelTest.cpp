// The command channel of the power drivers: one exchange, and the sending
// with lock and one reconnection, against a module that echoes commands.
#include "service/power/CartivoQD32Driver.h"
#include "service/power/CommandReports.h"

#include "service/power/PowerTestSupport.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

using namespace Cartivo;
using namespace std::chrono_literals;
using PowerTest::contains;

namespace {

// A driver with a command channel: the answers it decodes are kept.
class ChannelDriver final : public CartivoQD32Driver {
public:
    using CartivoQD32Driver::CartivoQD32Driver;
    // Calls CartivoNorvDriver's SendCommand directly, which is the exchange these tests measure.
    bool SendCommand(std::span<const std::uint8_t> command) override { return CartivoNorvDriver::SendCommand(command); }
    // Keeps a copy of the whole answer buffer and reports it as handled by returning 1.
    int HandleResponse(std::span<const std::uint8_t> response) override
    {
        responses.emplace_back(response.begin(), response.end());
        return 1;
    }
    // Gives the tests access to the protected SendCommandLocked, the sending path with lock and
    // one reconnection.
    bool SendWithReconnect(std::span<const std::uint8_t> command) { return SendCommandLocked(command); }
    // Incremented in OnConnected: 1 after SetUp's Connect, 2 after one reconnection.
    int connects = 0;
    std::vector<std::vector<std::uint8_t>> responses;

protected:
    // The base class runs after the count, so the driver's own steps on connecting still happen.
    void OnConnected() override
    {
        ++connects;
        CartivoQD32Driver::OnConnected();
    }
};

class CommandChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cart takes ownership of the model; module keeps a plain pointer to it for the tests.
        auto model = std::make_unique<PowerTest::CommandQd32>();
        module = model.get();
        cart.add("power", std::move(model));
        // A 200 ms wait for answers, on the cart's clock.
        driver.SetCommandResponseTimeout(200ms);
        ASSERT_EQ(driver.Connect(), 1);
        ASSERT_EQ(driver.GetInputReportLength(), 8);
    }

    Sim::InProcessCart cart;
    PowerTest::CommandQd32* module = nullptr;
    // The driver uses the cart's bus and clock, so time passes only when the driver sleeps on that
    // clock.
    ChannelDriver driver{&cart.bus(), &cart.clock()};
    const std::vector<std::uint8_t> command{2, ':', 'Q', 0xae, 0x0d};
};

// One exchange costs exactly one sleep, and it moves the clock by 250 ms.
TEST_F(CommandChannelTest, AnExchangeWritesPausesOnTheClockAndDecodesTheAnswer)
{
    const auto before = cart.clock().steadyNow();
    const int sleeps = cart.clock().sleeps();
    EXPECT_TRUE(driver.SendCommand(command));
    EXPECT_EQ(cart.clock().sleeps(), sleeps + 1);
    EXPECT_EQ(cart.clock().steadyNow() - before, 250ms);
    ASSERT_EQ(driver.responses.size(), 1u);
    const auto& answer = driver.responses.front();
    // The whole buffer is kept, at least 128 bytes; only its first 8 bytes, the input report
    // length, carry the echo, and the rest after the command is zeros.
    ASSERT_GE(answer.size(), 128u) << "the whole answer buffer";
    EXPECT_EQ(std::vector<std::uint8_t>(answer.begin(), answer.begin() + 8),
              (std::vector<std::uint8_t>{2, ':', 'Q', 0xae, 0x0d, 0, 0, 0}))
        << "padded to the input report length";
}

TEST_F(CommandChannelTest, AnAnswerThatNeverComesFailsTheExchange)
{
    // In these tests -1 means the module never answers, and 1 means it drops just one answer.
    module->staySilent(-1);
    EXPECT_FALSE(driver.SendCommand(command));
    EXPECT_TRUE(driver.responses.empty());
    // A single exchange that times out does not disconnect; only the reconnecting path does that.
    EXPECT_TRUE(driver.IsConnected());
}

TEST_F(CommandChannelTest, NotConnectedStillPausesAndFails)
{
    // Even without a connection the exchange sleeps once, and nothing reaches the module.
    driver.Disconnect();
    const int sleeps = cart.clock().sleeps();
    EXPECT_FALSE(driver.SendCommand(command));
    EXPECT_EQ(cart.clock().sleeps(), sleeps + 1);
    EXPECT_EQ(module->outputs(), 0);
}

TEST_F(CommandChannelTest, ALostAnswerReconnectsOnceAndSendsAgain)
{
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    module->staySilent(1);
    EXPECT_TRUE(driver.SendWithReconnect(command));
    // The first exchange's answer is lost, the driver connects again, and the second send is
    // answered: two writes, two connects, no "disconnected" line.
    EXPECT_EQ(driver.connects, 2) << "connected again";
    EXPECT_EQ(module->outputs(), 2);
    EXPECT_TRUE(contains(log.since(mark), "Failed to send device command.  Trying to reconnect."));
    EXPECT_FALSE(contains(log.since(mark), "Device is disconnected"));
}

TEST_F(CommandChannelTest, AModuleThatNeverAnswersEndsDisconnected)
{
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    module->staySilent(-1);
    EXPECT_FALSE(driver.SendWithReconnect(command));
    // With no answer at all, there is one reconnection and exactly one more try, then the driver
    // gives up disconnected and logs both lines.
    EXPECT_EQ(module->outputs(), 2) << "one reconnection, one more try";
    EXPECT_FALSE(driver.IsConnected());
    const auto text = log.since(mark);
    EXPECT_TRUE(contains(text, "Failed to send device command.  Trying to reconnect."));
    EXPECT_TRUE(contains(text, "Failed to send device command.  Device is disconnected."));
}

TEST(CommandReportsTest, NullHandlesFail)
{
    bool ok = true;
    std::uint8_t buffer[8]{};
    // A null handle fails both ways: Receive returns false and also clears ok, and Send returns
    // false.
    EXPECT_FALSE(CartivoInputReport(10ms).Receive(nullptr, ok, buffer, sizeof buffer));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(CartivoOutputReport().Send(nullptr, buffer, sizeof buffer));
}

} // namespace
