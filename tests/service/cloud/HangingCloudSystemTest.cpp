// A cloud that holds the cart back if it can: it takes the request and
// never answers, answers a byte a second, or accepts the connection and
// never even completes the handshake. The service on the simulated cart
// must read, answer its control codes, see device changes and stop as if
// the cloud were fine. Everything runs on 127.0.0.1; every process is
// stopped by its pid.

#include "service/pipe/PipeSystem.h"
#include "service/cloud/CloudDouble.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cartivo::Test {
namespace {

struct Hang {
    const char* name;
    const char* answers; // the double's answers; null: a listener that never speaks TLS
};

constexpr Hang Hangs[] = {
    {"Silence", R"({"config": {"delay_ms": 60000}, "power": {"delay_ms": 60000}, "pins": {"delay_ms": 60000},
                   "wifi_samples": {"delay_ms": 60000}, "battery_health": {"delay_ms": 60000}})"},
    // A byte a second: the configuration answer takes longer than the
    // exchange's time limit, the others (13 bytes) 13 s.
    {"Drip", R"({"config": {"drip_ms": 1000, "message": {"cart_name": "A cart name sent one byte a second"}},
                "power": {"drip_ms": 1000, "body": "garbage"}, "pins": {"drip_ms": 1000, "body": "garbage"},
                "wifi_samples": {"drip_ms": 1000, "body": "garbage"}})"},
    {"NoHandshake", nullptr},
};

// Accepts connections in the kernel's backlog and never reads or writes.
class MuteListener {
public:
    MuteListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_fd, 64) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~MuteListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class HangingCloudSystemTest : public ::testing::TestWithParam<Hang> {
protected:
    void SetUp() override
    {
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        const char* answers = GetParam().answers;
        m_cloud = std::make_unique<CloudDouble>(m_system.root(), answers ? answers : "{}", "hang-key");
        ASSERT_TRUE(m_cloud->started()) << m_cloud->output();
        if (!answers) {
            ASSERT_NE(m_mute.port(), 0);
            writeFile(m_system.root() / "etc/cartivo/policy.reg",
                      "Windows Registry Editor Version 5.00\n\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]\n"
                      "\"ServerAddress\"=\"127.0.0.1:" + std::to_string(m_mute.port()) + "\"\n");
        }
    }

    std::size_t countAfter(const std::string& needle, std::size_t from) const
    {
        const std::string log = m_system.log();
        std::size_t count = 0;
        for (auto at = log.find(needle, from); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    // Whether `done` was logged (after `from`) before any `failure` that
    // followed a `started` logged after `from`: the thing was done while the
    // exchange it asked for still waited for the cloud.
    bool doneBeforeTheExchangeEnded(const std::string& done, const std::string& started, const std::string& failure,
                                    std::size_t from) const
    {
        const std::string log = m_system.log();
        const auto at = log.find(done, from);
        if (at == std::string::npos)
            return false;
        const auto asked = log.find(started, from);
        const auto ended = asked == std::string::npos ? std::string::npos : log.find(failure, asked);
        return ended == std::string::npos || ended > at;
    }

    bool newPowerTexts(const PipeSystem::Probe& app, std::size_t from, long count) const
    {
        return waitUntil([&] {
            const auto types = app.types();
            return types.size() > from
                   && std::count(types.begin() + static_cast<std::ptrdiff_t>(from), types.end(), 4) >= count;
        });
    }

    PipeSystem m_system{1}; // a power poll every second
    MuteListener m_mute;
    std::unique_ptr<CloudDouble> m_cloud;
};

TEST_P(HangingCloudSystemTest, HoldsUpNeitherReadingsNorControlsNorDeviceChangesNorTheStop)
{
    const ScopedEnv trust("SSL_CERT_FILE", m_cloud->caFile().string());
    ASSERT_TRUE(m_system.start()) << m_system.log();
    auto app = m_system.startProbe(m_system.applicationProbe());
    ASSERT_TRUE(app->waitForTexts(6)) << m_system.log();

    // Readings flow while the start's configuration exchange still waits
    // for the cloud (it fails at its time limit, 10 s or 30 s away).
    EXPECT_TRUE(newPowerTexts(*app, 6, 2)) << m_system.log();
    EXPECT_EQ(countAfter("Failed to send config data", 0), 0u) << "the readings waited for the cloud";

    // Code 132 asks for a power message: the code is done with while the
    // message waits for the cloud.
    std::size_t mark = m_system.logSize();
    ASSERT_TRUE(m_system.control(132));
    ASSERT_TRUE(m_system.waitForLog("Finished processing control code 132", mark)) << m_system.log().substr(mark);
    EXPECT_TRUE(doneBeforeTheExchangeEnded("Finished processing control code 132", "Sending power data",
                                           "Failed to send power data", mark))
        << "the code waited for the cloud\n" << m_system.log().substr(mark);

    // Code 130 sends the configuration again; a module unplugged and
    // plugged meanwhile is seen while that exchange waits.
    mark = m_system.logSize();
    ASSERT_TRUE(m_system.control(130));
    // (The removal may be seen first by the poll's failed read; the device
    // change is handled all the same.)
    ASSERT_TRUE(m_system.simulatorControl({"unplug", "power"}));
    ASSERT_TRUE(m_system.waitForLog("Service::InterpretDeviceChange: event type: 32772", mark))
        << m_system.log().substr(mark);
    ASSERT_TRUE(m_system.simulatorControl({"plug", "power"}));
    ASSERT_TRUE(m_system.waitForLog("Power Module Control Message: The battery connected", mark))
        << m_system.log().substr(mark);
    EXPECT_TRUE(m_system.waitForLog("Finished processing control code 130", mark));
    EXPECT_TRUE(doneBeforeTheExchangeEnded("Power Module Control Message: The battery connected",
                                           "Sending configuration request", "Failed to send config data", mark))
        << "the device change waited for the cloud\n" << m_system.log().substr(mark);

    // The stop cuts what still waits for the cloud short instead of
    // waiting for the time limits.
    mark = m_system.logSize();
    const int status = m_system.stopService();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(countAfter("the exchange was cut short: the service is stopping", mark), 0u)
        << m_system.log().substr(mark);
    EXPECT_EQ(countAfter("took longer than its time limit", mark), 0u) << m_system.log().substr(mark);
}

INSTANTIATE_TEST_SUITE_P(Hangs, HangingCloudSystemTest, ::testing::ValuesIn(Hangs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Cartivo::Test
