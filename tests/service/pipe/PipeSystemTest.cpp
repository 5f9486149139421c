// The pipe with the whole system: `CartivoService run` on the simulated bus
// and real client processes under a trusted root.

#include "PipeSystem.h"

#include "common/pipe/PipeProtocol.h"
#include "common/state/Providers.h"
#include "platform/localsocket/LocalSocket.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sys/stat.h>

namespace Cartivo::Test {
namespace {

// The initial state as a client sees it: six texts, types 1, 2, 3, 4, 6, 7
// in that order. The service's power thread may broadcast Power at any
// moment, and such a text may arrive before or between them; nothing else
// may.
::testing::AssertionResult isInitialState(const std::vector<int>& types)
{
    std::vector<int> others;
    bool powerInPlace = false;
    for (const int type : types) {
        if (type == 4) {
            powerInPlace = powerInPlace || (others.size() == 3);
            continue;
        }
        others.push_back(type);
    }
    if (others != std::vector<int>{1, 2, 3, 6, 7} || !powerInPlace) {
        auto failure = ::testing::AssertionFailure() << "types received:";
        for (const int type : types)
            failure << ' ' << type;
        return failure;
    }
    return ::testing::AssertionSuccess();
}

// Waits until the probe has received as many texts as the initial state
// holds (not counting Power broadcasts made meanwhile).
bool waitForInitialState(const PipeSystem::Probe& probe)
{
    return waitUntil([&] {
        const auto types = probe.types();
        const auto power = std::count(types.begin(), types.end(), 4);
        return power >= 1 && types.size() - static_cast<std::size_t>(power) >= 5;
    });
}

// Waits until the probe receives a text of the type at position `from` or later.
bool waitForTypeFrom(const PipeSystem::Probe& probe, int type, std::size_t from)
{
    return waitUntil([&] {
        const auto types = probe.types();
        return types.size() > from &&
               std::find(types.begin() + static_cast<std::ptrdiff_t>(from), types.end(), type) != types.end();
    });
}

class PipeSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        ASSERT_TRUE(m_system.start()) << readFile(m_system.root() / "service.out") << m_system.log();
    }

    // A raw connection to the pipe, as any local program may open.
    std::unique_ptr<Platform::LocalConnection> connectRaw()
    {
        return Platform::LocalConnection::connect(m_system.socketPath());
    }

    static bool waitClosed(Platform::LocalConnection& connection)
    {
        for (;;) {
            const auto received = connection.receive(nullptr, std::chrono::seconds(10));
            if (received.status == Platform::ReceiveStatus::Closed)
                return true;
            if (received.status == Platform::ReceiveStatus::TimedOut)
                return false;
        }
    }

    PipeSystem m_system;
};

TEST_F(PipeSystemTest, NewClientReceivesExactlySixTextsThenUpdates)
{
    auto probe = m_system.startProbe(m_system.applicationProbe());
    ASSERT_TRUE(waitForInitialState(*probe)) << m_system.log();
    const std::size_t before = probe->texts().size();
    ASSERT_TRUE(m_system.control(132)); // the service publishes CartConfiguration
    ASSERT_TRUE(waitForTypeFrom(*probe, 1, before)) << m_system.log();
    // Everything before that CartConfiguration is the initial state.
    auto types = probe->types();
    const auto published = std::find(types.begin() + static_cast<std::ptrdiff_t>(before), types.end(), 1);
    EXPECT_TRUE(isInitialState(std::vector<int>(types.begin(), published)));
    const std::string log = m_system.log();
    EXPECT_NE(log.find("named pipe client process id: " + std::to_string(probe->pid())), std::string::npos);
    EXPECT_NE(log.find("named pipe process executable (" + m_system.applicationProbe().string() +
                       ") has a valid signature"),
              std::string::npos)
        << log;
}

TEST_F(PipeSystemTest, UpdateReachesEveryClient)
{
    std::vector<std::unique_ptr<PipeSystem::Probe>> probes;
    for (int i = 0; i < 3; ++i)
        probes.push_back(m_system.startProbe(m_system.applicationProbe()));
    std::vector<std::size_t> before;
    for (auto& probe : probes) {
        ASSERT_TRUE(waitForInitialState(*probe)) << m_system.log();
        EXPECT_TRUE(isInitialState(probe->types()));
        before.push_back(probe->texts().size());
    }
    ASSERT_TRUE(m_system.control(130));
    for (std::size_t i = 0; i < probes.size(); ++i)
        EXPECT_TRUE(waitForTypeFrom(*probes[i], 1, before[i])) << m_system.log();
}

