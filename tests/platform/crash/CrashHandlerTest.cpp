/*
 * Runs the crash handler for real. crashChild forks, installs the handler in the child with a dump
 * folder and a computer name, and lets the given action raise a fatal signal. The parent waits and
 * records which signal ended the child. The tests then check that exactly one dump file with the
 * expected name appeared in the folder. They also check that parseCrashDump reads that file back
 * with the child's signal, fault address and process id.
 */
#include "platform/crash/CrashDump.h"
#include "platform/crash/CrashHandler.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

namespace Cartivo::Platform::Crash {
namespace {

// volatile keeps the compiler from treating the address as a constant and folding the bad write
// away; the same 0x10 is later expected as the dump's fault address.
volatile std::uintptr_t g_badAddress = 0x10;

[[gnu::noinline]] void crashByBadWrite()
{
    *reinterpret_cast<volatile int*>(g_badAddress) = 42;
}

// Lists the folder's entries. A missing folder gives an empty list through the error code instead
// of an exception.
std::vector<std::filesystem::path> dumpsIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        out.push_back(entry.path());
    return out;
}

struct CrashedChild {
    pid_t pid = -1;
    int signal = 0; // 0 when the child did not die by a signal
};

// Installs the handler in a forked child and lets `crash` end it.
template <typename Crash> CrashedChild crashChild(const std::filesystem::path& folder, Crash crash)
{
    // Forking keeps both the fault and the installed handler out of the test process itself.
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        CrashHandlerConfig config;
        config.dumpFolder = folder;
        config.computerName = "TESTHOST";
        installCrashHandler(config);
        // The _exit after this is reached only if crash returns, which the parent sees as a normal
        // exit and records as signal 0.
        crash();
        ::_exit(0);
    }
    int status = 0;
    // A failed wait and a normal exit both return signal 0, which makes the signal assertions
    // fail.
    if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        return {child, 0};
    return {child, WTERMSIG(status)};
}

// The handler in a forked child: the dump is written without a writer, and
// the child dies of the signal.
TEST(CrashHandlerTest, AFaultWritesTheDumpAndEndsByTheSignal)
{
    Cartivo::Test::TempRoot root;
    const auto folder = root / "dumps";
    const auto child = crashChild(folder, crashByBadWrite);
    ASSERT_EQ(child.signal, SIGSEGV);

    const auto dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    // The name is the fixed prefix, the configured computer name, then the date and time joined by
    // dashes. It is matched by pattern because the moment of the crash is not known beforehand.
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(),
                                 std::regex(R"(cartivo_service_TESTHOST_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.dmp)")))
        << dumps[0];
    const auto dump = parseCrashDump(Cartivo::Test::readFile(dumps[0]));
    ASSERT_TRUE(dump);
    EXPECT_TRUE(dump->complete);
    EXPECT_EQ(dump->signal, SIGSEGV);
    EXPECT_EQ(dump->faultAddress, 0x10u);
    EXPECT_NE(dump->instructionAddress, 0u);
    EXPECT_FALSE(dump->registers.empty());
    EXPECT_FALSE(dump->backtrace.empty());
    EXPECT_NE(dump->maps.find("[stack]"), std::string::npos);
    EXPECT_FALSE(dump->stack.empty());
    // The dump's Pid field must be the child's, so the dump was written inside the crashing
    // process.
    EXPECT_EQ(dump->pid, child.pid);
}

TEST(CrashHandlerTest, AnAbortIsReportedToo)
{
    Cartivo::Test::TempRoot root;
    const auto folder = root / "dumps";
    // std::abort raises SIGABRT, which the handler must catch and report as well.
    ASSERT_EQ(crashChild(folder, [] { std::abort(); }).signal, SIGABRT);
    const auto dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    const auto dump = parseCrashDump(Cartivo::Test::readFile(dumps[0]));
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->signal, SIGABRT);
    EXPECT_EQ(dump->signalName, "SIGABRT");
}

} // namespace
} // namespace Cartivo::Platform::Crash
