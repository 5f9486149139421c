#include "common/history/HistoryFile.h"

#include "common/history/HistoryFormat.h"
#include "common/history/HistoryLines.h"
#include "common/history/HistoryMove.h"
#include "common/history/HistoryPath.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Cartivo {

namespace Fs = Platform::Fs;
using History::ExistingFile;
using History::LineReader;
using History::LineWriter;

namespace {

constexpr std::string_view EmptySettingText = "Could not open history file - setting for history filename is empty";
constexpr std::string_view OpenFailedText = "Could not open history file: %s";
constexpr std::string_view NotOpenText = "Could not open history file";
constexpr std::string_view SeekFailedText = "Error writing to history file {stage 1}.";
constexpr std::string_view HeaderFailedText = "Error writing to history file.";
constexpr std::string_view RowFailedText = "Error writing to history file {stage 2}.";
constexpr std::string_view TrimOpenFailedText = "Could not open history file for trimming: %s";
constexpr std::string_view TrimFailedText = "Could not trim history file: %s";
constexpr std::string_view PathTooLongText = "Couldn't move history log file: filepath is too long.";
constexpr std::string_view MoveFailedText = "Couldn't move history log file: %s";
constexpr std::string_view ExportOpenFailedText = "Could not open history file for exporting by date: %s";
constexpr std::string_view ExportFailedText = "Could not export history file: %s";

// How often the copy of a trim looks for a stop request, in lines.
constexpr std::uint32_t StopCheckLines = 1u << 16;

struct TrimAbandoned {};

constexpr std::uint32_t FileMode = 0644; // the application's export reads it as the user

void logError(std::string_view format, const std::string& detail)
{
    std::string text(format);
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, detail);
    LogError(text);
}

std::string reasonOf(const std::exception& e)
{
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return system->code().message();
    return e.what();
}

bool isMissing(const std::system_error& e)
{
    return e.code() == std::errc::no_such_file_or_directory;
}

// A text from a file made fit for one log line.
std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, 200)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? '?' : c;
    }
    if (text.size() > 200)
        out += "...";
    return out;
}

} // namespace

HistoryFile::HistoryFile(int settingIndex, const Platform::Clock& clock, Fs::FileSystem& fs)
    : m_settingIndex(settingIndex), m_clock(clock), m_fs(fs)
{
}

HistoryFile::~HistoryFile() = default;

std::string HistoryFile::currentPath() const
{
    std::lock_guard lock(m_lock);
    return m_currentPath;
}

double HistoryFile::lastTrimDay() const
{
    std::lock_guard lock(m_lock);
    return m_lastTrimDay;
}

std::string HistoryFile::settingText() const
{
    return std::string(configParameter(m_settingIndex).value().text());
}

std::string HistoryFile::rereadSetting()
{
    readFromRegistry(configParameter(m_settingIndex));
    return settingText();
}

void HistoryFile::revertSetting()
{
    storeSetting(m_currentPath);
}

int HistoryFile::trimPeriodDays() const
{
    const int days = configParameter(ConfigIndex::HistoryTrimPeriod).value().asInt32();
    return days > 0 ? days : DefaultTrimPeriodDays;
}

// ---------------------------------------------------------------- open, write

int HistoryFile::Open()
{
    std::lock_guard lock(m_lock);
    const std::string path = rereadSetting();
    if (path.empty()) {
        LogError(std::string(EmptySettingText));
        return -1;
    }
    if (openPath(path) == 0)
        return 0;
    // A path the service refuses leaves the previous one in use.
    if (!m_currentPath.empty() && m_currentPath != path && !m_file)
        return openPath(m_currentPath);
    return -1;
}

int HistoryFile::openPath(const std::string& path)
{
    Close();
    const auto check = History::checkHistoryPath(path, History::approvedHistoryFolder(), m_fs, ExistingFile::Allowed);
    if (!check.accepted) {
        logError(OpenFailedText, check.reason);
        return -1;
    }
    try {
        auto location = History::openHistoryLocation(check, m_fs, false);
        auto file = m_fs.openFileAt(location.folder.get(), location.name, Fs::OpenFor::ReadAppendCreate, FileMode);
        if (m_fs.statOf(file.get()).type != Fs::FileType::Regular) {
            LogError(std::string(NotOpenText));
            return -1;
        }
        if (!check.exists) {
            // Readable by every user whatever the service's umask: the
            // application exports it with the user's rights.
            m_fs.setPermissions(file.get(), FileMode);
            m_fs.sync(location.folder.get()); // the new name survives a crash
        }
        m_file = std::move(file);
        m_good = true;
        m_currentPath = path;
        dropTornTail();
        recordInUse(path);
        return 0;
    } catch (const std::exception& e) {
        Close();
        logError(OpenFailedText, reasonOf(e));
        return -1;
    }
}

