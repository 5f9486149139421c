// cartivo-status: the cart's state in a terminal. Connects to the service's
// pipe like the desktop application does (three attempts 500 ms apart),
// receives the full state and prints it; with --watch it keeps showing every
// update as it arrives: on a terminal as one screen redrawn in place
// (WatchScreen.h), elsewhere (or with --stream) as a stream of updates. See
// docs/pipe.md.

#include "common/log/Log.h"
#include "common/log/ProgramVersion.h"
#include "common/pipe/ClientConnection.h"
#include "common/pipe/StateText.h"
#include "common/state/Providers.h"
#include "platform/cli/ToolOptions.h"
#include "platform/eventlog/EventLog.h"
#include "platform/paths/Paths.h"
#include "platform/sync/Event.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalText.h"
#include "platform/termsignal/TerminationSignal.h"
#include "platform/waitset/WaitSet.h"
#include "tools/status/StatusFormat.h"
#include "tools/status/WatchScreen.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace Cartivo;

constexpr std::string_view Synopsis = "usage: cartivo-status [--json] [--watch [--stream]] [--socket PATH]\n";

constexpr std::string_view Description =
    "Prints the cart's state as the service publishes it: the seven providers\n"
    "(CartConfiguration, Configuration, NetworkStatus, Power, DrawerEvent,\n"
    "DrawerStatus6, DrawerStatus15) with every parameter's value.\n";

constexpr std::array<Platform::Cli::Option, 5> Options{{
    {"json", "",
     "one JSON object keyed by provider name, each an object of\n"
     "parameter key to value (with --watch: one JSON line per update)"},
    {"watch", "",
     "keep showing the state until interrupted (Ctrl-C); reconnects\n"
     "every 10 s when the service goes away. On a terminal: one\n"
     "screen (cart name, readings, power source, system status,\n"
     "drawers, network, time of the last update) redrawn in place,\n"
     "the values the last update changed marked with * and bold.\n"
     "Otherwise (or with TERM=dumb) every update as it arrives,\n"
     "with its arrival time"},
    {"stream", "",
     "with --watch on a terminal: the stream of updates instead of\n"
     "the screen (--json always streams)"},
    {"socket", "PATH", "the service's pipe (default: $CARTIVO_ROOT/run/cartivo/norvpipe)"},
    {"foot", "TEXT",
     "a line shown at the foot of the --watch screen, which hides\n"
     "what the terminal showed before it (repeatable)"},
}};

constexpr std::string_view Epilogue =
    "DrawerEvent is only sent when a drawer event happens; until then it is empty.\n"
    "Outside a UTF-8 locale the text is plain ASCII.\n"
    "\n"
    "Exit status: 0 the state was printed (or --watch was interrupted);\n"
    "1 the service could not be reached or the connection broke before the full\n"
    "state arrived; 2 wrong usage.\n";

constexpr Platform::Cli::Program Program{"cartivo-status", Build::kProgramVersion, Synopsis, Description, Options,
                                         Epilogue};

constexpr int ExitOk = 0;
constexpr int ExitNoService = 1;
// How long the full state may take once connected.
constexpr std::chrono::seconds FullStateTimeout{10};

struct Arguments {
    bool json = false;
    bool watch = false;
    bool stream = false;
    std::filesystem::path socket;
    std::vector<std::string> foot;
};

// The arguments, or the exit status when the program ends here.
std::variant<Arguments, int> parseArguments(int argc, char** argv)
{
    const auto parsed = Platform::Cli::parse(Program, argc, argv, std::cout, std::cerr);
    if (!parsed.arguments)
        return parsed.exitCode;
    const Platform::Cli::Arguments& given = *parsed.arguments;
    if (!given.operands().empty())
        return Platform::Cli::usageError(Program, given.operands().front(), "unexpected argument", std::cerr);
    Arguments arguments;
    arguments.json = given.has("json");
    arguments.watch = given.has("watch");
    arguments.stream = given.has("stream");
    arguments.socket = given.value("socket").value_or("");
    arguments.foot = given.values("foot");
    if (arguments.stream && !arguments.watch)
        return Platform::Cli::usageError(Program, "--stream", "goes with --watch", std::cerr);
    return arguments;
}

// Warnings and errors of the pipe code go to standard error; the log has no
// file in this program.
class StderrEventLog final : public Platform::EventLog {
public:
    void report(const Platform::EventRecord& record) override
    {
        if (record.strings.empty())
            return;
        const std::string& text = record.strings.front();
        // The logger follows every error with a note that it has no file log;
        // that is how this program is meant to run.
        if (text.rfind("The log file name is invalid", 0) == 0)
            return;
        std::cerr << "cartivo-status: " << text << '\n';
    }
};

