// The logger is one object per process that configures its file once, so
// each scenario runs in a fresh copy of the probe program (LogProbe.cpp)
// placed in the test's own CARTIVO_ROOT, and the test reads back the log file
// and the JSON-lines event log it leaves.

#include <algorithm>
#include <functional>
#include <numeric>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/eventlog/JsonLinesEventLog.h"
#include "support/ChildProcess.h"
#include "support/ProcessState.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using Cartivo::Platform::EventType;
using Cartivo::Platform::readJsonLinesEventLog;
using Cartivo::Test::readFile;
using Cartivo::Test::ScopedUmask;
using Cartivo::Test::TempRoot;
using Cartivo::Test::writeFile;

namespace {

// The error text the logger sends to the event log when it has no log file to put an error into;
// it is compared exactly.
const std::string kNoFileLog =
    "The log file name is invalid and error message can not be written to the log. Please check you registry "
    "parameters.";

// What one entry of the event log should say.
struct Event {
    EventType type;
    std::uint32_t id;
    std::vector<std::string> strings;
};

// Warnings and plain errors use event id 1001 with one string; an error with a code uses 1002,
// with the text and the code as two separate strings.
Event warning(std::string text) { return {EventType::Warning, 1001, {std::move(text)}}; }
Event error(std::string text) { return {EventType::Error, 1001, {std::move(text)}}; }
Event errorCode(std::string text, std::string code) { return {EventType::Error, 1002, {std::move(text), std::move(code)}}; }

// lstat reports a link's own mode, not its target's. A failure gives 0, which matches none of the
// modes the tests expect.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    // The mask keeps the permission bits together with setuid, setgid and sticky, so any extra bit
    // fails the comparison.
    return st.st_mode & 07777;
}

// Each test gets its own root; the probe is copied to opt/bin inside it so that the
// executable-path fallback (the program path plus ".log") also lands inside the root.
class LogScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(exe.parent_path());
        fs::create_directories(logFolder);
        fs::copy_file(CARTIVO_LOG_PROBE, exe);
    }

    // Runs the probe with the commands; its standard output comes back.
    std::string run(const std::vector<std::string>& commands)
    {
        // The event log is redirected into the root through the environment. A nonzero exit code
        // means the probe rejected a command, because usage returns 2.
        const auto result = Cartivo::Test::runProgram(exe, commands, {{"CARTIVO_EVENT_LOG", events.string()}});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    // The messages of the log file, each line checked against the pattern
    // "%d{%d %b %Y %H:%M:%S} (%t) %m%n".
    std::vector<std::string> fileMessages(const fs::path& path)
    {
        // Group 8 is the message; the groups before it are the date, the time and the thread
        // number in parentheses. The pattern is static so it is compiled once.
        static const std::regex line(
            R"((\d\d) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\d{4}) (\d\d):(\d\d):(\d\d) \((\d+)\) (.*))");
        std::vector<std::string> messages;
        const std::string text = readFile(path);
        // A file must be empty or end in a newline, so that no line is left cut off.
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            const std::string one = text.substr(start, end - start);
            std::smatch match;
            // Lines that do not match are reported as failures and left out of the result.
            if (std::regex_match(one, match, line))
                messages.push_back(match[8]);
            else
                ADD_FAILURE() << "line not in the log pattern: " << one;
            start = end + 1;
        }
        return messages;
    }

    // Every line must parse and the count must match exactly; the ASSERT stops before indexing
    // past the end. The default component "" expects entries with no component set.
    void expectEvents(const std::vector<Event>& expected, const std::string& component = "")
    {
        const auto contents = readJsonLinesEventLog(events);
        EXPECT_TRUE(contents.malformedLines.empty());
        ASSERT_EQ(contents.entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Failure messages carry the index of the event they belong to.
            SCOPED_TRACE("event " + std::to_string(i));
            const auto& r = contents.entries[i].record;
            EXPECT_EQ(r.source, "Logger");
            EXPECT_EQ(r.category, 1);
            EXPECT_EQ(r.type, expected[i].type);
            EXPECT_EQ(r.eventId, expected[i].id);
            EXPECT_EQ(r.strings, expected[i].strings);
            EXPECT_EQ(r.component, component);
        }
    }

    TempRoot root;
    fs::path exe = root / "opt" / "bin" / "CartivoService";
    // The executable-path fallback: the copied program's path with ".log" appended.
    fs::path exeLog = root / "opt" / "bin" / "CartivoService.log";
    // The last fallback, under var/log inside the root.
    fs::path varLog = root / "var" / "log" / "cartivo" / "CartivoService.log";
    fs::path logFolder = root / "log";
    fs::path events = root / "events.jsonl";
};

