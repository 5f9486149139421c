// The drawer side of the whole service: `CartivoService run` on the
// simulated bus with the default cart (a QD33 in slot "drawer"), a pipe
// client, and the simulator's control commands as a person at the cart.
#include "../pipe/PipeSystem.h"

#include "platform/registry/FileRegistry.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Cartivo::Test {
namespace {

// The value of key in a state text, nullopt when the text has none.
std::optional<std::string> valueOf(const std::string& text, const std::string& key)
{
    // A key counts only at the start of the text or right after ';', so Pin would not match inside
    // a longer key such as LastPin; the value runs to the next ';', or to the end when substr gets
    // npos minus start.
    const std::string marker = key + ":";
    std::size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == ';') {
            const auto start = at + marker.size();
            return text.substr(start, text.find(';', start) - start);
        }
        at += marker.size();
    }
    return std::nullopt;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes one past each hit, so overlapping hits count too; no hit gives 0.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class DrawerServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips rather than fails when the pipe system cannot run here.
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
    }
    void start()
    {
        ASSERT_TRUE(m_system.start()) << readFile(m_system.root() / "service.out") << m_system.log();
    }
    void setMachineValue(const char* name, std::uint32_t value)
    {
        // Writes a DWORD under the machine key of the file-backed registry in the test's root, for
        // the service started from that root to read.
        Platform::FileRegistry registry(Platform::HiveLocations::underRoot(m_system.root().path()));
        ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo", name,
                                      Platform::RegistryValue::dword(value)));
    }
    void sim(const std::string& command)
    {
        // Splits the command at single spaces into arguments after ctl --socket; the last piece
        // ends where find returns npos, clamped to the size, and any non-zero exit fails the test
        // with the tool's output.
        std::vector<std::string> args{"ctl", "--socket", (m_system.root() / "run/sim.sock").string()};
        std::size_t start = 0;
        while (start < command.size()) {
            const auto end = std::min(command.find(' ', start), command.size());
            args.push_back(command.substr(start, end - start));
            start = end + 1;
        }
        const auto result = runProgram(binaryDir() / "bin" / "cartivo-sim", args);
        ASSERT_EQ(result.exitCode, 0) << command << ": " << result.output;
    }
    // Texts of the type received after position from.
    static std::vector<std::string> textsOfType(const PipeSystem::Probe& probe, int type, std::size_t from = 0)
    {
        std::vector<std::string> found;
        const auto texts = probe.texts();
        // from skips texts already seen, so a wait counts only texts that came after a mark.
        for (std::size_t i = from; i < texts.size(); ++i)
            if (stateTypeOf(texts[i]) == type)
                found.push_back(texts[i]);
        return found;
    }

    PipeSystem m_system;
};

} // namespace