// What the pipe thread hands to the main thread.
struct Arrival {
    std::chrono::system_clock::time_point when;
    std::optional<std::string> text; // none: the connection was lost
    int error = 0;
};

class Inbox {
public:
    void push(Arrival arrival)
    {
        {
            std::lock_guard lock(m_lock);
            m_arrivals.push_back(std::move(arrival));
        }
        m_ready.set();
    }
    std::deque<Arrival> takeAll()
    {
        std::lock_guard lock(m_lock);
        std::deque<Arrival> all;
        all.swap(m_arrivals);
        return all;
    }
    Platform::Event& ready() { return m_ready; }

private:
    std::mutex m_lock;
    std::deque<Arrival> m_arrivals;
    Platform::Event m_ready{Platform::Event::Reset::Auto};
};

const StateProvider* ownProvider(ProviderType type)
{
    return providerOfType(type);
}

constexpr Status::ReceivedSet InitialState = Status::receivedBit(ProviderType::CartConfiguration) |
                                             Status::receivedBit(ProviderType::Configuration) |
                                             Status::receivedBit(ProviderType::NetworkStatus) |
                                             Status::receivedBit(ProviderType::Power) |
                                             Status::receivedBit(ProviderType::DrawerStatus6) |
                                             Status::receivedBit(ProviderType::DrawerStatus15);

// Applies a text to this process's providers; the type read, 0 when none.
int apply(std::string_view text)
{
    try {
        return readStateText(text);
    } catch (const std::exception& e) {
        std::cerr << "cartivo-status: a state text was not understood: " << e.what() << '\n';
        return 0;
    }
}

// Whether the output is plain ASCII: the locale's characters are not UTF-8.
bool asciiOutput = false;

// The text as this process's output shows it.
std::string shown(std::string_view text)
{
    return asciiOutput ? Platform::asciiFallback(text) : std::string(text);
}

// Writes the text to standard output (the terminal) at once.
void writeOut(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The terminal's alternate screen for as long as the watch screen is shown;
// whatever way the program leaves, the terminal gets its screen and cursor
// back.
class ScreenSession {
public:
    ScreenSession() { writeOut(Status::WatchScreen::enterSequence()); }
    ~ScreenSession() { writeOut(Status::WatchScreen::leaveSequence()); }
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;
};

Platform::TerminalSize currentSize()
{
    return Platform::terminalSize(fileno(stdout)).value_or(Platform::TerminalSize{});
}

std::string lostText(int error)
{
    return "Connection lost (" + std::string(std::strerror(error)) + "); trying again every " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Pipe::ReconnectInterval).count()) + " s";
}