TEST_F(PipeSystemTest, StoppingTheServiceSendsTheLastPowerToEveryClient)
{
    std::vector<std::unique_ptr<PipeSystem::Probe>> probes;
    for (int i = 0; i < 2; ++i)
        probes.push_back(m_system.startProbe(m_system.applicationProbe()));
    std::vector<std::size_t> before;
    for (auto& probe : probes) {
        ASSERT_TRUE(waitForInitialState(*probe)) << m_system.log();
        before.push_back(probe->texts().size());
    }
    EXPECT_EQ(m_system.stopService(), 0) << m_system.log();
    const std::string log = m_system.log();
    ASSERT_NE(log.find("The pipe service thread stopped"), std::string::npos) << log;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto types = probes[i]->types();
        EXPECT_NE(std::find(types.begin() + static_cast<std::ptrdiff_t>(before[i]), types.end(), 4), types.end())
            << "client " << i << " did not receive the Power sent at shutdown\n"
            << log;
    }
}

TEST_F(PipeSystemTest, ClientThatNeverAnswersIsDroppedWhileOthersGoOn)
{
    auto probe = m_system.startProbe(m_system.applicationProbe());
    ASSERT_TRUE(waitForInitialState(*probe));
    const std::size_t mark = m_system.logSize();
    auto silent = connectRaw(); // never reads, never answers
    ASSERT_TRUE(m_system.waitForLog("Timed out waiting for package request", mark)) << m_system.log();
    EXPECT_TRUE(waitClosed(*silent));
    const std::size_t before = probe->texts().size();
    ASSERT_TRUE(m_system.control(132));
    EXPECT_TRUE(waitForTypeFrom(*probe, 1, before));
}

TEST_F(PipeSystemTest, FourthClientIsRefusedAndAFifthIsAcceptedAfterOneLeaves)
{
    std::vector<std::unique_ptr<PipeSystem::Probe>> probes;
    for (int i = 0; i < 3; ++i)
        probes.push_back(m_system.startProbe(m_system.applicationProbe()));
    for (auto& probe : probes)
        ASSERT_TRUE(waitForInitialState(*probe));

    auto fourth = connectRaw();
    EXPECT_TRUE(waitClosed(*fourth)) << "the fourth client is closed at once";

    probes.front()->stop();
    auto fifth = m_system.startProbe(m_system.applicationProbe(), {"record", "--reconnect-ms", "100"});
    ASSERT_TRUE(waitForInitialState(*fifth)) << m_system.log();
    // The fifth may have been refused once while the first was still
    // leaving; a refused connection gets no text, so all it received is the
    // full state of the connection that was accepted.
    EXPECT_TRUE(isInitialState(fifth->types()));
    std::vector<std::size_t> before;
    for (std::size_t i = 1; i < probes.size(); ++i)
        before.push_back(probes[i]->texts().size());
    ASSERT_TRUE(m_system.control(132));
    for (std::size_t i = 1; i < probes.size(); ++i)
        EXPECT_TRUE(waitForTypeFrom(*probes[i], 1, before[i - 1]));
}

class PipeSystemPollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        ASSERT_TRUE(m_system.start()) << readFile(m_system.root() / "service.out") << m_system.log();
    }

    PipeSystem m_system{1}; // a power poll every second
};

TEST_F(PipeSystemPollTest, PowerPollReachesEveryClient)
{
    std::vector<std::unique_ptr<PipeSystem::Probe>> probes;
    for (int i = 0; i < 3; ++i)
        probes.push_back(m_system.startProbe(m_system.applicationProbe()));
    std::vector<std::size_t> seen;
    for (auto& probe : probes) {
        ASSERT_TRUE(waitForInitialState(*probe)) << m_system.log();
        seen.push_back(probe->texts().size());
    }
    // Every client gets the Power text of a poll made after all were connected.
    for (std::size_t i = 0; i < probes.size(); ++i) {
        ASSERT_TRUE(waitUntil([&] {
            const auto types = probes[i]->types();
            return std::find(types.begin() + static_cast<std::ptrdiff_t>(seen[i]), types.end(), 4) != types.end();
        })) << m_system.log();
    }
    for (auto& probe : probes) {
        const auto texts = probe->texts();
        const auto last = std::find_if(texts.rbegin(), texts.rend(),
                                       [](const std::string& text) { return stateTypeOf(text) == 4; });
        ASSERT_NE(last, texts.rend());
        EXPECT_NE(last->find(";BV:"), std::string::npos) << *last;
    }
}

