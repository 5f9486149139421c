// HistoryFile: appending with its header once, durability of every write,
// torn tails, trimming (also interrupted at every step), moving and exporting
// (also onto other names of the history file itself).

#include "HistoryTestSupport.h"

#include "common/history/HistoryFile.h"
#include "common/settings/Settings.h"
#include "platform/clock/FakeClock.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stop_token>
#include <sys/stat.h>
#include <thread>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;
using Platform::FakeClock;

// The two header lines a history file starts with; HeaderText is what every Write receives as its
// header argument, each line ending in CRLF, and it is also the text expected at the top of any
// file a test lets HistoryFile create.
const std::string Header1 = "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10";
const std::string Header2 = "Date,Percent Load";
const std::string HeaderText = Header1 + "\r\n" + Header2 + "\r\n";

// Builds one data line without its terminator: the date at 10:00 UTC, a comma, then the value. For
// example, row("2024-05-30", 7) gives "2024-05-30T10:00:00+00:00,7". Trim and Export select lines
// by the date at its start.
std::string row(const std::string& date, int value = 1)
{
    return date + "T10:00:00+00:00," + std::to_string(value);
}

// Appends CRLF, turning a row into exactly the text a single Write call is handed.
std::string line(const std::string& text)
{
    return text + "\r\n";
}

// "Today" is 2024-06-01 12:00 UTC: the cutoff is 2023-06-02 12:00, so lines
// dated 2023-06-02 or earlier (their date is taken at midnight) are dropped.
FakeClock::WallTime today()
{
    return FakeClock::WallTime{std::chrono::seconds{utcSeconds(2024, 6, 1, 12)}};
}

// Returns 0 when the platform stat fails. The forced-trim table compares the inode before and
// after to show that an untouched file was not replaced by a new one.
std::uint64_t inodeOf(const fs::path& path)
{
    const auto info = Platform::Fs::fileSystem().statPath(path.string());
    return info ? info->identity.inode : 0;
}

class HistoryFileTest : public HistoryTest {
protected:
    // Every test gets h.csv in the history folder, with the path setting pointing there. A
    // HistoryFile built with the fixture's clock therefore opens that file unless the test changes
    // the setting first.
    void SetUp() override
    {
        HistoryTest::SetUp();
        m_path = historyDir() / "h.csv";
        setPathSetting(m_path.string());
    }

    // Starts at today(); the trim-period tests move it forward with advance, and lastTrimDay is
    // derived from it.
    FakeClock m_clock{today()};
    fs::path m_path;
};

// ---------------------------------------------------------------- open, write

TEST_F(HistoryFileTest, HeaderOnlyIntoAnEmptyFileAndLinesEndInCrLf)
{
    // A 077 umask would strip group and other bits from a plain create. The umask is put back
    // before the check below, which still expects owner read-write plus read for group and others.
    const auto previous = ::umask(077); // a strict service umask still gives a readable file
    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    EXPECT_TRUE(file.IsOpen());
    // The header goes in only with the first line written into an empty file. The second Write,
    // and the Write after Close and Open, find content already there and append only the row, so
    // HeaderText appears once.
    EXPECT_EQ(file.Write(line(row("2024-05-30")), HeaderText), 0);
    EXPECT_EQ(file.Write(line(row("2024-05-31")), HeaderText), 0);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    ASSERT_EQ(file.Open(), 0);
    EXPECT_EQ(file.Write(line(row("2024-06-01")), HeaderText), 0);
    EXPECT_EQ(readFile(m_path),
              HeaderText + line(row("2024-05-30")) + line(row("2024-05-31")) + line(row("2024-06-01")));
    EXPECT_EQ(file.currentPath(), m_path.string());
    ::umask(previous);
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(HistoryFileTest, EmptySettingIsLoggedAndNothingOpens)
{
    // With no path setting, Open returns -1 and leaves the object closed. A Write on that unopened
    // object also returns -1 instead of creating anything.
    clearPathSetting();
    HistoryFile file(0, m_clock);
    LogCapture log;
    EXPECT_EQ(file.Open(), -1);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write(line(row("2024-05-30")), HeaderText), -1);
    EXPECT_NE(log.text().find("Could not open history file - setting for history filename is empty"),
              std::string::npos);
    // The setting is re-read at every Open: once given, the file opens.
    setPathInRegistry(m_path.string());
    EXPECT_EQ(file.Open(), 0);
}

