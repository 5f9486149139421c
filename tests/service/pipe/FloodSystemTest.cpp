// Local users attacking the service through the two sockets every local user
// may write to. Each attack is played for a few seconds by a second process
// running as another uid (the probe drops to an id no account has; the tests
// need root for that and for the trusted root, and are skipped otherwise),
// on this machine only, and every process is stopped by its pid.

#include "PipeSystem.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;

std::size_t countOf(const std::string& text, const std::string& needle, std::size_t from = 0)
{
    std::size_t count = 0;
    for (auto at = text.find(needle, from); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

bool newPowerText(const PipeSystem::Probe& probe, std::size_t from)
{
    return waitUntil([&] {
        const auto types = probe.types();
        return types.size() > from &&
               std::find(types.begin() + static_cast<std::ptrdiff_t>(from), types.end(), 4) != types.end();
    });
}

class FloodSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "playing another local user needs root";
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        m_system.addMachineSettings(machineSettings());
        ASSERT_TRUE(m_system.start()) << readFile(m_system.root() / "service.out") << m_system.log();
    }

    // Values added to machine.reg before the service starts.
    virtual std::string machineSettings() const { return {}; }

    bool simulator(const std::string& verb)
    {
        return runProgram(binaryDir() / "bin" / "cartivo-sim",
                          {"ctl", "--socket", (m_system.root() / "run/sim.sock").string(), verb, "power"},
                          m_system.environment())
                   .exitCode == 0;
    }

    PipeSystem m_system{1}; // a power poll every second
    const uid_t m_attacker = PipeSystem::spareUid();
};

// A flood of code 130 by another user: the module's removal and arrival are
// still seen, readings go on, the owner's own codes get through, and a stop
// during the flood takes effect at once.
TEST_F(FloodSystemTest, ControlFloodCostsNoDeviceChangeNoReadingAndNoStop)
{
    auto app = m_system.startProbe(m_system.applicationProbe());
    ASSERT_TRUE(app->waitForTexts(6)) << m_system.log();
    const std::size_t mark = m_system.logSize();
    auto flood = m_system.startProbeAs(m_attacker, m_system.applicationProbe(), {"flood-control", "10000"});
    ASSERT_TRUE(flood->waitForLine("READY"));

    ASSERT_TRUE(simulator("unplug"));
    // The removal is handled whoever notices the module gone first: when the
    // poll's failed read has closed it already, the removal no longer names
    // the open module and logs no "disconnected" line.
    ASSERT_TRUE(m_system.waitForLog("Service::InterpretDeviceChange: event type: 32772", mark))
        << m_system.log().substr(mark, 20000);
    ASSERT_TRUE(simulator("plug"));
    ASSERT_TRUE(m_system.waitForLog("Power Module Control Message: The battery connected", mark));
    const std::size_t texts = app->texts().size();
    EXPECT_TRUE(newPowerText(*app, texts)) << "readings continue during the flood";
    EXPECT_TRUE(m_system.control(131)) << "another user's code still gets through";

    const std::string during = m_system.log().substr(mark);
    EXPECT_NE(during.find("from uid " + std::to_string(m_attacker)), std::string::npos) << during.substr(0, 4000);
    EXPECT_EQ(during.find("was dropped: the control queue is full"), std::string::npos);

    // Still flooding (the flood lasts up to 10 s): the stop is handled
    // next, not behind the codes.
    const std::size_t beforeStop = m_system.logSize();
    const int status = m_system.stopService();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string tail = m_system.log().substr(beforeStop);
    EXPECT_NE(tail.find("Service shutdown started"), std::string::npos) << tail.substr(0, 4000);
}

// Another user holds two places with trusted programs and loops connections
// besides: the owner's application still gets in, and the refusals add a
// bounded number of log lines.
TEST_F(FloodSystemTest, ConnectionFloodByAnotherUserKeepsTheApplicationIn)
{
    std::vector<std::unique_ptr<PipeSystem::Probe>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(m_system.startProbeAs(m_attacker, m_system.applicationProbe(),
                                             {"record", "--reconnect-ms", "50"}));
    // Two of the three get in (which two depends on who connects first).
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(held.begin(), held.end(), [](const auto& p) { return p->texts().size() >= 6; }) == 2;
    })) << m_system.log();
    const std::size_t mark = m_system.logSize();
    auto flood = m_system.startProbeAs(m_attacker, m_system.applicationProbe(), {"flood-connect", "3000"});
    ASSERT_TRUE(flood->waitForLine("READY"));

    auto app = m_system.startProbe(m_system.applicationProbe(), {"record", "--reconnect-ms", "100"});
    EXPECT_TRUE(app->waitForTexts(6)) << m_system.log().substr(mark, 8000);
    ASSERT_TRUE(flood->waitForLine("FLOODED"));

    const std::string during = m_system.log().substr(mark);
    // A few refusals in full, the rest counted: far below a line per attempt.
    EXPECT_LT(countOf(during, "already holds 2 of the pipe's places"), 10u) << during.substr(0, 4000);
    EXPECT_LT(during.size(), 64u * 1024) << during.substr(0, 4000);
}

