/*
 * Checks the service's command line: the first argument picks a command regardless of case,
 * `control` takes only a plain decimal code and refuses codes outside the user range, and `status`
 * reports STOPPED when no service runs. Each case table is walked with the arguments printed on
 * failure, so a broken case names itself.
 */
#include "service/host/CommandLine.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <sstream>

namespace Cartivo::Service {
namespace {

TEST(CommandLineTest, TheFirstArgumentSelectsWithoutRegardToCase)
{
    struct Case {
        std::vector<std::string> args;
        Command expected;
    };
    // Only the first argument counts: later words are ignored, no arguments at all means a start
    // by the service manager, and an empty string, a longer or shorter spelling, or a known word
    // in second place is Unknown.
    const Case cases[] = {
        {{"install"}, Command::Install},
        {{"INSTALL"}, Command::Install},
        {{"InStAlL", "extra", "words"}, Command::Install},
        {{"uninstall"}, Command::Uninstall},
        {{"Uninstall", "-f"}, Command::Uninstall},
        {{"run"}, Command::Run},
        {{"RUN", "now"}, Command::Run},
        {{"control", "130"}, Command::Control},
        {{"Status"}, Command::Status},
        {{"config"}, Command::Config},
        {{"help"}, Command::Help},
        {{"--HELP"}, Command::Help},
        {{}, Command::ServiceManager},
        {{""}, Command::Unknown},
        {{"installer"}, Command::Unknown},
        {{"instal"}, Command::Unknown},
        {{"start"}, Command::Unknown},
        {{"extra", "install"}, Command::Unknown},
        {{"--crash-report", "x", "0"}, Command::CrashReport},
        {{"--pipe-client-verifier", "3"}, Command::Verifier},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        EXPECT_EQ(parseCommand(c.args), c.expected) << joined;
    }
}

TEST(CommandLineTest, ControlRefusesCodesOutsideTheUserRange)
{
    Cartivo::Test::TempRoot root;
    // No code, 1, 256 and "13x" all give exit code 2 with usage text, which keeps bad input apart
    // from the exit code 1 of a valid code that could not be delivered.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"control"}, {"control", "1"}, {"control", "256"}, {"control", "13x"}}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(sendControl(args, out, err), 2);
        EXPECT_NE(err.str().find("usage"), std::string::npos);
    }
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(sendControl({"control", "130"}, out, err), 1); // nothing runs here
    EXPECT_NE(err.str().find("not delivered"), std::string::npos);
}

TEST(CommandLineTest, ControlCodeIsItsDecimalTextAlone)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<std::uint32_t> expected;
    };
    // Leading zeros are accepted, so "0130" gives 130, while a sign, a space on either side or an
    // empty text gives no code; 128 and 255 parse, and a word after the code is ignored.
    const Case cases[] = {
        {{"control", "128"}, 128},
        {{"control", "255", "extra"}, 255},
        {{"control", "0130"}, 130},
        {{"control", "+130"}, std::nullopt},
        {{"control", " 130"}, std::nullopt},
        {{"control", "130 "}, std::nullopt},
        {{"control", "-130"}, std::nullopt},
        {{"control", "4294967426"}, std::nullopt}, // 2^32 + 130 must not wrap to 130
        {{"control", ""}, std::nullopt},
        {{"control"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseControlCode(c.args), c.expected) << ::testing::PrintToString(c.args);
}

TEST(CommandLineTest, StatusWithoutAServiceIsStopped)
{
    Cartivo::Test::TempRoot root;
    std::ostringstream out;
    // Under an empty root no service is found, so status prints STOPPED and exits with 3.
    EXPECT_EQ(printServiceStatus(out), 3);
    EXPECT_NE(out.str().find("State: STOPPED"), std::string::npos);
}

} // namespace
} // namespace Cartivo::Service
