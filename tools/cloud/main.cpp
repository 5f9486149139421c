// cartivo-cloud: the cloud double on 127.0.0.1 (see CloudDouble.h).
//
//   cartivo-cloud (--pki DIR | --cert FILE --key FILE) [--port N] [--port-file FILE]
//                 [--log FILE] [--answers FILE] [--socket PATH]
//   cartivo-cloud ctl --socket PATH set JSON      replace endpoint answers
//   cartivo-cloud ctl --socket PATH show          print the description
//
// --pki DIR makes a throw-away CA and a certificate for localhost and
// 127.0.0.1 in DIR (ca.pem is what clients trust). Runs until SIGINT or
// SIGTERM.

#include "common/log/ProgramVersion.h"
#include "platform/cli/ToolOptions.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/sync/Event.h"
#include "platform/termsignal/TerminationSignal.h"
#include "tools/cloud/CloudDouble.h"
#include "tools/testca/TestCa.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace Cartivo;

namespace Cli = Platform::Cli;

constexpr std::string_view Synopsis =
    "usage: cartivo-cloud (--pki DIR | --cert FILE --key FILE) [--port N] [--port-file FILE]\n"
    "                     [--log FILE] [--answers FILE] [--socket PATH]\n"
    "       cartivo-cloud ctl --socket PATH set JSON\n"
    "       cartivo-cloud ctl --socket PATH show\n";

constexpr std::string_view Description =
    "The cloud's six cart endpoints over HTTPS on 127.0.0.1, until SIGINT or SIGTERM\n"
    "(docs/cloud.md). ctl replaces the endpoints' answers (set) or prints them (show).\n";

constexpr std::array<Cli::Option, 8> ServeOptions{{
    {"pki", "DIR", "make a throw-away CA and a certificate for localhost and\n127.0.0.1 in DIR (ca.pem is what clients trust)"},
    {"cert", "FILE", "the server certificate (PEM), with --key"},
    {"key", "FILE", "its unencrypted key"},
    {"port", "N", "the port (default: any free one)"},
    {"port-file", "FILE", "write the port there once serving"},
    {"log", "FILE", "append one JSON line per request"},
    {"answers", "FILE", "the endpoints' answers (JSON)"},
    {"socket", "PATH", "listen for ctl there"},
}};
constexpr std::array<Cli::Option, 1> ControlOptions{{
    {"socket", "PATH", "the socket given to the double's --socket"},
}};

constexpr Cli::Program ServeProgram{"cartivo-cloud", Build::kProgramVersion, Synopsis, Description, ServeOptions, {}};
constexpr Cli::Program ControlProgram{"cartivo-cloud ctl", Build::kProgramVersion, Synopsis, Description,
                                      ControlOptions, {}, true};

// Copies each char of text into one byte, unchanged; the local socket carries byte vectors and
// text() below undoes this for answers.
std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string text(const std::vector<std::uint8_t>& message)
{
    return {message.begin(), message.end()};
}

// One request per connection: "set JSON" or "show"; the answer starts with
// "ok" or "error".
std::string control(CloudDouble::CloudDouble& cloud, const std::string& request)
{
    // Only the exact word matches, so "show " with a trailing space falls through to the
    // unknown-command answer.
    if (request == "show")
        return "ok\n" + cloud.answers() + "\n";
    // rfind(..., 0) == 0 is a prefix test, and substr(4) drops "set ", so "set {"pins":{}}" hands
    // setAnswers the JSON alone.
    if (request.rfind("set ", 0) == 0) {
        try {
            cloud.setAnswers(request.substr(4));
            return "ok\n";
        } catch (const std::exception& e) {
            // setAnswers leaves the description unchanged when it throws, so the ctl caller gets
            // only the fault text and can send again.
            return std::string("error: ") + e.what() + "\n";
        }
    }
    return "error: unknown command (set JSON, show)\n";
}

void serveControl(CloudDouble::CloudDouble& cloud, Platform::LocalServer& server, const Platform::Event& stop)
{
    // Each pass serves at most one connection; an empty accept result is skipped and the loop
    // rechecks stop.
    while (!stop.isSet()) {
        try {
            auto connection = server.accept(&stop);
            if (!connection)
                continue;
            // Any status other than Message (nothing within 5 s, for example) drops the connection
            // without an answer.
            auto received = connection->receive(&stop, std::chrono::seconds(5));
            if (received.status != Platform::ReceiveStatus::Message)
                continue;
            const std::string answer = control(cloud, text(received.message));
            connection->sendWithin(bytes(answer), std::chrono::seconds(5));
        } catch (const std::exception& e) {
            std::cerr << "cartivo-cloud: control: " << e.what() << std::endl;
        }
    }
}

