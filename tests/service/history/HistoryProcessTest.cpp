// The history file in a running CartivoService: created at start, moved by
// control code 130 to a new path in the approved folder, and left where it is
// when the new path lies outside that folder.

#include "ServiceUnderRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;

// Runs the service under a throw-away root and points its history setting at `first` in SetUp, so
// the process each test starts creates the file there; `log()` rereads the whole service log on
// every call.
class HistoryProcessTest : public ServiceUnderRoot {
protected:
    void SetUp() override
    {
        ServiceUnderRoot::SetUp();
        setValue(PathKey, "HistoryFilePath", first.string());
    }

    std::string log() const { return readFile(root / "service.log"); }

    // Counts every occurrence of the finish line in the log, which only grows across commands, so
    // the second move must wait for a count of 2; a count of 1 would already hold from the first
    // move.
    bool control130Finished(std::size_t times)
    {
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find("Finished processing control code 130"); at != std::string::npos;
             at = text.find("Finished processing control code 130", at + 1))
            ++count;
        return count >= times;
    }

    fs::path first = root / "var/lib/cartivo/history/history.csv";
};

TEST_F(HistoryProcessTest, StartCreatesCode130MovesOrRefuses)
{
    ChildProcess process(service(), {"run"}, env, root / "stdout.txt");
    ASSERT_TRUE(waitUntil(
        [&] {
            return runProgram(service(), {"status"}, env).output.find("State: RUNNING\n") != std::string::npos;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(fs::exists(first)) << log();

    // The new path is one folder deeper inside the approved folder, so the move must also create
    // the `ward3` folder.
    const auto moved = root / "var/lib/cartivo/history/ward3/history.csv";
    setValue(PathKey, "HistoryFilePath", moved.string());
    // The exit code of 0 only says the code was handed over; the move itself is awaited through
    // the log line below.
    EXPECT_EQ(runProgram(service(), {"control", "130"}, env).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return control130Finished(1); }, std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(moved));

    const auto outside = root / "outside/history.csv";
    setValue(PathKey, "HistoryFilePath", outside.string());
    EXPECT_EQ(runProgram(service(), {"control", "130"}, env).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return control130Finished(2); }, std::chrono::seconds(60)));
    // After the refusal the file stays at `moved`, and the setting is put back to that path, as
    // the check on the registry below shows.
    EXPECT_NE(log().find("Couldn't move history log file: the path \"" + outside.string() +
                         "\" is outside the approved history folder"),
              std::string::npos)
        << log();
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(pathInRegistry(), moved.string());

    // SIGTERM asks for an orderly stop; WIFEXITED shows the process ended by exiting rather than
    // by a signal.
    process.signal(SIGTERM);
    const auto status = process.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

} // namespace
} // namespace Cartivo::Test