// The service keeps the path in use on record, so a later start knows where
// the whole history is whatever the setting says by then.
void HistoryFile::recordInUse(const std::string& path)
{
    if (!m_keepsRecord || m_recordedPath == path)
        return;
    try {
        History::MoveJournal(m_fs).store(History::MoveRecord::inUse(path));
        m_recordedPath = path;
    } catch (const std::exception& e) {
        // Once per path, not at every open.
        if (m_unrecordedPath != path)
            LogError("The history file in use, " + path + ", could not be recorded: " + reasonOf(e));
        m_unrecordedPath = path;
    }
}

// A crash in the middle of an append can leave a last line without its line
// end. Appending after it would merge two readings into one bogus line, so
// the incomplete tail is cut off (and logged) before anything is written.
void HistoryFile::dropTornTail()
{
    const std::uint64_t size = m_fs.statOf(m_file.get()).size;
    if (size == 0)
        return;
    constexpr std::size_t Chunk = 4096;
    std::vector<char> buffer(Chunk);
    std::uint64_t end = size;
    std::string tail;
    std::uint64_t keep = 0;
    bool found = false;
    while (end > 0 && !found) {
        const std::uint64_t start = end > Chunk ? end - Chunk : 0;
        const auto want = static_cast<std::size_t>(end - start);
        const std::size_t got = m_fs.readAt(m_file.get(), std::span<char>(buffer.data(), want), start);
        if (got != want)
            return; // the file changed under us; leave it to the next open
        for (std::size_t i = want; i > 0; --i) {
            if (buffer[i - 1] == '\n') {
                keep = start + i;
                found = true;
                break;
            }
        }
        const std::size_t from = found ? static_cast<std::size_t>(keep - start) : 0;
        if (tail.size() < 256)
            tail.insert(0, buffer.data() + from, want - from);
        end = start;
    }
    if (keep == size)
        return;
    m_fs.truncate(m_file.get(), keep);
    m_fs.syncData(m_file.get());
    LogWarning("The history file " + m_currentPath + " ended in an incomplete line, which was dropped: " +
               printable(tail));
}

bool HistoryFile::IsOpen()
{
    std::lock_guard lock(m_lock);
    if (m_file && m_good)
        return true;
    Close();
    return false;
}

int HistoryFile::Write(const std::string& row, const std::string& header)
{
    return Write(row, [&header] { return header; });
}

int HistoryFile::Write(const std::string& row, const std::function<std::string()>& makeHeader)
{
    std::lock_guard lock(m_lock);
    if (!m_file)
        return -1;
    const int fd = m_file.get();
    std::uint64_t start = 0;
    try {
        start = m_fs.seekEnd(fd);
    } catch (const std::exception&) {
        m_good = false;
        LogError(std::string(SeekFailedText));
        return -1;
    }
    // Whatever fails below, the file is cut back to where this line began,
    // so no partial line is left for the next one to be merged with.
    const auto cutBack = [&] {
        m_good = false;
        try {
            m_fs.truncate(fd, start);
        } catch (const std::exception&) {
            // dropTornTail repairs it at the next open
        }
    };
    if (start == 0) {
        try {
            const std::string header = makeHeader();
            m_fs.writeAll(fd, std::span<const char>(header.data(), header.size()));
        } catch (const std::exception&) {
            cutBack();
            LogError(std::string(HeaderFailedText));
            return -1;
        }
    }
    try {
        m_fs.writeAll(fd, std::span<const char>(row.data(), row.size()));
        m_fs.syncData(fd);
    } catch (const std::exception&) {
        cutBack();
        LogError(std::string(RowFailedText));
        return -1;
    }
    return 0;
}

