/*
 * Tests file trust, peer process pinning and account lookup. checkFileTrust judges a path against
 * a list of allowed owner uids, and optionally against the device and inode of a running image,
 * returning a status and a reason text. The trust cases build small trees under a TrustedRoot and
 * skip when that root is not available. PeerProcess is pinned from a socket's peer credentials or
 * from a pid, and afterwards reports whether the process exited and what executable it runs.
 */
#include "platform/process/Accounts.h"
#include "platform/process/FileTrust.h"
#include "platform/process/PeerProcess.h"

#include "platform/localsocket/LocalSocket.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/TrustedRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace Cartivo::Platform {
namespace {

namespace fs = std::filesystem;
namespace T = ::Cartivo::Test;

// One trust scenario: a test name, a builder that makes files under the root, the expected status
// and, when set, a text the reason must contain.
struct TrustCase {
    const char* name;
    // Prepares below a trusted root; returns the file to check.
    std::function<fs::path(const T::TrustedRoot&)> prepare;
    TrustStatus status;
    const char* reason; // part of the reason, or null
};

// gtest shows a parameter through PrintTo; only the name is printed, since the std::function
// member has no readable form.
void PrintTo(const TrustCase& c, std::ostream* out)
{
    *out << c.name;
}

// Creates the parent folders through the root's makeFolder, writes a one-line script and sets its
// mode (0755 unless given), so cases can vary only the write bits.
fs::path plainFile(const T::TrustedRoot& root, const char* relative, mode_t mode = 0755)
{
    const fs::path file = root.makeFolder(fs::path(relative).parent_path()) / fs::path(relative).filename();
    T::writeFile(file, "#!/bin/true\n");
    ::chmod(file.c_str(), mode);
    return file;
}

class FileTrustCases : public ::testing::TestWithParam<TrustCase> {};

TEST_P(FileTrustCases, JudgesTheFileAndEveryFolderAboveIt)
{
    T::TrustedRoot root;
    if (!root.available())
        GTEST_SKIP() << root.reason();
    const TrustCase& c = GetParam();
    const fs::path file = c.prepare(root);
    // Both root and the test's own effective uid count as owners, because the files here are
    // created by the user running the test.
    const std::vector<uid_t> owners{0, ::geteuid()};
    const TrustVerdict verdict = checkFileTrust(file, owners);
    EXPECT_EQ(verdict.status, c.status) << verdict.reason;
    if (c.reason) {
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    }
}

// A missing file gives Failed rather than Untrusted, with the system's error text in the reason.
// The last lambda names each test instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileTrustCases,
    ::testing::Values(
        TrustCase{"Installed", [](const auto& r) { return plainFile(r, "opt/bin/tool"); }, TrustStatus::Trusted,
                  nullptr},
        TrustCase{"FileGroupWritable", [](const auto& r) { return plainFile(r, "opt/bin/tool", 0775); },
                  TrustStatus::Untrusted, "writable by its group"},
        TrustCase{"FileWorldWritable", [](const auto& r) { return plainFile(r, "opt/bin/tool", 0757); },
                  TrustStatus::Untrusted, "writable by others"},
        TrustCase{"FolderGroupWritable",
                  [](const auto& r) {
                      // The file itself stays 0755, but its grandparent opt becomes 0775: every
                      // folder above the file is checked, and the reason names that folder and its
                      // mode.
                      const auto file = plainFile(r, "opt/bin/tool");
                      ::chmod((r / "opt").c_str(), 0775);
                      return file;
                  },
                  TrustStatus::Untrusted, "/opt (mode 0775) is writable by its group"},
        TrustCase{"StickyWorldWritableFolder",
                  [](const auto& r) {
                      // The sticky bit does not rescue a folder that others can write: 01777 is
                      // still Untrusted.
                      const auto file = plainFile(r, "opt/bin/tool");
                      ::chmod((r / "opt/bin").c_str(), 01777);
                      return file;
                  },
                  TrustStatus::Untrusted, "(mode 1777) is writable by others"},
        TrustCase{"SymbolicLinkInThePath",
                  [](const auto& r) {
                      // The file itself is fine but is reached through a linked folder, and a link
                      // anywhere on the path makes it Untrusted.
                      plainFile(r, "real/bin/tool");
                      fs::create_directory_symlink(r / "real", r / "linked");
                      return r / "linked/bin/tool";
                  },
                  TrustStatus::Untrusted, "is a symbolic link"},
        TrustCase{"FileIsALink",
                  [](const auto& r) {
                      // Here the last path component is the link, while its target is a trusted
                      // file.
                      const auto real = plainFile(r, "opt/bin/tool");
                      fs::create_symlink(real, r / "opt/bin/alias");
                      return r / "opt/bin/alias";
                  },
                  TrustStatus::Untrusted, "is a symbolic link"},
        TrustCase{"NotARegularFile", [](const auto& r) { return r.makeFolder("opt/bin/tool"); },
                  TrustStatus::Untrusted, "is not a regular file"},
        TrustCase{"RelativePath", [](const auto&) { return fs::path("opt/bin/tool"); }, TrustStatus::Untrusted,
                  "not an absolute file path"},
        TrustCase{"DotDotInThePath",
                  [](const auto& r) {
                      // The .. path leads to a real, trusted file, yet it is refused because the
                      // text is not normalised.
                      plainFile(r, "opt/bin/tool");
                      return r / "opt/bin/../bin/tool";
                  },
                  TrustStatus::Untrusted, "not a normalised path"},
        TrustCase{"Missing", [](const auto& r) { return r / "opt/bin/none"; }, TrustStatus::Failed,
                  "No such file or directory"}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return info.param.name; });

