/*
 * Names rotated copies by appending ".<index>", shifts them with renames from oldest to newest,
 * and words rotation failures for the logs; rotateFiles stops at the first rename that fails for
 * any reason but a missing source.
 */
#include "platform/eventlog/FileRotation.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace Cartivo::Platform {

std::filesystem::path rotatedName(const std::filesystem::path& path, unsigned index)
{
    auto name = path;
    name += "." + std::to_string(index);
    return name;
}

std::string RotationFailure::describe() const
{
    if (to.empty())
        return "creating '" + from.string() + "' again failed: " + std::generic_category().message(error);
    return "renaming '" + from.string() + "' to '" + to.string() + "' failed: " +
           std::generic_category().message(error);
}

std::string rotationFailureText(std::string_view what, const std::filesystem::path& path,
                                const RotationFailure& failure, const FileRotation& rotation)
{
    return "The " + std::string(what) + " '" + path.string() + "' could not be rotated: " + failure.describe() +
           "; it goes on growing and is rotated once it has grown by another " + std::to_string(rotation.maxBytes) +
           " bytes";
}

std::optional<RotationFailure> rotateFiles(const std::filesystem::path& path, unsigned backups)
{
    try {
        // Zero backups is treated as one, so the current file is still moved aside to "<path>.1".
        if (backups == 0)
            backups = 1;
        // Oldest first, so each rename only replaces the file that falls off.
        for (unsigned index = backups; index >= 1; --index) {
            // Example with backups 3: renames path.2 to path.3, path.1 to path.2, then path to
            // path.1.
            const auto from = index == 1 ? path : rotatedName(path, index - 1);
            const auto to = rotatedName(path, index);
            if (std::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
                return RotationFailure{from, to, errno};
        }
    } catch (const std::exception&) {
        // Building a path can throw on allocation; that is reported as ENOMEM against the first
        // rename.
        return RotationFailure{path, rotatedName(path, 1), ENOMEM};
    }
    return std::nullopt;
}

} // namespace Cartivo::Platform
