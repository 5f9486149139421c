/*
 * Checks how a ServiceStatus is made visible outside the process. It covers the key=value status
 * file, written with the owning pid and parsed back, the notification text for systemd in each
 * state, the file reporter's cleanup when it ends, and detection of a service manager from the
 * environment.
 */
#include "platform/servicehost/ServiceManager.h"
#include "platform/servicehost/ServiceStatus.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace Cartivo::Platform {
namespace {

TEST(ServiceStatusTest, StatusFileRoundTrips)
{
    Cartivo::Test::TempRoot root;
    ServiceStatus status;
    status.currentState = ServiceState::StartPending;
    status.checkPoint = 7;
    status.waitHint = 3000;
    const auto path = root / "status";
    ASSERT_TRUE(writeStatusFile(path, status, 4242));
    const auto read = readStatusFile(path);
    ASSERT_TRUE(read);
    // The parsed status must compare equal to what was written, and the pid must come back as
    // given.
    EXPECT_EQ(read->status, status);
    EXPECT_EQ(read->pid, 4242);
    // States are stored by name, not by number.
    EXPECT_NE(Cartivo::Test::readFile(path).find("State=START_PENDING\n"), std::string::npos);
}

TEST(ServiceStatusTest, MalformedStatusFilesReadAsAbsent)
{
    const std::string good = formatStatusFile(ServiceStatus{}, 10);
    ASSERT_TRUE(parseStatusFile(good));
    // The replace lengths 6 and 12 are the lengths of "Pid=10" and "Checkpoint=0", so only that
    // field changes. A negative checkpoint is refused just like a non-number.
    const std::string cases[] = {
        "",
        "State=RUNNING\n",                                         // numbers missing
        std::string(good).replace(good.find("Pid=10"), 6, "Pid=x"), // bad number
        std::string(good).replace(good.find("Checkpoint=0"), 12, "Checkpoint=-1"),
    };
    for (const auto& text : cases)
        EXPECT_FALSE(parseStatusFile(text)) << text;
}

TEST(ServiceStatusTest, SystemdNotificationsFollowTheState)
{
    struct Case {
        ServiceState state;
        std::uint32_t waitHint;
        std::string expected;
    };
    // Wait hints are in milliseconds and EXTEND_TIMEOUT_USEC is in microseconds, so 3000 becomes
    // 3000000, and a zero hint adds no extension. Only the pending states show the checkpoint, and
    // RUNNING and STOP_PENDING also add READY=1 and STOPPING=1.
    const Case cases[] = {
        {ServiceState::StartPending, 3000, "STATUS=START_PENDING (checkpoint 5)\nEXTEND_TIMEOUT_USEC=3000000"},
        {ServiceState::StartPending, 0, "STATUS=START_PENDING (checkpoint 5)"},
        {ServiceState::Running, 0, "READY=1\nSTATUS=RUNNING"},
        {ServiceState::StopPending, 0, "STOPPING=1\nSTATUS=STOP_PENDING (checkpoint 5)"},
        {ServiceState::Stopped, 0, "STATUS=STOPPED"},
    };
    for (const auto& c : cases) {
        ServiceStatus status;
        status.currentState = c.state;
        status.checkPoint = 5;
        status.waitHint = c.waitHint;
        EXPECT_EQ(systemdNotification(status), c.expected);
    }
}

TEST(ServiceStatusTest, FileReporterRemovesALiveStateWhenItEnds)
{
    Cartivo::Test::TempRoot root;
    const auto path = root / "status";
    {
        StatusFileReporter reporter(path);
        ServiceStatus status;
        status.currentState = ServiceState::Running;
        ASSERT_TRUE(reporter.report(status));
        // The reporter writes this process's own pid.
        EXPECT_EQ(readStatusFile(path)->pid, ::getpid());
    }
    // A Running state is removed when the reporter goes out of scope, so no running status is left
    // behind.
    EXPECT_FALSE(readStatusFile(path));
    {
        StatusFileReporter reporter(path);
        ServiceStatus status;
        status.currentState = ServiceState::Stopped;
        ASSERT_TRUE(reporter.report(status));
    }
    // A Stopped state is kept after the reporter ends.
    ASSERT_TRUE(readStatusFile(path));
    EXPECT_EQ(readStatusFile(path)->status.currentState, ServiceState::Stopped);
}

TEST(ServiceStatusTest, ServiceManagerDetection)
{
    {
        Cartivo::Test::ScopedEnv notify("NOTIFY_SOCKET", std::nullopt);
        Cartivo::Test::ScopedEnv invocation("INVOCATION_ID", std::nullopt);
        EXPECT_FALSE(startedByServiceManager());
    }
    {
        Cartivo::Test::ScopedEnv notify("NOTIFY_SOCKET", "/run/systemd/notify");
        Cartivo::Test::ScopedEnv invocation("INVOCATION_ID", std::nullopt);
        // NOTIFY_SOCKET alone is enough.
        EXPECT_TRUE(startedByServiceManager());
    }
    {
        Cartivo::Test::ScopedEnv notify("NOTIFY_SOCKET", "");
        Cartivo::Test::ScopedEnv invocation("INVOCATION_ID", "0123456789abcdef");
        // INVOCATION_ID alone is enough, even with NOTIFY_SOCKET empty.
        EXPECT_TRUE(startedByServiceManager());
    }
}

} // namespace
} // namespace Cartivo::Platform