struct Untrusted {
    const char* name;
    const char* location;  // below the root
    const char* loosen;    // folder below the root made group-writable, or null
    std::vector<std::string> logged; // "%s" stands for the executable's path
};

void PrintTo(const Untrusted& c, std::ostream* out)
{
    *out << c.name;
}

class PipeSystemUntrustedClient : public PipeSystemTest, public ::testing::WithParamInterface<Untrusted> {};

TEST_P(PipeSystemUntrustedClient, IsDroppedAfterTheLogLinesAndReceivesNothing)
{
    const Untrusted& c = GetParam();
    const auto executable = m_system.installProbe(c.location);
    if (c.loosen)
        ::chmod((m_system.root() / c.loosen).c_str(), 0775);
    const std::size_t mark = m_system.logSize();
    auto probe = m_system.startProbe(executable, {"record", "--reconnect-ms", "600000"});
    ASSERT_TRUE(probe->waitForLine("LOST ")) << m_system.log();
    std::size_t at = mark;
    for (std::string line : c.logged) {
        if (const auto slot = line.find("%s"); slot != std::string::npos)
            line.replace(slot, 2, executable.string());
        ASSERT_TRUE(m_system.waitForLog(line, at)) << line << "\n" << m_system.log().substr(mark);
        at = m_system.log().find(line, at) + line.size();
    }
    EXPECT_TRUE(probe->texts().empty());
    EXPECT_EQ(probe->lines().front(), "OPEN 1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeSystemUntrustedClient,
    ::testing::Values(
        Untrusted{"OutsideTheExpectedLocation",
                  "home/user/bin/CartivoCartApplication",
                  nullptr,
                  {"named pipe client process executable path: %s",
                   "named pipe client process executable is not in the expected location",
                   "executable location: %s", "expected service location: ", "expected application location: "}},
        Untrusted{"LetterCaseDiffers",
                  "opt/norvane/Cartivo/bin/CartivoCartApplication",
                  nullptr,
                  {"named pipe client process executable is not in the expected location", "executable location: %s"}},
        Untrusted{"GroupWritableFolder",
                  "opt/norvane/cartivo/bin/cartivo-status",
                  "opt/norvane",
                  {"named pipe client process executable path: %s", "The file %s is not signed.",
                   "named pipe process executable (%s) does not have a valid signature"}}),
    [](const ::testing::TestParamInfo<Untrusted>& info) { return info.param.name; });

TEST_F(PipeSystemTest, StatusToolPrintsEveryProviderAsJson)
{
    const auto tool = m_system.root().install(binaryDir() / "bin" / "cartivo-status",
                                              "opt/norvane/cartivo/bin/cartivo-status");
    const RunResult result = runProgram(tool, {"--json"}, m_system.environment());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Poco::JSON::Parser parser;
    const auto all = parser.parse(result.output).extract<Poco::JSON::Object::Ptr>();
    for (const char* name : {"CartConfiguration", "Configuration", "NetworkStatus", "Power", "DrawerEvent",
                             "DrawerStatus6", "DrawerStatus15"})
        ASSERT_TRUE(all->has(name)) << name << "\n" << result.output;
    const auto power = all->getObject("Power");
    ASSERT_TRUE(power->has("BV"));
    EXPECT_TRUE(power->get("BV").isNumeric());
    EXPECT_TRUE(power->get("PowerModuleSerialNumber").isString());
    EXPECT_EQ(all->getObject("DrawerEvent")->size(), 0u) << "no drawer event happened";
    EXPECT_EQ(all->getObject("DrawerStatus15")->size(),
              static_cast<std::size_t>(drawerStatus15Provider().parameterCount()));
}

} // namespace
} // namespace Cartivo::Test
