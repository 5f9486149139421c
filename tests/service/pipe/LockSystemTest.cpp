// Another local user against the settings files' lock: flock needs no more
// than a descriptor, so a lock file others can open is a lock anyone can
// hold. The user is played by the probe as an id no account has (the test
// needs root for that and is skipped otherwise), on this machine only, for
// at most 20 s, and every process is stopped by its pid.

#include "PipeSystem.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;

class LockSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "playing another local user needs root";
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        ASSERT_TRUE(m_system.start()) << readFile(m_system.root() / "service.out") << m_system.log();
        // As an earlier version left its lock files: readable, so openable,
        // by everyone.
        fs::create_directories(lockFile().parent_path());
        writeFile(lockFile(), "");
        ::chmod(lockFile().c_str(), 0644);
    }

    // The lock of the file the service writes itself (its state hive).
    fs::path lockFile() const { return m_system.root() / "var/lib/cartivo/state.reg.lock"; }

    PipeSystem m_system{1}; // a power poll every second
    const uid_t m_attacker = PipeSystem::spareUid();
};

// The user holds the old lock file: the service stores the value of a
// control code all the same (in a lock file of its own that the user cannot
// open), answers the code, goes on reading, and stops at once.
TEST_F(LockSystemTest, AnotherUserHoldingASettingsLockHoldsUpNothing)
{
    auto app = m_system.startProbe(m_system.applicationProbe());
    ASSERT_TRUE(app->waitForTexts(6)) << m_system.log();
    auto holder = m_system.startProbeAs(m_attacker, m_system.applicationProbe(),
                                        {"hold-lock", lockFile().string(), "20000"});
    ASSERT_TRUE(holder->waitForLine("HELD")) << "the old lock file was open to everyone";

    const std::size_t mark = m_system.logSize();
    ASSERT_TRUE(m_system.control(131)); // the battery replacement stores ReplaceResult
    ASSERT_TRUE(m_system.waitForLog("Finished processing control code 131", mark)) << m_system.log().substr(mark);
    EXPECT_NE(readFile(m_system.root() / "var/lib/cartivo/state.reg").find("\"ReplaceResult\""), std::string::npos);
    struct stat lock {};
    ASSERT_EQ(::stat(lockFile().c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u) << "a new lock file only the writer can open";

    // Readings go on, and the new lock is out of the user's reach.
    const std::size_t texts = app->texts().size();
    EXPECT_TRUE(waitUntil([&] {
        const auto types = app->types();
        return std::count(types.begin() + static_cast<std::ptrdiff_t>(texts), types.end(), 4) >= 2;
    })) << "readings continue";
    auto second = m_system.startProbeAs(m_attacker, m_system.applicationProbe(),
                                        {"hold-lock", lockFile().string(), "1000"});
    EXPECT_TRUE(second->waitForLine("REFUSED")) << "the user could open the new lock file";
    ASSERT_TRUE(m_system.control(130));
    EXPECT_TRUE(m_system.waitForLog("Finished processing control code 130", mark));

    // Still held: the stop is not held up by it.
    const std::size_t beforeStop = m_system.logSize();
    const int status = m_system.stopService();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(m_system.log().find("Service shutdown started", beforeStop), std::string::npos);
    EXPECT_TRUE(holder->lines().back() == "HELD") << "the holder still held the old lock during the stop";
}

} // namespace
} // namespace Cartivo::Test
