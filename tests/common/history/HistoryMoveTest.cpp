// A crash while the history moves or is exported: the move's record, what
// the next start finds and does (a table of the states a crash can leave),
// and a crash before every single change of a move (on one file system and
// across two), of the start's own recovery, and of an export.

#include "HistoryTestSupport.h"

#include "common/history/HistoryFile.h"
#include "common/history/HistoryMove.h"
#include "common/settings/Settings.h"
#include "platform/clock/FakeClock.h"
#include "platform/paths/Paths.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <set>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;
using History::MoveJournal;
using History::MoveRecord;
using Platform::FakeClock;

// The five lines of a small history: the two header lines, then three rows dated the end of May
// 2024, each at 10:00 UTC with value 1.
const std::string Header1 = "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10";
const std::string Header2 = "Date,Percent Load";

std::string row(const std::string& date, int value = 1)
{
    return date + "T10:00:00+00:00," + std::to_string(value);
}

// For example, row("2024-05-28") is "2024-05-28T10:00:00+00:00,1".
const std::vector<std::string> Lines{Header1, Header2, row("2024-05-28"), row("2024-05-29"), row("2024-05-30")};

std::string textOf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

// The exact bytes of that history, every line ending in CRLF; checks compare files with it byte
// for byte, so a truncated or duplicated history never passes.
const std::string Whole = textOf(Lines);

// What a crash leaves: thrown before a change on disk, past every handler
// of std::exception, so no clean-up of the code under test runs.
struct Crash {};

// value() throws when the path cannot be stat'ed, so this is called only on files the test has
// just written.
Platform::Fs::FileIdentity identityOf(const fs::path& path)
{
    return Platform::Fs::fileSystem().statPath(path.string()).value().identity;
}

fs::path journalPath()
{
    // The move record lives in the data folder under MoveJournal's file name, outside the history
    // folder.
    return Platform::Paths::dataDir() / MoveJournal::FileName;
}

// `from` is h.csv in the history folder and `to` is h.csv in its ward3 subfolder, so a move also
// needs that folder; the setting names `from` from the start.
class HistoryMoveTest : public HistoryTest {
protected:
    void SetUp() override
    {
        HistoryTest::SetUp();
        from = historyDir() / "h.csv";
        to = historyDir() / "ward3/h.csv";
        setPathSetting(from.string());
    }

    // Every file below the data folder (the history folder included),
    // relative to it, but the record of the path in use.
    static std::set<std::string> filesLeft()
    {
        std::set<std::string> files;
        // Folders are skipped, so an empty ward3 left behind does not count as a leftover.
        for (const auto& entry : fs::recursive_directory_iterator(Platform::Paths::dataDir())) {
            if (!entry.is_directory() && entry.path() != journalPath())
                files.insert(fs::relative(entry.path(), Platform::Paths::dataDir()).string());
        }
        return files;
    }
    // The record as the service left it.
    static std::optional<MoveRecord> recordLeft()
    {
        return MoveJournal(Platform::Fs::fileSystem()).load();
    }
    static std::string relative(const fs::path& path)
    {
        return fs::relative(path, Platform::Paths::dataDir()).string();
    }

    // A fresh history at `from`, the setting naming it, and nothing else.
    void freshHistory()
    {
        std::error_code error;
        // The error_code overload keeps a missing data folder from throwing.
        fs::remove_all(Platform::Paths::dataDir(), error);
        fs::create_directories(historyDir());
        setPathSetting(from.string());
        writeLines(from, Lines);
    }

    // The next start: its recovery, then the open the start sequence makes.
    // Checks that the history in use is the one whole history and that
    // nothing else is left; returns what the recovery logged.
    std::string restartAndCheck(const std::string& context)
    {
        LogCapture log;
        // The restart is given no file system of its own, so it runs without injected faults or
        // crashes.
        HistoryFile restarted(0, m_clock);
        restarted.FinishInterruptedMove();
        // The start sequence is recovery first, then Open. The checks require that the path opened
        // is the one in the registry, that it holds Whole, that it is the only file left, and that
        // the record names it as in use.
        EXPECT_EQ(restarted.Open(), 0) << context;
        const std::string inUse = restarted.currentPath();
        EXPECT_EQ(inUse, pathInRegistry()) << context;
        EXPECT_EQ(readFile(inUse), Whole) << context;
        EXPECT_EQ(filesLeft(), std::set<std::string>{relative(inUse)}) << context;
        EXPECT_EQ(recordLeft(), MoveRecord::inUse(inUse)) << context;
        return log.text();
    }