TEST_F(HistoryFileTest, APathOutsideTheApprovedFolderIsRefusedAndThePreviousStaysInUse)
{
    TempFolder elsewhere;
    const auto outside = elsewhere / "h.csv";
    {
        HistoryFile fresh(0, m_clock);
        setPathInRegistry(outside.string());
        LogCapture log;
        EXPECT_EQ(fresh.Open(), -1);
        EXPECT_NE(log.text().find("Could not open history file: the path \"" + outside.string() +
                                  "\" is outside the approved history folder"),
                  std::string::npos)
            << log.text();
    }
    setPathInRegistry(m_path.string());
    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    // Once m_path is in use, a later outside setting is refused on reopen: Open still returns 0,
    // currentPath stays m_path, and nothing is created at the outside path.
    setPathInRegistry(outside.string());
    file.Close();
    EXPECT_EQ(file.Open(), 0);
    EXPECT_EQ(file.currentPath(), m_path.string());
    EXPECT_EQ(file.Write(line(row("2024-05-30")), HeaderText), 0);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(readFile(m_path), HeaderText + line(row("2024-05-30")));
}

TEST_F(HistoryFileTest, AnotherFolderApprovedByPolicyIsUsed)
{
    TempFolder approved;
    // Adds the temporary folder to the approved set, so a path below it opens like one in the
    // history folder.
    approveFolder(approved.path().string());
    setPathInRegistry((approved / "h.csv").string());
    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    EXPECT_EQ(file.Write(line(row("2024-05-30")), HeaderText), 0);
    EXPECT_EQ(readFile(approved / "h.csv"), HeaderText + line(row("2024-05-30")));
    setPathInRegistry(m_path.string()); // the default folder is no longer approved
    file.Close();
    // The setting now names a folder that is no longer approved, so the reopen keeps the file
    // already in use instead of failing.
    EXPECT_EQ(file.Open(), 0);
    EXPECT_EQ(file.currentPath(), (approved / "h.csv").string());
}

TEST_F(HistoryFileTest, AWrittenLineIsSyncedToTheDevice)
{
    FaultyFileSystem faulty;
    HistoryFile file(0, m_clock, faulty);
    ASSERT_EQ(file.Open(), 0);
    // Counting after Open leaves out any syncs Open itself made, so the check shows exactly one
    // syncData per written line.
    const int before = faulty.count("syncData");
    EXPECT_EQ(file.Write(line(row("2024-05-30")), HeaderText), 0);
    EXPECT_EQ(faulty.count("syncData"), before + 1);
}

// One write-failure scenario. name becomes the test suffix, operation and nth pick which call of
// that operation fails, and logged is a fragment the log must contain.
struct WriteFailure {
    const char* name;
    const char* existing; // file content before
    const char* operation;
    int nth;
    const char* logged;
};

class WriteFailureCase : public HistoryFileTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailureCase, LeavesNoPartialLineAndTheNextPollWrites)
{
    const auto& c = GetParam();
    writeFile(m_path, c.existing);
    FaultyFileSystem faulty;
    HistoryFile file(0, m_clock, faulty);
    ASSERT_EQ(file.Open(), 0);
    // failOperation takes an absolute call number, so the calls already made are added. With nth
    // 1, the first call of that operation made by this Write fails with ENOSPC.
    faulty.failOperation(c.operation, faulty.count(c.operation) + c.nth, ENOSPC);
    LogCapture log;
    EXPECT_EQ(file.Write(line(row("2024-05-30", 123456)), HeaderText), -1);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    // The file holds exactly what it held before: no header alone and no partial row, even when
    // the failure came after the header was written.
    EXPECT_EQ(readFile(m_path), c.existing);
    // The file is in a bad state: the next poll finds it closed and reopens it.
    EXPECT_FALSE(file.IsOpen());
    faulty.reset();
    ASSERT_EQ(file.Open(), 0);
    EXPECT_EQ(file.Write(line(row("2024-05-31")), HeaderText), 0);
    // When the file was empty before, the retry must write the header again, because the failed
    // Write left no header behind.
    const std::string start = std::string(c.existing).empty() ? HeaderText : std::string(c.existing);
    EXPECT_EQ(readFile(m_path), start + line(row("2024-05-31")));
}