void HistoryFile::Close()
{
    std::lock_guard lock(m_lock);
    m_file.reset();
    m_good = true;
}

// ----------------------------------------------------------------------- trim

std::optional<HistoryFile::TrimPlan> HistoryFile::trimPlan(bool forced) const
{
    std::lock_guard lock(m_lock);
    TrimPlan plan{m_currentPath};
    if (plan.path.empty())
        plan.path = settingText();
    if (plan.path.empty())
        return std::nullopt;
    const double seconds = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(m_clock.now().time_since_epoch()).count());
    plan.today = seconds / 86400.0;
    plan.cutoff = plan.today - KeepDays;
    if (plan.cutoff < 0)
        return std::nullopt;
    if (!forced && plan.today - m_lastTrimDay < trimPeriodDays())
        return std::nullopt;
    return plan;
}

bool HistoryFile::TrimDue() const
{
    return trimPlan(false).has_value();
}

void HistoryFile::Trim(bool forced, std::stop_token stop)
{
    std::lock_guard lock(m_lock);
    const auto plan = trimPlan(forced);
    if (!plan)
        return;
    Close();
    if (trimFile(plan->path, plan->today, plan->cutoff, stop))
        Open();
}

// Returns whether the history file is to be reopened.
bool HistoryFile::trimFile(const std::string& path, double today, double cutoff, const std::stop_token& stop)
{
    const auto check = History::checkHistoryPath(path, History::approvedHistoryFolder(), m_fs, ExistingFile::Allowed);
    if (!check.accepted) {
        logError(TrimOpenFailedText, check.reason);
        return false;
    }
    if (!check.exists) {
        // Nothing written yet: the lines to come are today's, so nothing is
        // due before another trim period.
        m_lastTrimDay = today;
        return false;
    }

    History::HistoryLocation location;
    Fs::Descriptor in;
    try {
        location = History::openHistoryLocation(check, m_fs, false);
        in = m_fs.openFileAt(location.folder.get(), location.name, Fs::OpenFor::Read, 0);
    } catch (const std::system_error& e) {
        if (!isMissing(e))
            logError(TrimOpenFailedText, e.code().message());
        return false;
    }

    const int folder = location.folder.get();
    const std::string tempName = location.name + ".tmp";
    bool tempCreated = false;
    bool renamed = false;
    try {
        const auto original = m_fs.statOf(in.get());
        LineReader reader(m_fs, in.get());
        std::string_view line;
        if (!reader.next(line))
            return false;
        const std::string first(line);
        if (!reader.next(line))
            return false;
        const std::string second(line);

        if (!reader.next(line)) {
            // Only the header: drop the file; the header comes again with the
            // next reading.
            in.reset();
            m_fs.removeAt(folder, location.name);
            m_fs.sync(folder);
            m_lastTrimDay = today;
            return true;
        }
        History::LineDates dates;
        if (History::keptByTrim(dates.of(line), cutoff)) {
            m_lastTrimDay = today; // oldest line recent: the file is in date order
            return false;
        }

        // A leftover of an interrupted trim is not the history; clear it so
        // the exclusive create below can succeed.
        if (m_fs.statAt(folder, tempName))
            m_fs.removeAt(folder, tempName);
        Fs::Descriptor out = m_fs.openFileAt(folder, tempName, Fs::OpenFor::CreateExclusive, original.permissions);
        tempCreated = true;
        m_fs.setPermissions(out.get(), original.permissions);
        LineWriter writer(m_fs, out.get());
        writer.line(first);
        writer.line(second);
        std::uint32_t sinceCheck = 0;
        while (reader.next(line)) {
            if (++sinceCheck == StopCheckLines) {
                sinceCheck = 0;
                if (stop.stop_requested())
                    throw TrimAbandoned();
            }
            if (History::keptByTrim(dates.of(line), cutoff))
                writer.line(line);
        }
        writer.flush();
        m_fs.sync(out.get());
        out.reset();
        in.reset();

        const auto now = m_fs.statAt(folder, location.name);
        if (!now || !(now->identity == original.identity))
            throw std::runtime_error("the history file was replaced during the trim");
        m_fs.renameAt(folder, tempName, folder, location.name, true);
        renamed = true;
        m_fs.sync(folder);
        m_lastTrimDay = today;
        return true;
    } catch (const TrimAbandoned&) {
        // The service is stopping: the history stays whole and the trim due.
        try {
            m_fs.removeAt(folder, tempName);
        } catch (const std::exception&) {
            // cleared before the next trim
        }
        return true;
    } catch (const std::exception& e) {
        if (tempCreated && !renamed) {
            try {
                m_fs.removeAt(folder, tempName);
            } catch (const std::exception&) {
                // cleared before the next trim
            }
        }
        logError(TrimFailedText, reasonOf(e));
        // Not again at every poll: a full disk would re-read a year of
        // history every 30 s. The next attempt comes after the trim period.
        m_lastTrimDay = today;
        return true;
    }
}

