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

#include "platform/localsocket/LocalSocket.h"
#include "platform/sync/Event.h"
#include "platform/termsignal/TerminationSignal.h"
#include "tools/cloud/CloudDouble.h"
#include "tools/testca/TestCa.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Cartivo;

constexpr const char* Usage =
    "usage: cartivo-cloud (--pki DIR | --cert FILE --key FILE) [--port N] [--port-file FILE]\n"
    "                     [--log FILE] [--answers FILE] [--socket PATH]\n"
    "       cartivo-cloud ctl --socket PATH set JSON\n"
    "       cartivo-cloud ctl --socket PATH show\n";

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
    if (request == "show")
        return "ok\n" + cloud.answers() + "\n";
    if (request.rfind("set ", 0) == 0) {
        try {
            cloud.setAnswers(request.substr(4));
            return "ok\n";
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what() + "\n";
        }
    }
    return "error: unknown command (set JSON, show)\n";
}

void serveControl(CloudDouble::CloudDouble& cloud, Platform::LocalServer& server, const Platform::Event& stop)
{
    while (!stop.isSet()) {
        try {
            auto connection = server.accept(&stop);
            if (!connection)
                continue;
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
    std::string socket;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--socket" && i + 1 < args.size())
            socket = args[++i];
        else
            words.push_back(args[i]);
    }
    if (socket.empty() || words.empty()) {
        std::cerr << Usage;
        return 2;
    }
    std::string request = words[0];
    for (std::size_t i = 1; i < words.size(); ++i)
        request += " " + words[i];
    try {
        auto connection = Platform::LocalConnection::connect(socket);
        connection->send(bytes(request));
        auto received = connection->receive(nullptr, std::chrono::seconds(10));
        if (received.status != Platform::ReceiveStatus::Message) {
            std::cerr << "cartivo-cloud ctl: no answer\n";
            return 1;
        }
        const std::string answer = text(received.message);
        const bool ok = answer.rfind("ok", 0) == 0;
        (ok ? std::cout : std::cerr) << (ok ? answer.substr(answer.find('\n') + 1) : answer);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-cloud ctl: " << e.what() << "\n";
        return 1;
    }
}

int runServer(const std::vector<std::string>& args)
{
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        static const char* const known[] = {"--pki", "--cert", "--key", "--port", "--port-file",
                                            "--log", "--answers", "--socket"};
        bool matched = false;
        for (const char* name : known) {
            if (args[i] == name && i + 1 < args.size()) {
                options[name] = args[++i];
                matched = true;
                break;
            }
        }
        if (!matched) {
            std::cerr << Usage;
            return 2;
        }
    }
    try {
        Platform::TerminationSignal terminate;
        CloudDouble::Options settings;
        if (options.count("--pki")) {
            const auto files = TestCa::generatePki(options["--pki"]);
            settings.certificate = files.serverCertificate;
            settings.key = files.serverKey;
        } else if (options.count("--cert") && options.count("--key")) {
            settings.certificate = options["--cert"];
            settings.key = options["--key"];
        } else {
            std::cerr << Usage;
            return 2;
        }
        if (options.count("--port"))
            settings.port = static_cast<std::uint16_t>(std::stoul(options["--port"]));
        if (options.count("--log"))
            settings.requestLog = options["--log"];
        std::string answers = "{}";
        if (options.count("--answers")) {
            std::ifstream in(options["--answers"]);
            if (!in)
                throw std::runtime_error("cannot read " + options["--answers"]);
            std::ostringstream content;
            content << in.rdbuf();
            answers = content.str();
        }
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
            std::filesystem::rename(partial, portFile);
        }
        Platform::Event stop;
        std::optional<Platform::LocalServer> controlServer;
        std::thread controlThread;
        if (options.count("--socket")) {
            controlServer.emplace(options["--socket"]);
            controlThread = std::thread([&] { serveControl(cloud, *controlServer, stop); });
        }
        std::cout << "cartivo-cloud: serving on " << cloud.serverAddress() << std::endl;
        const auto signal = terminate.wait();
        stop.set();
        if (controlThread.joinable())
            controlThread.join();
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
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "ctl")
        return runControl({args.begin() + 1, args.end()});
    if (!args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
        std::cout << Usage;
        return 0;
    }
    return runServer(args);
}
