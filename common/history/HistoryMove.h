#pragma once
// The service's record of the history file in use and of a move in
// progress. The application stores a new path setting before it asks the
// service to move the file (control code 130), and a move can be cut short by
// a crash at any instant; this record, kept in the service's own folder
// (<data folder>/history-in-use, never in the approved history folder a
// user's path may name), is what lets the next start tell which file holds
// the whole history and finish or undo the move. It names the path in use;
// a move adds its fields before its first change (atomically, synced), adds
// the copy's identity once the copy is whole and synced, and ends by naming
// the new path alone.
//
// What HistoryFile does with it is in HistoryFile.h; docs/history.md tells
// the whole story.

#include "platform/fs/FileSystem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::History {

struct MoveRecord {
    std::string from;                        // the path in use (a move began from it)
    // The rest only while a move runs (`to` not empty).
    Platform::Fs::FileIdentity fromIdentity; // the history file there (after a rename: at `to`)
    std::string to;                          // the path the move goes to
    std::string temporary;                   // the copy's name beside `to` while it is written
    // The copy once it is whole and synced; absent while it is written (and
    // for a rename, which keeps fromIdentity).
    std::optional<Platform::Fs::FileIdentity> copy;

    // The record of the path in use, no move running.
    static MoveRecord inUse(std::string path)
    {
        MoveRecord record;
        record.from = std::move(path);
        return record;
    }
    bool moving() const { return !to.empty(); }

    // The file's text: a first line naming it, then one "key=value" line per
    // field (backslash, CR and LF in values escaped).
    std::string text() const;
    // The record a text holds; nullopt when it is not a whole, valid record.
    static std::optional<MoveRecord> parse(std::string_view text);

    bool operator==(const MoveRecord&) const = default;
};

// The record's file in `folder` (the service's data folder by default; made
// when missing). Every operation throws std::system_error on a failed call.
class MoveJournal {
public:
    static constexpr std::string_view FileName = "history-in-use";
    // Where a new record is written before it takes the record's place.
    static constexpr std::string_view TemporaryName = "history-in-use.tmp";
    // A record is a few hundred bytes; a longer file is not one.
    static constexpr std::size_t MaxSize = 16 * 1024;

    explicit MoveJournal(Platform::Fs::FileSystem& fs);
    MoveJournal(Platform::Fs::FileSystem& fs, std::filesystem::path folder);

    // Replaces the record atomically and syncs it and its folder.
    void store(const MoveRecord& record);
    // The stored record; nullopt when there is none. Throws
    // std::runtime_error when the file is there but holds no valid record.
    // A new record a crash left unfinished is removed.
    std::optional<MoveRecord> load();
    // Removes the record (nothing when there is none) and syncs the folder.
    void clear();

    std::filesystem::path path() const { return m_folder / FileName; }

private:
    Platform::Fs::FileSystem& m_fs;
    std::filesystem::path m_folder;
};

} // namespace Cartivo::History