// The same connection flood with both logs limited to a few KiB: the files
// on disk never hold more than the limit times the files kept, and the
// rotated files are there.
class FloodLogLimitTest : public FloodSystemTest {
protected:
    static constexpr std::uintmax_t kLimit = 2048; // bytes, the smallest the settings allow is 1 KiB
    static constexpr unsigned kBackups = 2;

    std::string machineSettings() const override
    {
        return "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Logging]\n"
               "\"LogFileMaxSizeKB\"=dword:00000002\n"
               "\"LogFileBackups\"=dword:00000002\n"
               "\"EventLogFileMaxSizeKB\"=dword:00000002\n"
               "\"EventLogFileBackups\"=dword:00000002\n";
    }

    // Total size of the log and its rotated files; every file within the limit.
    std::uintmax_t filesOf(const fs::path& log) const
    {
        std::uintmax_t total = fs::exists(log) ? fs::file_size(log) : 0;
        EXPECT_LE(total, kLimit) << log;
        for (unsigned index = 1; index <= kBackups; ++index) {
            const fs::path rotated = log.string() + "." + std::to_string(index);
            if (!fs::exists(rotated))
                continue;
            EXPECT_LE(fs::file_size(rotated), kLimit) << rotated;
            total += fs::file_size(rotated);
        }
        EXPECT_FALSE(fs::exists(log.string() + "." + std::to_string(kBackups + 1))) << "older files are dropped";
        return total;
    }
};

TEST_F(FloodLogLimitTest, RefusalFloodKeepsTheLogFilesWithinTheirLimits)
{
    const fs::path serviceLog = m_system.logPath();
    const fs::path eventLog = m_system.root() / "events.jsonl";
    std::vector<std::unique_ptr<PipeSystem::Probe>> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(m_system.startProbeAs(m_attacker, m_system.applicationProbe(), {"record"}));
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(held.begin(), held.end(), [](const auto& p) { return p->texts().size() >= 6; });
    })) << m_system.log();
    auto flood = m_system.startProbeAs(m_attacker, m_system.applicationProbe(), {"flood-connect", "2000"});
    ASSERT_TRUE(flood->waitForLine("READY"));
    ASSERT_TRUE(flood->waitForLine("FLOODED"));
    // The refusals were logged (the first in full; they may have been
    // rotated into an older file since), and the service goes on.
    EXPECT_TRUE(waitUntil([&] {
        std::string all;
        for (const char* suffix : {".2", ".1", ""})
            all += readFile(serviceLog.string() + suffix);
        return all.find("already holds 2 of the pipe's places") != std::string::npos;
    }));
    EXPECT_TRUE(m_system.control(131));

    EXPECT_TRUE(fs::exists(serviceLog.string() + ".2")) << "the start alone fills more than two files";
    EXPECT_TRUE(fs::exists(eventLog.string() + ".1")) << "the refusals' warnings fill more than one file";
    EXPECT_LE(filesOf(serviceLog), kLimit * (kBackups + 1));
    EXPECT_LE(filesOf(eventLog), kLimit * (kBackups + 1));
}

// Accepting fails for a while (the service is out of descriptors): the pipe
// backs off, logs once per back-off step, and serves again afterwards.
TEST_F(FloodSystemTest, ThePipeServesAgainAfterAcceptFailures)
{
    const pid_t service = [&] {
        const std::string status = readFile(m_system.root() / "run/cartivo/status");
        const auto at = status.find("Pid=");
        return static_cast<pid_t>(std::stol(status.substr(at + 4)));
    }();
    rlimit before{};
    ASSERT_EQ(::prlimit(service, RLIMIT_NOFILE, nullptr, &before), 0);
    const std::size_t mark = m_system.logSize();
    rlimit tight = before;
    tight.rlim_cur = 3; // no new descriptor at all, for a client or anything else
    ASSERT_EQ(::prlimit(service, RLIMIT_NOFILE, &tight, nullptr), 0);

    auto app = m_system.startProbe(m_system.applicationProbe(), {"record", "--reconnect-ms", "100"});
    ASSERT_TRUE(m_system.waitForLog("Error while waiting for a pipe client", mark)) << m_system.log().substr(mark);
    // Long enough for a few back-off steps.
    ASSERT_TRUE(m_system.waitForLog("accepting again in 800 ms", mark)) << m_system.log().substr(mark);
    ASSERT_EQ(::prlimit(service, RLIMIT_NOFILE, &before, nullptr), 0);

    EXPECT_TRUE(app->waitForTexts(6)) << m_system.log().substr(mark);
    const std::string during = m_system.log().substr(mark);
    EXPECT_NE(during.find("The pipe accepts clients again"), std::string::npos);
    // Once per step: 100, 200, 400, 800 ms and perhaps a step or two more.
    EXPECT_LE(countOf(during, "Error while waiting for a pipe client"), 8u) << during;
}

} // namespace
} // namespace Cartivo::Test
