// The five command-line tools read their options one way: --help and
// --version everywhere, "--opt=value" as well as "--opt value", and one
// error style naming the option, with exit status 2.
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Cartivo::Test {
namespace {

// One tool under test: the program name under the build's bin folder, and an option of its own
// that must be followed by a value, used to provoke the missing-value error.
struct Tool {
    const char* name;
    const char* valueOption; // an option that takes a value
};

const Tool kTools[] = {
    {"cartivo-status", "--socket"},
    {"cartivo-sim", "--scenario"},
    {"cartivo-cloud", "--pki"},
    {"cartivo-hid-probe", "--vid"},
    {"cartivo-update-check", "--type"},
};

// googletest finds this PrintTo through the namespace and uses it to show a Tool parameter in
// failure messages as just its program name.
void PrintTo(const Tool& tool, std::ostream* os)
{
    *os << tool.name;
}

// Full path of a built tool, e.g. binaryDir()/bin/cartivo-sim for "cartivo-sim".
std::filesystem::path program(const std::string& name)
{
    return binaryDir() / "bin" / name;
}

class ToolCommandLine : public testing::TestWithParam<Tool> {};

TEST_P(ToolCommandLine, HelpVersionAndUsageErrorsAreTheSameEverywhere)
{
    const Tool& tool = GetParam();
    const std::string name = tool.name;

    const RunResult help = runProgram(program(name), {"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    EXPECT_TRUE(help.output.starts_with("usage: " + name)) << help.output;
    EXPECT_NE(help.output.find("  --version "), std::string::npos) << help.output;
    // The help must list the tool's own value option as an indented entry, e.g. "  --scenario "
    // for cartivo-sim.
    EXPECT_NE(help.output.find("  " + std::string(tool.valueOption) + " "), std::string::npos) << help.output;

    const RunResult version = runProgram(program(name), {"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_TRUE(version.output.starts_with(name + " ")) << version.output;

    struct Misuse {
        std::vector<std::string> args;
        std::string message;
    };
    // Each misuse must exit with 2, start with "<tool>: <option>: <problem>" and point to --help;
    // the "=1" form is reported under the bare option name, without its value.
    const Misuse misuses[] = {
        {{"--no-such-option"}, name + ": --no-such-option: unknown option\n"},
        {{"--no-such-option=1"}, name + ": --no-such-option: unknown option\n"},
        {{tool.valueOption}, name + ": " + tool.valueOption + ": a value is needed\n"},
        {{"--version=2"}, name + ": --version: takes no value\n"},
    };
    for (const Misuse& m : misuses) {
        const RunResult run = runProgram(program(name), m.args);
        EXPECT_EQ(run.exitCode, 2) << m.args.front() << ": " << run.output;
        EXPECT_TRUE(run.output.starts_with(m.message)) << run.output;
        EXPECT_NE(run.output.find("Try '" + name + " --help' for more."), std::string::npos) << run.output;
    }
}

// googletest parameter names may hold only letters, digits and underscores, so the dashes are
// dropped: cartivo-hid-probe becomes cartivohidprobe.
INSTANTIATE_TEST_SUITE_P(Tools, ToolCommandLine, testing::ValuesIn(kTools),
                         [](const testing::TestParamInfo<Tool>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

TEST(ToolCommandLine, ValuesWithEqualsReachTheTool)
{
    // A value given as --opt=value is used as --opt value is: the status
    // tool names the socket it could not reach.
    const TempFolder folder;
    // Nothing listens at this path in a fresh temporary folder, so both spellings must fail with
    // exit 1 and quote the path exactly as given.
    const std::string socket = (folder / "no-service").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--socket=" + socket}, std::vector<std::string>{"--socket", socket}}) {
        const RunResult run = runProgram(program("cartivo-status"), args);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("cannot connect to the service at " + socket), std::string::npos) << run.output;
    }
}

} // namespace
} // namespace Cartivo::Test
