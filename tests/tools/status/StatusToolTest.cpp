/*
 * Checks the status tool's table, JSON and stream output and its --watch mode. The StatusFormat
 * tests set values in the process-wide providers, pass own() to formatTable, formatJson,
 * formatUpdate and formatUpdateJson, and clear the values later tests read. The StatusTool tests
 * run the built cartivo-status as a child process: alone, to see its connection error, or against
 * a ToolServer whose ServerConnection sends state lines such as "StateType:4;BV:12.6;". The child
 * writes either to a PseudoTerminal, which is read until a whole frame has arrived, or to a file.
 * SIGWINCH and SIGINT are sent to it to force a redraw and to end it.
 */
#include "tools/status/StatusFormat.h"
#include "tools/status/WatchScreen.h"

#include "common/pipe/ServerConnection.h"
#include "common/state/Providers.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Cartivo::Status {
namespace {

// Hands the formatters providerOfType as their lookup, so they read the same process-wide
// providers the tests fill.
const StateProvider* own(ProviderType type)
{
    return providerOfType(type);
}

// All seven provider types marked as received; tests clear bits to see how a provider that did not
// arrive is shown.
constexpr ReceivedSet Everything = receivedBit(ProviderType::CartConfiguration) |
                                   receivedBit(ProviderType::Configuration) |
                                   receivedBit(ProviderType::NetworkStatus) | receivedBit(ProviderType::Power) |
                                   receivedBit(ProviderType::DrawerEvent) | receivedBit(ProviderType::DrawerStatus6) |
                                   receivedBit(ProviderType::DrawerStatus15);

TEST(StatusFormat, JsonKeysProvidersByNameWithTypedValues)
{
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::BV).setDouble(12.55);
    power.parameter(PowerIndex::CR).setLong(87);
    power.parameter(PowerIndex::SS).setUShort(40000);
    power.parameter(PowerIndex::PowerModuleSerialNumber).setString("SN \"7\"");
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 3: east;");

    // DrawerEvent is dropped from the received set, so its object must still be one of the eight
    // keys but empty, as checked below.
    const std::string json = formatJson(own, Everything & ~receivedBit(ProviderType::DrawerEvent));
    Poco::JSON::Parser parser;
    const auto all = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(all->size(), 8u) << "seven providers and the drawer summary";
    const auto values = all->getObject("Power");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), static_cast<std::size_t>(power.parameterCount()));
    // Set as 12.55, the voltage comes out as 12.6, one decimal place.
    EXPECT_DOUBLE_EQ(values->getValue<double>("BV"), 12.6) << "the value as the service sends it";
    EXPECT_EQ(values->getValue<int>("CR"), 87);
    EXPECT_EQ(values->getValue<int>("SS"), 40000);
    // PS was never set in this test, yet it is present and typed as an integer: every parameter of
    // the provider is written, as the size check above against parameterCount() shows.
    EXPECT_TRUE(values->get("PS").isInteger());
    EXPECT_EQ(values->getValue<std::string>("PowerModuleSerialNumber"), "SN \"7\"");
    EXPECT_EQ(all->getObject("Configuration")->getValue<std::string>("CartName"), "Ward 3: east;");
    EXPECT_EQ(all->getObject("DrawerEvent")->size(), 0u) << "not received: empty";
    // The providers are shared by every test in the process, so the name is cleared before the
    // next test reads it.
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
}

