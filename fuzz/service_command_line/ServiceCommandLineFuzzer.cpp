// Fuzzes the readers of CartivoService's command line: the action word, the
// CODE of `control CODE` and the crash report writer's arguments (only the
// readers: nothing is installed, sent or run). The input is the argument
// list, one argument per line. Beyond "never crashes": an action other than
// the service manager's is named by its word in any case; a control code is
// a user code and its decimal text with nothing around it; every user code
// reads back; the writer gets its dump and outcome exactly when two
// arguments remain besides its options.
#include "service/host/CommandLine.h"
#include "service/host/CrashReport.h"

#include "platform/process/ClientVerifier.h"
#include "platform/servicehost/ControlChannel.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Cartivo;
using namespace Cartivo::Service;

constexpr std::size_t MaxArguments = 16;

std::string lowered(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void checkCommand(const std::vector<std::string>& args)
{
    struct Word {
        std::string_view word;
        Command command;
    };
    static constexpr Word Words[] = {
        {"install", Command::Install}, {"uninstall", Command::Uninstall}, {"run", Command::Run},
        {"control", Command::Control}, {"status", Command::Status},       {"config", Command::Config},
        {"help", Command::Help},       {"--help", Command::Help},
        {CrashReportArgument, Command::CrashReport}, {Platform::VerifierArgument, Command::Verifier},
    };
    const Command command = parseCommand(args);
    // No argument: the service manager's start; a word naming no command: unknown.
    Command expected = args.empty() ? Command::ServiceManager : Command::Unknown;
    if (!args.empty())
        for (const auto& w : Words)
            if (lowered(args.front()) == w.word)
                expected = w.command;
    if (command != expected)
        std::abort();
}

void checkControlCode(const std::vector<std::string>& args)
{
    const auto code = parseControlCode(args);
    if (!code)
        return;
    if (*code < Platform::FirstUserControl || *code > Platform::LastUserControl)
        std::abort();
    // What parses is the code's own text, leading zeros allowed.
    const std::string& text = args.at(1);
    const auto digits = text.find_first_not_of('0');
    if (digits == std::string::npos || text.substr(digits) != std::to_string(*code))
        std::abort();
}

void checkCrashWriter(const std::vector<std::string>& args)
{
    const auto parsed = parseCrashWriterArguments(args);
    std::size_t positional = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--log-file" || args[i] == "--log-level") && i + 1 < args.size())
            ++i;
        else
            ++positional;
    }
    if (parsed.has_value() != (positional == 2))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty() && args.size() < MaxArguments) {
        const auto end = text.find('\n');
        args.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    checkCommand(args);
    checkControlCode(args);
    // The writer reads the words after its hidden argument.
    checkCrashWriter(args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));

    static const bool roundTrips = [] {
        for (std::uint32_t code = Platform::FirstUserControl; code <= Platform::LastUserControl; ++code)
            if (parseControlCode({"control", std::to_string(code)}) != code)
                std::abort();
        return true;
    }();
    return roundTrips ? 0 : 1;
}
