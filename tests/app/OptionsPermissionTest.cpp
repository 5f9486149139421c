// Who may store the Options: as throw-away users (a member of a throw-away
// settings group and a user outside it) the dialog runs in its own process
// against a root laid out as an installation lays it out. Needs the
// superuser to create and remove the users; skipped with its reason otherwise.
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so the account tools inherit this process's environment.
extern char** environ;

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;

// Runs an administration tool to its end; returns its exit status.
int runTool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is discarded; the tools' error messages still reach the test log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for the tool name in argv[0].
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A spawn failure returns -1, the same as a tool that ended on a signal.
    if (rc != 0)
        return -1;
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A throw-away group, a member of it and a user outside it; all removed again.
class ThrowAwayAccounts {
public:
    // The process id makes the names unique, so concurrent runs do not collide; each flag records
    // what was created, so the destructor removes only that.
    ThrowAwayAccounts()
    {
        const std::string tag = std::to_string(::getpid());
        group = "cvtg" + tag;
        member = "cvtm" + tag;
        outsider = "cvtn" + tag;
        m_group = runTool({"groupadd", group}) == 0;
        // -M creates no home, -N no personal group; -G makes the settings group a supplementary
        // group of the member only.
        m_member = runTool({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-G", group, member}) == 0;
        m_outsider = runTool({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", outsider}) == 0;
    }
    ~ThrowAwayAccounts()
    {
        // Users are removed before the group they belong to.
        if (m_member)
            runTool({"userdel", member});
        if (m_outsider)
            runTool({"userdel", outsider});
        if (m_group)
            runTool({"groupdel", group});
    }
    bool ready() const { return m_group && m_member && m_outsider; }

    std::string group, member, outsider;

private:
    bool m_group = false, m_member = false, m_outsider = false;
};

// finished is true only when the probe exits with status 0 within the deadline; output is what it
// wrote to stdout.
struct ProbeRun {
    bool finished = false;
    std::string output;
};

// Runs the probe as `user` with the given root; bounded to 60 s, stopped by its pid.
ProbeRun runProbeAs(const std::string& user, const fs::path& probe, const fs::path& root)
{
    ProbeRun run;
    // An unknown user returns an unfinished run with no output.
    const struct passwd* account = ::getpwnam(user.c_str());
    if (!account)
        return run;
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const std::string home = (root / "home" / user).string();
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the probe; the dup2 copy onto stdout does not carry
    // the flag and stays open across exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        // Order matters: supplementary groups and gid must be set while still privileged, since
        // setuid drops the right to change them; initgroups is what gives the member the settings
        // group. 126 marks a failed switch, 127 a failed exec.
        if (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        const std::string rootVar = "CARTIVO_ROOT=" + root.string();
        const std::string homeVar = "HOME=" + home;
        const std::string logVar = "CARTIVO_EVENT_LOG=" + home + "/events.jsonl";
        // Qt's runtime folder inside the throw-away root, so nothing is left behind.
        const std::string runtimeVar = "XDG_RUNTIME_DIR=" + home;
        // A fresh environment, so nothing of the superuser's environment reaches the probe.
        const char* env[] = {rootVar.c_str(), homeVar.c_str(), logVar.c_str(), runtimeVar.c_str(), "QT_QPA_PLATFORM=offscreen",
                             "LC_ALL=C", "PATH=/usr/bin:/bin", nullptr};
        const char* argv[] = {probe.c_str(), nullptr};
        ::execve(probe.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    // Reads until end of file or the 60 s deadline; a poll timeout loops back and the deadline
    // check then ends the loop.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd p {fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // The output is complete; give the process what is left of its time to end.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p {pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        ::close(pidfd);
    }
    int status = 0;
    // Still running: killed and reaped, and the run counts as unfinished even if its output is
    // complete.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return run;
    }
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// An ASSERT failure here returns only from place; the caller continues.
void place(const fs::path& path, const std::string& text, uid_t uid, gid_t gid, mode_t mode)
{
    writeFile(path, text);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(OptionsPermissionTest, OnlyTheSettingsGroupStoresAndNobodyTouchesPolicyOrSecrets)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "creating the throw-away users of this test needs the superuser";
    const fs::path probeBuilt = binaryDir() / "tests" / "options_permission_probe";
    ASSERT_TRUE(fs::exists(probeBuilt)) << probeBuilt;
    ThrowAwayAccounts accounts;
    ASSERT_TRUE(accounts.ready()) << "groupadd/useradd failed";
    const gid_t settingsGroup = ::getgrnam(accounts.group.c_str())->gr_gid;

    TempFolder folder("cartivo-options-permission");
    const fs::path root = folder.path();
    // Throw-away users must be able to traverse the root to reach the probe and the settings.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const fs::path etc = root / "etc/cartivo";
    fs::create_directories(etc / "options");
    fs::create_directories(root / "var/lib/cartivo/history");
    fs::create_directories(root / "bin");
    const fs::path probe = root / "bin/options_permission_probe";
    fs::copy_file(probeBuilt, probe);
    ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
    for (const std::string& user : {accounts.member, accounts.outsider}) {
        const fs::path home = root / "home" / user;
        fs::create_directories(home);
        const struct passwd* account = ::getpwnam(user.c_str());
        ASSERT_EQ(::chown(home.c_str(), account->pw_uid, account->pw_gid), 0);
        ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    }
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    // Policy is root-owned and world-readable but writable only by root.
    place(etc / "policy.reg",
          header + "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings\\Security]\n"
                   "\"DisableViewChange\"=dword:00000001\n",
          0, 0, 0644);
    // Secrets are readable only by root.
    place(etc / "secrets.reg", header + "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n\"ApiKey\"=\"key\"\n", 0, 0,
          0600);
    // Options are writable by the settings group, inside a group-owned setgid folder so files
    // created there get the settings group.
    place(etc / "options/options.reg",
          header + "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\GlobalUserSettings]\n\"HistoryFilePath\"=\""
              + (root / "var/lib/cartivo/history/history.csv").string() + "\"\n",
          0, settingsGroup, 0664);
    ASSERT_EQ(::chown((etc / "options").c_str(), 0, settingsGroup), 0);
    ASSERT_EQ(::chmod((etc / "options").c_str(), 02775), 0);
    // Snapshots to compare against after the probes run.
    const std::string policy = readFile(etc / "policy.reg");
    const std::string secrets = readFile(etc / "secrets.reg");
    const std::string options = readFile(etc / "options/options.reg");

    // The outsider runs first, so the file comparison shows it changed nothing before the member
    // stores.
    const ProbeRun outsider = runProbeAs(accounts.outsider, probe, root);
    ASSERT_TRUE(outsider.finished) << outsider.output;
    EXPECT_NE(outsider.output.find("canStore=0 accepted=0 codes=0 policyWrite=0 secretWrite=0\n"), std::string::npos)
        << outsider.output;
    // The read-only notice must name the throw-away group.
    EXPECT_NE(outsider.output.find("notice=Read only: only members of the group " + accounts.group + " can change"),
              std::string::npos)
        << outsider.output;
    EXPECT_EQ(readFile(etc / "options/options.reg"), options);

    const ProbeRun member = runProbeAs(accounts.member, probe, root);
    ASSERT_TRUE(member.finished) << member.output;
    EXPECT_NE(member.output.find("canStore=1 accepted=1 codes=2 policyWrite=0 secretWrite=0\nnotice=\n"),
              std::string::npos)
        << member.output;
    const std::string stored = readFile(etc / "options/options.reg");
    // 0x2a is the 42 typed into the line edit; the checkbox is stored as 1.
    EXPECT_NE(stored.find("\"Value\"=dword:0000002a"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"MoreThanOneDrawerOpen\"=dword:00000001"), std::string::npos) << stored;
    struct stat st {};
    ASSERT_EQ(::stat((etc / "options/options.reg").c_str(), &st), 0);
    // Group and mode survive the store, so later members keep write access.
    EXPECT_EQ(st.st_gid, settingsGroup) << "the next member can store too";
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    // Neither user's direct writes reached the policy or secrets files.
    EXPECT_EQ(readFile(etc / "policy.reg"), policy);
    EXPECT_EQ(readFile(etc / "secrets.reg"), secrets);
}

} // namespace
} // namespace Cartivo::Test
