// The real CartivoService started by the test, under a throw-away root.
#include "platform/crash/CrashDump.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/registry/FileRegistry.h"
#include "platform/servicehost/ServiceStatus.h"
#include "platform/sync/Event.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <poll.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Cartivo::Service {
namespace {

namespace fs = std::filesystem;
using Cartivo::Test::ChildProcess;
using Cartivo::Test::readFile;
using Cartivo::Test::runProgram;
using Cartivo::Test::waitUntil;

// The service binary in the build tree; install refuses to run from here, so tests that install
// copy it first through installedServicePath.
fs::path servicePath()
{
    return Cartivo::Test::binaryDir() / "bin" / "CartivoService";
}

// The crash probe program, which crashes through the service's handler so the crash tests need not
// crash the real service.
fs::path probePath()
{
    return Cartivo::Test::binaryDir() / "tests" / "cartivo_crash_probe";
}

// Counts matches of what in text; each search resumes one character past the last match, so
// overlapping matches count, as "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A datagram socket standing in for systemd's notification socket. It is read
// all the time, as systemd does: a sender blocks once a few datagrams queue up.
class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zeroed above and the copy stops one byte short, so a path too long for
        // sun_path is cut but still ends in a zero byte.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // A failed bind marks the test failed but the reader is still started, so the destructor's
        // join always has a thread to wait for.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ADD_FAILURE() << "cannot bind " << path;
        m_reader = std::thread([this] { read(); });
    }
    ~NotifySocket()
    {
        // The stop event must be set before the join: the reader polls with no timeout and would
        // otherwise never return.
        m_stop.set();
        // The socket is closed only after the reader has ended, so it never polls or reads a
        // closed descriptor.
        m_reader.join();
        ::close(m_fd);
    }
    // Returns a copy taken under the lock, in arrival order, so the caller can walk it while the
    // reader keeps adding.
    std::vector<std::string> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    void read()
    {
        for (;;) {
            pollfd fds[2] = {{m_stop.fd(), POLLIN, 0}, {m_fd, POLLIN, 0}};
            // The stop event is checked first, so a stop wins even while datagrams are still
            // waiting; a failing poll also ends the reader.
            if (::poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN))
                return;
            char buffer[4096];
            // MSG_DONTWAIT keeps a wakeup with nothing to read from blocking here; a datagram
            // longer than the buffer is cut to 4096 bytes, and an empty or failed receive adds
            // nothing.
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                m_messages.emplace_back(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    int m_fd = -1;
    Platform::Event m_stop;
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::thread m_reader;
};

class ServiceProcessTest : public ::testing::Test {
protected:
    // Each test gets a fresh root: the log path is written into the machine hive there, and the
    // child's environment points CARTIVO_ROOT and the event log into it.
    void SetUp() override
    {
        Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
        ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo\\Logging",
                                      "LogFilePath", Platform::RegistryValue::string((root / "service.log").string())));
        // The notify, invocation and HID variables are given as empty strings; the run test
        // replaces NOTIFY_SOCKET when it wants the service to talk to a NotifySocket.
        env = {{"CARTIVO_ROOT", root.path().string()},
               {"CARTIVO_EVENT_LOG", (root / "events.jsonl").string()},
               {"NOTIFY_SOCKET", ""},
               {"INVOCATION_ID", ""},
               {"CARTIVO_HID", ""}};
    }

    std::string log() const { return readFile(root / "service.log"); }
    // The service program copied to where install wants it (the folder
    // clients are served from), resolved as the kernel reports it.
    fs::path installedServicePath() const
    {
        const fs::path bin = root / "opt/norvane/cartivo/bin";
        fs::create_directories(bin);
        // The copy is made once per root, so calling this again, as a loop does, reuses the same
        // file.
        if (!fs::exists(bin / "CartivoService"))
            fs::copy_file(servicePath(), bin / "CartivoService");
        return fs::canonical(bin / "CartivoService");
    }
    std::string events() const { return readFile(root / "events.jsonl"); }

    // Asks a separate status run of the service; matching "State: " plus the name plus its newline
    // keeps one state name from matching as the prefix of a longer one.
    bool statusIs(const char* state)
    {
        const auto r = runProgram(servicePath(), {"status"}, env);
        return r.output.find(std::string("State: ") + state + "\n") != std::string::npos;
    }

    Cartivo::Test::TempRoot root;
    std::map<std::string, std::string> env;
};

