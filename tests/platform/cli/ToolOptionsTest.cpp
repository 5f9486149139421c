// The tools' one way of reading options, on its own: word lists in, the
// options, operands, exit status and messages out.
#include "platform/cli/ToolOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace Cartivo::Platform::Cli {
namespace {

// socket and report take a value named by the second field, while watch takes none because that
// field is empty. A newline in help text continues on an indented line.
constexpr std::array<Option, 3> kOptions{{
    {"socket", "PATH", "the socket"},
    {"watch", "", "keep watching"},
    {"report", "ID", "a report\nrepeatable"},
}};
// The usage line is reused in every error message and at the head of help, and the last text
// closes the help output.
constexpr Program kProgram{"cartivo-tool", "1.2.3", "usage: cartivo-tool [--watch] [--socket PATH]\n", "", kOptions,
                           "Exit status: 0 or 2.\n"};
// The trailing true makes words after the first operand stay operands even when they look like
// options.
constexpr Program kCommandProgram{"cartivo-tool ctl", "1.2.3", "usage: cartivo-tool ctl --socket PATH WORD...\n", "",
                                  kOptions, {}, true};

struct Outcome {
    Parsed parsed;
    std::string out;
    std::string err;
};

// Parses with captured output and error streams so each check can see what was printed as well as
// the result.
Outcome run(const Program& program, const std::vector<std::string>& words)
{
    std::ostringstream out, err;
    Outcome outcome{parse(program, words, out, err), {}, {}};
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

TEST(ToolOptions, ValuesComeWithEqualsOrAsTheNextWordInAnyOrder)
{
    // The last form shows that a repeated single-value option keeps its last value and that --
    // ends the options.
    const std::vector<std::vector<std::string>> forms = {
        {"--socket", "/run/s", "--watch", "op"},
        {"--socket=/run/s", "op", "--watch"},
        {"op", "--watch", "--socket", "/run/s"},
        {"--watch", "--socket=/tmp/first", "--socket=/run/s", "--", "op"},
    };
    for (const auto& words : forms) {
        const Outcome o = run(kProgram, words);
        ASSERT_TRUE(o.parsed.arguments) << o.err;
        EXPECT_EQ(o.parsed.arguments->value("socket"), "/run/s");
        EXPECT_TRUE(o.parsed.arguments->has("watch"));
        EXPECT_EQ(o.parsed.arguments->operands(), std::vector<std::string>{"op"});
        EXPECT_TRUE(o.err.empty());
    }
    const Outcome repeated = run(kProgram, {"--report", "1", "--report=0x24"});
    ASSERT_TRUE(repeated.parsed.arguments);
    // values keeps every repeat of an option in order, whichever of the two spellings was used.
    EXPECT_EQ(repeated.parsed.arguments->values("report"), (std::vector<std::string>{"1", "0x24"}));
}

TEST(ToolOptions, UsageErrorsNameTheOptionAndExitWithTwo)
{
    struct Case {
        std::vector<std::string> words;
        std::string firstLine;
    };
    // An unknown option is named without its =value. A valueless option given one is rejected, and
    // so is a value-taking option at the end of the words.
    const Case cases[] = {
        {{"--bogus"}, "cartivo-tool: --bogus: unknown option"},
        {{"--bogus=1"}, "cartivo-tool: --bogus: unknown option"},
        {{"-x"}, "cartivo-tool: -x: unknown option"},
        {{"--watch", "--socket"}, "cartivo-tool: --socket: a value is needed"},
        {{"--watch=yes"}, "cartivo-tool: --watch: takes no value"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(kProgram, c.words);
        EXPECT_FALSE(o.parsed.arguments);
        EXPECT_EQ(o.parsed.exitCode, UsageExit);
        EXPECT_EQ(o.err, c.firstLine + "\nusage: cartivo-tool [--watch] [--socket PATH]\n"
                                       "Try 'cartivo-tool --help' for more.\n");
        // Usage errors write only to err; out stays empty.
        EXPECT_TRUE(o.out.empty());
    }
}

TEST(ToolOptions, HelpAndVersionEverywhere)
{
    // --help wins over the unknown --bogus after it: no arguments are returned and the exit code
    // is 0.
    const Outcome help = run(kProgram, {"--watch", "--help", "--bogus"});
    EXPECT_FALSE(help.parsed.arguments);
    EXPECT_EQ(help.parsed.exitCode, 0);
    // Options are listed in table order with --help and --version added, each name padded to one
    // column. A blank line and the program's closing text follow.
    EXPECT_EQ(help.out, "usage: cartivo-tool [--watch] [--socket PATH]\n"
                        "\n"
                        "Options:\n"
                        "  --socket PATH       the socket\n"
                        "  --watch             keep watching\n"
                        "  --report ID         a report\n"
                        "                      repeatable\n"
                        "  --help              this text\n"
                        "  --version           the program's version\n"
                        "\n"
                        "Exit status: 0 or 2.\n");

    const Outcome shortHelp = run(kProgram, {"-h"});
    EXPECT_EQ(shortHelp.parsed.exitCode, 0);
    EXPECT_EQ(shortHelp.out, help.out);

    const Outcome version = run(kProgram, {"--version"});
    EXPECT_EQ(version.parsed.exitCode, 0);
    EXPECT_EQ(version.out, "cartivo-tool 1.2.3\n");
}

TEST(ToolOptions, ACommandsWordsAreNotReadAsOptions)
{
    // --socket before the first operand is still read as an option, while --watch after set is
    // kept as an operand.
    const Outcome o = run(kCommandProgram, {"--socket=/run/s", "set", "--watch", "{\"a\": 1}"});
    ASSERT_TRUE(o.parsed.arguments) << o.err;
    EXPECT_EQ(o.parsed.arguments->value("socket"), "/run/s");
    EXPECT_FALSE(o.parsed.arguments->has("watch"));
    EXPECT_EQ(o.parsed.arguments->operands(), (std::vector<std::string>{"set", "--watch", "{\"a\": 1}"}));
}

} // namespace
} // namespace Cartivo::Platform::Cli