    FakeClock m_clock{FakeClock::WallTime{std::chrono::seconds{utcSeconds(2024, 6, 1, 12)}}};
    fs::path from;
    fs::path to;
};

// ------------------------------------------------------------------ the record

TEST(MoveRecordText, ReadsBackWhatItWroteAndRefusesAnythingElse)
{
    // The paths hold a backslash, a newline and a CR, so the round trip shows text() escapes them
    // and parse restores them, both without and with a copy identity.
    MoveRecord record{"/a/h\\1\n.csv", {12, 34}, "/b/h\r.csv", "h\r.csv.tmp", std::nullopt};
    EXPECT_EQ(MoveRecord::parse(record.text()), record);
    record.copy = Platform::Fs::FileIdentity{56, 78};
    const std::string text = record.text();
    EXPECT_EQ(MoveRecord::parse(text), record);

    // Each of these texts must parse to nothing, so a torn or foreign record is never acted on as
    // a move.
    const std::vector<std::string> refused{
        "",
        text.substr(0, text.size() - 1),                               // cut short by a crash
        text.substr(0, text.find("to=")),                              // fields missing
        "Something else\n" + text.substr(text.find('\n') + 1),         // not a record
        text + "size=1\n",                                              // unknown field
        text.substr(0, text.find("from-identity=")) + "from-identity=12\n" +
            text.substr(text.find("to=")),                              // identity without inode
        text.substr(0, text.find("temporary=")) + "temporary=../x\n" +
            text.substr(text.find("copy-identity=")),                   // not a plain name
        text.substr(0, text.find("to=")) + "to=/b/\\q\n" + text.substr(text.find("temporary=")), // bad escape
    };
    for (const auto& bad : refused)
        EXPECT_FALSE(MoveRecord::parse(bad)) << bad;
}

// ------------------------------------------------------------ recovery at start

enum class Target { Missing, RenamedHistory, WholeCopy, SomeoneElses };
enum class Temporary { Missing, Partial, WholeCopy };

struct RecoveryCase {
    // The record field also takes "in use", which writes only a record of `from` in use while the
    // registry already names `to`.
    const char* name;
    bool historyAtFrom;  // the old file is still there
    Target target;       // what is at the new path
    Temporary temporary; // what is at "<new path>.tmp"
    const char* record;  // "valid", "none" or the file's text
    const char* inUse;   // "from" or "to": where the whole history must be
    const char* logged;  // in the one recovery line; "" for none
};

class RecoveryTable : public HistoryMoveTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTable, TheStartFindsAndKeepsTheOneWholeHistory)
{
    const auto& c = GetParam();
    // Builds the state a crash would leave, in order: the history at `from`, a record with from's
    // identity and temporary name, the temporary file, the target, then the removal of `from`, and
    // finally the record and registry.
    writeLines(from, Lines);
    MoveRecord record{from.string(), identityOf(from), to.string(), "h.csv.tmp", std::nullopt};
    const auto temporary = to.parent_path() / record.temporary;
    fs::create_directories(to.parent_path());
    switch (c.temporary) {
    case Temporary::Missing:
        break;
    case Temporary::Partial:
        writeFile(temporary, Whole.substr(0, Whole.size() / 2));
        break;
    case Temporary::WholeCopy:
        writeFile(temporary, Whole);
        // The copy identity is recorded only for a whole copy; a partial temporary or a foreign
        // file at the target has no recorded identity, and the table expects such a target to be
        // left untouched.
        record.copy = identityOf(temporary);
        break;
    }
    switch (c.target) {
    case Target::Missing:
        break;
    case Target::RenamedHistory:
        // A rename keeps the file's identity, so the target then matches from's identity in the
        // record.
        fs::rename(from, to);
        break;
    case Target::WholeCopy:
        writeFile(to, Whole);
        record.copy = identityOf(to);
        break;
    case Target::SomeoneElses:
        writeFile(to, "someone else's\n");
        break;
    }
    // `from` is removed only after the target has been built from it; in the renamed case it is
    // already gone.
    if (!c.historyAtFrom && fs::exists(from))
        fs::remove(from);
    const std::string recordText = std::string(c.record) == "valid" ? record.text() : c.record;
    if (std::string(c.record) != "none" && std::string(c.record) != "in use") {
        writeFile(journalPath(), recordText);
    }
    if (std::string(c.record) == "valid" || std::string(c.record) == "in use")
        setPathInRegistry(to.string()); // the application stored the new path before the move
    // "in use" skipped the record written above, so this record of `from` is the only one: the
    // setting changed, but the move never began.
    if (std::string(c.record) == "in use")
        writeFile(journalPath(), MoveRecord::inUse(from.string()).text());

