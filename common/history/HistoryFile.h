#pragma once
// The history file: the service appends one line per power reading, trims
// lines older than a year, and moves the file when the path setting changes;
// the application exports it for the user. Format: HistoryFormat.h; which
// paths the service acts on: HistoryPath.h; docs/history.md for the whole
// story.
//
// Every operation holds the object's recursive lock for its whole duration,
// so a trim or a move never interleaves with a write. Failures never escape:
// each operation logs its text (as an error) and returns its failure code.
//
// Durability: a line Write reports written has been synced to the device
// (fdatasync). A write that fails leaves no partial line: the file is cut
// back to where the line began. A file whose last line was torn by a crash
// (no line end) has that tail dropped, and logged, when it is next opened.
// Trim writes the kept lines to "<path>.tmp" beside the history file
// (created exclusively, never through a link), syncs it and renames it over
// the history file, so at any instant the path holds either the old or the
// new complete file.
// A move renames the file, or on another file system copies it to
// "<new path>.tmp", syncs it and renames that into place; only then is the
// new path stored and the old file removed. The service's record of the
// path in use (HistoryMove.h), which names the move before its first change,
// lets the next start finish or undo a move a crash cut short. An export replaces its
// target the same way, through ".<name>.export.tmp" beside it.

#include "common/history/HistoryMove.h"
#include "common/history/HistoryPath.h"
#include "platform/clock/Clock.h"
#include "platform/fs/FileSystem.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace Cartivo {

class HistoryFile {
public:
    // Longest path the setting may hold.
    static constexpr std::size_t MaxPathLength = 260;
    // Trim period when HistoryTrimPeriod is 0 or negative, in days.
    static constexpr int DefaultTrimPeriodDays = 3;
    // Lines older than this many days are trimmed.
    static constexpr double KeepDays = 365.0;

    // `settingIndex` names the setting holding the path (HistoryFilePath, 0).
    // The clock gives "today" for trimming; the file system is borrowed for
    // the object's lifetime.
    explicit HistoryFile(int settingIndex = 0, const Platform::Clock& clock = Platform::Clock::system(),
                         Platform::Fs::FileSystem& fs = Platform::Fs::fileSystem());
    ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    // (Re)opens the file named by the setting, re-read from the registry,
    // for reading and appending (created if missing, mode 0644). 0 or -1.
    int Open();
    // Whether the file is open and in a good state; otherwise closes it,
    // clears the error state and returns false.
    bool IsOpen();
    // Appends `row` (one line with its CR LF), preceded by `header` when the
    // file is empty, and syncs it. 0 once the line is on disk, else -1.
    int Write(const std::string& row, const std::string& header);
    // The same, with the header made only when it is written.
    int Write(const std::string& row, const std::function<std::string()>& header);
    void Close();
    // Drops lines older than a year when the oldest line is; unless `forced`
    // only when HistoryTrimPeriod days have passed since the last trim.
    // A stop requested through `stop` while the lines are copied abandons the
    // copy: the file stays as it was and the trim stays due.
    void Trim(bool forced, std::stop_token stop = {});
    // Whether Trim(false) would look at the file now.
    bool TrimDue() const;
    // Follows a changed path setting by moving the file; whether it now
    // follows it (true also when nothing had to move). A crash at any
    // instant of it leaves one whole history: see FinishInterruptedMove.
    bool Relocate();
    // For the service's start, before the file is first opened: finishes or
    // undoes a move a crash cut short, so the setting names the one whole
    // history and no partial copy or old file is left; a setting changed
    // without a move gets the path in use back; removes what a trim cut
    // short left. One log line says what was found and done. From then on
    // the object keeps the path in use on record (HistoryMove.h).
    void FinishInterruptedMove();
    // Copies the header and the lines dated within [start, end] to `target`.
    // 0 done (no target written when the history holds no data line), 1 the
    // target is the history file itself (nothing touched), 2 failed.
    int Export(std::optional<std::int64_t> start, std::optional<std::int64_t> end, const std::string& target);

    // The path in use; empty until first opened.
    std::string currentPath() const;
    // Days since 1970 of the last trim; 0 until the first.
    double lastTrimDay() const;

private:
    std::string settingText() const;
    std::string rereadSetting();
    void revertSetting();
    int openPath(const std::string& path);
    void dropTornTail();
    int trimPeriodDays() const;
    struct TrimPlan {
        std::string path;
        double today = 0.0;
        double cutoff = 0.0;
    };
    std::optional<TrimPlan> trimPlan(bool forced) const;
    bool trimFile(const std::string& path, double today, double cutoff, const std::stop_token& stop);
    bool movePath(const std::string& from, const std::string& to);
    std::optional<History::HistoryLocation> locate(const History::PathCheck& check);
    void storeSetting(const std::string& path);
    void copyAcross(const History::HistoryLocation& src, const History::HistoryLocation& dst,
                    History::MoveRecord& record, History::MoveJournal& journal);
    bool completeMove(const History::MoveRecord& record, const History::HistoryLocation& src, int toFolder,
                      History::MoveJournal& journal);
    std::string recoverMove(const History::MoveRecord& record, History::MoveJournal& journal);
    void removeTrimLeftover();
    void keepRecordedPath(const std::string& recorded);
    void recordInUse(const std::string& path);

    mutable std::recursive_mutex m_lock;
    int m_settingIndex;
    const Platform::Clock& m_clock;
    Platform::Fs::FileSystem& m_fs;
    std::string m_currentPath;
    double m_lastTrimDay = 0.0;
    Platform::Fs::Descriptor m_file;
    bool m_good = true;
    // The service's object (FinishInterruptedMove ran) keeps the path in use
    // on record; the application's never writes there.
    bool m_keepsRecord = false;
    std::optional<std::string> m_recordedPath;
    std::string m_unrecordedPath; // the last path that could not be recorded
};

} // namespace Cartivo