// ------------------------------------------------------------------- relocate

bool HistoryFile::Relocate()
{
    std::lock_guard lock(m_lock);
    if (m_currentPath.empty()) {
        Open();
        return true;
    }
    const std::string path = rereadSetting();
    if (path.empty()) {
        LogError(std::string(EmptySettingText));
        return false;
    }
    if (path.size() > MaxPathLength) {
        LogError(std::string(PathTooLongText));
        revertSetting();
        return false;
    }
    if (path == m_currentPath)
        return true;
    Close();
    const bool moved = movePath(m_currentPath, path);
    if (moved)
        m_currentPath = path; // should the new path fail to open, the old one is never made again
    else
        revertSetting();
    Open();
    return moved;
}

namespace {

// A failure after the history was whole at its new path: the move stands.
struct AfterCommit {
    std::string what;
};

} // namespace

std::optional<History::HistoryLocation> HistoryFile::locate(const History::PathCheck& check)
{
    try {
        return History::openHistoryLocation(check, m_fs, false);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return std::nullopt; // a folder on the way is not there (yet)
        throw;
    }
}

void HistoryFile::storeSetting(const std::string& path)
{
    auto& setting = configParameter(m_settingIndex);
    setting.setString(path);
    writeToRegistry(setting);
}

bool HistoryFile::movePath(const std::string& from, const std::string& to)
{
    const std::string folder = History::approvedHistoryFolder();
    const auto source = History::checkHistoryPath(from, folder, m_fs, ExistingFile::Allowed);
    auto target = History::checkHistoryPath(to, folder, m_fs, ExistingFile::Refused);
    if (!source.accepted) {
        logError(MoveFailedText, source.reason);
        return false;
    }
    if (!target.accepted) {
        // Name the worst case plainly: another name for the history file.
        try {
            const auto here = m_fs.statPath(from);
            const auto there = m_fs.statPath(to);
            if (here && there && here->identity == there->identity)
                target.reason = "\"" + to + "\" is the history file itself under another name";
        } catch (const std::exception&) {
            // the reason from the check stands
        }
        logError(MoveFailedText, target.reason);
        return false;
    }
    History::MoveJournal journal(m_fs);
    bool recorded = false;
    try {
        if (!source.exists) {
            // Nothing written yet: the new path is simply used, in its folders.
            History::openHistoryLocation(target, m_fs, true);
            return true;
        }
        auto src = History::openHistoryLocation(source, m_fs, false);
        const auto original = m_fs.statAt(src.folder.get(), src.name);
        if (!original || original->type != Fs::FileType::Regular)
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                    "the history file is gone");
        auto dst = History::openHistoryLocation(target, m_fs, true);
        History::MoveRecord record{from, original->identity, to, dst.name + ".tmp", std::nullopt};
        // Before anything changes: from here on a crash leaves what the next
        // start needs to finish or undo the move.
        journal.store(record);
        recorded = true;
        bool renamed = false;
        try {
            m_fs.renameAt(src.folder.get(), src.name, dst.folder.get(), dst.name, false);
            renamed = true;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::cross_device_link)
                throw;
        }
        if (!renamed)
            copyAcross(src, dst, record, journal);
        completeMove(record, src, dst.folder.get(), journal);
        return true;
    } catch (const AfterCommit& failure) {
        // The whole history is at the new path and in use there; what is left
        // undone is finished by the next start (the record of the move stays).
        m_recordedPath = to;
        LogWarning("The history file was moved to " + to + ", but " + failure.what);
        return true;
    } catch (const std::exception& e) {
        if (recorded) {
            try {
                journal.store(History::MoveRecord::inUse(from));
            } catch (const std::exception&) {
                // the next start finds the old file whole and keeps it
            }
        }
        logError(MoveFailedText, reasonOf(e));
        return false;
    }
}

