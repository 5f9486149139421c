#pragma once
// Which history paths the service may act on.
//
// The path setting (HistoryFilePath) can be written by the desktop
// application of any user, while the service acts on it with its own rights:
// it opens, creates folders for, moves and trims the file the path names. So
// before acting on a path the service checks it:
//   - absolute and canonical: starts with "/", no empty, "." or ".." parts,
//     no trailing "/";
//   - strictly inside the folder an administrator approved: the policy value
//     "HistoryFolder" (REG_SZ) under the key
//     HKEY_LOCAL_MACHINE\Software\Policies\Norvane\Cartivo\Logging when it
//     holds an absolute canonical path, else
//     Paths::historyDir() ($CARTIVO_ROOT/var/lib/cartivo/history);
//   - no symbolic link on the way below that folder, the file itself included,
//     and nothing but folders on the way and a regular file at the end;
//   - for a move target: nothing there yet (an existing file is never
//     replaced, whichever file it is).
// The folder itself is trusted as the administrator gave it (links in it are
// followed). The actions then walk down from that folder one component at a
// time without following links (openHistoryLocation), so a link swapped in
// after the check is refused too.

#include "platform/fs/FileSystem.h"

#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::History {

inline constexpr std::string_view ApprovedFolderPolicyKey = "Software\\Policies\\Norvane\\Cartivo\\Logging";
inline constexpr std::string_view ApprovedFolderValueName = "HistoryFolder";

// Whether `path` is absolute and canonical in the sense above.
bool isCanonicalAbsolute(std::string_view path) noexcept;

// The approved folder: the policy value when usable, else the default. An
// unusable policy value is reported as a warning and the default is used.
std::string approvedHistoryFolder();

enum class ExistingFile {
    Allowed, // open and trim: an existing regular file is the history file
    Refused, // move target: nothing may be there
};

struct PathCheck {
    bool accepted = false;
    std::string reason;                  // why not, for the log
    std::string folder;                  // the approved folder
    std::vector<std::string> components; // below the folder; the last one names the file
    bool exists = false;                 // a regular file is there now
};

// Checks `path` against the approved `folder`, looking at what exists through
// `fs` (the entries themselves, links never followed). Never throws: a
// failure to look is a refusal with the system's reason.
PathCheck checkHistoryPath(std::string_view path, std::string_view folder, Platform::Fs::FileSystem& fs,
                           ExistingFile rule);

// The folder that holds an accepted path, opened by walking down from the
// approved folder without following links, and the file's name in it. With
// `createFolders` the approved folder and every missing folder below it are
// created (mode 0755) and synced into their parents; without it only the
// approved folder is created when missing. Throws std::system_error.
struct HistoryLocation {
    Platform::Fs::Descriptor folder;
    std::string name;
};
HistoryLocation openHistoryLocation(const PathCheck& check, Platform::Fs::FileSystem& fs, bool createFolders);

} // namespace Cartivo::History
