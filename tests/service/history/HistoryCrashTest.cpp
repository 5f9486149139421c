// A crash while the history moves: CartivoService is killed (SIGKILL) at
// many points of a move of a large history onto another file system (a small
// tmpfs mounted inside the approved folder, so it needs root) and started
// again. After every restart the history in use holds every line it held
// before, in order, with no torn line, the setting names it, and no copy,
// old file or temporary file is left beside it.

#include "ServiceUnderRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Readings enough for about 14 MB, large enough for
// the kills to land inside the copy.
constexpr int Readings = 300000;
constexpr int Kills = 24;

fs::path tool(const char* name)
{
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        const fs::path path = fs::path(folder) / name;
        if (fs::exists(path))
            return path;
    }
    return name;
}

// A tmpfs mounted for the test's lifetime: another file system inside the
// approved folder. Unmounted (lazily when still busy) when the object goes.
class TmpfsMount {
public:
    TmpfsMount(fs::path where, const std::string& size) : m_where(std::move(where))
    {
        fs::create_directories(m_where);
        const auto result = runProgram(tool("mount"), {"-t", "tmpfs", "-o", "size=" + size + ",mode=0755",
                                                       "cartivo-history-test", m_where.string()});
        m_mounted = result.exitCode == 0;
        m_error = result.output;
    }
    ~TmpfsMount()
    {
        if (!m_mounted)
            return;
        if (runProgram(tool("umount"), {m_where.string()}).exitCode != 0)
            runProgram(tool("umount"), {"-l", m_where.string()});
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    fs::path m_where;
    bool m_mounted = false;
    std::string m_error;
};

// What the disk showed when the kill was sent.
struct Seen {
    bool temporary = false;
    std::uintmax_t copied = 0;
    bool target = false;
    bool source = false;

    std::string text(std::uintmax_t total) const
    {
        char megabytes[64];
        std::snprintf(megabytes, sizeof megabytes, "%.1f of %.1f MB", static_cast<double>(copied) / 1e6,
                      static_cast<double>(total) / 1e6);
        if (temporary)
            return copied < total ? std::string("mid-copy at ") + megabytes : "copy written, not yet in place";
        if (target)
            return source ? "copy in place, old file not yet removed" : "after the move";
        return "before the copy began";
    }
};

class HistoryCrashTest : public ServiceUnderRoot {
protected:
    bool running()
    {
        return runProgram(service(), {"status"}, env).output.find("State: RUNNING\n") != std::string::npos;
    }

    // Watches the move to `target` and returns once the kill is due: kill 0
    // at once, every sixth when the copy is in place (so the next moves go
    // back the other way), the others when the copy has reached their share
    // of the history, spread over it (or when the move is over).
    Seen watch(int kill, const fs::path& source, const fs::path& target, std::uintmax_t total)
    {
        const fs::path temporary = target.string() + ".tmp";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            Seen seen;
            std::error_code error;
            const auto size = fs::file_size(temporary, error);
            seen.temporary = !error;
            seen.copied = error ? 0 : size;
            seen.target = fs::exists(target);
            seen.source = fs::exists(source);
            const bool over = seen.target && !seen.source;
            const bool inPlace = kill % 6 == 5;
            const auto share = static_cast<std::uintmax_t>(kill * 7 % Kills);
            const bool due = kill == 0 || (inPlace && seen.target) ||
                             (!inPlace && seen.temporary && seen.copied * Kills >= total * share);
            if (due || over || std::chrono::steady_clock::now() > deadline)
                return seen;
            std::this_thread::sleep_for(50us);
        }
    }

    fs::path folder = root / "var/lib/cartivo/history";
};

// Today's date, as the readings carry it, so no trim touches them.
std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return date;
}

// Every file below `where` (folders left out).
std::vector<std::string> filesBelow(const fs::path& where)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(where)) {
        if (!entry.is_directory())
            files.push_back(entry.path().string());
    }
    return files;
}