// Another file system: the copy goes to a temporary file beside the target,
// synced, recorded as whole, and only then renamed into place. Throws when
// the history is not at the new path, having removed its copy.
void HistoryFile::copyAcross(const History::HistoryLocation& src, const History::HistoryLocation& dst,
                             History::MoveRecord& record, History::MoveJournal& journal)
{
    const int folder = dst.folder.get();
    // The name is the new path's own trim name: anything there is a
    // leftover, never written through.
    if (m_fs.statAt(folder, record.temporary))
        m_fs.removeAt(folder, record.temporary);
    bool created = false;
    try {
        Fs::Descriptor in = m_fs.openFileAt(src.folder.get(), src.name, Fs::OpenFor::Read, 0);
        const auto info = m_fs.statOf(in.get());
        Fs::Descriptor out = m_fs.openFileAt(folder, record.temporary, Fs::OpenFor::CreateExclusive, info.permissions);
        created = true;
        std::vector<char> buffer(LineReader::BufferSize);
        for (;;) {
            const std::size_t got = m_fs.read(in.get(), buffer);
            if (got == 0)
                break;
            m_fs.writeAll(out.get(), std::span<const char>(buffer.data(), got));
        }
        m_fs.setPermissions(out.get(), info.permissions);
        m_fs.sync(out.get());
        record.copy = m_fs.statOf(out.get()).identity;
        journal.store(record);
        m_fs.renameAt(folder, record.temporary, folder, dst.name, false);
    } catch (const std::exception&) {
        if (created) {
            try {
                m_fs.removeAt(folder, record.temporary);
            } catch (const std::exception&) {
                // a leftover under the trim name, cleared at the next start
            }
        }
        throw;
    }
}

// The history is whole at the new path: sync its folder, make the setting
// name it, remove the old file (only the very file the move began with) and
// drop the record; whether the old file was removed. A failed step throws
// AfterCommit; the record then stays when the old file is still there, so
// the next start removes it.
bool HistoryFile::completeMove(const History::MoveRecord& record, const History::HistoryLocation& src,
                               int toFolder, History::MoveJournal& journal)
{
    std::string unsynced;
    try {
        m_fs.sync(toFolder);
    } catch (const std::exception& e) {
        unsynced = reasonOf(e);
    }
    storeSetting(record.to);
    bool removed = false;
    std::string step = "the old file " + record.from + " could not be removed";
    try {
        const auto old = m_fs.statAt(src.folder.get(), src.name);
        if (old && old->type == Fs::FileType::Regular && old->identity == record.fromIdentity &&
            !(record.copy && *record.copy == old->identity)) {
            m_fs.removeAt(src.folder.get(), src.name);
            removed = true;
        }
        m_fs.sync(src.folder.get());
        step = "the new path could not be recorded";
        journal.store(History::MoveRecord::inUse(record.to));
        m_recordedPath = record.to;
    } catch (const std::exception& e) {
        throw AfterCommit{step + ": " + reasonOf(e)};
    }
    if (!unsynced.empty())
        throw AfterCommit{"its folder could not be synced: " + unsynced};
    return removed;
}

// ------------------------------------------------------------------ recovery

void HistoryFile::FinishInterruptedMove()
{
    std::lock_guard lock(m_lock);
    m_keepsRecord = true;
    History::MoveJournal journal(m_fs);
    std::optional<History::MoveRecord> record;
    try {
        record = journal.load();
    } catch (const std::exception& e) {
        LogError("The record of the history file in use cannot be read (" + reasonOf(e) +
                 "); it was removed and the history file the setting names is used");
        try {
            journal.clear();
        } catch (const std::exception&) {
            // found again at the next start
        }
        return;
    }
    if (!record) {
        removeTrimLeftover(); // nothing recorded yet: the setting's file is the history
        return;
    }
    m_recordedPath = record->from;
    if (record->moving()) {
        const std::string move =
            "An interrupted move of the history file from " + record->from + " to " + record->to;
        try {
            LogWarning(move + recoverMove(*record, journal));
        } catch (const std::exception& e) {
            // Nothing is touched that cannot be told apart; the record stays
            // for the next start, untouched by this run.
            m_keepsRecord = false;
            LogError(move + " could not be finished or undone: " + reasonOf(e));
        }
        return;
    }
    keepRecordedPath(record->from);
}