int runControl(const std::vector<std::string>& args)
{
    const auto parsed = Cli::parse(ControlProgram, args, std::cout, std::cerr);
    if (!parsed.arguments)
        return parsed.exitCode;
    const std::string socket = parsed.arguments->value("socket").value_or("");
    const std::vector<std::string>& words = parsed.arguments->operands();
    if (socket.empty())
        return Cli::usageError(ControlProgram, "--socket", "is needed", std::cerr);
    if (words.empty())
        return Cli::usageError(ControlProgram, "", "a command is needed (set JSON, show)", std::cerr);
    // The words are joined with single spaces, so JSON the shell split, as in set {"power": {}},
    // arrives whole again; runs of spaces inside it become one space.
    std::string request = words[0];
    for (std::size_t i = 1; i < words.size(); ++i)
        request += " " + words[i];
    try {
        auto connection = Platform::LocalConnection::connect(socket);
        connection->send(bytes(request));
        // No stop event is passed, so only the 10 s limit or an answer ends the wait.
        auto received = connection->receive(nullptr, std::chrono::seconds(10));
        if (received.status != Platform::ReceiveStatus::Message) {
            std::cerr << "cartivo-cloud ctl: no answer\n";
            return 1;
        }
        const std::string answer = text(received.message);
        // On "ok", everything after the first newline goes to stdout: nothing for "ok\n", the
        // description for show. If there were no newline, npos + 1 wraps to 0 and the whole answer
        // is printed. An error answer goes to stderr whole, with exit 1.
        const bool ok = answer.rfind("ok", 0) == 0;
        (ok ? std::cout : std::cerr) << (ok ? answer.substr(answer.find('\n') + 1) : answer);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-cloud ctl: " << e.what() << "\n";
        return 1;
    }
}

int runServer(int argc, char** argv)
{
    const auto parsed = Cli::parse(ServeProgram, argc, argv, std::cout, std::cerr);
    if (!parsed.arguments)
        return parsed.exitCode;
    if (!parsed.arguments->operands().empty())
        return Cli::usageError(ServeProgram, parsed.arguments->operands().front(), "unexpected argument", std::cerr);
    // By their names as written, "--pki" and so on.
    std::map<std::string, std::string> options;
    // Only options that were given get an entry, so count("--x") below means the option was on the
    // command line.
    for (const Cli::Option& option : ServeOptions)
        if (const auto value = parsed.arguments->value(option.name))
            options["--" + std::string(option.name)] = *value;
    // The port is checked before anything is built. "8080x" fails the end test, "70000" the range
    // test and "-1" from_chars itself, so the stoul further down cannot throw.
    if (options.count("--port")) {
        const std::string& text = options["--port"];
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size() || port > 65535)
            return Cli::usageError(ServeProgram, "--port", "takes a port number (0 to 65535)", std::cerr);
    }
    try {
        Platform::TerminationSignal terminate;
        CloudDouble::Options settings;
        // --pki wins when both ways are given; --cert without --key (or the reverse) ends in the
        // usage error.
        if (options.count("--pki")) {
            const auto files = TestCa::generatePki(options["--pki"]);
            settings.certificate = files.serverCertificate;
            settings.key = files.serverKey;
        } else if (options.count("--cert") && options.count("--key")) {
            settings.certificate = options["--cert"];
            settings.key = options["--key"];
        } else {
            return Cli::usageError(ServeProgram, "", "--pki DIR, or --cert FILE with --key FILE, is needed", std::cerr);
        }
        if (options.count("--port"))
            settings.port = static_cast<std::uint16_t>(std::stoul(options["--port"]));
        if (options.count("--log"))
            settings.requestLog = options["--log"];
        // "{}" describes no endpoint, so every endpoint answers 200 with an empty message.
        std::string answers = "{}";
        if (options.count("--answers")) {
            std::ifstream in(options["--answers"]);
            if (!in)
                throw std::runtime_error("cannot read " + options["--answers"]);
            std::ostringstream content;
            content << in.rdbuf();
            answers = content.str();
        }
        // Throws for an unusable certificate, key or port; the catch below turns that into exit 1.
        CloudDouble::CloudDouble cloud(settings, answers);
        if (options.count("--port-file")) {
            // Whole or not at all: a script waiting for the file never reads half of it.
            const std::filesystem::path portFile = options["--port-file"];
            const std::filesystem::path partial = portFile.string() + ".partial";
            {
                std::ofstream out(partial, std::ios::trunc);
                out << cloud.port() << "\n";
                if (!out.flush())
                    throw std::runtime_error("cannot write " + partial.string());
            }
            // The partial file sits next to the port file, so the rename stays within one
            // directory.
            std::filesystem::rename(partial, portFile);
        }
        Platform::Event stop;
        // Optional, so a LocalServer is only built when --socket is given.
        std::optional<Platform::LocalServer> controlServer;
        std::thread controlThread;
        if (options.count("--socket")) {
            controlServer.emplace(options["--socket"]);
            // The thread uses cloud, controlServer and stop by reference; it is joined below,
            // before they go out of scope.
            controlThread = std::thread([&] { serveControl(cloud, *controlServer, stop); });
        }
        // Printed only after the port file and the control socket are in place.
        std::cout << "cartivo-cloud: serving on " << cloud.serverAddress() << std::endl;
        const auto signal = terminate.wait();
        // Setting stop ends serveControl's loop, so the join below can return.
        stop.set();
        if (controlThread.joinable())
            controlThread.join();
        // value_or(0) covers a wait that returns no signal number.
        std::cout << "cartivo-cloud: stopping on signal " << signal.value_or(0) << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-cloud: " << e.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // "ctl" counts only as the first argument; the program name and "ctl" are dropped from what
    // runControl parses.
    if (argc > 1 && std::string_view(argv[1]) == "ctl")
        return runControl({argv + 2, argv + argc});
    // "help" as a word, as before options were read one way.
    if (argc > 1 && std::string_view(argv[1]) == "help") {
        std::cout << Cli::helpText(ServeProgram);
        return 0;
    }
    return runServer(argc, argv);
}