TEST(StatusFormat, DrawerLinesShowTheControllerItsDrawersAndTheLastEventButNoPin)
{
    StateProvider& config = cartConfigurationProvider();
    config.parameter(CartConfigurationIndex::DrawerType).setString("QD33");
    config.parameter(CartConfigurationIndex::DrawerConfig).setString("33310");
    StateProvider& status = drawerStatus15Provider();
    // Counts follow DrawerConfig "33310" digit by digit; drawers are numbered across rows, so row
    // 1 holds 1-3, row 2 holds 4-6, row 3 holds 7-9 and row 4 holds 10.
    const int counts[] = {3, 3, 3, 1, 0};
    for (int r = 1; r <= 5; ++r)
        status.parameter(DrawerStatus15Index::drawerCountRow(r)).setLong(counts[r - 1]);
    status.parameter(DrawerStatus15Index::drawer(6)).setBool(true);
    status.parameter(DrawerStatus15Index::drawerRowFault(3)).setLong(1);
    StateProvider& event = drawerEventProvider();
    event.parameter(DrawerEventIndex::EventCode).setLong(30);
    event.parameter(DrawerEventIndex::RowNumber).setLong(2);
    event.parameter(DrawerEventIndex::DrawerNum).setLong(3);
    // The PIN is set only to prove it never shows: absent from the table and the update line, and
    // "(hidden)" in the JSON.
    event.parameter(DrawerEventIndex::Pin).setString("7654321");
    event.parameter(DrawerEventIndex::EventDate).setTime(1710510330);

    const std::string table = formatTable(own, Everything);
    for (const char* expected : {"Drawers\n", "Controller          QD33, configuration 33310",
                                 "Row 2               4 closed, 5 closed, 6 OPEN", "Row 3               7 closed, 8 closed, 9 closed; row fault",
                                 "Row 4               10 closed", "Row 5               no drawers",
                                 "Last event          drawer opened after an accepted PIN (30), row 2, drawer 3, 2024-03-15 13:45:30 UTC"})
        EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
    EXPECT_EQ(table.find("7654321"), std::string::npos) << table;

    Poco::JSON::Parser parser;
    const auto all = parser.parse(formatJson(own, Everything)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(all->getObject("DrawerEvent")->getValue<std::string>("Pin"), "(hidden)");
    const auto drawers = all->getObject("Drawers");
    ASSERT_TRUE(drawers);
    EXPECT_EQ(drawers->getValue<std::string>("controller"), "QD33");
    // Arrays count from zero: rows[1] is row 2, and its drawers[2] is drawer 6, the open one.
    const auto row2 = drawers->getArray("rows")->getObject(1);
    EXPECT_TRUE(row2->getArray("drawers")->getObject(2)->getValue<bool>("open"));
    EXPECT_EQ(drawers->getObject("lastEvent")->getValue<int>("code"), 30);

    const auto when = std::chrono::system_clock::from_time_t(1700000000);
    EXPECT_NE(formatUpdate(when, status).find("  = open drawers: 6\n"), std::string::npos);
    const std::string update = formatUpdate(when, event);
    EXPECT_NE(update.find("  = drawer opened after an accepted PIN (30), row 2, drawer 3"), std::string::npos);
    EXPECT_EQ(update.find("7654321"), std::string::npos);

    // A DrawerType of "Not Connected" turns the controller line into "not connected", with no
    // configuration after it.
    config.parameter(CartConfigurationIndex::DrawerType).setString("Not Connected");
    EXPECT_NE(formatTable(own, Everything).find("Controller          not connected"), std::string::npos);
    event.parameter(DrawerEventIndex::Pin).setString("");
    // The providers are the process's own: the watch screen's tests read them next.
    event.parameter(DrawerEventIndex::RowNumber).setLong(0);
    event.parameter(DrawerEventIndex::DrawerNum).setLong(0);
    event.parameter(DrawerEventIndex::EventDate).setTime(0);
    status.parameter(DrawerStatus15Index::drawer(6)).setBool(false);
}

// A cloud (or whoever answers for it) sends a cart name full of terminal
// escapes: the table and the stream show them as text, the JSON form keeps
// the name (JSON encodes the controls itself).
TEST(StatusFormat, TerminalEscapesFromOutsideAreShownNotObeyed)
{
    // Escape sequences, a bell, and a newline followed by text that looks like a provider heading;
    // shown as text, no false heading line may begin.
    const std::string hostile = "Ward\x1b[2J\x1b[31m 3\x1b]0;owned\a\nPower (type 4)";
    configurationProvider().parameter(ConfigurationIndex::CartName).setString(hostile);
    const auto when = std::chrono::system_clock::from_time_t(1700000000);
    for (const std::string& shown :
         {formatTable(own, Everything), formatUpdate(when, configurationProvider())}) {
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\a'), std::string::npos) << shown;
        // ESC is written as \e, BEL as \x07 and the newline as \n, so the whole name stays on one
        // line that ends at the row's own newline.
        EXPECT_NE(shown.find("Ward\\e[2J\\e[31m 3\\e]0;owned\\x07\\nPower (type 4)\n"), std::string::npos) << shown;
    }
    Poco::JSON::Parser parser;
    const auto all = parser.parse(formatJson(own, Everything)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(all->getObject("Configuration")->getValue<std::string>("CartName"), hostile);
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
}

TEST(StatusFormat, TableShowsEveryProviderAndMarksWhatDidNotArrive)
{
    powerProvider().parameter(PowerIndex::CR).setLong(55);
    // Only Power is marked received; every heading still appears, and the others say "(nothing
    // received)", as checked for CartConfiguration.
    const std::string table = formatTable(own, receivedBit(ProviderType::Power));
    for (const char* heading : {"CartConfiguration (type 1)", "Configuration (type 2)", "NetworkStatus (type 3)",
                                "Power (type 4)", "DrawerEvent (type 5)", "DrawerStatus6 (type 6)",
                                "DrawerStatus15 (type 7)"})
        EXPECT_NE(table.find(heading), std::string::npos) << heading;
    const auto power = table.find("Power (type 4)");
    const auto row = table.find("  CR ", power);
    ASSERT_NE(row, std::string::npos) << table;
    // The CR row is searched for after the Power heading and cut at its newline; it must carry the
    // long label and end in the value, 55.
    const std::string line = table.substr(row, table.find('\n', row) - row);
    EXPECT_NE(line.find("Charge Remaining"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "55") << line;
    EXPECT_NE(table.find("CartConfiguration (type 1)\n  (nothing received)"), std::string::npos);
}

TEST(StatusFormat, UpdatesCarryTheirArrivalTime)
{
    // 42 ms past a whole second, so the stamp ends ".042", and its length must match a date, a
    // time to the second and three digits of milliseconds.
    const auto when = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(42);
    const std::string stamp = arrivalTime(when);
    EXPECT_EQ(stamp.size(), std::string("2023-11-14 22:13:20.042").size()) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - 4), ".042");
    // rfind from position 0 can only match at the start, so the update must begin with the
    // bracketed stamp and the heading.
    EXPECT_EQ(formatUpdate(when, powerProvider()).rfind("[" + stamp + "] Power (type 4)\n", 0), 0u);

    Poco::JSON::Parser parser;
    const auto line = parser.parse(formatUpdateJson(when, drawerStatus6Provider())).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(line->getValue<std::string>("time"), stamp);
    EXPECT_EQ(line->getValue<std::string>("provider"), "DrawerStatus6");
    EXPECT_TRUE(line->getObject("values")->has("Drawer6Fault"));
}

TEST(StatusTool, WithoutAServiceEndsWithAnErrorAfterItsAttempts)
{
    Cartivo::Test::TempRoot root;
    // Without --socket the tool uses the default pipe under CARTIVO_ROOT, run/cartivo/norvpipe; in
    // a fresh TempRoot nothing listens there, and it must give up after three attempts with exit
    // 1.
    const auto result = Cartivo::Test::runProgram(Cartivo::Test::binaryDir() / "bin" / "cartivo-status", {"--json"},
                                         {{"CARTIVO_ROOT", root.path().string()}});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("cannot connect to the service at " + (root.path() / "run/cartivo/norvpipe").string()),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("(3 attempts)"), std::string::npos) << result.output;
}

