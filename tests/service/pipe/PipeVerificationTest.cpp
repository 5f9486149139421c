// Verification of pipe clients against real processes: a probe program
// installed in various places is started, pinned by pid, and verified.

#include "service/pipe/PipeClientVerification.h"

#include "common/log/Log.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/TrustedRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Cartivo::Service {
namespace {

namespace fs = std::filesystem;
using Test::ChildProcess;
using Test::TrustedRoot;

// One trusted root for the whole run: the log file is configured once.
class VerificationEnvironment : public ::testing::Environment {
public:
    // Runs once before any test. When the trusted root is not available, logging goes to a file in
    // a temporary folder so ConfigureFileLog still succeeds, and root() then returns null, so
    // every test that needs the root skips with reason(). Otherwise the event log variable is
    // pointed into the root, the log folder is made, file logging is configured and the level is
    // set to 1.
    void SetUp() override
    {
        m_root = std::make_unique<TrustedRoot>();
        if (!m_root->available()) {
            m_fallback = std::make_unique<Test::TempRoot>();
            ASSERT_TRUE(ConfigureFileLog((m_fallback->path() / "verify.log").string()));
            return;
        }
        // Kept in m_events so the variable stays set until TearDown resets it.
        m_events = std::make_unique<Test::ScopedEnv>("CARTIVO_EVENT_LOG", (m_root->path() / "events.jsonl").string());
        m_root->makeFolder("var/log");
        ASSERT_TRUE(ConfigureFileLog((m_root->path() / "var/log/verify.log").string()));
        SetLevel(1);
    }
    // The event log variable, which names a file inside the root, is released before the root
    // itself, and the fallback folder goes last.
    void TearDown() override
    {
        m_events.reset();
        m_root.reset();
        m_fallback.reset();
    }
    // Null both when no root was made and when it is not available; each test that uses the root
    // checks this before dereferencing it.
    TrustedRoot* root() { return m_root && m_root->available() ? m_root.get() : nullptr; }
    std::string reason() const { return m_root ? m_root->reason() : std::string(); }
    // Dereferences m_root without a check, so it is only meaningful once root() returned non-null,
    // which every caller in this file has checked first.
    fs::path logPath() const { return m_root->path() / "var/log/verify.log"; }

private:
    std::unique_ptr<TrustedRoot> m_root;
    std::unique_ptr<Test::TempRoot> m_fallback;
    std::unique_ptr<Test::ScopedEnv> m_events;
};

// Registered during static initialisation, before main runs the tests; gtest takes ownership of
// the environment, and the pointer is kept so tests and helpers can reach the root and the log.
VerificationEnvironment* const environment =
    static_cast<VerificationEnvironment*>(::testing::AddGlobalTestEnvironment(new VerificationEnvironment));

// Every case installs a copy of this built probe at its own location, so the file name under test
// comes from the case and not from the build.
fs::path probeProgram()
{
    return Test::binaryDir() / "tests" / "cartivo-pipe-probe";
}

// A probe process started from a given file, waiting until it runs it.
class RunningProbe {
public:
    // m_output is declared before m_process, so it is initialised first and the process can write
    // into it. The output file sits beside the executable with ".out" added, e.g.
    // ".../bin/cartivo-status.out". EXPECT rather than ASSERT lets the constructor finish even
    // when READY never shows up.
    explicit RunningProbe(const fs::path& executable)
        : m_output(executable.parent_path() / (executable.filename().string() + ".out")),
          m_process(executable, {"idle"}, {}, m_output)
    {
        EXPECT_TRUE(Test::waitUntil([&] { return Test::readFile(m_output).find("READY") != std::string::npos; }));
    }
    // Only the output file is removed here; the process member is destroyed after this body runs.
    ~RunningProbe() { std::filesystem::remove(m_output); }
    pid_t pid() const { return m_process.pid(); }
    ChildProcess& process() { return m_process; }

private:
    fs::path m_output;
    ChildProcess m_process;
};

// Returns what the log gained after the byte offset mark: with mark 100 and a 140-byte log, the
// last 40 bytes; an empty string if the log has not grown.
std::string logSince(std::uintmax_t mark)
{
    const std::string text = Test::readFile(environment->logPath());
    return text.size() > mark ? text.substr(mark) : std::string();
}

struct Case {
    const char* name;
    // Joined to the trusted root by install(), so it never starts with a slash.
    const char* location; // below the root
    // Run after the probe started, before the check (null: nothing).
    std::function<void(const fs::path& root, const fs::path& executable)> tamper;
    // The result VerifyPipeClient must return for this case.
    bool passes;
    std::vector<std::string> logged; // in order; "%s" stands for the executable's path
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class PipeClientVerification : public ::testing::TestWithParam<Case> {
protected:
    // Skips each parameterised case when the environment has no trusted root.
    void SetUp() override
    {
        if (!environment->root())
            GTEST_SKIP() << environment->reason();
    }
};

TEST_P(PipeClientVerification, DecidesAndLogsAsExpected)
{
    const Case& c = GetParam();
    TrustedRoot& root = *environment->root();
    const fs::path bin = root / "opt/norvane/cartivo/bin";
    // The probe is copied to the case's location below the root, and that copy is what runs.
    const fs::path executable = root.install(probeProgram(), c.location);
    RunningProbe probe(executable);
    // The peer is pinned by pid before any tampering, so the replace and delete cases change the
    // file after the process is already identified, as a client's file would.
    Platform::PeerProcess peer = Platform::PeerProcess::ofPid(probe.pid());
    ASSERT_TRUE(peer.pinned());
    if (c.tamper)
        c.tamper(root.path(), executable);

    // Taking the log size just before the call means only lines written by this verification are
    // searched.
    const auto mark = fs::file_size(environment->logPath());
    const auto owners = trustedOwners();
    EXPECT_EQ(VerifyPipeClient(peer, expectedLocations(), owners), c.passes);
    const std::string log = logSince(mark);
    // Each expected line is searched from where the previous one was found, so the lines must
    // appear in the case's order.
    std::size_t at = 0;
    for (std::string line : c.logged) {
        // Only the first "%s" is replaced, e.g. "executable location: %s" becomes "executable
        // location: " followed by the installed path below the root.
        if (const auto slot = line.find("%s"); slot != std::string::npos)
            line.replace(slot, 2, executable.string());
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << log;
    }

    // Put everything back for the next case.
    for (const char* folder : {"opt", "opt/norvane", "opt/norvane/cartivo", "opt/norvane/cartivo/bin"})
        if (fs::exists(root / folder))
            ::chmod((root / folder).c_str(), 0755);
    // The probe is stopped before its file is removed. fs::remove returns false without throwing
    // when a tamper step already deleted the file.
    probe.process().stop();
    fs::remove(executable);
}

void chmodPath(const fs::path& path, mode_t mode)
{
    // ASSERT_EQ inside a void helper returns only from this helper, so after a failed chmod the
    // test still goes on to the verification.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The name generator turns each Case::name into the test name, e.g.
// Cases/PipeClientVerification.DecidesAndLogsAsExpected/Application. The first three cases sit in
// the bin folder with their expected names and pass; the rest are wrong locations, loosened
// permissions, or a file replaced or removed while the probe runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeClientVerification,
    ::testing::Values(
        Case{"Application", "opt/norvane/cartivo/bin/CartivoCartApplication", nullptr, true,
             {"named pipe client process id: ", "named pipe client process executable path: %s",
              "named pipe process executable (%s) has a valid signature"}},
        Case{"StatusTool", "opt/norvane/cartivo/bin/cartivo-status", nullptr, true,
             {"named pipe process executable (%s) has a valid signature"}},
        Case{"Service", "opt/norvane/cartivo/bin/CartivoService", nullptr, true,
             {"named pipe process executable (%s) has a valid signature"}},
        Case{"OutsideTheInstallation", "home/user/CartivoCartApplication", nullptr, false,
             {"named pipe client process executable is not in the expected location", "executable location: %s",
              "expected service location: ", "/opt/norvane/cartivo/bin/CartivoService",
              "expected application location: ", "/opt/norvane/cartivo/bin/CartivoCartApplication"}},
        Case{"OtherNameInTheBinFolder", "opt/norvane/cartivo/bin/cartivo-sim", nullptr, false,
             {"named pipe client process executable is not in the expected location"}},
        Case{"LetterCaseDiffers", "opt/Norvane/cartivo/bin/CartivoCartApplication", nullptr, false,
             {"named pipe client process executable is not in the expected location"}},
        Case{"GroupWritableFolder", "opt/norvane/cartivo/bin/CartivoCartApplication",
             [](const fs::path& root, const fs::path&) { chmodPath(root / "opt/norvane", 0775); }, false,
             {"The file %s is not signed.", "named pipe process executable (%s) does not have a valid signature"}},
        Case{"WorldWritableStickyFolder", "opt/norvane/cartivo/bin/CartivoCartApplication",
             [](const fs::path& root, const fs::path&) { chmodPath(root / "opt/norvane/cartivo/bin", 01777); },
             false, {"is writable by others", "The file %s is not signed."}},
        Case{"FileWritableByOthers", "opt/norvane/cartivo/bin/CartivoCartApplication",
             [](const fs::path&, const fs::path& executable) { chmodPath(executable, 0757); }, false,
             {"The file %s is not signed."}},
        Case{"FileReplacedAfterTheStart", "opt/norvane/cartivo/bin/CartivoCartApplication",
             [](const fs::path&, const fs::path& executable) {
                 // The copy is written under another name, given mode 0755 and renamed over the
                 // executable, so the path holds a new file while the running process keeps the
                 // old one, which the log shows with "(deleted)" after its path.
                 const fs::path fresh = executable.string() + ".new";
                 fs::copy_file(probeProgram(), fresh);
                 fs::permissions(fresh, fs::perms(0755), fs::perm_options::replace);
                 fs::rename(fresh, executable);
             },
             false, {"executable location: %s (deleted)"}},
        Case{"FileDeletedAfterTheStart", "opt/norvane/cartivo/bin/CartivoCartApplication",
             [](const fs::path&, const fs::path& executable) { fs::remove(executable); }, false,
             {"executable location: %s (deleted)"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Here the probe is stopped after pinning and before verification, so the check meets a process
// that has already exited.
TEST(PipeClientVerificationProcess, ClientThatEndedBeforeTheCheckFails)
{
    if (!environment->root())
        GTEST_SKIP() << environment->reason();
    TrustedRoot& root = *environment->root();
    const fs::path executable = root.install(probeProgram(), "opt/norvane/cartivo/bin/CartivoCartApplication");
    auto probe = std::make_unique<RunningProbe>(executable);
    Platform::PeerProcess peer = Platform::PeerProcess::ofPid(probe->pid());
    ASSERT_TRUE(peer.pinned());
    probe->process().stop();
    EXPECT_TRUE(peer.exited());

    const auto mark = fs::file_size(environment->logPath());
    const auto owners = trustedOwners();
    EXPECT_FALSE(VerifyPipeClient(peer, expectedLocations(), owners));
    EXPECT_NE(logSince(mark).find("failed to get named pipe process executable path (3)"), std::string::npos)
        << logSince(mark);
}

TEST(PipeClientVerificationProcess, UnknownPeerFailsFirst)
{
    // A default-constructed peer needs no process and no root, so this test never skips.
    const Platform::PeerProcess nobody; // no credentials could be read
    const auto owners = trustedOwners();
    EXPECT_FALSE(VerifyPipeClient(nobody, expectedLocations(), owners));
}

TEST(PipeClientVerificationProcess, FileOwnedByAnotherAccountFails)
{
    if (!environment->root())
        GTEST_SKIP() << environment->reason();
    // Changing a file's owner to another uid needs root, so the test skips for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    TrustedRoot& root = *environment->root();
    const fs::path executable = root.install(probeProgram(), "opt/norvane/cartivo/bin/CartivoCartApplication");
    // A gid of -1 leaves the group unchanged, so only the owner becomes uid 4321. No process is
    // started: VerifyFileSignature is called on the file directly.
    ASSERT_EQ(::chown(executable.c_str(), 4321, static_cast<gid_t>(-1)), 0);
    const auto owners = trustedOwners();
    const auto mark = fs::file_size(environment->logPath());
    EXPECT_FALSE(VerifyFileSignature(executable, owners));
    EXPECT_NE(logSince(mark).find("is owned by uid 4321"), std::string::npos) << logSince(mark);
    fs::remove(executable);
}

} // namespace
} // namespace Cartivo::Service