// ---------------------------------------------------------------- levels

struct LevelCase {
    int level;
    // Which of the three lines sent by the test should appear in the file.
    bool information, warning, error; // reach the file
};

// Shows the level instead of raw bytes when a case fails.
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << "level " << c.level;
}

class LevelTable : public LogScenario, public ::testing::WithParamInterface<LevelCase> {};

// Level 1 lets all three lines into the file, 2 drops the information line, 3 keeps only the
// error, and 0, 4 or -1 keep none. The event log takes the warning and the error at every level.
TEST_P(LevelTable, LevelGovernsTheFileWhileTheEventLogGetsEveryWarningAndError)
{
    const auto c = GetParam();
    const fs::path file = logFolder / "service.log";
    run({"--configure", file.string(), "--level", std::to_string(c.level), "--info", "information line",
         "--warning", "warning line", "--error", "error line"});

    std::vector<std::string> expectedFile;
    if (c.information)
        expectedFile.push_back("information line");
    if (c.warning)
        expectedFile.push_back("warning line");
    if (c.error)
        expectedFile.push_back("error line");
    EXPECT_EQ(fileMessages(file), expectedFile);
    expectEvents({warning("warning line"), error("error line")});
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTable,
                         ::testing::Values(LevelCase{1, true, true, true}, LevelCase{2, false, true, true},
                                           LevelCase{3, false, false, true}, LevelCase{0, false, false, false},
                                           LevelCase{4, false, false, false}, LevelCase{-1, false, false, false}),
                         [](const auto& info) {
                             // Test names allow only letters, digits and underscores, so -1
                             // becomes LevelMinus1.
                             const int level = info.param.level;
                             return level < 0 ? "LevelMinus" + std::to_string(-level) : "Level" + std::to_string(level);
                         });

TEST_F(LogScenario, LevelIsOneUntilSet)
{
    const fs::path file = logFolder / "service.log";
    // The first information line passes at the default level 1; after level 2 is set, the second
    // one is dropped.
    run({"--configure", file.string(), "--info", "before", "--level", "2", "--info", "after"});
    EXPECT_EQ(fileMessages(file), std::vector<std::string>{"before"});
}

// ---------------------------------------------------------- file locations

struct FallbackCase {
    const char* name;
    // Prepares the root and returns the setting's value.
    std::function<std::string(const fs::path& root)> prepare;
    // Which file should take the log: "setting", "exe", "var" or "none".
    std::string expected;
    fs::path settingFile; // the file the setting names, relative to the root, for "setting"
    bool refusedLinkWarning = false;
};

void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << c.name;
}

class Fallback : public LogScenario, public ::testing::WithParamInterface<FallbackCase> {};

// The file is chosen in this order: the setting's file, then the executable's ".log", then the
// var/log folder.
TEST_P(Fallback, SettingThenExecutablePathThenLogFolder)
{
    const auto& c = GetParam();
    // With no umask to help, the created file must still be private.
    ScopedUmask openUmask(0);
    // The case creates whatever it needs inside the root before the probe starts.
    const std::string setting = c.prepare(root.path());
    const std::string out = run({"--configure", setting, "--info", "hello"});

    fs::path expected;
    if (c.expected == "setting")
        expected = root / c.settingFile;
    else if (c.expected == "exe")
        expected = exeLog;
    else if (c.expected == "var")
        expected = varLog;

    // When no file is usable, only the configured=0 report is checked.
    if (expected.empty()) {
        EXPECT_NE(out.find("configured=0\n"), std::string::npos) << out;
        return;
    }
    // The exact path must follow, so falling back to a different file fails here.
    EXPECT_NE(out.find("configured=1\npath=" + expected.string() + "\n"), std::string::npos) << out;
    const auto messages = fileMessages(expected);
    // Checked for emptiness first, so that back() is never taken on an empty list.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "hello");
    if (c.expected == "var") {
        // With umask 0, the folder's mode is exactly the one the logger asked for when it created
        // the fallback folder.
        EXPECT_EQ(modeOf(varLog.parent_path()), 0750u);
    }

    std::vector<Event> expectedEvents;
    // Only the refused-link cases expect an event, a warning that names the setting; every other
    // case expects none.
    if (c.refusedLinkWarning)
        expectedEvents.push_back(warning("The log file path '" + setting + "' is a symbolic link and is not used"));
    expectEvents(expectedEvents);
}