// Characters of a UTF-8 line.
std::size_t utf8Length(const std::string& line)
{
    // Continuation bytes have the form 10xxxxxx; counting the bytes that are not continuations
    // gives characters, e.g. "ab" plus one two-byte character counts 3. Display columns are not
    // counted.
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(),
                                                  [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// A pseudo-terminal whose far end a child writes to: what it writes is read
// back from the near end.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        // O_NOCTTY keeps the pty from becoming this process's controlling terminal and O_CLOEXEC
        // keeps the master out of the child; if any of the three calls fails, m_slave stays empty
        // and ok() is false.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = ::ptsname(m_master);
    }
    ~PseudoTerminal()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    bool ok() const { return !m_slave.empty(); }
    const std::string& slave() const { return m_slave; }
    // Reads what is there until `done` holds for all read so far, or the time-out.
    bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // m_output keeps everything read across calls, so `done` sees the whole history; callers
        // save an offset to look only at newer output.
        while (!done(m_output)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_master, POLLIN, 0};
            // A time-out (0) or an error (negative) loops back to the time check, so an
            // interrupted poll simply retries until the deadline.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            // End of file or a read error, as when no process holds the slave open any more, ends
            // the wait with whatever `done` says of the output so far.
            if (got <= 0)
                return done(m_output);
            m_output.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    const std::string& output() const { return m_output; }
    bool resize(unsigned short columns, unsigned short rows)
    {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        // Sets the window size on the master, the size the child reads on its side; the tests then
        // send SIGWINCH to it themselves.
        return ::ioctl(m_master, TIOCSWINSZ, &size) == 0;
    }

private:
    int m_master = -1;
    std::string m_slave;
    std::string m_output;
};