TEST(FileTrust, TmpItselfNeverPasses)
{
    T::TempRoot temp; // under $TMPDIR or /tmp
    const fs::path file = temp / "tool";
    T::writeFile(file, "x");
    ::chmod(file.c_str(), 0755);
    const std::vector<uid_t> owners{0, ::geteuid()};
    const auto verdict = checkFileTrust(file, owners);
    // The expectation holds only when the temporary folder itself is writable by others, so the
    // test is skipped otherwise.
    if (!T::TrustedRoot::untrustedReason(temp.path()))
        GTEST_SKIP() << "the temporary folder here is not writable by others";
    EXPECT_EQ(verdict.status, TrustStatus::Untrusted) << verdict.reason;
}

TEST(FileTrust, OnlyTheListedOwnersCount)
{
    T::TrustedRoot root;
    if (!root.available())
        GTEST_SKIP() << root.reason();
    const fs::path file = plainFile(root, "opt/bin/tool");
    // With only uid 0 allowed, the file counts only when the test runs as root. An unrelated uid
    // such as 4321 never counts.
    const std::vector<uid_t> rootOnly{0};
    const auto verdict = checkFileTrust(file, rootOnly);
    EXPECT_EQ(verdict.status, ::geteuid() == 0 ? TrustStatus::Trusted : TrustStatus::Untrusted) << verdict.reason;
    const std::vector<uid_t> someoneElse{4321};
    EXPECT_EQ(checkFileTrust(file, someoneElse).status, TrustStatus::Untrusted);
}

TEST(FileTrust, TheRunningImageMustBeTheFileAtThePath)
{
    T::TrustedRoot root;
    if (!root.available())
        GTEST_SKIP() << root.reason();
    const fs::path file = plainFile(root, "opt/bin/tool");
    const fs::path other = plainFile(root, "opt/bin/other");
    struct stat info{};
    ASSERT_EQ(::stat(other.c_str(), &info), 0);
    const std::vector<uid_t> owners{0, ::geteuid()};
    // Passing the device and inode of another file means the path does not hold the running image;
    // the file's own identity then passes.
    const auto verdict = checkFileTrust(file, owners, FileIdentity{info.st_dev, info.st_ino});
    EXPECT_EQ(verdict.status, TrustStatus::Untrusted);
    EXPECT_NE(verdict.reason.find("is not the file the process runs"), std::string::npos);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(checkFileTrust(file, owners, FileIdentity{info.st_dev, info.st_ino}).status, TrustStatus::Trusted);
}

TEST(PeerProcess, PinsTheProcessAtTheOtherEndOfALocalSocket)
{
    T::TempRoot root;
    LocalServer server(root / "sock");
    auto client = LocalConnection::connect(root / "sock");
    auto accepted = server.accept(nullptr, std::chrono::seconds(10));
    ASSERT_TRUE(accepted);
    // The accepted socket's peer is this process itself, since client and server run here, so pid
    // and uid are its own.
    const PeerProcess peer = PeerProcess::ofSocketPeer(accepted->fd());
    EXPECT_EQ(peer.credentialsError(), 0);
    EXPECT_EQ(peer.pinError(), 0);
    EXPECT_EQ(peer.pid(), ::getpid());
    EXPECT_EQ(peer.uid(), ::geteuid());
    ASSERT_TRUE(peer.pinned());
    EXPECT_FALSE(peer.exited());
    const auto executable = peer.executable();
    // The executable's path and its device-and-inode identity must both match what /proc/self/exe
    // gives for this process.
    EXPECT_EQ(executable.path, fs::read_symlink("/proc/self/exe"));
    struct stat self{};
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    EXPECT_EQ(executable.identity, (FileIdentity{self.st_dev, self.st_ino}));
}

TEST(PeerProcess, EndedProcessAnswersNoSuchProcess)
{
    // A real child sleeping 30 s gives a process that can be pinned and then ended with stop.
    T::ChildProcess child("/bin/sleep", {"30"});
    PeerProcess peer = PeerProcess::ofPid(child.pid());
    ASSERT_TRUE(peer.pinned());
    EXPECT_FALSE(peer.exited());
    child.stop();
    // After the child ends, exited turns true, and executable throws system_error with ESRCH
    // instead of answering.
    EXPECT_TRUE(peer.exited());
    try {
        peer.executable();
        FAIL() << "an ended process still answered";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ESRCH);
    }
    // A default-constructed PeerProcess is pinned to nothing and already counts as exited.
    const PeerProcess nobody;
    EXPECT_FALSE(nobody.pinned());
    EXPECT_TRUE(nobody.exited());
}

TEST(PeerProcess, SocketWithoutPeerReportsTheError)
{
    // -1 is no descriptor, so the credentials lookup fails with EBADF and nothing is pinned.
    const PeerProcess peer = PeerProcess::ofSocketPeer(-1);
    EXPECT_EQ(peer.credentialsError(), EBADF);
    EXPECT_FALSE(peer.pinned());
}

TEST(Accounts, LooksUpUsersByName)
{
    // An unknown account name gives no value rather than an error.
    EXPECT_EQ(userIdOf("root"), std::optional<uid_t>(0));
    EXPECT_EQ(userIdOf("no-such-account-for-cartivo-tests"), std::nullopt);
    EXPECT_EQ(effectiveUserId(), ::geteuid());
    EXPECT_EQ(realUserId(), ::getuid());
}

} // namespace
} // namespace Cartivo::Platform
