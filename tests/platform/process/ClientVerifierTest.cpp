// The client verifier as the service uses it: the service's own program run
// as `--pipe-client-verifier`, asked over its socket about pinned processes.
#include "platform/process/ClientVerifier.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Cartivo::Platform {
namespace {

// VerifierProcess::start runs this service binary from the build's binary folder.
std::filesystem::path serviceProgram()
{
    return Cartivo::Test::binaryDir() / "bin" / "CartivoService";
}

// Returns the errno carried by the system_error that executableOf throws, or 0 when it answers, so
// tests can compare error codes directly.
int errorOf(const VerifierProcess& verifier, const PeerProcess& process)
{
    try {
        verifier.executableOf(process);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

TEST(ClientVerifierTest, TheVerifierAnswersWithTheExecutableOfThePinnedProcess)
{
    auto verifier = VerifierProcess::start(serviceProgram());
    // Pinning this test's own process gives a live process whose executable can be read both
    // directly and through the verifier. The two answers must agree in path and in file identity.
    const PeerProcess self = PeerProcess::ofPid(::getpid());
    ASSERT_TRUE(self.pinned());
    const auto direct = self.executable();
    const auto answered = verifier->executableOf(self);
    EXPECT_EQ(answered.path, direct.path);
    EXPECT_EQ(answered.identity, direct.identity);
    // Asked again: one verifier serves every client, one question at a time.
    EXPECT_EQ(verifier->executableOf(self).path, direct.path);
}

TEST(ClientVerifierTest, AnEndedProcessOrANothingPinnedIsNoSuchProcess)
{
    auto verifier = VerifierProcess::start(serviceProgram());
    // The child waits in pause until it is killed, so it can be pinned while alive. After SIGKILL
    // and waitpid the pinned process is gone, and the verifier must answer ESRCH.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const PeerProcess pinned = PeerProcess::ofPid(child);
    ASSERT_TRUE(pinned.pinned());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(errorOf(*verifier, pinned), ESRCH);
    // A default PeerProcess, pinned to nothing, gets the same ESRCH.
    EXPECT_EQ(errorOf(*verifier, PeerProcess{}), ESRCH);
}

TEST(ClientVerifierTest, TheVerifierEndsWithItsServiceSocketAndAGoneVerifierIsAnError)
{
    auto verifier = VerifierProcess::start(serviceProgram());
    const pid_t pid = verifier->pid();
    ASSERT_GT(pid, 0);
    // Killed: the next question fails instead of hanging.
    ::kill(pid, SIGKILL);
    const PeerProcess self = PeerProcess::ofPid(::getpid());
    const int error = errorOf(*verifier, self);
    // Either EPIPE or ECONNRESET is accepted, depending on how the dead verifier's socket turns
    // out to be closed.
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
    verifier.reset(); // reaps it
    // kill with signal 0 only tests whether the pid exists: a nonzero result means the verifier is
    // gone after reset reaped it.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ClientVerifierTest, DroppingEveryCapabilityLeavesNone)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(dropAllCapabilities() == 0 && effectiveCapabilities() == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace Cartivo::Platform