// A pipe server in the test that serves any client, and `cartivo-status
// --watch` connected to it with its output going to `output`.
struct ToolServer {
    // socket is declared before server, so it is built first and the options lambda can read it;
    // with the members in the other order the server would get an empty path.
    explicit ToolServer(const std::filesystem::path& root) : socket(root / "norvpipe"), server([&] {
        ServerConnection::Options options;
        options.socketPath = socket;
        options.acknowledgementTimeout = std::chrono::seconds(5);
        return options;
    }())
    {
        // Every peer is accepted, so the tool run from the build tree can connect; the server is
        // started here, before watch() runs any client.
        server.setClientVerifier([](const Platform::PeerProcess&) { return true; });
        server.start();
        m_root = root;
    }
    // On a terminal that takes screen escapes and shows UTF-8 unless the
    // environment given says otherwise.
    std::unique_ptr<Cartivo::Test::ChildProcess> watch(const std::filesystem::path& output,
                                                       std::map<std::string, std::string> environment = {})
    {
        // try_emplace keeps a TERM or LC_ALL the caller passed, while CARTIVO_ROOT is always set
        // to the server's root.
        environment.try_emplace("TERM", "xterm");
        environment.try_emplace("LC_ALL", "C.UTF-8");
        environment["CARTIVO_ROOT"] = m_root.string();
        return std::make_unique<Cartivo::Test::ChildProcess>(
            Cartivo::Test::binaryDir() / "bin" / "cartivo-status", std::vector<std::string>{"--watch", "--socket", socket.string()},
            environment, output);
    }

    std::filesystem::path socket;
    ServerConnection server;

private:
    std::filesystem::path m_root;
};

TEST(StatusTool, WatchOnATerminalDrawsOneScreenAndCtrlCGivesTheTerminalBack)
{
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok()) << "no pseudo-terminal on this machine";
    Cartivo::Test::TempRoot root;
    ToolServer tool(root.path());
    ServerConnection& server = tool.server;

    auto status = tool.watch(std::filesystem::path(terminal.slave()));
    // Updates are sent only once the tool's connection is seen, so none goes out before a client
    // is there.
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return server.clientCount() == 1; }));
    server.send("StateType:2;CartName:Ward 4 cart;");
    // TR of 135 minutes appears on the screen as "2 hrs, 15 mins" (2 x 60 + 15).
    server.send("StateType:4;TR:135;CR:29;BV:12.6;CS:1;PS:0;");
    const auto frameWith = [](std::string_view text) {
        return [text](const std::string& all) { return all.find(text) != std::string::npos; };
    };
    // The whole frame of the Power update.
    ASSERT_TRUE(terminal.readUntil(
        [](const std::string& all) {
            // "\x1b[J" ends a frame, so finding it after the voltage means the frame with the
            // Power values is complete.
            const auto at = all.find("12.6 VDC");
            return at != std::string::npos && all.find("\x1b[J", at) != std::string::npos;
        },
        std::chrono::seconds(20)))
        << terminal.output();
    const std::string& shown = terminal.output();
    EXPECT_TRUE(shown.starts_with(std::string(Status::WatchScreen::enterSequence()))) << "the alternate screen";
    EXPECT_NE(shown.find("Cart Name             Ward 4 cart"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\x1b[1m2 hrs, 15 mins\x1b[0m"), std::string::npos) << "changed values in bold";
    // Stream lines begin with "[" and the arrival stamp, whose year starts with "20"; none may
    // appear on a terminal.
    EXPECT_EQ(shown.find("[20"), std::string::npos) << "no stream of updates on a terminal";

    // A narrower terminal: the next frame fits it.
    ASSERT_TRUE(terminal.resize(40, 12));
    // Output from before the resize is skipped: only a frame that starts after this offset is
    // measured.
    const std::size_t before = terminal.output().size();
    status->signal(SIGWINCH);
    ASSERT_TRUE(terminal.readUntil(
        [&](const std::string& all) { return all.find("\x1b[J", before) != std::string::npos; }, std::chrono::seconds(20)));
    const std::size_t start = terminal.output().find("\x1b[H", before);
    ASSERT_NE(start, std::string::npos);
    // Screen codes and carriage returns are removed, leaving the printed text with one line per
    // newline; 12 rows must give exactly 12 lines of at most 40 characters.
    std::string frame = terminal.output().substr(start, terminal.output().find("\x1b[J", start) - start);
    for (const std::string_view code : {"\x1b[H", "\x1b[K", "\x1b[J", "\x1b[1m", "\x1b[0m", "\r"})
        for (std::size_t at = frame.find(code); at != std::string::npos; at = frame.find(code))
            frame.erase(at, code.size());
    std::istringstream lines(frame);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_LE(utf8Length(line), 40u) << line;
    EXPECT_EQ(count, 12);

    // SIGINT must end the tool with status 0, and the leave sequence that restores the screen must
    // be the last thing it writes.
    status->signal(SIGINT);
    const auto ended = status->wait(std::chrono::seconds(20));
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
    terminal.readUntil(frameWith(std::string(Status::WatchScreen::leaveSequence())), std::chrono::seconds(5));
    EXPECT_TRUE(terminal.output().ends_with(std::string(Status::WatchScreen::leaveSequence())))
        << "the terminal's screen and cursor given back last";
    server.stop();
}

TEST(StatusTool, WatchIntoAFileKeepsTheStreamOfUpdates)
{
    Cartivo::Test::TempRoot root;
    ToolServer tool(root.path());
    ServerConnection& server = tool.server;
    const auto output = root.path() / "watch.txt";
    auto status = tool.watch(output);
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return server.clientCount() == 1; }));
    server.send("StateType:4;TR:135;BV:12.6;");
    // The file is reread whole on each call, so waitUntil polls it until the Power heading line
    // shows up.
    const auto read = [&] {
        std::ifstream in(output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return read().find("] Power (type 4)\n") != std::string::npos; },
                                         std::chrono::seconds(20)))
        << read();
    EXPECT_EQ(read().find('\x1b'), std::string::npos) << "no screen control in a file";
    status->signal(SIGINT);
    EXPECT_TRUE(status->wait(std::chrono::seconds(20)).has_value());
    server.stop();
}