// Seek fails before anything is written, giving the stage 1 message. In Header, the first writeAll
// into an empty file is the header. In RowAfterHeader, the second writeAll is the row, yet the
// file must still end up empty. RowHalfWritten and Sync start from a file with content and must
// keep it byte for byte when the data write or the sync fails.
INSTANTIATE_TEST_SUITE_P(
    History, WriteFailureCase,
    ::testing::Values(
        WriteFailure{"Seek", "", "seekEnd", 1, "Error writing to history file {stage 1}."},
        WriteFailure{"Header", "", "writeAll", 1, "Error writing to history file."},
        WriteFailure{"RowAfterHeader", "", "writeAll", 2, "Error writing to history file {stage 2}."},
        WriteFailure{"RowHalfWritten", "H1\r\nH2\r\n2024-05-29T10:00:00+00:00,1\r\n", "writeAll", 1,
                     "Error writing to history file {stage 2}."},
        WriteFailure{"Sync", "H1\r\nH2\r\n2024-05-29T10:00:00+00:00,1\r\n", "syncData", 1,
                     "Error writing to history file {stage 2}."}),
    [](const auto& info) { return std::string(info.param.name); });

// before is the file content at Open; after is what Open must leave on disk.
struct TornCase {
    const char* name;
    const char* before;
    const char* after;
};

class TornTailCase : public HistoryFileTest, public ::testing::WithParamInterface<TornCase> {};

TEST_P(TornTailCase, IsDroppedAtOpenNeverMergedWithTheNextLine)
{
    const auto& c = GetParam();
    writeFile(m_path, c.before);
    HistoryFile file(0, m_clock);
    LogCapture log;
    ASSERT_EQ(file.Open(), 0);
    EXPECT_EQ(readFile(m_path), c.after);
    // The "incomplete line" message is logged exactly in the cases where Open changed the file.
    EXPECT_EQ(log.text().find("incomplete line") != std::string::npos, std::string(c.before) != c.after);
    ASSERT_EQ(file.Write(line(row("2024-05-31")), HeaderText), 0);
    // If Open left the file empty, the next Write starts with the header. Otherwise the row
    // follows the last complete line directly, never glued to a torn fragment.
    const std::string expected = (std::string(c.after).empty() ? HeaderText : std::string(c.after)) +
                                 line(row("2024-05-31"));
    EXPECT_EQ(readFile(m_path), expected);
}