const std::vector<FallbackCase> kFallbackCases{
    {"MissingFileInAnExistingFolderIsCreated",
     [](const fs::path& r) { return (r / "log" / "new.log").string(); }, "setting",
     "log/new.log"},
    {"SettingIsAFolder", [](const fs::path& r) { return (r / "log").string(); }, "exe", {}},
    {"SettingIsEmpty", [](const fs::path&) { return std::string(); }, "exe", {}},
    {"SettingsFolderIsMissing",
     [](const fs::path& r) { return (r / "nowhere" / "service.log").string(); }, "exe", {}},
    {"ExecutablePathUnusableTooUsesTheLogFolder",
     [](const fs::path& r) {
         // A folder sits where the executable's log file would go, so the var/log fallback has to
         // take over.
         fs::create_directories(r / "opt" / "bin" / "CartivoService.log");
         return std::string();
     },
     "var", {}},
    {"SymbolicLinkToAFileIsRefused",
     [](const fs::path& r) {
         writeFile(r / "log" / "target.log", "");
         // Even a link to an existing regular file is refused, so the setting falls back.
         fs::create_symlink(r / "log" / "target.log", r / "log" / "link.log");
         return (r / "log" / "link.log").string();
     },
     "exe", {}, true},
    {"DanglingSymbolicLinkIsRefused",
     [](const fs::path& r) {
         // A dangling link is refused too, so nothing is created at its target.
         fs::create_symlink(r / "log" / "absent.log", r / "log" / "link.log");
         return (r / "log" / "link.log").string();
     },
     "exe", {}, true},
    {"NothingUsableLeavesTheFileLogOff",
     [](const fs::path& r) {
         // Both fallback paths are folders, leaving the logger no file at all.
         fs::create_directories(r / "opt" / "bin" / "CartivoService.log");
         fs::create_directories(r / "var" / "log" / "cartivo" / "CartivoService.log");
         return std::string();
     },
     "none", {}},
};

