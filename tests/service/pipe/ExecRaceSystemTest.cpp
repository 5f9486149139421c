// A trusted client that, once served, becomes another program keeping the
// connection: the service checks the client's executable again before every
// exchange, so the other program gets no further text, even while the same
// user floods the pipe with connections to slow the service down. Played a
// few times, each for a few seconds, by processes running as ids no account
// has (the test needs root for that and for the trusted root, and is skipped
// otherwise), on this machine only; every process is stopped by its pid.

#include "PipeSystem.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;

bool hasLine(const PipeSystem::Probe& probe, const std::string& text)
{
    const auto lines = probe.lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::size_t countOf(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Ids no account has, one per try, so that each try's refusals are logged
// in a window of their own.
std::vector<uid_t> spareUids(std::size_t count)
{
    std::vector<uid_t> uids;
    for (uid_t uid = PipeSystem::spareUid(); uid < 62000 && uids.size() < count; ++uid)
        if (!::getpwuid(uid))
            uids.push_back(uid);
    return uids;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& line : lines)
        all += line.substr(0, 200) + "\n";
    return all;
}

class ExecRaceSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "playing another local user needs root";
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        ASSERT_TRUE(m_system.start()) << readFile(m_system.root() / "service.out") << m_system.log();
    }

    PipeSystem m_system{1}; // a power poll every second: texts keep coming
};

TEST_F(ExecRaceSystemTest, AClientThatExecsAnotherProgramGetsNoFurtherTextDuringAConnectionFlood)
{
    constexpr int kTries = 5;
    // The probe again, but outside the installed folder: a program the
    // service does not trust.
    const fs::path untrusted = m_system.installProbe("home/attacker/cartivo-pipe-probe");
    const std::string dropped = " runs " + untrusted.string() + " but ran " +
                                m_system.applicationProbe().string() + " when it connected; it is dropped";
    const std::vector<uid_t> attackers = spareUids(kTries);
    ASSERT_EQ(attackers.size(), static_cast<std::size_t>(kTries));
    std::string figures;
    int logged = 0;
    int timedOut = 0;
    std::vector<uid_t> counted; // whose drop fell after the uid's refusals went quiet
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const uid_t attacker = attackers[static_cast<std::size_t>(attempt)];
        const std::size_t mark = m_system.logSize();
        auto flood = m_system.startProbeAs(attacker, m_system.applicationProbe(), {"flood-connect", "4000"});
        ASSERT_TRUE(flood->waitForLine("READY"));
        auto client = m_system.startProbeAs(attacker, m_system.applicationProbe(),
                                            {"exec-after-text", untrusted.string(), "3000"});
        ASSERT_TRUE(waitUntil([&] { return hasLine(*client, "EXEC") || hasLine(*client, "UNSERVED"); }))
            << joined(client->lines());
        ASSERT_TRUE(hasLine(*client, "EXEC")) << "never served during the flood\n" << m_system.log().substr(mark, 8000);
        ASSERT_TRUE(client->waitForLine("ADOPTED")) << joined(client->lines());
        // Dropped before its next text; the exchange under way at the exec
        // may still finish.
        EXPECT_TRUE(waitUntil([&] { return hasLine(*client, "LOST") || hasLine(*client, "KEPT"); }));
        EXPECT_TRUE(hasLine(*client, "LOST")) << joined(client->lines());
        const std::size_t texts = client->texts().size();
        EXPECT_LE(texts, 1u) << joined(client->lines());
        figures += (attempt ? ", " : "") + std::to_string(texts);

        client->stop();
        flood->stop();
        // The drop is logged in full, unless the flood's refusals already
        // took the uid's full lines for the minute (5); then it is counted.
        // On a loaded machine the new program may also start too late to
        // answer the next exchange in time, which drops it as well.
        const std::string during = m_system.log().substr(mark);
        if (during.find("The pipe client of process " + std::to_string(client->pid()) + dropped) !=
            std::string::npos) {
            ++logged;
        } else if (during.find("Timed out waiting for package request") != std::string::npos) {
            ++timedOut;
        } else {
            EXPECT_GE(countOf(during, "is refused: uid " + std::to_string(attacker) + " already holds"), 5u)
                << during.substr(0, 16000);
            counted.push_back(attacker);
        }
    }
    std::cout << "texts the other program got per try: " << figures << "; drops logged in full: " << logged
              << ", by the exchange's time-out: " << timedOut << " of " << kTries << std::endl;
    // The counted ones show in the summaries written at the stop.
    const std::size_t beforeStop = m_system.logSize();
    m_system.stopService();
    const std::string summaries = m_system.log().substr(beforeStop);
    for (const uid_t uid : counted)
        EXPECT_NE(summaries.find("more clients of uid " + std::to_string(uid) + " in "), std::string::npos)
            << summaries.substr(0, 8000);
}

} // namespace
} // namespace Cartivo::Test