// The full run cycle with a notify socket: four control codes, then SIGTERM, then a check of what
// the service told the socket.
TEST_F(ServiceProcessTest, RunAnswersControlsAndStopsOnSigterm)
{
    NotifySocket notify(root / "notify");
    auto runEnv = env;
    runEnv["NOTIFY_SOCKET"] = (root / "notify").string();
    ChildProcess service(servicePath(), {"run"}, runEnv, root / "stdout.txt");
    ASSERT_TRUE(waitUntil([&] { return statusIs("RUNNING"); }, std::chrono::seconds(60)));

    // Code 129 is sent last; the wait below uses its finish line as the sign that all four have
    // been handled.
    for (const char* code : {"128", "130", "132", "129"}) {
        const auto r = runProgram(servicePath(), {"control", code}, env);
        EXPECT_EQ(r.exitCode, 0) << code << ": " << r.output;
        EXPECT_NE(r.output.find("delivered"), std::string::npos);
    }
    ASSERT_TRUE(waitUntil([&] { return log().find("Finished processing control code 129") != std::string::npos; },
                          std::chrono::seconds(60)));
    const std::string text = log();
    for (const char* code : {"128", "130", "132"}) {
        EXPECT_NE(text.find(std::string("Service received control code ") + code), std::string::npos) << code;
        EXPECT_NE(text.find(std::string("Finished processing control code ") + code), std::string::npos) << code;
        EXPECT_NE(text.find(std::string("Control code ") + code + " received from uid " + std::to_string(::getuid())),
                  std::string::npos);
    }
    // Code 129 is delivered and finished but must never be logged as received, unlike the other
    // three.
    EXPECT_EQ(text.find("Service received control code 129"), std::string::npos);

    service.signal(SIGTERM);
    const auto status = service.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(log().find("Service shutdown started"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "run/cartivo/control")) << "the control socket is left behind";
    EXPECT_TRUE(statusIs("STOPPED"));

    // What systemd was told, in order.
    std::vector<std::string> states;
    // Messages that carry none of the three markers are skipped, so only the order of READY,
    // STOPPING and STOPPED is compared.
    for (const auto& message : notify.messages()) {
        if (message.find("READY=1") != std::string::npos)
            states.push_back("READY");
        else if (message.find("STOPPING=1") != std::string::npos)
            states.push_back("STOPPING");
        else if (message.find("STATUS=STOPPED") != std::string::npos)
            states.push_back("STOPPED");
    }
    // At least three entries are needed for the index size() - 2 below to be valid; READY must
    // come first and STOPPING directly before the final STOPPED.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), "READY");
    EXPECT_EQ(states[states.size() - 2], "STOPPING");
    EXPECT_EQ(states.back(), "STOPPED");
}