// The setting names another path than the history in use, and no move to it
// was begun (the service stopped before it saw code 130): the history stays
// where it is, whole, and the setting names it again. A path whose file is
// gone is simply followed.
void HistoryFile::keepRecordedPath(const std::string& recorded)
{
    const std::string path = rereadSetting();
    if (path == recorded || path.empty()) {
        removeTrimLeftover();
        return;
    }
    try {
        const auto check = History::checkHistoryPath(recorded, History::approvedHistoryFolder(), m_fs,
                                                     ExistingFile::Allowed);
        if (!check.accepted || !check.exists) {
            removeTrimLeftover();
            return;
        }
    } catch (const std::exception&) {
        return;
    }
    storeSetting(recorded);
    LogWarning("The history path setting names " + path + ", but the history file was never moved there: " +
               recorded + " stays in use and the setting names it again");
}

std::string HistoryFile::recoverMove(const History::MoveRecord& record, History::MoveJournal& journal)
{
    const std::string folder = History::approvedHistoryFolder();
    const auto from = History::checkHistoryPath(record.from, folder, m_fs, ExistingFile::Allowed);
    if (!from.accepted)
        throw std::runtime_error(from.reason);
    const auto to = History::checkHistoryPath(record.to, folder, m_fs, ExistingFile::Allowed);
    if (!to.accepted)
        throw std::runtime_error(to.reason);
    auto src = locate(from);
    auto dst = locate(to);
    const auto isTheHistory = [&](const std::optional<Fs::FileInfo>& info) {
        return info && info->type == Fs::FileType::Regular &&
               (info->identity == record.fromIdentity || (record.copy && info->identity == *record.copy));
    };

    std::string removedCopy;
    if (dst) {
        const int dstFolder = dst->folder.get();
        auto atTarget = m_fs.statAt(dstFolder, dst->name);
        bool whole = isTheHistory(atTarget);
        const auto temporary = m_fs.statAt(dstFolder, record.temporary);
        if (!whole && !atTarget && record.copy && temporary && temporary->identity == *record.copy) {
            // The copy was whole and synced, only its rename was missing.
            m_fs.renameAt(dstFolder, record.temporary, dstFolder, dst->name, false);
            whole = true;
        }
        if (whole) {
            std::string done = " was finished: " + record.to + " holds the whole history and is in use";
            if (src) {
                try {
                    if (completeMove(record, *src, dstFolder, journal))
                        done += "; the old file was removed";
                } catch (const AfterCommit& failure) {
                    return done + ", but " + failure.what;
                }
            } else {
                m_fs.sync(dstFolder);
                storeSetting(record.to);
                journal.store(History::MoveRecord::inUse(record.to));
                m_recordedPath = record.to;
            }
            return done;
        }
        if (temporary) {
            m_fs.removeAt(dstFolder, record.temporary);
            m_fs.sync(dstFolder);
            removedCopy = record.to.substr(0, record.to.size() - dst->name.size()) + record.temporary;
        }
    }
    const auto atSource = src ? m_fs.statAt(src->folder.get(), src->name) : std::nullopt;
    if (!atSource || atSource->type != Fs::FileType::Regular)
        throw std::runtime_error("neither path holds the history file");
    storeSetting(record.from);
    journal.store(History::MoveRecord::inUse(record.from));
    m_recordedPath = record.from;
    const std::string removed = removedCopy.empty() ? "" : "the incomplete copy " + removedCopy + " was removed and ";
    return " was undone: " + removed + record.from + " stays in use";
}

