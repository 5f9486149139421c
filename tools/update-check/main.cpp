// cartivo-update-check: asks an update server whether a newer version exists,
// through libCartivoUpdateCore.so exactly as an outside caller would.

#include "common/log/ProgramVersion.h"
#include "platform/cli/ToolOptions.h"
#include "updatecore/CartivoUpdateCore.h"

#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace {

namespace Cli = Cartivo::Platform::Cli;

// Reads the URL operand and the unit options, converts the URL to a wide string, calls
// CheckForUpdate from the shared library and prints the numeric result with its meaning, plus the
// download address when a newer version is reported. Results 0 and 1 exit with 0 and every other
// result with 1. Usage problems exit with whatever status the Cli helpers return.
constexpr std::string_view kSynopsis =
    "usage: cartivo-update-check URL --type T --number N --revision R [--id I] [--firmware F]\n";

constexpr std::string_view kDescription =
    "Posts a version request for the unit to the update server at URL (https\n"
    "only; the server certificate must be trusted by the system CA store, or by\n"
    "the file named in SSL_CERT_FILE) and prints the result:\n"
    "  result: 0 (no newer version)\n"
    "  result: 1 (newer version)         followed by  download: ADDRESS\n"
    "  result: 2 (exchange failed)\n"
    "  result: 3 (request refused)\n";

constexpr std::string_view kEpilogue =
    "Exit status:\n"
    "  0  the check was answered: results 0 and 1 (see the printed result)\n"
    "  1  the check failed: results 2 and 3\n"
    "  2  wrong usage\n";

constexpr std::array<Cli::Option, 5> kOptions{{
    {"type", "T", "unit type (required, not empty)"},
    {"number", "N", "unit number (required, not empty)"},
    {"revision", "R", "unit revision (required, not empty)"},
    {"id", "I", "unit id (default: empty)"},
    {"firmware", "F", "PC firmware (default: sent as \"Not Connected\")"},
}};

constexpr Cli::Program kProgram{"cartivo-update-check", Cartivo::Build::kProgramVersion, kSynopsis, kDescription,
                                kOptions, kEpilogue};

constexpr int kExitAnswered = 0;
constexpr int kExitFailed = 1;

// Indexed by the returned result, so the order must match CARTIVO_UPDATE_ values 0 to 3.
constexpr std::array<const char*, 4> kMeanings = {
    "no newer version",
    "newer version",
    "exchange failed",
    "request refused",
};

struct Arguments {
    std::string url;
    std::string type;
    std::string number;
    std::string revision;
    std::optional<std::string> id;
    std::optional<std::string> firmware;
};

// The parsed arguments, or the exit status when the program ends here.
std::variant<Arguments, int> parseArguments(int argc, char** argv)
{
    // When parse yields no arguments it has already finished the run, and its exit code is passed
    // through unchanged.
    const Cli::Parsed parsed = Cli::parse(kProgram, argc, argv, std::cout, std::cerr);
    if (!parsed.arguments)
        return parsed.exitCode;
    const Cli::Arguments& given = *parsed.arguments;
    // Only one operand is allowed; the second one is named in the error.
    if (given.operands().size() > 1)
        return Cli::usageError(kProgram, given.operands()[1], "unexpected argument", std::cerr);
    Arguments args;
    // The library treats empty required fields as "nothing to ask"; on the
    // command line that is a mistake worth saying so.
    if (given.operands().empty() || given.operands()[0].empty())
        return Cli::usageError(kProgram, "URL", "required and not empty", std::cerr);
    args.url = given.operands()[0];
    // Pairs each option name with a pointer to member so the three required options share one
    // check; for example "number" is read and stored through args.*field into args.number.
    for (const auto& [name, field] : {std::pair{"type", &Arguments::type}, std::pair{"number", &Arguments::number},
                                      std::pair{"revision", &Arguments::revision}}) {
        const auto value = given.value(name);
        if (!value || value->empty())
            return Cli::usageError(kProgram, std::string("--") + name, "required and not empty", std::cerr);
        args.*field = *value;
    }
    // Left as nullopt when absent; main then passes "" for the id and nullptr for the firmware,
    // which the library sends as "Not Connected".
    args.id = given.value("id");
    args.firmware = given.value("firmware");
    return args;
}

// Command-line texts are taken as UTF-8.
std::optional<std::wstring> toWide(const std::string& text)
{
    Poco::UTF8Encoding utf8;
    Poco::TextIterator it(text, utf8);
    const Poco::TextIterator end(text);
    std::wstring wide;
    for (; it != end; ++it) {
        // A negative value from the iterator marks bytes that are not valid UTF-8, and then the
        // whole URL is refused rather than partly converted.
        if (*it < 0) {
            return std::nullopt;
        }
        wide.push_back(static_cast<wchar_t>(*it));
    }
    return wide;
}

std::string toUtf8(const wchar_t* text)
{
    Poco::UTF8Encoding utf8;
    std::string result;
    for (; *text != L'\0'; ++text) {
        unsigned char bytes[4];
        // A non-positive length appends nothing, so a character the encoder cannot write is
        // skipped instead of corrupting the output.
        const int length = utf8.convert(static_cast<int>(*text), bytes, sizeof bytes);
        result.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length > 0 ? length : 0));
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = parseArguments(argc, argv);
    if (const int* exitCode = std::get_if<int>(&parsed))
        return *exitCode;
    const Arguments* args = &std::get<Arguments>(parsed);
    const std::optional<std::wstring> url = toWide(args->url);
    if (!url)
        return Cli::usageError(kProgram, "URL", "not UTF-8 text", std::cerr);

    // Starts as null because the library leaves it unchanged on empty arguments and on results 2
    // and 3, and CartivoFreeString accepts null.
    wchar_t* download = nullptr;
    const int result = CheckForUpdate(url->c_str(), args->id ? args->id->c_str() : "", args->type.c_str(), args->number.c_str(),
                                      args->revision.c_str(), args->firmware ? args->firmware->c_str() : nullptr,
                                      &download);
    // A value outside 0 to 3 prints "unknown" instead of reading past the end of kMeanings.
    const bool known = result >= 0 && result < static_cast<int>(kMeanings.size());
    std::printf("result: %d (%s)\n", result, known ? kMeanings[static_cast<std::size_t>(result)] : "unknown");
    // Only result 1 prints its text; a result 0 answered by the server also stores a single space,
    // which is not printed but is still freed below.
    if (result == CARTIVO_UPDATE_NEWER_VERSION && download != nullptr) {
        std::printf("download: %s\n", toUtf8(download).c_str());
    }
    // Released through the library's own function, because the text comes from its allocator.
    CartivoFreeString(download);
    return result == CARTIVO_UPDATE_NO_NEWER_VERSION || result == CARTIVO_UPDATE_NEWER_VERSION ? kExitAnswered
                                                                                              : kExitFailed;
}