// --watch on a terminal: one screen, redrawn after every update, every size
// change, until SIGINT or SIGTERM.
int watchScreen(const std::filesystem::path& socket, const std::vector<std::string>& foot, ClientConnection& connection,
                Inbox& inbox, Platform::TerminationSignal& signals)
{
    Status::WatchScreen screen("cartivo-status \u2014 " + socket.native() + " (Ctrl-C quits)");
    screen.setAscii(asciiOutput);
    screen.setFoot(foot);
    ScreenSession session;
    screen.setConnected(true);
    writeOut(screen.frame(currentSize()));
    const std::array<Platform::WaitSource, 2> sources{{
        {signals.fd(), Platform::WaitFor::Readable},
        {inbox.ready().fd(), Platform::WaitFor::Readable},
    }};
    for (;;) {
        const auto ready = Platform::waitForAny(sources);
        if (!ready)
            continue;
        if (*ready == 0) {
            bool quit = false;
            while (const auto received = signals.take())
                quit = quit || received->number != SIGWINCH;
            if (quit)
                break;
            writeOut(screen.frame(currentSize()));
            continue;
        }
        if (!inbox.ready().tryConsume())
            continue;
        auto arrivals = inbox.takeAll();
        if (arrivals.empty())
            continue; // taken with an earlier wake-up
        for (Arrival& arrival : arrivals) {
            if (!arrival.text) {
                screen.connectionLost(arrival.when, lostText(arrival.error));
                continue;
            }
            const int type = apply(*arrival.text);
            if (providerOfType(type))
                screen.providerUpdated(static_cast<ProviderType>(type), arrival.when);
        }
        writeOut(screen.frame(currentSize()));
    }
    connection.stopListening();
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = parseArguments(argc, argv);
    if (const int* exitCode = std::get_if<int>(&parsed))
        return *exitCode;
    const Arguments* arguments = &std::get<Arguments>(parsed);
    // TERM=dumb (an editor's shell, a pipe logger) takes no screen escapes: the
    // stream instead; outside a UTF-8 locale every text is plain ASCII.
    const Platform::TerminalAbilities abilities = Platform::terminalAbilities();
    asciiOutput = !abilities.utf8;
    const bool screenMode = arguments->watch && !arguments->stream && !arguments->json && abilities.screen &&
                            Platform::isTerminal(fileno(stdout));

    std::unique_ptr<Platform::TerminationSignal> termination;
    try {
        // On the screen a size change redraws it; it is read with the others.
        static constexpr int ScreenSignals[] = {SIGINT, SIGTERM, SIGWINCH};
        termination = screenMode ? std::make_unique<Platform::TerminationSignal>(std::span<const int>(ScreenSignals))
                                 : std::make_unique<Platform::TerminationSignal>();
    } catch (const std::exception& e) {
        std::cerr << "cartivo-status: " << e.what() << '\n';
        return ExitNoService;
    }

    Logger::instance().setMode(LogMode::Application);
    Logger::instance().setEventLog(std::make_unique<StderrEventLog>());

    const std::filesystem::path socket =
        arguments->socket.empty() ? Platform::Paths::pipeSocketPath() : arguments->socket;
    Inbox inbox;
    ClientConnection connection(socket);
    connection.setUpdateCallback([&inbox](std::string_view text) {
        inbox.push(Arrival{std::chrono::system_clock::now(), std::string(text), 0});
    });
    connection.setLostConnectionCallback([&inbox](int error) {
        inbox.push(Arrival{std::chrono::system_clock::now(), std::nullopt, error});
    });

    if (!connection.open()) {
        std::cerr << "cartivo-status: cannot connect to the service at " << socket.native() << ": "
                  << std::strerror(connection.lastError()) << " (" << Pipe::OpenAttempts << " attempts)\n";
        return ExitNoService;
    }
    connection.startListening();
    if (screenMode)
        return watchScreen(socket, arguments->foot, connection, inbox, *termination);

    Status::ReceivedSet received = 0;
    bool fullState = false;
    const auto deadline = std::chrono::steady_clock::now() + FullStateTimeout;
    const std::array<Platform::WaitSource, 2> sources{{
        {termination->fd(), Platform::WaitFor::Readable},
        {inbox.ready().fd(), Platform::WaitFor::Readable},
    }};
    for (;;) {
        std::optional<std::chrono::milliseconds> timeout;
        if (!arguments->watch) {
            timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (timeout->count() < 0)
                timeout = std::chrono::milliseconds(0);
        }
        const auto ready = Platform::waitForAny(sources, timeout);
        if (!ready) {
            std::cerr << "cartivo-status: the full state did not arrive within " << FullStateTimeout.count()
                      << " s\n";
            return ExitNoService;
        }
        if (*ready == 0)
            break; // interrupted
        if (!inbox.ready().tryConsume())
            continue;
        for (Arrival& arrival : inbox.takeAll()) {
            if (!arrival.text) {
                if (!arguments->watch) {
                    std::cerr << "cartivo-status: the connection to the service was lost: "
                              << std::strerror(arrival.error) << '\n';
                    if (received == 0)
                        std::cerr << "cartivo-status: the service sends its state only to the programs installed in "
                                  << Platform::Paths::installBinDir().native() << '\n';
                    return ExitNoService;
                }
                std::cout << '[' << Status::arrivalTime(arrival.when) << "] connection lost ("
                          << std::strerror(arrival.error) << "); trying again every "
                          << std::chrono::duration_cast<std::chrono::seconds>(Pipe::ReconnectInterval).count()
                          << " s" << std::endl;
                continue;
            }
            const int type = apply(*arrival.text);
            const StateProvider* provider = providerOfType(type);
            if (!provider)
                continue;
            received |= Status::receivedBit(static_cast<ProviderType>(type));
            if (arguments->watch) {
                // JSON stays UTF-8, as JSON is; the text for people follows the locale.
                std::cout << (arguments->json ? Status::formatUpdateJson(arrival.when, *provider) + "\n"
                                              : shown(Status::formatUpdate(arrival.when, *provider)))
                          << std::flush;
            }
        }
        if (!arguments->watch && (received & InitialState) == InitialState) {
            fullState = true;
            break;
        }
    }

    connection.stopListening();
    if (fullState) {
        if (arguments->json)
            std::cout << Status::formatJson(ownProvider, received) << '\n';
        else
            std::cout << shown(Status::formatTable(ownProvider, received));
    }
    return ExitOk;
}