TEST_F(HistoryCrashTest, AKillAtAnyPointOfAMoveToAnotherFileSystemLosesNoLine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another file system for the move is a tmpfs mount, which needs root";
    TmpfsMount mount(folder / "other", "48m");
    if (!mount.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted for the move: " << mount.error();

    const fs::path onDisk = folder / "history.csv";
    const fs::path onTmpfs = folder / "other/history.csv";
    {
        std::string text = "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10\r\n"
                           "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge "
                           "Remaining,Battery Replacement\r\n";
        const std::string date = today();
        char line[128];
        for (int i = 0; i < Readings; ++i) {
            std::snprintf(line, sizeof line, "%sT%02d:%02d:%02d+00:00,%d,25.4,0.8,31,%d,0\r\n", date.c_str(),
                          i / 3600 % 24, i / 60 % 60, i % 60, i % 100, i % 97);
            text += line;
        }
        writeFile(onDisk, text);
    }
    setValue(PathKey, "HistoryFilePath", onDisk.string());

    std::optional<ChildProcess> process;
    process.emplace(service(), std::vector<std::string>{"run"}, env, root / "stdout.txt");
    fs::path inUse = onDisk;
    int linesLost = 0;
    int midCopy = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        ASSERT_TRUE(waitUntil([&] { return running(); }, 60s)) << readFile(root / "service.log");
        const std::string before = readFile(inUse);
        const fs::path target = inUse == onDisk ? onTmpfs : onDisk;
        setValue(PathKey, "HistoryFilePath", target.string());
        // The control command waits for the code to be handled: sent from a
        // process of its own, so the kill can fall while the move runs.
        ChildProcess control(service(), {"control", "130"}, env, root / "control.txt");
        const Seen seen = watch(kill, inUse, target, before.size());
        process->signal(SIGKILL);
        ASSERT_TRUE(process->wait(30s));
        ASSERT_TRUE(control.wait(30s));
        if (seen.temporary && seen.copied < before.size())
            ++midCopy;

        process.emplace(service(), std::vector<std::string>{"run"}, env, root / "stdout.txt");
        ASSERT_TRUE(waitUntil([&] { return running(); }, 60s)) << readFile(root / "service.log");
        // The history in use is the one the setting names, whole.
        inUse = pathInRegistry();
        ASSERT_TRUE(inUse == onDisk || inUse == onTmpfs) << inUse;
        const std::string after = readFile(inUse);
        const bool whole = after.compare(0, before.size(), before) == 0;
        EXPECT_TRUE(whole) << "kill " << kill << " (" << seen.text(before.size()) << "): the history in use, "
                           << inUse << ", lacks lines it held before";
        if (!whole) {
            std::size_t kept = 0;
            while (kept < std::min(before.size(), after.size()) && before[kept] == after[kept])
                ++kept;
            linesLost += static_cast<int>(std::count(before.begin() + static_cast<std::ptrdiff_t>(kept),
                                                     before.end(), '\n'));
        }
        // What came after (the readings of the restarts) are whole lines.
        if (whole && after.size() > before.size()) {
            const std::string added = after.substr(before.size());
            EXPECT_EQ(added.substr(added.size() - 2), "\r\n") << "kill " << kill << ": a torn line";
            EXPECT_EQ(added.find("\r\n\r\n"), std::string::npos) << "kill " << kill;
        }
        // No copy, old file, temporary file or record of a move is left.
        EXPECT_EQ(filesBelow(folder), std::vector<std::string>{inUse.string()})
            << "kill " << kill << " (" << seen.text(before.size()) << ")";
        std::cout << "kill " << kill + 1 << " of " << Kills << ": " << seen.text(before.size()) << "; in use "
                  << inUse.string().substr(folder.string().size() + 1) << ", "
                  << std::count(after.begin(), after.end(), '\n') << " lines\n";
    }
    const std::string log = readFile(root / "service.log");
    std::size_t recoveries = 0;
    for (const char* line : {"An interrupted move of the history file", "but the history file was never moved there"}) {
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++recoveries;
    }
    std::cout << Kills << " kills, " << midCopy << " of them mid-copy; lines lost: " << linesLost
              << "; the restarts logged " << recoveries << " recoveries\n";
    EXPECT_EQ(linesLost, 0);
    // The kills fell inside the copy, not only before or after it.
    EXPECT_GE(midCopy, Kills / 4);

    process->signal(SIGTERM);
    const auto status = process->wait(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

} // namespace
} // namespace Cartivo::Test
