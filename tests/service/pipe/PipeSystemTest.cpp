// The pipe with the whole system: `CartivoService run` on the simulated bus
// and real client processes under a trusted root.

#include "PipeSystem.h"

#include "common/pipe/PipeProtocol.h"
#include "common/state/Providers.h"
#include "platform/localsocket/LocalSocket.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sys/stat.h>

namespace Cartivo::Test {
namespace {

const std::vector<int> InitialTypes{1, 2, 3, 4, 6, 7};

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
    ASSERT_TRUE(probe->waitForTexts(6)) << m_system.log();
    ASSERT_TRUE(m_system.control(132)); // the service publishes CartConfiguration
    ASSERT_TRUE(probe->waitForTexts(7)) << m_system.log();
    std::vector<int> expected = InitialTypes;
    expected.push_back(1);
    EXPECT_EQ(probe->types(), expected);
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
    for (auto& probe : probes)
        ASSERT_TRUE(probe->waitForTexts(6)) << m_system.log();
    ASSERT_TRUE(m_system.control(130));
    for (auto& probe : probes) {
        ASSERT_TRUE(probe->waitForTexts(7)) << m_system.log();
        EXPECT_EQ(probe->types().at(6), 1);
    }
}

TEST_F(PipeSystemTest, ClientThatNeverAnswersIsDroppedWhileOthersGoOn)
{
    auto probe = m_system.startProbe(m_system.applicationProbe());
    ASSERT_TRUE(probe->waitForTexts(6));
    const std::size_t mark = m_system.logSize();
    auto silent = connectRaw(); // never reads, never answers
    ASSERT_TRUE(m_system.waitForLog("Timed out waiting for package request", mark)) << m_system.log();
    EXPECT_TRUE(waitClosed(*silent));
    ASSERT_TRUE(m_system.control(132));
    ASSERT_TRUE(probe->waitForTexts(7));
    EXPECT_EQ(probe->types().back(), 1);
}

TEST_F(PipeSystemTest, FourthClientIsRefusedAndAFifthIsAcceptedAfterOneLeaves)
{
    std::vector<std::unique_ptr<PipeSystem::Probe>> probes;
    for (int i = 0; i < 3; ++i)
        probes.push_back(m_system.startProbe(m_system.applicationProbe()));
    for (auto& probe : probes)
        ASSERT_TRUE(probe->waitForTexts(6));

    auto fourth = connectRaw();
    EXPECT_TRUE(waitClosed(*fourth)) << "the fourth client is closed at once";

    probes.front()->stop();
    auto fifth = m_system.startProbe(m_system.applicationProbe(), {"record", "--reconnect-ms", "100"});
    ASSERT_TRUE(fifth->waitForTexts(6)) << m_system.log();
    // The fifth may have been refused once while the first was still leaving;
    // what it received in the end is the full state.
    const auto types = fifth->types();
    EXPECT_EQ(std::vector<int>(types.end() - 6, types.end()), InitialTypes);
    ASSERT_TRUE(m_system.control(132));
    for (std::size_t i = 1; i < probes.size(); ++i) {
        ASSERT_TRUE(probes[i]->waitForTexts(7));
        EXPECT_EQ(probes[i]->types().back(), 1);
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