INSTANTIATE_TEST_SUITE_P(Paths, Fallback, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogScenario, CreatedLogFileIsPrivate)
{
    // Umask 0, so the resulting 0600 comes from the logger's own creation mode.
    ScopedUmask openUmask(0);
    const fs::path file = logFolder / "service.log";
    run({"--configure", file.string(), "--info", "x"});
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(LogScenario, ExistingLogFileIsAppendedTo)
{
    const fs::path file = logFolder / "service.log";
    // The earlier line follows the log pattern, so fileMessages accepts it next to the new one.
    writeFile(file, "01 Jan 2024 00:00:00 (1) earlier run\n");
    run({"--configure", file.string(), "--info", "this run"});
    EXPECT_EQ(fileMessages(file), (std::vector<std::string>{"earlier run", "this run"}));
}

TEST_F(LogScenario, LinksAreNotFollowedAnywhereOnTheWay)
{
    // The setting and the executable's ".log" are both links: neither target
    // is touched, the log folder takes the log.
    writeFile(logFolder / "target.log", "");
    fs::create_symlink(logFolder / "target.log", logFolder / "link.log");
    // The executable's log path becomes a dangling link that points into the log folder.
    fs::create_symlink(logFolder / "absent.log", exeLog);
    const std::string out = run({"--configure", (logFolder / "link.log").string(), "--info", "x"});
    EXPECT_NE(out.find("path=" + varLog.string()), std::string::npos) << out;
    EXPECT_EQ(readFile(logFolder / "target.log"), "");
    // The logger created nothing through the dangling link.
    EXPECT_FALSE(fs::exists(logFolder / "absent.log"));
    EXPECT_EQ(fileMessages(varLog).back(), "x");
}

TEST_F(LogScenario, SecondConfigurationDoesNothing)
{
    const fs::path first = logFolder / "first.log";
    const fs::path second = logFolder / "second.log";
    const std::string out = run({"--configure", first.string(), "--configure", second.string(), "--info", "x"});
    // The second configuration reports the first file's path, and its own file is never created.
    EXPECT_EQ(out, "configured=1\npath=" + first.string() + "\nconfigured=1\npath=" + first.string() + "\n");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(fileMessages(first), std::vector<std::string>{"x"});
}

// ------------------------------------------------------------- event log

struct EventCase {
    const char* name;
    // "FILE" in these commands stands for the log file's path and is replaced before the run.
    std::vector<std::string> setup;    // commands before the common ones
    std::vector<std::string> fileMessages;
    std::vector<Event> events;
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventSequence : public LogScenario, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventSequence, WarningsErrorsAndCodesReachTheEventLog)
{
    const auto& c = GetParam();
    const fs::path file = logFolder / "service.log";
    // The component is set first, so every event is expected to carry "service".
    std::vector<std::string> commands{"--component", "service"};
    for (const auto& s : c.setup)
        commands.push_back(s == "FILE" ? file.string() : s);
    for (const std::string s : {"--info", "Service is starting", "--warning", "Adapter slow", "--error",
                                "Failed to create the pipe", "--error-code",
                                "Failed to start the service. Error: ", "5"})
        commands.push_back(s);
    run(commands);

    // An empty list of file messages means the file must not exist at all.
    if (c.fileMessages.empty())
        EXPECT_FALSE(fs::exists(file));
    else
        EXPECT_EQ(fileMessages(file), c.fileMessages);
    expectEvents(c.events, "service");
}

// With a file, the coded error joins its text and code in one file line but keeps them as two
// strings in the event. Without a file, or in application mode where --configure makes no file,
// each error and coded error is followed by the no-file notice; warnings are not.
INSTANTIATE_TEST_SUITE_P(
    Modes, EventSequence,
    ::testing::Values(
        EventCase{"ServiceWithFileLog",
                  {"--configure", "FILE"},
                  {"Service is starting", "Adapter slow", "Failed to create the pipe",
                   "Failed to start the service. Error: 5"},
                  {warning("Adapter slow"), error("Failed to create the pipe"),
                   errorCode("Failed to start the service. Error: ", "5")}},
        EventCase{"ServiceWithoutFileLog",
                  {},
                  {},
                  {warning("Adapter slow"), error("Failed to create the pipe"), error(kNoFileLog),
                   errorCode("Failed to start the service. Error: ", "5"), error(kNoFileLog)}},
        EventCase{"ApplicationReportsEveryErrorTwice",
                  {"--mode", "application", "--configure", "FILE"},
                  {},
                  {warning("Adapter slow"), error("Failed to create the pipe"), error(kNoFileLog),
                   errorCode("Failed to start the service. Error: ", "5"), error(kNoFileLog)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogScenario, ApplicationModeConfiguresNoFile)
{
    const fs::path file = logFolder / "app.log";
    const std::string out = run({"--mode", "application", "--configure", file.string(), "--info", "dropped"});
    // Application mode reports configured=0 with an empty path, and none of the three candidate
    // files appears.
    EXPECT_NE(out.find("configured=0\npath=\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(exeLog));
    EXPECT_FALSE(fs::exists(varLog));
    expectEvents({});
}

TEST_F(LogScenario, SystemErrorFillsTheErrnoText)
{
    const fs::path file = logFolder / "service.log";
    // LogSystemError replaces only the first %s with the text for errno; other % sequences and any
    // later %s stay as written, and a format with no %s is logged unchanged.
    run({"--configure", file.string(),                                         //
         "--system-error", "Failed to install the service. Error: %s", "13",   //
         "--system-error", "OpenSCManager failed %s", "2",                     //
         "--system-error", "Odd %d %n and %s then %s", "1",                    //
         "--system-error", "No placeholder", "2"});
    const std::vector<std::string> expected{
        "Failed to install the service. Error: Permission denied",
        "OpenSCManager failed No such file or directory",
        "Odd %d %n and Operation not permitted then %s",
        "No placeholder",
    };
    EXPECT_EQ(fileMessages(file), expected);
    std::vector<Event> expectedEvents;
    for (const auto& text : expected)
        expectedEvents.push_back(error(text));
    expectEvents(expectedEvents);
}

// A text from outside with a newline and terminal escapes (a cart name the
// cloud sent, say) stays one line in the file, its controls visible; the
// event log keeps it as it was (its fields are encoded).
TEST_F(LogScenario, ControlCharactersCannotForgeALine)
{
    const fs::path file = logFolder / "service.log";
    // The text holds a newline, ESC sequences and a BEL character.
    const std::string forged = "Cart name: Ward 3\n2026-01-01 00:00:00 [ERROR] forged\x1b[2J\x1b]0;t\a";
    run({"--configure", file.string(), "--warning", forged, "--info", "after"});
    // In the file, the newline becomes \n, ESC becomes \e and BEL becomes \x07, so the text stays
    // one line that matches the pattern.
    EXPECT_EQ(fileMessages(file),
              (std::vector<std::string>{
                  "Cart name: Ward 3\\n2026-01-01 00:00:00 [ERROR] forged\\e[2J\\e]0;t\\x07", "after"}));
    expectEvents({warning(forged)});
}

TEST_F(LogScenario, ThreadStateLinesNameTheThreadAndSetItsComponent)
{
    const fs::path file = logFolder / "service.log";
    // The first word is capitalized into "Started thread '<category>' (<name>)". The last call
    // also sets the thread's component, so the warning after it carries "usb-power".
    run({"--configure", file.string(), "--thread-state", "started", "service", "Main Service Thread",
         "--thread-state", "stopped", "usb-power", "USB Power Monitoring Thread", "--warning", "Poll failed"});
    EXPECT_EQ(fileMessages(file), (std::vector<std::string>{"Started thread 'service' (Main Service Thread)",
                                                            "Stopped thread 'usb-power' (USB Power Monitoring Thread)",
                                                            "Poll failed"}));
    expectEvents({warning("Poll failed")}, "usb-power");
}

TEST_F(LogScenario, PlatformDiagnosticsReachTheLog)
{
    const fs::path file = logFolder / "service.log";
    run({"--configure", file.string(), "--diagnostic", "warning", "hive line 3 is malformed", "--diagnostic",
         "error", "cannot create the socket", "--diagnostic", "info", "hive reloaded"});
    EXPECT_EQ(fileMessages(file), (std::vector<std::string>{"hive line 3 is malformed", "cannot create the socket",
                                                            "hive reloaded"}));
    expectEvents({warning("hive line 3 is malformed"), error("cannot create the socket")});
}

TEST_F(LogScenario, ThreadsLoggingAtOnceKeepEveryLineWholeAndTheirComponent)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    const fs::path file = logFolder / "service.log";
    run({"--configure", file.string(), "--threads", std::to_string(kThreads), std::to_string(kLines)});

    const auto messages = fileMessages(file);
    // 4 threads times (250 warnings plus one started line) gives 1004 file lines.
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kThreads * (kLines + 1)));
    const std::multiset<std::string> seen(messages.begin(), messages.end());
    for (int t = 0; t < kThreads; ++t) {
        const std::string component = "worker-" + std::to_string(t);
        EXPECT_EQ(seen.count("Started thread '" + component + "' (Worker " + std::to_string(t) + ")"), 1u);
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(seen.count(component + " line " + std::to_string(i)), 1u);
    }

    const auto contents = readJsonLinesEventLog(events);
    EXPECT_TRUE(contents.malformedLines.empty());
    // Thread-state lines do not reach the event log, so it holds only the 1000 warnings.
    ASSERT_EQ(contents.entries.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& entry : contents.entries) {
        ASSERT_EQ(entry.record.strings.size(), 1u);
        // Starts-with test: each warning must carry the component of the thread that logged it.
        EXPECT_EQ(entry.record.strings[0].rfind(entry.record.component + " line ", 0), 0u) << entry.record.strings[0];
    }
}

// ---------------------------------------------------------------- rotation
// The files of a rotated log, oldest first: "<file>.N" .. "<file>.1", then
// the file itself. Every one must be there up to the highest number.
std::vector<fs::path> rotatedFiles(const fs::path& file)
{
    // Traces: with file.1 and file.2 present this gives [file.2, file.1, file]. The search stops
    // at the first missing number.
    std::vector<fs::path> files{file};
    for (int index = 1; fs::exists(file.string() + "." + std::to_string(index)); ++index)
        files.insert(files.begin(), file.string() + "." + std::to_string(index));
    return files;
}

// Each worker's line numbers in the order they appear; every line must be
// one of a worker's.
std::map<std::string, std::vector<int>> linesByWorker(const std::vector<std::string>& messages)
{
    static const std::regex workerLine(R"((worker-\d+) line (\d+))");
    std::map<std::string, std::vector<int>> lines;
    for (const auto& message : messages) {
        std::smatch match;
        // Lines that do not match, such as started-thread lines, are skipped; numbers are kept in
        // order of appearance.
        if (std::regex_match(message, match, workerLine))
            lines[match[1]].push_back(std::stoi(match[2]));
    }
    return lines;
}

class Rotation : public LogScenario {
protected:
    // Runs COUNT threads of LINES warnings each with both logs rotated at the
    // given sizes, and collects what the files hold, oldest first.
    void runWorkers(int threads, int lines, std::size_t fileBytes, unsigned fileBackups, std::size_t eventBytes,
                    unsigned eventBackups)
    {
        // Event log rotation is set before configuring, and --configure-rotating prints only its
        // configured line.
        EXPECT_EQ(run({"--event-rotation", std::to_string(eventBytes), std::to_string(eventBackups),
                       "--configure-rotating", file.string(), std::to_string(fileBytes), std::to_string(fileBackups),
                       "--threads", std::to_string(threads), std::to_string(lines)}),
                  "configured=1\n");
        fileFiles = rotatedFiles(file);
        for (const auto& part : fileFiles) {
            // No part may exceed its limit, so rotation happens before a line would overflow the
            // file.
            EXPECT_LE(fs::file_size(part), fileBytes) << part;
            const auto some = fileMessages(part); // checks that each line is whole
            fileLines.insert(fileLines.end(), some.begin(), some.end());
        }
        eventFiles = rotatedFiles(events);
        for (const auto& part : eventFiles) {
            EXPECT_LE(fs::file_size(part), eventBytes) << part;
            const auto contents = readJsonLinesEventLog(part);
            EXPECT_TRUE(contents.malformedLines.empty()) << part;
            // The entry's message is used, the same text the file lines are compared by.
            for (const auto& entry : contents.entries)
                eventLines.push_back(entry.message);
        }
    }

    fs::path file = logFolder / "service.log";
    std::vector<fs::path> fileFiles, eventFiles;
    std::vector<std::string> fileLines, eventLines;
};

TEST_F(Rotation, BothLogsRotateUnderConcurrentWritersWithoutLosingOrSplittingALine)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    // Enough backups to keep every line, so each can be accounted for.
    runWorkers(kThreads, kLines, 4096, 40, 16384, 40);
    EXPECT_GT(fileFiles.size(), 5u);
    EXPECT_GT(eventFiles.size(), 5u);

    std::vector<int> all(kLines);
    std::iota(all.begin(), all.end(), 0);
    // For both logs, every worker's numbers must be exactly 0 to 249 in order across all the
    // files: none lost, doubled or reordered.
    for (const auto* lines : {&fileLines, &eventLines}) {
        const auto byWorker = linesByWorker(*lines);
        ASSERT_EQ(byWorker.size(), static_cast<std::size_t>(kThreads));
        for (const auto& [worker, numbers] : byWorker)
            EXPECT_EQ(numbers, all) << worker << ": every line once, in order across the files";
    }
    // The file count includes each thread's started line, while the event log count does not.
    EXPECT_EQ(fileLines.size(), static_cast<std::size_t>(kThreads * (kLines + 1)));
    EXPECT_EQ(eventLines.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(Rotation, OnlyTheNewestFilesAreKept)
{
    constexpr int kLines = 400;
    runWorkers(1, kLines, 2048, 2, 4096, 3);
    // Two backups leave the file plus .1 and .2; three backups leave the event log plus .1 to .3.
    ASSERT_EQ(fileFiles.size(), 3u);
    ASSERT_EQ(eventFiles.size(), 4u);
    EXPECT_FALSE(fs::exists(file.string() + ".3"));
    EXPECT_FALSE(fs::exists(events.string() + ".4"));
    for (const auto* lines : {&fileLines, &eventLines}) {
        const auto numbers = linesByWorker(*lines)["worker-0"];
        ASSERT_FALSE(numbers.empty());
        // The first number kept is above 0, and the rest must run without a gap up to the last
        // line, 399.
        EXPECT_GT(numbers.front(), 0) << "the oldest lines went with the dropped files";
        std::vector<int> run(numbers.size());
        std::iota(run.begin(), run.end(), numbers.front());
        EXPECT_EQ(numbers, run);
        EXPECT_EQ(numbers.back(), kLines - 1);
    }
}

TEST_F(Rotation, AFileThatCannotBeRenamedKeepsEveryLineAndIsReportedOnce)
{
    // A folder that is not empty cannot be replaced by a file, not even by root.
    for (const auto& log : {file, events}) {
        // A non-empty folder at ".1" makes the rename that rotates the file fail with "Is a
        // directory".
        fs::create_directories(log.string() + ".1");
        writeFile(log.string() + ".1/keep", "x");
    }
    constexpr int kLines = 200;
    run({"--event-rotation", "1024", "1", "--configure-rotating", file.string(), "1024", "1", "--threads", "1",
         std::to_string(kLines)});
    // Nothing was rotated: every line is in the file, however large it grew.
    EXPECT_TRUE(fs::is_directory(file.string() + ".1"));
    EXPECT_TRUE(fs::is_directory(events.string() + ".1"));
    const auto fileMessagesAll = fileMessages(file);
    // This local shadows the member, so the member's path is reached through this->events.
    const auto events = readJsonLinesEventLog(this->events);

    // Only the text up to the ';' is compared; what follows it is not checked.
    const std::string fileNotice = "The log file '" + file.string() + "' could not be rotated: renaming '" +
                                   file.string() + "' to '" + file.string() + ".1' failed: Is a directory;";
    const std::string eventNotice = "The event log file '" + this->events.string() + "' could not be rotated: renaming '" +
                                    this->events.string() + "' to '" + this->events.string() + ".1' failed: Is a directory;";
    const auto count = [](const std::vector<std::string>& messages, const std::string& prefix) {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };
    std::vector<std::string> eventMessages;
    for (const auto& entry : events.entries)
        eventMessages.push_back(entry.message);
    // The rotation failure is reported once, not on every attempt: once in the file, and once in
    // the event log for each of the two logs.
    EXPECT_EQ(count(fileMessagesAll, fileNotice), 1);
    EXPECT_EQ(count(eventMessages, fileNotice), 1);
    EXPECT_EQ(count(eventMessages, eventNotice), 1);
    std::vector<int> all(kLines);
    std::iota(all.begin(), all.end(), 0);
    // All 200 lines remain in the unrotated files, in order.
    EXPECT_EQ(linesByWorker(fileMessagesAll)["worker-0"], all);
    EXPECT_EQ(linesByWorker(eventMessages)["worker-0"], all);
}

TEST_F(LogScenario, ProgramVersionIsTheBuildVersion)
{
    EXPECT_EQ(run({"--version"}), std::string("version=") + CARTIVO_PROJECT_VERSION + "\n");
    // The build version must also have the form of three dot-separated numbers.
    EXPECT_TRUE(std::regex_match(std::string(CARTIVO_PROJECT_VERSION), std::regex(R"(\d+\.\d+\.\d+)")));
}

} // namespace