// A trailing fragment, or a line that ends in CR without LF, is cut back to the last CRLF. A file
// holding only part of the first header line is emptied completely.
INSTANTIATE_TEST_SUITE_P(
    History, TornTailCase,
    ::testing::Values(TornCase{"Complete", "H1\r\nH2\r\nL1\r\n", "H1\r\nH2\r\nL1\r\n"},
                      TornCase{"TornDataLine", "H1\r\nH2\r\nL1\r\n2024-05-3", "H1\r\nH2\r\nL1\r\n"},
                      TornCase{"TornAfterCr", "H1\r\nH2\r\nL1\r\nL2\r", "H1\r\nH2\r\nL1\r\n"},
                      TornCase{"ZerosAfterPowerLoss", std::string_view("H1\r\nH2\r\n\0\0\0", 11).data(),
                               "H1\r\nH2\r\n"},
                      TornCase{"TornHeader", "Norvane Cartivo Hist", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------- trim

struct TrimCase {
    // before is written with CRLF endings. after empty means the file ends up present but empty.
    // untouched demands the same inode afterwards, meaning the file was not rewritten.
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after; // empty: the file was dropped and opened again empty
    bool untouched;
};

class TrimTable : public HistoryFileTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TrimTable, Forced)
{
    const auto& c = GetParam();
    writeLines(m_path, c.before);
    const auto inode = inodeOf(m_path);
    HistoryFile file(0, m_clock);
    // Passing true trims without asking whether a trim is due. The trim-period test shows that
    // Trim(false) runs only when TrimDue is true.
    file.Trim(true);
    if (c.after.empty()) {
        EXPECT_TRUE(fs::exists(m_path));
        EXPECT_EQ(readFile(m_path), ""); // the header comes again with the next line
    } else {
        EXPECT_EQ(fileLines(m_path), c.after);
        std::string text;
        for (const auto& l : c.after)
            text += l + "\r\n";
        EXPECT_EQ(readFile(m_path), text);
    }
    if (c.untouched) {
        EXPECT_EQ(inodeOf(m_path), inode);
    }
    // No temporary ".tmp" file may remain, whichever path the trim took.
    EXPECT_FALSE(fs::exists(m_path.string() + ".tmp"));
    // Fractional days since the epoch at the fake clock's time: the seconds at 2024-06-01 12:00
    // divided by 86400, so the value ends in .5.
    EXPECT_DOUBLE_EQ(file.lastTrimDay(), static_cast<double>(utcSeconds(2024, 6, 1, 12)) / 86400.0);
}

// A dated row followed by 1000 '7' characters. It has to be kept or dropped as one line, never
// split or truncated.
const std::string LongRow = row("2024-05-30") + std::string(1000, '7');

// The first data line alone decides whether a trim is needed. In the first case it is recent, so
// the 2023-01-15 row further down stays. 2023-06-03 lies after the 2023-06-02 12:00 cutoff and is
// kept, while 2023-06-02, taken at midnight, is dropped. A line with no readable date is kept. A
// file holding only the header is emptied.
INSTANTIATE_TEST_SUITE_P(
    History, TrimTable,
    ::testing::Values(
        TrimCase{"OldestLineRecentLeavesTheFileUntouched",
                 {Header1, Header2, row("2024-05-30"), row("2023-01-15"), row("2024-05-31")},
                 {Header1, Header2, row("2024-05-30"), row("2023-01-15"), row("2024-05-31")},
                 true},
        TrimCase{"FirstDayWithinTheYearIsKept",
                 {Header1, Header2, row("2023-06-03"), row("2024-05-31")},
                 {Header1, Header2, row("2023-06-03"), row("2024-05-31")},
                 true},
        TrimCase{"OldLinesDroppedUnreadableKept",
                 {Header1, Header2, row("2023-01-15"), row("2023-06-02", 2), "garbage", row("2024-05-30")},
                 {Header1, Header2, "garbage", row("2024-05-30")},
                 false},
        TrimCase{"AllOld", {Header1, Header2, row("2022-01-01"), row("2023-01-01")}, {Header1, Header2}, false},
        TrimCase{"LongLineKeptWhole",
                 {Header1, Header2, row("2023-01-15"), LongRow, row("2024-05-31")},
                 {Header1, Header2, LongRow, row("2024-05-31")},
                 false},
        TrimCase{"HeaderOnlyIsDropped", {Header1, Header2}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryFileTest, NoHeaderMeansNoTrim)
{
    // Without the two header lines the file is left as it is, even though its only row is from
    // 2022.
    writeLines(m_path, {row("2022-01-01")});
    HistoryFile file(0, m_clock);
    file.Trim(true);
    EXPECT_EQ(fileLines(m_path), std::vector<std::string>{row("2022-01-01")});
}

// trimPeriod is put into the settings before the object is built. daysLater is how far the clock
// moves after the first trim, and trimmed is what TrimDue must then report.
struct DueCase {
    int trimPeriod;
    double daysLater;
    bool trimmed;
};

class TrimDue : public HistoryFileTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(TrimDue, OnlyAfterTheTrimPeriod)
{
    const auto& c = GetParam();
    setTrimPeriod(c.trimPeriod);
    writeLines(m_path, {Header1, Header2, row("2024-05-30")});
    HistoryFile file(0, m_clock);
    file.Trim(true); // sets the last trim day
    // The old row added after the first trim gives a due trim something to drop. Three lines
    // remain if it ran, four if it did not.
    writeLines(m_path, {Header1, Header2, row("2023-01-15"), row("2024-05-30")});
    // Converted to whole milliseconds; for example, 2.9 days is 250,560,000 ms.
    m_clock.advance(std::chrono::milliseconds(static_cast<std::int64_t>(c.daysLater * 86400.0 * 1000.0)));
    EXPECT_EQ(file.TrimDue(), c.trimmed);
    file.Trim(false);
    EXPECT_EQ(fileLines(m_path).size(), c.trimmed ? 3u : 4u);
}

// A period of 0 or -2 behaves as 3 days: 2.9 days is not due, 3.0 is. Periods of 5 and 1 are due
// exactly when that many days have passed.
INSTANTIATE_TEST_SUITE_P(History, TrimDue,
                         ::testing::Values(DueCase{0, 2.9, false}, DueCase{0, 3.0, true}, DueCase{-2, 3.0, true},
                                           DueCase{5, 4.9, false}, DueCase{5, 5.0, true},
                                           DueCase{1, 1.0, true}));

TEST_F(HistoryFileTest, NothingToTrimBeforeTheFirstLine)
{
    HistoryFile file(0, m_clock);
    LogCapture log;
    file.Trim(true);
    // With no file, a forced trim creates nothing and logs no error.
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(log.text().find("Could not"), std::string::npos) << log.text();
    // What comes is today's: nothing is due before the trim period passed.
    EXPECT_FALSE(file.TrimDue());
}

TEST_F(HistoryFileTest, AStopDuringTheCopyLeavesTheHistoryWholeAndTheTrimDue)
{
    // Enough lines for the copy to look for a stop request several times.
    std::vector<std::string> lines{Header1, Header2};
    // The first 1000 rows are old, so the first data line triggers the trim, and the copy has
    // 199,000 recent rows to write.
    for (int i = 0; i < 200000; ++i)
        lines.push_back(row(i < 1000 ? "2023-01-15" : "2024-05-30", i));
    writeLines(m_path, lines);
    const std::string before = readFile(m_path);
    FaultyFileSystem disk;
    std::stop_source stop;
    // The stop comes once the copy has begun writing the new file.
    disk.beforeChange([&](const std::string& operation) {
        if (operation == "writeAll")
            stop.request_stop();
    });
    HistoryFile file(0, m_clock, disk);
    file.Trim(true, stop.get_token());
    EXPECT_TRUE(stop.stop_requested());
    // The stopped trim leaves the history byte for byte as it was, removes its temporary file and
    // never renames. It also does not count as done, since TrimDue is still true.
    EXPECT_EQ(readFile(m_path), before);
    EXPECT_FALSE(fs::exists(m_path.string() + ".tmp"));
    EXPECT_TRUE(file.TrimDue());
    EXPECT_EQ(disk.count("renameAt"), 0);
}

TEST_F(HistoryFileTest, TrimReopensAnOpenFile)
{
    // Trimming an open file must leave it open on the trimmed content. The next Write appends
    // without a second header, because the trimmed file is not empty.
    writeLines(m_path, {Header1, Header2, row("2023-01-15"), row("2024-05-30")});
    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    file.Trim(true);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Write(line(row("2024-06-01")), HeaderText), 0);
    EXPECT_EQ(fileLines(m_path), (std::vector<std::string>{Header1, Header2, row("2024-05-30"), row("2024-06-01")}));
}

// The history a trim starts from and the one it should end with.
const std::vector<std::string> TrimBefore{Header1,           Header2,           row("2023-01-10"),
                                          row("2023-01-11"), row("2023-02-11"), row("2024-05-28"),
                                          row("2024-05-29"), row("2024-05-30")};
const std::vector<std::string> TrimAfter{Header1, Header2, row("2024-05-28"), row("2024-05-29"), row("2024-05-30")};

// Joins lines with CRLF, the form writeLines leaves on disk, for comparing whole file contents.
std::string textOf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

TEST_F(HistoryFileTest, ACrashAtAnyStepOfATrimLeavesACompleteHistory)
{
    writeLines(m_path, TrimBefore);
    FaultyFileSystem faulty;
    std::vector<std::string> disk; // the history path's content before every change
    // Before every changing call the history path must exist and is snapshotted. A moment where it
    // was missing or held a partly copied history would show up here.
    faulty.beforeChange([&](const std::string&) {
        ASSERT_TRUE(fs::exists(m_path)) << "the history path was empty for a moment";
        disk.push_back(readFile(m_path));
    });
    HistoryFile file(0, m_clock, faulty);
    file.Trim(true);
    disk.push_back(readFile(m_path));
    // More than three changes must be seen, so the check covers several intermediate steps rather
    // than only the start and the end.
    ASSERT_GT(disk.size(), 3u);
    for (const auto& content : disk)
        EXPECT_TRUE(content == textOf(TrimBefore) || content == textOf(TrimAfter)) << content;
    EXPECT_EQ(disk.back(), textOf(TrimAfter));
}

// A first run without faults counts every file-system call a full trim makes. Then each of those
// calls is failed in turn with EIO on a fresh copy of the history.
TEST_F(HistoryFileTest, ATrimFailingAtAnyCallNeverLosesALine)
{
    writeLines(m_path, TrimBefore);
    int calls = 0;
    {
        FaultyFileSystem counting;
        HistoryFile file(0, m_clock, counting);
        file.Trim(true);
        calls = counting.calls();
    }
    ASSERT_GT(calls, 8);
    for (int call = 1; call <= calls; ++call) {
        writeLines(m_path, TrimBefore);
        FaultyFileSystem faulty;
        faulty.failCall(call, EIO);
        HistoryFile file(0, m_clock, faulty);
        file.Trim(true);
        const std::string now = readFile(m_path);
        // Whatever call failed, the file is either wholly the old history or wholly the trimmed
        // one, and no temporary file is left behind.
        EXPECT_TRUE(now == textOf(TrimBefore) || now == textOf(TrimAfter)) << "call " << call << ":\n" << now;
        EXPECT_FALSE(fs::exists(m_path.string() + ".tmp")) << "call " << call;
        // Whatever happened, the next reading goes into a complete file.
        faulty.reset();
        if (!file.IsOpen())
            file.Open();
        ASSERT_EQ(file.Write(line(row("2024-06-01")), HeaderText), 0) << "call " << call;
        EXPECT_EQ(fileLines(m_path).back(), row("2024-06-01"));
    }
}

TEST_F(HistoryFileTest, ALeftoverTemporaryFileOrLinkIsNotWrittenThrough)
{
    writeLines(m_path, TrimBefore);
    TempFolder elsewhere;
    writeFile(elsewhere / "victim", "keep me\n");
    // A symbolic link to a file outside the history folder sits at the name the trim would use for
    // its temporary file.
    fs::create_symlink(elsewhere / "victim", m_path.string() + ".tmp");
    HistoryFile file(0, m_clock);
    file.Trim(true);
    EXPECT_EQ(readFile(m_path), textOf(TrimAfter));
    EXPECT_EQ(readFile(elsewhere / "victim"), "keep me\n");
    // symlink_status looks at the link itself, so this shows that the leftover link was removed,
    // not just that its target is unreachable.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_path.string() + ".tmp")));
}

// ------------------------------------------------------------------- relocate

struct MoveCase {
    // targetPath also maps an "@" prefix to a name in a folder outside the approved one, and an
    // empty string to an empty setting. result is Relocate's return value, moved says the file
    // must now be at the target, and an empty logged skips the log check.
    const char* name;
    const char* target; // below the history folder; "!" prefix: as written; "*": too long
    bool result;
    bool moved;
    const char* logged;
};

class RelocateCase : public HistoryFileTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    std::string targetPath(const std::string& target) const
    {
        // A 260-character file name below the history folder.
        if (target == "*")
            return historyDir().string() + "/" + std::string(260, 'n');
        if (target.starts_with("!"))
            return target.substr(1);
        if (target.starts_with("@"))
            return m_elsewhere.path().string() + "/" + target.substr(1);
        if (target.empty())
            return {};
        return historyDir().string() + "/" + target;
    }
    TempFolder m_elsewhere;
};

TEST_P(RelocateCase, MovesOrRefuses)
{
    const auto& c = GetParam();
    writeLines(m_path, {Header1, Header2, row("2024-05-30")});
    const std::string content = readFile(m_path);
    fs::create_directories(historyDir() / "sub");
    // An unrelated file, a hard link and a symbolic link to the history, plus a folder for the
    // dot-dot case. Each of these is another way to name an existing file.
    writeFile(historyDir() / "other.csv", "someone else's\n");
    fs::create_hard_link(m_path, historyDir() / "hard.csv");
    fs::create_symlink(m_path, historyDir() / "soft.csv");

    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    const std::string target = targetPath(c.target);
    // Relocate reads the target from the setting, so the setting is changed first.
    setPathInRegistry(target);
    LogCapture log;
    EXPECT_EQ(file.Relocate(), c.result);
    if (*c.logged) {
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    // Neither a refusal nor a move may touch the unrelated file or the content seen through the
    // hard link.
    EXPECT_EQ(readFile(historyDir() / "other.csv"), "someone else's\n");
    EXPECT_EQ(readFile(historyDir() / "hard.csv"), content);
    if (c.moved) {
        EXPECT_FALSE(fs::exists(m_path));
        EXPECT_EQ(readFile(target), content);
        EXPECT_EQ(file.currentPath(), target);
        EXPECT_EQ(pathInRegistry(), target);
    } else {
        EXPECT_EQ(readFile(m_path), content);
        EXPECT_EQ(file.currentPath(), m_path.string());
        if (!target.empty()) {
            // When Relocate reports success without moving, which is the same-path case, the
            // setting keeps the target. After a refusal, the setting is expected back at the path
            // still in use.
            EXPECT_EQ(pathInRegistry(), c.result ? target : m_path.string());
        }
    }
    // The history goes on where the service now writes it.
    EXPECT_TRUE(file.IsOpen());
    // The object stays open after every outcome, and the next line lands at currentPath.
    EXPECT_EQ(file.Write(line(row("2024-06-01")), HeaderText), 0);
    EXPECT_EQ(fileLines(file.currentPath()).back(), row("2024-06-01"));
}

// Missing folders along the new path are created. The same path succeeds without moving. A hard
// link, a symbolic link or a dot-dot path that leads back to the history file is refused, and so
// is an existing unrelated file, which is never overwritten.
INSTANTIATE_TEST_SUITE_P(
    History, RelocateCase,
    ::testing::Values(
        MoveCase{"IntoMissingFolders", "a/b/c/moved.csv", true, true, ""},
        MoveCase{"SameFolder", "moved.csv", true, true, ""},
        MoveCase{"SamePath", "h.csv", true, false, ""},
        MoveCase{"TooLong", "*", false, false, "Couldn't move history log file: filepath is too long."},
        MoveCase{"Outside", "@moved.csv", false, false, "is outside the approved history folder"},
        MoveCase{"HardLink", "hard.csv", false, false, "is the history file itself under another name"},
        MoveCase{"SymbolicLink", "soft.csv", false, false, "is the history file itself under another name"},
        MoveCase{"DotDot", "sub/../h.csv", false, false, "is the history file itself under another name"},
        MoveCase{"ExistingOtherFile", "other.csv", false, false, "Couldn't move history log file: a file already"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryFileTest, RelocateWithAnEmptySettingFails)
{
    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    // The empty setting gives the same log message as an Open with no setting, and Relocate
    // returns false.
    clearPathSetting();
    LogCapture log;
    EXPECT_FALSE(file.Relocate());
    EXPECT_NE(log.text().find("Could not open history file - setting for history filename is empty"),
              std::string::npos);
}

TEST_F(HistoryFileTest, RelocateBeforeAnyOpenJustOpens)
{
    HistoryFile file(0, m_clock);
    // With nothing opened yet there is nothing to move, so Relocate just opens at the path in the
    // setting.
    EXPECT_TRUE(file.Relocate());
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.currentPath(), m_path.string());
}

TEST_F(HistoryFileTest, RelocateWithNothingWrittenYetUsesTheNewPath)
{
    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    file.Close();
    // The history was closed and removed, so there is no file to move. Relocate takes the new path
    // and creates the missing "new" folder.
    fs::remove(m_path);
    const auto target = historyDir() / "new/h.csv";
    setPathInRegistry(target.string());
    EXPECT_TRUE(file.Relocate());
    EXPECT_EQ(file.currentPath(), target.string());
}

TEST_F(HistoryFileTest, MovesWhileReadingsAreWrittenLoseNoLine)
{
    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    const std::string a = m_path.string();
    const std::string b = (historyDir() / "b/h.csv").string();
    constexpr int Lines = 150;
    // The writer reopens whenever a move leaves the object closed, as the service's poll would,
    // and each of its Writes must succeed.
    std::thread writer([&] {
        for (int i = 0; i < Lines; ++i) {
            if (!file.IsOpen())
                file.Open();
            ASSERT_EQ(file.Write(line(row("2024-05-30", i)), HeaderText), 0) << i;
        }
    });
    // Thirty moves alternate between the two paths while rows are being written.
    for (int move = 0; move < 30; ++move) {
        setPathInRegistry(move % 2 == 0 ? b : a);
        EXPECT_TRUE(file.Relocate());
    }
    writer.join();
    const auto lines = fileLines(file.currentPath());
    // Both header lines plus all 150 rows in their original order: no row is lost or repeated
    // across the moves, and the header appears only once.
    ASSERT_EQ(lines.size(), Lines + 2u);
    for (int i = 0; i < Lines; ++i)
        EXPECT_EQ(lines[i + 2], row("2024-05-30", i));
}

// --------------------------------------------------------------------- export

struct ExportCase {
    // start and end are seconds since the epoch. Result 0 is success, 1 is a target that turns out
    // to be the history itself, and 2 is any other failure, such as an empty target, a folder or a
    // missing history.
    const char* name;
    std::vector<std::string> history;
    const char* target; // below the history folder; "@": the history path itself; "" empty
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    int result;
    std::optional<std::vector<std::string>> exported; // nullopt: no target file
};

const std::vector<std::string> ExportHistory{Header1,           Header2,           row("2024-05-01"),
                                             row("2024-05-02"), row("2024-05-03"), row("2024-05-04")};

class ExportTable : public HistoryFileTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTable, Export)
{
    const auto& c = GetParam();
    writeLines(m_path, c.history);
    const std::string content = readFile(m_path);
    fs::create_directories(historyDir() / "sub");
    fs::create_hard_link(m_path, historyDir() / "hard.csv");
    fs::create_symlink(m_path, historyDir() / "soft.csv");
    // The old export is 5001 bytes, longer than any export here, so the exact-content check shows
    // that the target is truncated rather than overwritten in place.
    writeFile(historyDir() / "old-export.csv", std::string(5000, 'o') + "\n");

    HistoryFile file(0, m_clock);
    ASSERT_EQ(file.Open(), 0);
    const std::string target = std::string(c.target) == "@"  ? m_path.string()
                               : std::string(c.target).empty() ? std::string()
                                                               : (historyDir() / c.target).string();
    EXPECT_EQ(file.Export(c.start, c.end, target), c.result);
    // No export may change the history file.
    EXPECT_EQ(readFile(m_path), content);
    if (c.exported) {
        EXPECT_EQ(fileLines(target), *c.exported);
        EXPECT_EQ(readFile(target), textOf(*c.exported));
    } else if (!target.empty() && c.result != 1 && !fs::is_directory(target)) {
        EXPECT_FALSE(fs::exists(target));
    }
    // The object's own file is open again and in use.
    EXPECT_TRUE(file.IsOpen());
}

// Midnight at the start of each day. Rows are stamped 10:00, yet UpToEnd with May2 still keeps
// 2024-05-02, so the end date includes the whole of that day, and Range from May2 to May3 keeps
// both days.
const std::int64_t May2 = utcSeconds(2024, 5, 2);
const std::int64_t May3 = utcSeconds(2024, 5, 3);

// Both header lines are always exported, and an export of a history that has only a header creates
// no target at all.
INSTANTIATE_TEST_SUITE_P(
    History, ExportTable,
    ::testing::Values(
        ExportCase{"Everything", ExportHistory, "out.csv", {}, {}, 0, ExportHistory},
        ExportCase{"OverAnOldExport", ExportHistory, "old-export.csv", {}, {}, 0, ExportHistory},
        ExportCase{"FromStart", ExportHistory, "out.csv", May3, {}, 0,
                   std::vector<std::string>{Header1, Header2, row("2024-05-03"), row("2024-05-04")}},
        ExportCase{"UpToEnd", ExportHistory, "out.csv", {}, May2, 0,
                   std::vector<std::string>{Header1, Header2, row("2024-05-01"), row("2024-05-02")}},
        ExportCase{"Range", ExportHistory, "out.csv", May2, May3, 0,
                   std::vector<std::string>{Header1, Header2, row("2024-05-02"), row("2024-05-03")}},
        ExportCase{"LongLineWhole", {Header1, Header2, LongRow, row("2024-05-31")}, "out.csv", {}, {}, 0,
                   std::vector<std::string>{Header1, Header2, LongRow, row("2024-05-31")}},
        ExportCase{"HeaderOnlyWritesNoTarget", {Header1, Header2}, "out.csv", {}, {}, 0, std::nullopt},
        ExportCase{"OntoItself", ExportHistory, "@", {}, {}, 1, std::nullopt},
        ExportCase{"OntoAHardLink", ExportHistory, "hard.csv", {}, {}, 1, std::nullopt},
        ExportCase{"OntoASymbolicLink", ExportHistory, "soft.csv", {}, {}, 1, std::nullopt},
        ExportCase{"OntoADotDotPath", ExportHistory, "sub/../h.csv", {}, {}, 1, std::nullopt},
        ExportCase{"EmptyTarget", ExportHistory, "", {}, {}, 2, std::nullopt},
        ExportCase{"OntoAFolder", ExportHistory, "sub", {}, {}, 2, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryFileTest, ExportOfAMissingHistoryFails)
{
    HistoryFile file(0, m_clock);
    LogCapture log;
    // A missing history gives result 2 and the logged message, with no target created.
    EXPECT_EQ(file.Export({}, {}, (historyDir() / "out.csv").string()), 2);
    EXPECT_NE(log.text().find("Could not open history file for exporting by date: "), std::string::npos);
    EXPECT_FALSE(fs::exists(historyDir() / "out.csv"));
    // Exporting never creates the history file.
    EXPECT_FALSE(fs::exists(m_path)); // the exporting object never created it
}

// An object that was never opened reads the history for the export and stays closed afterwards. In
// the export table, an object that was opened is expected to be open again after Export.
TEST_F(HistoryFileTest, ExportThroughAnObjectThatNeverWroteLeavesItClosed)
{
    writeLines(m_path, ExportHistory);
    HistoryFile reader(0, m_clock);
    EXPECT_EQ(reader.Export({}, {}, (historyDir() / "out.csv").string()), 0);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(fileLines(historyDir() / "out.csv"), ExportHistory);
}

} // namespace
} // namespace Cartivo::Test
