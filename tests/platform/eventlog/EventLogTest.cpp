/*
 * Tests the event log stack from formatting to files. It covers jsonString, the message and syslog
 * formatters, and JsonLinesEventLog writing one JSON object per line that readJsonLinesEventLog
 * parses back. openAppendFile, which opens the file underneath, is tested on its own. File tests
 * share the JsonLinesFile fixture's temporary events.jsonl. Several tests fork children through
 * appendFromProcesses; each child writes through its own log to the same path, so the results show
 * whether lines stay whole and in order when writers and rotations overlap. rotatedEntries reads
 * rotated files through rotatedName, taking the highest index as the oldest.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/eventlog/AppendFile.h"
#include "platform/eventlog/EventFormat.h"
#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/FileRotation.h"
#include "platform/eventlog/JsonLinesEventLog.h"
#include "platform/eventlog/SyslogEventLog.h"
#include "support/ProcessState.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using namespace Cartivo::Platform;
using Cartivo::Test::readFile;
using Cartivo::Test::ScopedUmask;
using Cartivo::Test::ScopedEnv;
using Cartivo::Test::TempRoot;
using Cartivo::Test::writeFile;

namespace {

// Builds a record with source Logger and category 1 fixed; the raw field checks below rely on
// both.
EventRecord record(EventType type, std::uint32_t id, std::vector<std::string> strings, std::string component)
{
    EventRecord r;
    r.source = "Logger";
    r.type = type;
    r.eventId = id;
    r.category = 1;
    r.strings = std::move(strings);
    r.component = std::move(component);
    return r;
}

// Wraps the literal as the value of an object and parses it with Poco, so the escaping is checked
// by an independent JSON parser.
std::string decodeJsonString(const std::string& literal)
{
    Poco::JSON::Parser parser;
    const auto object = parser.parse("{\"v\":" + literal + "}").extract<Poco::JSON::Object::Ptr>();
    return object->getValue<std::string>("v");
}

const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD

struct EscapeCase {
    const char* name;
    std::string input;
    std::string decoded;
};

// Each case gives the raw input and what a JSON parser must decode from the escaped output.
// Control bytes and NUL survive as escapes. In these cases every byte that is not part of valid
// UTF-8 becomes one U+FFFD: the overlong C0 AF gives two, the surrogate ED A0 80 gives three.
const std::vector<EscapeCase> kEscapeCases{
    {"plain", "Service is starting", "Service is starting"},
    {"quote and backslash", "path \"C:\\temp\"", "path \"C:\\temp\""},
    {"line breaks and tab", "one\ntwo\r\n\tthree", "one\ntwo\r\n\tthree"},
    {"other control bytes", std::string("a\x01" "b\x1f" "c\x7f", 7), std::string("a\x01" "b\x1f" "c\x7f", 7)},
    {"nul byte", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"two-byte and three-byte UTF-8", "Z\xC3\xBCrich 20 \xE2\x82\xAC", "Z\xC3\xBCrich 20 \xE2\x82\xAC"},
    {"four-byte UTF-8", "cart \xF0\x9F\x9B\x92", "cart \xF0\x9F\x9B\x92"},
    {"stray byte", "bad \xFF byte", "bad " + kReplacement + " byte"},
    {"cut sequence at the end", "cut \xE2\x82", "cut " + kReplacement + kReplacement},
    {"overlong form", "over\xC0\xAF", "over" + kReplacement + kReplacement},
    {"surrogate", "s\xED\xA0\x80", "s" + kReplacement + kReplacement + kReplacement},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
    {"lone continuation byte", "x\x80y", "x" + kReplacement + "y"},
};

} // namespace

TEST(JsonString, EscapesEveryTextIntoValidJson)
{
    for (const auto& c : kEscapeCases) {
        SCOPED_TRACE(c.name);
        const std::string literal = jsonString(c.input);
        // Every byte of the literal must be 0x20 or above, so bytes below 0x20 may appear only as
        // escapes.
        for (const unsigned char byte : literal)
            EXPECT_GE(byte, 0x20) << "raw control byte in " << literal;
        EXPECT_EQ(decodeJsonString(literal), c.decoded);
    }
}

TEST(EventFormat, MessageTextPerEventId)
{
    struct Case {
        std::uint32_t id;
        std::vector<std::string> strings;
        std::string message;
    };
    // Event 1002 joins its strings without a separator and accepts a missing second string. An id
    // without a format of its own, here 4711, joins all strings with single spaces.
    const std::vector<Case> cases{
        {1001, {"Service cannot start"}, "Service cannot start"},
        {1002, {"Failed to start the service. Error: ", "5"}, "Failed to start the service. Error: 5"},
        {1002, {"only the text "}, "only the text "},
        {4711, {"a", "b", "c"}, "a b c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eventMessage(record(EventType::Error, c.id, c.strings, {})), c.message) << c.id;
}

TEST(EventFormat, SyslogLineNamesSourceIdAndComponent)
{
    // The component is shown in parentheses only when it is not empty.
    EXPECT_EQ(syslogLine(record(EventType::Warning, 1001, {"low battery"}, "usb-power")),
              "Logger event 1001 (usb-power): low battery");
    EXPECT_EQ(syslogLine(record(EventType::Error, 1002, {"Error: ", "5"}, "")), "Logger event 1002: Error: 5");
}

// Runs `processes` processes at once, each reporting warnings "0" ..
// "<entries - 1>" (with the padding as a second string) to a log of its own
// on the file.
void appendFromProcesses(const fs::path& file, const FileRotation& rotation, int processes, int entries,
                         const std::string& padding)
{
    std::vector<pid_t> children;
    for (int c = 0; c < processes; ++c) {
        // Each child opens its own log on the same path after the fork, so the writers share
        // nothing but the file.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            JsonLinesEventLog log(file, rotation);
            for (int i = 0; i < entries; ++i)
                log.report(record(EventType::Warning, 1001, {std::to_string(i), padding}, "child"));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that crashed or exited with a nonzero status fails the test here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Gives each test a fresh temporary folder and the path events.jsonl inside it.
class JsonLinesFile : public ::testing::Test {
protected:
    TempRoot root;
    fs::path file = root / "events.jsonl";
};

TEST_F(JsonLinesFile, EntriesReadBackWithEveryField)
{
    // Setting the environment variable to a file path must make the factory choose the JSON lines
    // log, which the dynamic_cast checks.
    ScopedEnv env("CARTIVO_EVENT_LOG", file.string());
    auto log = makeEventLogFromEnvironment();
    ASSERT_NE(dynamic_cast<JsonLinesEventLog*>(log.get()), nullptr);
    log->report(record(EventType::Warning, 1001, {"Error while trying to notify an adapter"}, "service"));
    log->report(record(EventType::Error, 1002, {"Failed to start the service. Error: ", "5"}, "pipe"));

    // The raw form: field names and JSON types as documented.
    const std::string text = readFile(file);
    const auto firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    // Takes the second line without its trailing newline: it starts after the first newline, and
    // its length leaves out the final byte of the text.
    const std::string second = text.substr(firstEnd + 1, text.size() - firstEnd - 2);
    Poco::JSON::Parser parser;
    const auto object = parser.parse(second).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(object->getValue<std::string>("source"), "Logger");
    EXPECT_EQ(object->getValue<std::string>("type"), "Error");
    // eventType is the numeric form of the type, 1 for Error here, stored next to the type name.
    EXPECT_EQ(object->getValue<int>("eventType"), 1);
    EXPECT_EQ(object->getValue<int>("eventId"), 1002);
    EXPECT_EQ(object->getValue<int>("category"), 1);
    EXPECT_EQ(object->getValue<std::string>("component"), "pipe");
    // The pid field is the id of the writing process; the concurrent tests group entries by it.
    EXPECT_EQ(object->getValue<long>("pid"), static_cast<long>(::getpid()));
    EXPECT_EQ(object->getValue<std::string>("message"), "Failed to start the service. Error: 5");
    EXPECT_TRUE(std::regex_match(object->getValue<std::string>("time"),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    const auto strings = object->getArray("strings");
    ASSERT_TRUE(strings);
    ASSERT_EQ(strings->size(), 2u);
    EXPECT_EQ(strings->getElement<std::string>(0), "Failed to start the service. Error: ");
    EXPECT_EQ(strings->getElement<std::string>(1), "5");

    // The reader gives back what was reported.
    const auto contents = readJsonLinesEventLog(file);
    // malformedLines stays empty when every line parses, and each entry carries the record rebuilt
    // from the stored fields.
    EXPECT_TRUE(contents.malformedLines.empty());
    ASSERT_EQ(contents.entries.size(), 2u);
    const auto& warning = contents.entries[0].record;
    EXPECT_EQ(warning.type, EventType::Warning);
    EXPECT_EQ(warning.eventId, 1001u);
    EXPECT_EQ(warning.strings, std::vector<std::string>{"Error while trying to notify an adapter"});
    EXPECT_EQ(warning.component, "service");
    EXPECT_EQ(contents.entries[1].record.strings, (std::vector<std::string>{"Failed to start the service. Error: ", "5"}));
}

TEST_F(JsonLinesFile, CreatedForTheOwnerOnly)
{
    // A zero umask makes the file's mode depend only on the mode the log requests, so 0600 shows
    // it asks for owner read and write only.
    ScopedUmask openUmask(0);
    JsonLinesEventLog(file).report(record(EventType::Error, 1001, {"x"}, {}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(JsonLinesFile, NeverWritesThroughASymbolicLink)
{
    const fs::path target = root / "elsewhere.txt";
    writeFile(target, "");
    // file is itself a link to an existing file, and dangling is a link to a file that does not
    // exist; reporting through either must neither write the target nor create it.
    fs::create_symlink(target, file);
    const fs::path dangling = root / "dangling.jsonl";
    fs::create_symlink(root / "created-through-link.txt", dangling);

    JsonLinesEventLog(file).report(record(EventType::Error, 1001, {"secret detail"}, {}));
    JsonLinesEventLog(dangling).report(record(EventType::Error, 1001, {"secret detail"}, {}));

    // The target stays empty, the link is not replaced by a regular file, and the dangling link's
    // target is never created.
    EXPECT_EQ(readFile(target), "");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_FALSE(fs::exists(root / "created-through-link.txt"));
}

TEST_F(JsonLinesFile, ProcessesAppendingAtOnceKeepEveryLineWhole)
{
    constexpr int kChildren = 3;
    constexpr int kEntries = 300;
    const std::string padding(3000, 'p'); // lines far longer than a pipe's atomic size
    // The reader below looks only at this one file, so all 3 × 300 = 900 entries must land in it
    // under the default FileRotation.
    appendFromProcesses(file, FileRotation{}, kChildren, kEntries, padding);

    const auto contents = readJsonLinesEventLog(file);
    EXPECT_TRUE(contents.malformedLines.empty());
    ASSERT_EQ(contents.entries.size(), static_cast<std::size_t>(kChildren * kEntries));
    // Entries are grouped by writer pid. Within each group the first strings must read 0 to 299 in
    // order, so no line was lost, split or reordered for any process.
    std::map<long, std::vector<std::string>> byProcess;
    for (const auto& entry : contents.entries) {
        ASSERT_EQ(entry.record.strings.size(), 2u);
        EXPECT_EQ(entry.record.strings[1], padding);
        byProcess[entry.pid].push_back(entry.record.strings[0]);
    }
    ASSERT_EQ(byProcess.size(), static_cast<std::size_t>(kChildren));
    for (const auto& [pid, numbers] : byProcess) {
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kEntries)) << pid;
        for (int i = 0; i < kEntries; ++i)
            EXPECT_EQ(numbers[static_cast<std::size_t>(i)], std::to_string(i)) << pid;
    }
}

// The entries of a rotated event log, oldest file first.
std::vector<EventLogFileEntry> rotatedEntries(const fs::path& file, std::size_t maxBytes)
{
    // Index 1 goes in at the front first and each higher index in front of it, so the list runs
    // from the highest index to the live file. The loop stops at the first missing index.
    std::vector<fs::path> files{file};
    for (unsigned index = 1; fs::exists(rotatedName(file, index)); ++index)
        files.insert(files.begin(), rotatedName(file, index));
    std::vector<EventLogFileEntry> entries;
    for (const auto& part : files) {
        // Each file, live or rotated, must stay within maxBytes and contain only whole lines.
        EXPECT_LE(fs::file_size(part), maxBytes) << part;
        auto contents = readJsonLinesEventLog(part);
        EXPECT_TRUE(contents.malformedLines.empty()) << part;
        entries.insert(entries.end(), contents.entries.begin(), contents.entries.end());
    }
    return entries;
}

TEST_F(JsonLinesFile, ProcessesRotatingAtOnceLoseAndSplitNoLine)
{
    constexpr int kChildren = 3;
    constexpr int kEntries = 200;
    // A 16 KiB limit with lines of over 300 bytes forces rotation during the 600 writes. The check
    // for index 5 shows that rotated files are kept at least up to that index.
    constexpr std::size_t kMax = 16 * 1024;
    const std::string padding(300, 'p');
    appendFromProcesses(file, FileRotation{kMax, 60}, kChildren, kEntries, padding);

    EXPECT_TRUE(fs::exists(rotatedName(file, 5)));
    std::map<long, std::vector<std::string>> byProcess;
    for (const auto& entry : rotatedEntries(file, kMax))
        byProcess[entry.pid].push_back(entry.record.strings.at(0));
    ASSERT_EQ(byProcess.size(), static_cast<std::size_t>(kChildren));
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i)
        expected.push_back(std::to_string(i));
    // Across all files, read oldest first, each process's numbers must be exactly 0 to 199 in
    // order, so concurrent rotation neither drops, duplicates nor reorders a process's entries.
    for (const auto& [pid, numbers] : byProcess)
        EXPECT_EQ(numbers, expected) << pid << ": every entry once, in order across the files";
}

TEST_F(JsonLinesFile, RotationGoesOnOnceARenameSucceedsAgain)
{
    constexpr std::size_t kMax = 2048;
    // A non-empty directory at the first rotated name makes rotation onto it fail until the
    // directory is removed.
    const fs::path obstacle = rotatedName(file, 1);
    fs::create_directories(obstacle);
    writeFile(obstacle / "keep", "x");
    JsonLinesEventLog log(file, FileRotation{kMax, 1});
    int written = 0;
    // Keeps reporting numbered Information entries until the live file reaches size. written
    // counts every entry reported, so the last number can be checked later.
    const auto writeUntil = [&](std::uintmax_t size) {
        while (!fs::exists(file) || fs::file_size(file) < size)
            log.report(record(EventType::Information, 1001, {std::to_string(written++)}, "test"));
    };
    writeUntil(3 * kMax); // past the limit and past the first retry

    auto contents = readJsonLinesEventLog(file);
    // While rotation keeps failing, exactly one Warning saying the file could not be rotated is
    // written into the log, not one per attempt.
    const auto notices = std::count_if(contents.entries.begin(), contents.entries.end(), [](const auto& e) {
        return e.record.type == EventType::Warning && e.message.find("could not be rotated") != std::string::npos;
    });
    EXPECT_EQ(notices, 1);

    fs::remove_all(obstacle);
    // The retry comes before the file has grown by another limit.
    const auto grown = fs::file_size(file);
    std::uintmax_t added = 0;
    // Stops as soon as a rotation has recreated the first rotated name as a file. If more than
    // kMax bytes are added without a rotation, the loop also stops, and the check below fails.
    while (!fs::exists(obstacle) && added <= kMax) {
        log.report(record(EventType::Information, 1001, {std::to_string(written++)}, "test"));
        added = fs::file_size(file) - grown;
    }
    EXPECT_TRUE(fs::is_regular_file(obstacle));
    // After the rotation the live file holds only what came after it, which is under one limit.
    EXPECT_LT(fs::file_size(file), kMax);

    std::vector<std::string> numbers;
    // The size limit is loose here because the live file grew to three limits while rotation was
    // blocked.
    for (const auto& entry : rotatedEntries(file, 64 * kMax))
        if (entry.record.type == EventType::Information)
            numbers.push_back(entry.record.strings.at(0));
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), std::to_string(written - 1));
    // The Information numbers across all files must run consecutively up to the last one written,
    // so no entry was lost while rotation failed or when it resumed.
    for (std::size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(std::stoi(numbers[i]), std::stoi(numbers[i - 1]) + 1);
}

TEST_F(JsonLinesFile, ReaderSkipsMalformedLinesAndKeepsTheRest)
{
    // formatJsonLine with a fixed pid of 42 gives one valid line; each broken variant below is
    // made from it by replacing one field.
    const auto good = formatJsonLine(record(EventType::Error, 1001, {"kept"}, "service"),
                                     std::chrono::system_clock::now(), 42);
    std::string wrongType = good;
    // 14 characters is exactly "eventId":1001, which becomes a string value instead of a number.
    wrongType.replace(wrongType.find("\"eventId\":1001"), 14, "\"eventId\":\"1001\"");
    std::string mismatchedType = good;
    // An eventType of 2 no longer matches the type name stored in the same line.
    mismatchedType.replace(mismatchedType.find("\"eventType\":1"), 13, "\"eventType\":2");
    std::string numberInStrings = good;
    numberInStrings.replace(numberInStrings.find("[\"kept\"]"), 8, "[5]");
    writeFile(file, good + "\n{not json\n" + wrongType + "\n" + mismatchedType + "\n[1,2]\n" + numberInStrings +
                        "\n\n" + good + "\n");

    const auto contents = readJsonLinesEventLog(file);
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[1].record.strings, std::vector<std::string>{"kept"});
    EXPECT_EQ(contents.entries[1].pid, 42);
    EXPECT_EQ(contents.malformedLines, (std::vector<std::size_t>{2, 3, 4, 5, 6}));
}

TEST(AppendFile, OpensOnlyRegularFilesAndNeverFollowsLinks)
{
    TempRoot root;
    writeFile(root / "existing.log", "before\n");
    fs::create_directories(root / "folder");
    fs::create_symlink(root / "existing.log", root / "link.log");
    fs::create_symlink(root / "absent.log", root / "dangling.log");
    // Nobody reads the FIFO, so an open that does not wait for a reader fails with ENXIO.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        fs::path path;
        bool opens;
        int error;
    };
    // Both links are refused with ELOOP, whether they point to an existing file or nowhere, which
    // is what an open that will not follow a final link reports.
    const std::vector<Case> cases{
        {"existing regular file", root / "existing.log", true, 0},
        {"missing file in an existing folder", root / "new.log", true, 0},
        {"folder", root / "folder", false, EISDIR},
        {"missing parent folder", root / "nowhere" / "x.log", false, ENOENT},
        {"symbolic link to a file", root / "link.log", false, ELOOP},
        {"dangling symbolic link", root / "dangling.log", false, ELOOP},
        {"FIFO without a reader", root / "fifo", false, ENXIO},
        {"empty path", fs::path(), false, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = openAppendFile(c.path);
        EXPECT_EQ(static_cast<bool>(file.fd), c.opens);
        EXPECT_EQ(file.error, c.error);
        if (file.fd) {
            // Only the two cases that open get a line appended: existing.log keeps its content and
            // gains one line, and new.log is created holding just that line.
            EXPECT_TRUE(appendAll(file.fd.get(), "after\n", 6));
        }
    }
    EXPECT_EQ(readFile(root / "existing.log"), "before\nafter\n");
    EXPECT_EQ(readFile(root / "new.log"), "after\n");
    // Opening the dangling link did not create its target.
    EXPECT_FALSE(fs::exists(root / "absent.log"));
}