TEST_F(DrawerServiceTest, KeypadThenOpeningReachAClientAsTwoDrawerEvents)
{
    start();
    auto probe = m_system.startProbe(m_system.applicationProbe());
    // By the keys read from them, type 7 texts carry the drawer status, type 5 the events and type
    // 1 the configuration.
    ASSERT_TRUE(waitUntil([&] { return !textsOfType(*probe, 7).empty(); })) << m_system.log();
    const auto initial = textsOfType(*probe, 7).front();
    EXPECT_EQ(valueOf(initial, "DrawerCountRow1"), "3");
    EXPECT_EQ(valueOf(initial, "Drawer6"), "0");
    // Marks how many texts came so far, so later waits see only what the actions below cause.
    const std::size_t before = probe->texts().size();

    // A PIN entry and then an opening; the pair must reach the client as events 10 and 30.
    sim("keypad drawer 7654321");
    sim("open drawer 2 3");
    ASSERT_TRUE(waitUntil([&] { return textsOfType(*probe, 5, before).size() >= 2; })) << m_system.log();
    const auto events = textsOfType(*probe, 5, before);
    EXPECT_EQ(valueOf(events[0], "EventCode"), "10");
    EXPECT_EQ(valueOf(events[0], "Pin"), "*******") << "clients get the PIN masked, digit for digit";
    EXPECT_EQ(valueOf(events[1], "EventCode"), "30");
    EXPECT_EQ(valueOf(events[1], "RowNumber"), "2");
    EXPECT_EQ(valueOf(events[1], "DrawerNum"), "3");
    // The status text may come after the events, so it gets its own wait.
    ASSERT_TRUE(waitUntil([&] {
        const auto status = textsOfType(*probe, 7, before);
        return !status.empty() && valueOf(status.back(), "Drawer6") == "1";
    })) << m_system.log();
    // Row 2, position 3 is Drawer6 and nothing else opened.
    const auto status = textsOfType(*probe, 7, before).back();
    // Drawer numbers run on across rows: with 3 drawers in row 1, row 2 position 3 is 3 + 3; all
    // other drawers up to 15 must read closed.
    for (int n = 1; n <= 15; ++n) {
        if (n == 6)
            continue;
        EXPECT_EQ(valueOf(status, "Drawer" + std::to_string(n)), "0") << n;
    }
    const std::string log = m_system.log();
    EXPECT_NE(log.find("adapters states update started"), std::string::npos);
    // The log must show the update but never the PIN that was entered.
    EXPECT_EQ(log.find("7654321"), std::string::npos) << "a PIN reached the log";
}

TEST_F(DrawerServiceTest, UnpluggedControllerIsClearedAndReconnectedWhenItReturns)
{
    start();
    auto probe = m_system.startProbe(m_system.applicationProbe());
    ASSERT_TRUE(waitUntil([&] { return !textsOfType(*probe, 1).empty(); })) << m_system.log();
    EXPECT_EQ(valueOf(textsOfType(*probe, 1).front(), "DrawerType"), "QD33");
    std::size_t before = probe->texts().size();

    // Unplugging must show as a configuration text with DrawerType Not Connected, and plugging
    // back must restore QD33.
    sim("unplug drawer");
    ASSERT_TRUE(waitUntil([&] {
        const auto config = textsOfType(*probe, 1, before);
        return !config.empty() && valueOf(config.back(), "DrawerType") == "Not Connected";
    })) << m_system.log();
    before = probe->texts().size();
    sim("plug drawer");
    ASSERT_TRUE(waitUntil([&] {
        const auto config = textsOfType(*probe, 1, before);
        return !config.empty() && valueOf(config.back(), "DrawerType") == "QD33";
    })) << m_system.log();
    // Events flow again through the new connection.
    before = probe->texts().size();
    // No PIN was entered, so the opening arrives as 42, the code the translator tests give an
    // opening without a PIN.
    sim("open drawer 1 1");
    ASSERT_TRUE(waitUntil([&] { return !textsOfType(*probe, 5, before).empty(); })) << m_system.log();
    EXPECT_EQ(valueOf(textsOfType(*probe, 5, before).front(), "EventCode"), "42");
}

TEST_F(DrawerServiceTest, ClockThreadFollowsTheSetting)
{
    setMachineValue("AldSyncClock", 1);
    start();
    ASSERT_TRUE(m_system.waitForLog("Syncing ALD clock.")) << m_system.log();

    setMachineValue("AldSyncClock", 0);
    const auto mark = m_system.logSize();
    // Control code 130 leads to an Updating drawer settings pass, as the awaited END line shows;
    // mark keeps the wait from matching a line written before it.
    ASSERT_TRUE(m_system.control(130));
    ASSERT_TRUE(m_system.waitForLog("END Updating drawer settings", mark)) << m_system.log();
    // With the setting off, the sync line stays at one.
    EXPECT_EQ(occurrences(m_system.log(), "Syncing ALD clock."), 1u);

    // Only a thread that stopped is started again: a second sync line.
    setMachineValue("AldSyncClock", 1);
    ASSERT_TRUE(m_system.control(130));
    ASSERT_TRUE(waitUntil([&] { return occurrences(m_system.log(), "Syncing ALD clock.") == 2; }))
        << m_system.log();
}

} // namespace Cartivo::Test
