// cartivo-update-check: asks an update server whether a newer version exists,
// through libCartivoUpdateCore.so exactly as an outside caller would.

#include "updatecore/CartivoUpdateCore.h"

#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: cartivo-update-check URL --type T --number N --revision R [--id I] [--firmware F]\n"
    "\n"
    "Posts a version request for the unit to the update server at URL (https\n"
    "only; the server certificate must be trusted by the system CA store, or by\n"
    "the file named in SSL_CERT_FILE) and prints the result:\n"
    "  result: 0 (no newer version)\n"
    "  result: 1 (newer version)         followed by  download: ADDRESS\n"
    "  result: 2 (exchange failed)\n"
    "  result: 3 (request refused)\n"
    "\n"
    "Options:\n"
    "  --type T        unit type (required, not empty)\n"
    "  --number N      unit number (required, not empty)\n"
    "  --revision R    unit revision (required, not empty)\n"
    "  --id I          unit id (default: empty)\n"
    "  --firmware F    PC firmware (default: sent as \"Not Connected\")\n"
    "  --help          this text\n"
    "\n"
    "Exit status:\n"
    "  0  the check was answered: results 0 and 1 (see the printed result)\n"
    "  1  the check failed: results 2 and 3\n"
    "  2  wrong usage\n";

constexpr int kExitAnswered = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::array<const char*, 4> kMeanings = {
    "no newer version",
    "newer version",
    "exchange failed",
    "request refused",
};

struct Arguments {
    std::string url;
    std::optional<std::string> type;
    std::optional<std::string> number;
    std::optional<std::string> revision;
    std::optional<std::string> id;
    std::optional<std::string> firmware;
};

struct Option {
    std::string_view name;
    std::optional<std::string> Arguments::*value;
};

constexpr std::array<Option, 5> kOptions = {{
    {"--type", &Arguments::type},
    {"--number", &Arguments::number},
    {"--revision", &Arguments::revision},
    {"--id", &Arguments::id},
    {"--firmware", &Arguments::firmware},
}};

bool filled(const std::optional<std::string>& value)
{
    return value && !value->empty();
}

std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments args;
    bool haveUrl = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.size() > 2 && arg.substr(0, 2) == "--") {
            const auto option = std::find_if(kOptions.begin(), kOptions.end(),
                                             [arg](const Option& o) { return o.name == arg; });
            if (option == kOptions.end() || i + 1 >= argc) {
                std::fprintf(stderr, "cartivo-update-check: %s: %s\n", argv[i],
                             option == kOptions.end() ? "unknown option" : "value missing");
                return std::nullopt;
            }
            args.*(option->value) = argv[++i];
        } else if (!haveUrl) {
            args.url = arg;
            haveUrl = true;
        } else {
            std::fprintf(stderr, "cartivo-update-check: unexpected argument %s\n", argv[i]);
            return std::nullopt;
        }
    }
    // The library treats empty required fields as "nothing to ask"; on the
    // command line that is a mistake worth saying so.
    if (args.url.empty() || !filled(args.type) || !filled(args.number) || !filled(args.revision)) {
        std::fputs("cartivo-update-check: URL, --type, --number and --revision are required and not empty\n", stderr);
        return std::nullopt;
    }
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
        const int length = utf8.convert(static_cast<int>(*text), bytes, sizeof bytes);
        result.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length > 0 ? length : 0));
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return kExitAnswered;
        }
    }
    const std::optional<Arguments> args = parseArguments(argc, argv);
    if (!args) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::optional<std::wstring> url = toWide(args->url);
    if (!url) {
        std::fputs("cartivo-update-check: URL is not UTF-8 text\n", stderr);
        return kExitUsage;
    }

    wchar_t* download = nullptr;
    const int result = CheckForUpdate(url->c_str(), args->id ? args->id->c_str() : "", args->type->c_str(), args->number->c_str(),
                                      args->revision->c_str(), args->firmware ? args->firmware->c_str() : nullptr,
                                      &download);
    const bool known = result >= 0 && result < static_cast<int>(kMeanings.size());
    std::printf("result: %d (%s)\n", result, known ? kMeanings[static_cast<std::size_t>(result)] : "unknown");
    if (result == CARTIVO_UPDATE_NEWER_VERSION && download != nullptr) {
        std::printf("download: %s\n", toUtf8(download).c_str());
    }
    CartivoFreeString(download);
    return result == CARTIVO_UPDATE_NO_NEWER_VERSION || result == CARTIVO_UPDATE_NEWER_VERSION ? kExitAnswered
                                                                                              : kExitFailed;
}