// A trim cut short by a crash leaves its "<history>.tmp" (the history itself
// is whole: the trim renames over it); it is removed before anything else.
void HistoryFile::removeTrimLeftover()
{
    const std::string path = rereadSetting();
    if (path.empty())
        return;
    try {
        const auto check =
            History::checkHistoryPath(path, History::approvedHistoryFolder(), m_fs, ExistingFile::Allowed);
        if (!check.accepted)
            return; // Open says why
        const auto location = locate(check);
        if (!location)
            return;
        const std::string name = location->name + ".tmp";
        if (!m_fs.statAt(location->folder.get(), name))
            return;
        m_fs.removeAt(location->folder.get(), name);
        m_fs.sync(location->folder.get());
        LogWarning("A temporary file left by an interrupted trim of the history file was removed: " + path + ".tmp");
    } catch (const std::exception& e) {
        LogError("A temporary file left by an interrupted trim of the history file could not be removed: " +
                 reasonOf(e));
    }
}

// --------------------------------------------------------------------- export

int HistoryFile::Export(std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                        const std::string& target)
{
    std::lock_guard lock(m_lock);
    if (target.empty())
        return 2;
    const std::string historyPath = settingText();
    if (historyPath.empty())
        return 2;
    if (target == historyPath)
        return 1;
    try {
        const auto history = m_fs.statPath(historyPath);
        const auto there = m_fs.statPath(target);
        if (history && there && history->identity == there->identity)
            return 1; // the history file under another name
        if (there && there->type != Fs::FileType::Regular) {
            logError(ExportFailedText, "\"" + target + "\" is not a regular file");
            return 2; // a folder, a pipe or a device is no export target
        }
    } catch (const std::exception&) {
        // decided on the opened files below
    }

    const bool wasOpen = m_file.valid();
    Close();
    Fs::Descriptor in;
    try {
        in = m_fs.openFile(historyPath, Fs::OpenFor::Read, 0);
    } catch (const std::exception& e) {
        logError(ExportOpenFailedText, reasonOf(e));
        return 2;
    }
    // Only a file that was open before is reopened: the application exports
    // through an object that never writes.
    const auto reopen = [&](int result) {
        in.reset();
        if (wasOpen)
            Open();
        return result;
    };
    // The export replaces its target in one rename: a crash leaves the old
    // export or the new one, never a part of it. A link is followed to the
    // file it names, which is the one replaced.
    Fs::Descriptor folder;
    std::string temporary;
    bool created = false;
    try {
        LineReader reader(m_fs, in.get());
        std::string_view line;
        if (!reader.next(line))
            return 2;
        const std::string first(line);
        if (!reader.next(line))
            return 2;
        const std::string second(line);
        if (!reader.next(line))
            return reopen(0); // no data: no target file at all

        const std::filesystem::path resolved = std::filesystem::weakly_canonical(target);
        const std::string name = resolved.filename().string();
        folder = m_fs.openDirectory(resolved.parent_path().string());
        // Decided on what is there now, so no other name for the history
        // file (link, "..", a second mount) can get it replaced.
        const auto existing = m_fs.statAt(folder.get(), name);
        if (existing && existing->identity == m_fs.statOf(in.get()).identity)
            return reopen(1);
        if (existing && existing->type != Fs::FileType::Regular)
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "the target is not a regular file");
        // An export's own name: what is there is a leftover of an export cut
        // short, cleared so the exclusive create can succeed.
        temporary = "." + name + ".export.tmp";
        if (m_fs.statAt(folder.get(), temporary))
            m_fs.removeAt(folder.get(), temporary);
        Fs::Descriptor out = m_fs.openFileAt(folder.get(), temporary, Fs::OpenFor::CreateExclusive, FileMode);
        created = true;
        if (existing)
            m_fs.setPermissions(out.get(), existing->permissions);
        LineWriter writer(m_fs, out.get());
        writer.line(first);
        writer.line(second);
        History::LineDates dates;
        do {
            const std::int64_t date = dates.of(line).value_or(-1);
            if (end && date > *end)
                break;
            if (!start || date >= *start)
                writer.line(line);
        } while (reader.next(line));
        writer.flush();
        m_fs.sync(out.get());
        out.reset();
        m_fs.renameAt(folder.get(), temporary, folder.get(), name, true);
        created = false;
        m_fs.sync(folder.get());
        return reopen(0);
    } catch (const std::exception& e) {
        if (created) {
            try {
                m_fs.removeAt(folder.get(), temporary);
            } catch (const std::exception&) {
                // cleared by the next export to this target
            }
        }
        logError(ExportFailedText, reasonOf(e));
        return reopen(2);
    }
}

} // namespace Cartivo