TEST_F(ServiceProcessTest, SighupRereadsTheSettings)
{
    // The command word is matched without regard to case and the extra word is left unused.
    ChildProcess service(servicePath(), {"RUN", "ignored"}, env, root / "stdout.txt");
    ASSERT_TRUE(waitUntil([&] { return statusIs("RUNNING"); }, std::chrono::seconds(60)));
    // SIGHUP is handled as control code 130, as the log lines awaited below show.
    service.signal(SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return log().find("Finished processing control code 130") != std::string::npos; },
                          std::chrono::seconds(60)));
    EXPECT_NE(log().find("Service received control code 130"), std::string::npos);
    service.signal(SIGINT);
    const auto status = service.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(ServiceProcessTest, BadControlMessagesAreDroppedAndTheServiceGoesOn)
{
    ChildProcess service(servicePath(), {"run"}, env, root / "stdout.txt");
    ASSERT_TRUE(waitUntil([&] { return statusIs("RUNNING"); }, std::chrono::seconds(60)));
    const auto socket = root / "run/cartivo/control";
    // Each call opens its own connection, sends one message and waits up to 30 s for a reply of at
    // most 512 bytes.
    const auto ask = [&](const std::string& message) {
        auto connection = Platform::LocalConnection::connect(socket);
        connection->send({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
        const auto reply = connection->receive(nullptr, std::chrono::seconds(30), 512);
        return std::string(reply.message.begin(), reply.message.end());
    };
    // Unreadable bytes, an oversized message and code 1 each get a reply starting with ERROR, and
    // the service keeps running.
    EXPECT_EQ(ask("\x01\x02garbage").rfind("ERROR", 0), 0u);
    EXPECT_EQ(ask(std::string(100000, '9')), "ERROR message too large");
    EXPECT_EQ(ask("1").rfind("ERROR", 0), 0u); // nobody stops the service through the socket
    // An open connection that never sends anything must not stall the service: the control command
    // below is still delivered and handled while it stays open.
    auto silent = Platform::LocalConnection::connect(socket);
    const auto r = runProgram(servicePath(), {"control", "128"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(statusIs("RUNNING"));
    ASSERT_TRUE(waitUntil([&] { return log().find("Finished processing control code 128") != std::string::npos; }));
    // The log line for a socket request is counted exactly, so a change in which requests log it
    // fails here.
    EXPECT_EQ(occurrences(log(), "Control socket: a request from uid"), 3u);
    EXPECT_EQ(log().find("Service shutdown started"), std::string::npos);
    EXPECT_EQ(service.stop(std::chrono::seconds(60)), 0);
}

TEST_F(ServiceProcessTest, OutsideAServiceManagerTheServiceCannotStart)
{
    // With no command word and no service manager to report to, the run ends with status 0 after
    // one event saying the service cannot start, and no control socket is created.
    const auto r = runProgram(servicePath(), {}, env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(occurrences(events(), "\"message\":\"Service cannot start\""), 1u);
    EXPECT_FALSE(fs::exists(root / "run/cartivo/control"));
}

// Help goes to standard output with 0; a mistyped command gets the usage on
// standard error with 2 and starts nothing.
TEST_F(ServiceProcessTest, HelpAndUnknownCommandsPrintTheUsage)
{
    const std::string program = servicePath().string();
    struct Case {
        std::string args;
        int exitCode;
        bool onStdout;
    };
    // Command words match without regard to case, so HELP works; "Start run" is passed unquoted
    // below, so the program receives two words.
    const Case cases[] = {{"--help", 0, true}, {"HELP", 0, true}, {"instal", 2, false}, {"Start run", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Going through the shell splits the streams: sh sets $0 to the program path, this run
        // drops standard error and the next drops standard output, so each output holds one stream
        // only.
        const auto out = runProgram("/bin/sh", {"-c", "\"$0\" " + c.args + " 2>/dev/null", program}, env);
        const auto err = runProgram("/bin/sh", {"-c", "\"$0\" " + c.args + " >/dev/null", program}, env);
        EXPECT_EQ(out.exitCode, c.exitCode);
        EXPECT_EQ(out.output.find("usage: CartivoService") != std::string::npos, c.onStdout) << out.output;
        EXPECT_EQ(err.output.find("usage: CartivoService") != std::string::npos, !c.onStdout) << err.output;
    }
    EXPECT_EQ(events().find("Service cannot start"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "run/cartivo/control"));
}

TEST_F(ServiceProcessTest, InstallThenUninstall)
{
    const auto unit = root / "etc/systemd/system/cartivo.service";
    const auto rules = root / "etc/udev/rules.d/70-cartivo.rules";
    const auto sysusers = root / "etc/sysusers.d/cartivo.conf";

    // Clients are served only from the installation's bin folder: a service
    // installed from anywhere else is refused, and nothing is written.
    const auto refused = runProgram(servicePath(), {"install"}, env);
    // Install refuses with status 1 when run from the build tree, naming the required bin folder.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("serves clients only from " + (root / "opt/norvane/cartivo/bin").string()),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(unit));

    const auto installed = installedServicePath();
    // The mixed-case command and the extra word check that install accepts both, as run does.
    const auto r = runProgram(installed, {"InStAlL", "extra"}, env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Installed " + installed.string() + " as cartivo.service"), std::string::npos) << r.output;

    const std::string unitText = readFile(unit);
    // Each expected line is searched with its newline, so it must end where the unit's line ends.
    for (const std::string& line : std::vector<std::string>{"Description=Monitors Cartivo unit and records polled parameters to history data store.", "Type=notify",
          "User=cartivo", "Group=cartivo", "ProtectSystem=strict", "NoNewPrivileges=yes", "PrivateTmp=yes",
          "ProtectHome=yes", "DeviceAllow=char-hidraw rw",
          "ExecStart=\"" + installed.string() + "\"", "ExecReload=/bin/kill -HUP $MAINPID",
          "SystemCallFilter=@system-service", "UMask=0022",
          "Environment=\"CARTIVO_ROOT=" + root.path().string() + "\""})
        EXPECT_NE(unitText.find(line + "\n"), std::string::npos) << line << "\n" << unitText;
    const std::string rulesText = readFile(rules);
    for (const char* id : {"\"09ae\", ATTRS{idProduct}==\"0001\"", "\"1b14\", ATTRS{idProduct}==\"07d7\"",
                           "\"09ae\", ATTRS{idProduct}==\"3105\"", "\"09ae\", ATTRS{idProduct}==\"3107\"",
                           "\"09ae\", ATTRS{idProduct}==\"3106\"", "\"2047\", ATTRS{idProduct}==\"0971\"",
                           "\"1b14\", ATTRS{idProduct}==\"0666\""})
        EXPECT_NE(rulesText.find(std::string("ATTRS{idVendor}==") + id), std::string::npos) << id;
    EXPECT_NE(readFile(sysusers).find("u cartivo "), std::string::npos);

    Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
    // Install also records the service under this key of the file registry, with the description
    // that the unit carries.
    const char* key = "System\\CurrentControlSet\\Services\\Norvane Cartivo Service";
    EXPECT_EQ(registry.queryValue(Platform::RegistryRoot::LocalMachine, key, "Description"),
              Platform::RegistryValue::string(
                  "Monitors Cartivo unit and records polled parameters to history data store."));

    const auto removed = runProgram(installed, {"UNINSTALL"}, env);
    ASSERT_EQ(removed.exitCode, 0);
    EXPECT_NE(removed.output.find("Removed " + unit.string()), std::string::npos) << removed.output;
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::exists(rules));
    EXPECT_FALSE(fs::exists(sysusers));
    EXPECT_FALSE(registry.keyExists(Platform::RegistryRoot::LocalMachine, key));

    // Nothing left to remove: the error of the missing service.
    ASSERT_EQ(runProgram(installed, {"uninstall"}, env).exitCode, 0);
    EXPECT_NE(events().find("OpenService failed"), std::string::npos);
}

TEST_F(ServiceProcessTest, InstallGivesAnUnsetHistoryPathItsDefaultAndNeverReplacesAValue)
{
    const std::string own = "Software\\Norvane\\Cartivo\\GlobalUserSettings";
    const std::string policy = "Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings";
    const std::string defaultPath = (root / "var/lib/cartivo/history/history.csv").string();
    // Each case states what the two registry values hold before install and what the machine value
    // must hold after it; a null ownAfter means it must stay absent.
    struct Case {
        const char* name;
        std::optional<std::string> ownValue;
        std::optional<std::string> policyValue;
        std::optional<std::string> ownAfter;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, defaultPath},
        {"set by the administrator", "/srv/cart/history.csv", std::nullopt, "/srv/cart/history.csv"},
        {"set empty on purpose", "", std::nullopt, ""},
        {"set by policy", std::nullopt, "/srv/policy/history.csv", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Both values are deleted first so no case inherits the previous one's setup; this
            // registry object is closed at the end of the block, before the install run reads the
            // hive.
            Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
            registry.deleteValue(Platform::RegistryRoot::LocalMachine, own, "HistoryFilePath");
            registry.deleteValue(Platform::RegistryRoot::LocalMachine, policy, "HistoryFilePath");
            if (c.ownValue) {
                ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, own, "HistoryFilePath",
                                              Platform::RegistryValue::string(*c.ownValue)));
            }
            if (c.policyValue) {
                ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, policy, "HistoryFilePath",
                                              Platform::RegistryValue::string(*c.policyValue)));
            }
        }
        const auto r = runProgram(installedServicePath(), {"install"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const bool told = r.output.find("HistoryFilePath was not set; the history is kept in " + defaultPath) !=
                          std::string::npos;
        // The default is announced only when neither value exists; an empty machine value counts
        // as set and is left empty.
        EXPECT_EQ(told, !c.ownValue && !c.policyValue) << r.output;
        Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
        const auto after = registry.queryValue(Platform::RegistryRoot::LocalMachine, own, "HistoryFilePath");
        if (c.ownAfter) {
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(*after, Platform::RegistryValue::string(*c.ownAfter));
        } else {
            EXPECT_FALSE(after.has_value()) << "the policy value rules; nothing is written beside it";
        }
        if (c.policyValue) {
            EXPECT_EQ(registry.queryValue(Platform::RegistryRoot::LocalMachine, policy, "HistoryFilePath"),
                      Platform::RegistryValue::string(*c.policyValue));
        }
    }
}

TEST_F(ServiceProcessTest, ConfigPrintsTheDump)
{
    const auto r = runProgram(servicePath(), {"Config"}, env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.rfind("---------------------------------------\nThe current Cartivo configuration is:\n", 0),
              0u);
    EXPECT_NE(r.output.find("Parameter: LogFilePath: " + (root / "service.log").string()), std::string::npos);
    // Under each value, where it came from.
    EXPECT_NE(r.output.find("Parameter: LogFilePath: " + (root / "service.log").string() + "\n    from machine: "
                            + (root / "etc/cartivo/machine.reg").string()
                            + " [HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Logging] \"LogFilePath\"\n"),
              std::string::npos)
        << r.output;
    // A value found in no hive is shown with its built-in default and that source.
    EXPECT_NE(r.output.find("Parameter ChargeRemainingV1: 30\n    from built-in default\n"), std::string::npos);
}

// One row per crash the probe can make: the word passed to it, the signal that must end it and the
// description the report must give.
struct CrashCase {
    const char* kind;
    int signal;
    const char* description;
    const char* function; // a frame the symbolised trace must name, or null
};

class CrashTest : public ServiceProcessTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashTest, ACrashWritesTheDumpAndTheReportAndEndsByTheSignal)
{
    const auto& c = GetParam();
    ChildProcess probe(probePath(), {c.kind}, env, root / "stdout.txt");
    const auto status = probe.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status);
    // The probe must end by the signal itself, not by an exit status, and its captured output is
    // shown when it did not.
    ASSERT_TRUE(WIFSIGNALED(*status)) << readFile(root / "stdout.txt");
    EXPECT_EQ(WTERMSIG(*status), c.signal);

    std::vector<fs::path> dumps;
    // Exactly one dump must exist in the data folder, named with the service prefix, a token of
    // upper-case letters, digits and dashes, and a date and time.
    for (const auto& entry : fs::directory_iterator(root / "var/lib/cartivo"))
        if (entry.path().extension() == ".dmp")
            dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(),
                                 std::regex(R"(cartivo_service_[A-Z0-9-]*_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.dmp)")))
        << dumps[0];
    // The dump is read back and must be complete and record the same signal the probe died of.
    const auto dump = Platform::Crash::parseCrashDump(readFile(dumps[0]));
    ASSERT_TRUE(dump);
    EXPECT_TRUE(dump->complete);
    EXPECT_EQ(dump->signal, c.signal);

    const std::string text = log();
    EXPECT_NE(text.find("Wrote crash dump to file " + dumps[0].string() + " (error 0)"), std::string::npos) << text;
    // The error code in the report is the signal number itself, as the expected text builds it.
    const std::string description =
        std::string("An unhandled exception occured in the Cartivo Client Service: ") + c.description +
        "\nError code " + std::to_string(c.signal) + "\nAddress 0x";
    EXPECT_NE(text.find(description), std::string::npos) << text;
    // The probe's noinline functions must show up by name in the symbolised trace; abort has no
    // probe function to look for.
    if (c.function) {
        EXPECT_NE(text.find(c.function), std::string::npos) << text;
    }
    EXPECT_NE(events().find("An unhandled exception occured in the Cartivo Client Service: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, "access violation.", "segfaultHere"},
                                           CrashCase{"fpe", SIGFPE, "floating-point divide by zero.", "divideHere"},
                                           CrashCase{"abort", SIGABRT, "unknown exception.", nullptr}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST_F(ServiceProcessTest, ADumpThatCannotBeWrittenIsReportedWithItsError)
{
    // A plain file where the dump folder belongs makes the dump's creation fail with ENOTDIR.
    Cartivo::Test::writeFile(root / "var/lib/cartivo", "a file where the folder should be");
    ChildProcess probe(probePath(), {"segv"}, env, root / "stdout.txt");
    const auto status = probe.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status));
    // The reported error is 0x80070000 plus ENOTDIR, taken as a signed 32-bit number and printed
    // in decimal, so it is negative.
    const auto expected = std::to_string(static_cast<std::int32_t>(0x80070000u + ENOTDIR));
    const std::string text = log();
    EXPECT_NE(text.find("Failed to write crash dump to file " + (root / "var/lib/cartivo").string() +
                        "/cartivo_service_"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" (error " + expected + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("access violation."), std::string::npos);
}

} // namespace
} // namespace Cartivo::Service