    LogCapture log;
    HistoryFile file(0, m_clock);
    file.FinishInterruptedMove();
    ASSERT_EQ(file.Open(), 0);
    // Whatever the state, the whole history must end up at one path, the record must name that
    // path as in use, and the temporary must be gone. The other path must be gone as well, except
    // that a foreign file at the target is kept unchanged.
    const fs::path inUse = std::string(c.inUse) == "from" ? from : to;
    EXPECT_EQ(file.currentPath(), inUse.string());
    EXPECT_EQ(readFile(inUse), Whole);
    EXPECT_EQ(recordLeft(), MoveRecord::inUse(inUse.string()));
    EXPECT_FALSE(fs::exists(temporary));
    if (std::string(c.inUse) == "to") {
        EXPECT_FALSE(fs::exists(from));
    } else if (c.target == Target::SomeoneElses) {
        EXPECT_EQ(readFile(to), "someone else's\n");
    } else {
        EXPECT_FALSE(fs::exists(to));
    }
    const std::string text = log.text();
    if (*c.logged) {
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
    // One line says what was found and done (none when nothing was).
    std::size_t lines = 0;
    // After each match the search jumps to the next newline, so a line counts once however often
    // it says "history file".
    for (std::size_t at = 0; (at = text.find("history file", at)) != std::string::npos;
         at = text.find('\n', at))
        ++lines;
    EXPECT_EQ(lines, *c.logged ? 1u : 0u) << text;
}

// Fragments of the recovery log line that the crash test uses to sort each restart into finished,
// undone or nothing to do.
const std::string Undone = "was undone: ";
const std::string Finished = "was finished: ";

INSTANTIATE_TEST_SUITE_P(
    History, RecoveryTable,
    ::testing::Values(
        RecoveryCase{"NoRecordYet", true, Target::Missing, Temporary::Missing, "none", "from", ""},
        RecoveryCase{"SettingChangedButNoMoveBegun", true, Target::Missing, Temporary::Missing, "in use", "from",
                     "but the history file was never moved there: "},
        RecoveryCase{"NothingChangedYet", true, Target::Missing, Temporary::Missing, "valid", "from",
                     "was undone: "},
        RecoveryCase{"PartialCopy", true, Target::Missing, Temporary::Partial, "valid", "from",
                     "was undone: the incomplete copy "},
        RecoveryCase{"WholeCopyNotYetInPlace", true, Target::Missing, Temporary::WholeCopy, "valid", "to",
                     "holds the whole history and is in use; the old file was removed"},
        RecoveryCase{"WholeCopyInPlaceOldStillThere", true, Target::WholeCopy, Temporary::Missing, "valid", "to",
                     "holds the whole history and is in use; the old file was removed"},
        RecoveryCase{"WholeCopyInPlaceOldRemoved", false, Target::WholeCopy, Temporary::Missing, "valid", "to",
                     "was finished: "},
        RecoveryCase{"RenamedOnOneFileSystem", false, Target::RenamedHistory, Temporary::Missing, "valid", "to",
                     "was finished: "},
        RecoveryCase{"SomeoneElsesFileAtTheTarget", true, Target::SomeoneElses, Temporary::Partial, "valid", "from",
                     "was undone: the incomplete copy "},
        RecoveryCase{"UnreadableRecord", true, Target::Missing, Temporary::Missing, "Cartivo history move\nfrom=",
                     "from", "cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryMoveTest, ARecordNamingNoHistoryIsKeptAndNothingIsTouched)
{
    // A valid record whose `from` is gone while nothing is at `to`: neither path holds the
    // history. The record must be kept and the registry left naming `to`.
    writeLines(from, Lines);
    const MoveRecord record{from.string(), identityOf(from), to.string(), "h.csv.tmp", std::nullopt};
    fs::remove(from);
    writeFile(journalPath(), record.text());
    setPathInRegistry(to.string());
    LogCapture log;
    HistoryFile file(0, m_clock);
    file.FinishInterruptedMove();
    EXPECT_NE(log.text().find("could not be finished or undone: neither path holds the history file"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(pathInRegistry(), to.string());
    file.Open(); // the setting's path, as the start does
    EXPECT_EQ(recordLeft(), record);
}

TEST_F(HistoryMoveTest, ATrimsLeftoverIsRemovedAtStart)
{
    writeLines(from, Lines);
    // A file named "<history>.tmp" next to the history is taken as a trim's leftover: it is
    // removed and the history itself is left untouched.
    writeFile(from.string() + ".tmp", Whole.substr(0, 20));
    LogCapture log;
    HistoryFile file(0, m_clock);
    file.FinishInterruptedMove();
    EXPECT_NE(log.text().find("A temporary file left by an interrupted trim of the history file was removed: " +
                              from.string() + ".tmp"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(filesLeft(), std::set<std::string>{relative(from)});
    EXPECT_EQ(readFile(from), Whole);
}

// ----------------------------------------------- a crash before every change

struct MoveKind {
    // The test expects at least 10 changes when the move crosses file systems and 5 when it stays
    // on one, so the two kinds take different paths through the move.
    const char* name;
    bool acrossFileSystems;
};

class CrashDuringMove : public HistoryMoveTest, public ::testing::WithParamInterface<MoveKind> {
protected:
    // Moves the fresh history to `to`; a crash comes before the change
    // numbered `crashAt` (counted from the move's first), none when 0.
    // Returns the number of changes the move made.
    int move(int crashAt)
    {
        freshHistory();
        FaultyFileSystem disk;
        disk.crossDevice(GetParam().acrossFileSystems);
        HistoryFile file(0, m_clock, disk);
        file.FinishInterruptedMove(); // as the service's start does: the path in use goes on record
        EXPECT_EQ(file.Open(), 0);
        int changes = 0;
        // The hook is set only after the start's recovery and Open, so the numbering begins at the
        // move's first change.
        disk.beforeChange([&](const std::string&) {
            if (++changes == crashAt)
                throw Crash{};
        });
        // The registry names `to` before Relocate, as the application stores the new path before
        // asking for the move.
        setPathInRegistry(to.string());
        if (crashAt == 0) {
            EXPECT_TRUE(file.Relocate());
        } else {
            EXPECT_THROW(file.Relocate(), Crash) << "crash at " << crashAt;
        }
        return changes;
    }
};

TEST_P(CrashDuringMove, AtAnyStepTheNextStartKeepsOneWholeHistory)
{
    // A crash-free run counts the changes first; each crash point from 1 to that count is then
    // tried on a fresh history.
    const int changes = move(0);
    EXPECT_EQ(readFile(to), Whole);
    ASSERT_GE(changes, GetParam().acrossFileSystems ? 10 : 5);
    std::set<std::string> outcomes;
    for (int crashAt = 1; crashAt <= changes; ++crashAt) {
        move(crashAt);
        const std::string logged = restartAndCheck("crash at change " + std::to_string(crashAt));
        // Each restart is sorted by its log line; the final check requires all three outcomes, so
        // the crash points cover the move before it begins, within it, and after it is complete.
        outcomes.insert(logged.find(Finished) != std::string::npos  ? "finished"
                        : logged.find(Undone) != std::string::npos ? "undone"
                                                                   : "nothing to do");
    }
    // The crashes fell before, within and after the move.
    EXPECT_EQ(outcomes, (std::set<std::string>{"undone", "finished", "nothing to do"}));
}

TEST_P(CrashDuringMove, ACrashDuringTheStartsRecoveryIsRecoveredByTheNextStart)
{
    const int changes = move(0);
    for (int crashAt = 1; crashAt <= changes; ++crashAt) {
        // The recovery crash point rises until a recovery makes fewer changes than it and runs
        // through; crashed then stays false and the loop ends. Each round recrashes the move at
        // the same point first.
        for (int recoveryCrash = 1;; ++recoveryCrash) {
            move(crashAt);
            FaultyFileSystem disk;
            int n = 0;
            disk.beforeChange([&](const std::string&) {
                if (++n == recoveryCrash)
                    throw Crash{};
            });
            bool crashed = false;
            {
                HistoryFile starting(0, m_clock, disk);
                try {
                    starting.FinishInterruptedMove();
                } catch (const Crash&) {
                    crashed = true;
                }
            }
            restartAndCheck("crash at change " + std::to_string(crashAt) + ", then at change " +
                            std::to_string(recoveryCrash) + " of the recovery");
            if (!crashed)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(History, CrashDuringMove,
                         ::testing::Values(MoveKind{"OneFileSystem", false}, MoveKind{"AcrossFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryMoveTest, AMoveThatFailsWithoutACrashLeavesNoRecordAndNoCopy)
{
    int calls = 0;
    {
        freshHistory();
        FaultyFileSystem counting;
        counting.crossDevice(true);
        HistoryFile file(0, m_clock, counting);
        file.FinishInterruptedMove();
        ASSERT_EQ(file.Open(), 0);
        setPathInRegistry(to.string());
        const int before = counting.calls();
        EXPECT_TRUE(file.Relocate());
        calls = counting.calls() - before;
    }
    for (int call = 1; call <= calls; ++call) {
        freshHistory();
        FaultyFileSystem faulty;
        faulty.crossDevice(true);
        HistoryFile file(0, m_clock, faulty);
        file.FinishInterruptedMove();
        ASSERT_EQ(file.Open(), 0);
        setPathInRegistry(to.string());
        // failCall takes a call number counted from the file system's creation, so the calls made
        // by recovery and Open are added.
        faulty.failCall(faulty.calls() + call, EIO);
        LogCapture log;
        const bool moved = file.Relocate();
        // The faults are cleared so that the checks and the restart below are not affected by
        // them.
        faulty.reset();
        // Whether Relocate reports success decides which path the registry, the open file and the
        // content must show.
        const std::string inUse = moved ? to.string() : from.string();
        const std::string context = "call " + std::to_string(call) + ":\n" + log.text();
        EXPECT_EQ(pathInRegistry(), inUse) << context;
        // A failed move may leave the file closed, so it is opened again before its path is
        // checked.
        if (!file.IsOpen())
            file.Open();
        EXPECT_EQ(file.currentPath(), inUse) << context;
        EXPECT_EQ(readFile(inUse), Whole) << context;
        if (!moved) {
            EXPECT_NE(log.text().find("Couldn't move history log file: "), std::string::npos) << context;
            EXPECT_EQ(filesLeft(), std::set<std::string>{relative(from)}) << context;
        } else if (const auto record = recordLeft(); record && record->moving()) {
            // Moved, but a last step failed: the next start finishes it.
            EXPECT_NE(log.text().find("The history file was moved to " + to.string() + ", but "), std::string::npos)
                << context;
            restartAndCheck(context);
        } else {
            EXPECT_EQ(filesLeft(), std::set<std::string>{relative(to)}) << context;
            EXPECT_EQ(recordLeft(), MoveRecord::inUse(to.string())) << context;
        }
    }
}

// ------------------------------------------------------------------- export

TEST_F(HistoryMoveTest, ACrashAtAnyStepOfAnExportLeavesTheOldOrTheNewExportWhole)
{
    writeLines(from, Lines);
    TempFolder user;
    const auto target = user / "export.csv";
    const std::string oldExport = "an older export\r\n";
    // A first, uncrashed export counts its changes and checks that the target ends up as Whole;
    // each change is then crashed in turn.
    int changes = 0;
    {
        writeFile(target, oldExport);
        FaultyFileSystem counting;
        counting.beforeChange([&](const std::string&) { ++changes; });
        HistoryFile reader(0, m_clock, counting);
        EXPECT_EQ(reader.Export({}, {}, target.string()), 0);
        EXPECT_EQ(readFile(target), Whole);
    }
    ASSERT_GE(changes, 4);
    for (int crashAt = 1; crashAt <= changes; ++crashAt) {
        writeFile(target, oldExport);
        // The target is restored to the old export with owner read and write only, so the check
        // below shows that a replaced target keeps this mode.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        FaultyFileSystem disk;
        int n = 0;
        disk.beforeChange([&](const std::string&) {
            if (++n == crashAt)
                throw Crash{};
        });
        HistoryFile reader(0, m_clock, disk);
        EXPECT_THROW(reader.Export({}, {}, target.string()), Crash);
        const std::string now = readFile(target);
        // A crash must leave the target as either the old export or the whole new one, never
        // anything in between.
        EXPECT_TRUE(now == oldExport || now == Whole) << "crash at " << crashAt << ":\n" << now;
        // The next export clears what the crash left and replaces the target,
        // keeping its permissions.
        HistoryFile again(0, m_clock);
        EXPECT_EQ(again.Export({}, {}, target.string()), 0);
        EXPECT_EQ(readFile(target), Whole);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(user.path()))
            files.insert(entry.path().filename().string());
        // Only export.csv may remain in the folder, so the clean export removed whatever the crash
        // left beside the target.
        EXPECT_EQ(files, std::set<std::string>{"export.csv"}) << "crash at " << crashAt;
    }
}

TEST_F(HistoryMoveTest, AnExportThroughALinkReplacesTheFileItNames)
{
    writeLines(from, Lines);
    TempFolder user;
    writeFile(user / "real.csv", "old\n");
    fs::create_symlink(user / "real.csv", user / "link.csv");
    HistoryFile reader(0, m_clock);
    EXPECT_EQ(reader.Export({}, {}, (user / "link.csv").string()), 0);
    // The link must still be a link after the export, and its target, real.csv, now holds the
    // whole history.
    EXPECT_TRUE(fs::is_symlink(user / "link.csv"));
    EXPECT_EQ(readFile(user / "real.csv"), Whole);
}

} // namespace
} // namespace Cartivo::Test