TEST(StatusTool, WatchOnADumbOrNonUtf8TerminalSendsNeitherScreenEscapesNorUtf8)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool screen; // the full screen (else the stream of updates)
        bool utf8;
    };
    // TERM=dumb trades the full screen for the stream but keeps UTF-8; LC_ALL=C keeps the screen
    // but drops non-ASCII; both together give an ASCII stream.
    const Case cases[] = {
        {"TERM=dumb", {{"TERM", "dumb"}}, false, true},
        {"C locale", {{"LC_ALL", "C"}}, true, false},
        {"dumb, C locale", {{"TERM", "dumb"}, {"LC_ALL", "C"}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own pty, root and server, so output and clients do not carry over
        // from one case to the next.
        PseudoTerminal terminal;
        ASSERT_TRUE(terminal.ok()) << "no pseudo-terminal on this machine";
        Cartivo::Test::TempRoot root;
        ToolServer tool(root.path());
        auto status = tool.watch(std::filesystem::path(terminal.slave()), c.environment);
        ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return tool.server.clientCount() == 1; }));
        // A cart name in Japanese and a temperature: both outside ASCII.
        tool.server.send("StateType:2;CartName:\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x88 3;");
        tool.server.send("StateType:4;TR:135;BV:12.6;BT:25;");
        ASSERT_TRUE(terminal.readUntil(
            [&](const std::string& all) {
                // If "12.6 VDC" has not arrived, find gives npos, the search for "\x1b[J" from
                // npos fails too, and the wait goes on.
                return c.screen ? all.find("\x1b[J", all.find("12.6 VDC")) != std::string::npos
                                : all.find("] Power (type 4)") != std::string::npos && all.find("12.6") != std::string::npos;
            },
            std::chrono::seconds(20)))
            << terminal.output();
        status->signal(SIGINT);
        EXPECT_TRUE(status->wait(std::chrono::seconds(20)).has_value());
        const std::string& shown = terminal.output();
        EXPECT_EQ(shown.find('\x1b') != std::string::npos, c.screen) << shown;
        const bool nonAscii = std::any_of(shown.begin(), shown.end(),
                                          [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
        EXPECT_EQ(nonAscii, c.utf8) << shown;
        if (!c.utf8 && c.screen) {
            EXPECT_NE(shown.find("cartivo-status - "), std::string::npos) << shown;
            // With the C locale the screen still shows its title, and the non-ASCII cart name is
            // replaced by question marks.
            EXPECT_NE(shown.find("? 3"), std::string::npos) << "the cart name, one ? a character: " << shown;
        }
        tool.server.stop();
    }
}

TEST(StatusTool, WrongUsageIsRefused)
{
    const auto result = Cartivo::Test::runProgram(Cartivo::Test::binaryDir() / "bin" / "cartivo-status", {"--bogus"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find("usage: cartivo-status"), std::string::npos);
}

} // namespace
} // namespace Cartivo::Status
