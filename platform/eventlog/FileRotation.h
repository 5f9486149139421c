#pragma once
// Rotating a log file by size: when the file would grow past its limit it is
// renamed to "<file>.1", the earlier "<file>.1" to "<file>.2" and so on up to
// "<file>.<backups>"; the oldest falls off the end and a new file is started.
// Used by the service's log file and by the JSON-lines event log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::Platform {

struct FileRotation {
    // Defaults of the settings that govern both logs (see docs/logging.md).
    static constexpr std::uint64_t DefaultMaxBytes = 10u * 1024 * 1024;
    static constexpr unsigned DefaultBackups = 5;

    std::uint64_t maxBytes = DefaultMaxBytes; // a file is rotated before it grows past this
    unsigned backups = DefaultBackups;        // rotated files kept, "<file>.1" to "<file>.<backups>"

    // Whether a file of `size` bytes must be rotated before `adding` more
    // bytes are written to it. An empty file never is, so a line longer than
    // the limit still gets written, alone in its file.
    bool due(std::uint64_t size, std::uint64_t adding) const { return size > 0 && size + adding > maxBytes; }
};

// "<path>.<index>"
std::filesystem::path rotatedName(const std::filesystem::path& path, unsigned index);

struct RotationFailure {
    std::filesystem::path from, to; // to is empty when from could not be created again after the renames
    int error = 0;                  // errno of the failure

    // "renaming '<from>' to '<to>' failed: <error text>", or "creating
    // '<from>' again failed: <error text>"
    std::string describe() const;
};

// The one line that reports a failed rotation: "The <what> '<path>' could not
// be rotated: renaming ... failed: ...; it goes on growing and is rotated once
// it has grown by another <limit> bytes".
std::string rotationFailureText(std::string_view what, const std::filesystem::path& path,
                                const RotationFailure& failure, const FileRotation& rotation);

// Shifts "<path>.1" .. "<path>.<backups - 1>" up by one (replacing
// "<path>.<backups>") and renames path to "<path>.1". A missing file on the
// way is no failure. At the first rename that fails the rotation stops, so
// no file is replaced that was not meant to be; the failure is returned and
// path stays where it is. Symbolic links are renamed, never followed. Never
// throws. The caller serialises rotations of one path.
std::optional<RotationFailure> rotateFiles(const std::filesystem::path& path, unsigned backups);

} // namespace Cartivo::Platform
