/*
 * Decides whether a history path may be used and opens the folder it lives in. The approved folder
 * comes from a machine-wide registry value when that value holds a canonical absolute path, and
 * otherwise from the default history folder. checkHistoryPath first compares texts, checking
 * canonical form and that the path is inside the folder. It then walks the existing part of the
 * path one component at a time through directory descriptors, refusing symbolic links, non-folders
 * on the way and a non-regular final entry. Its PathCheck carries the components on to
 * openHistoryLocation, which opens (and may create) the same folders and returns the last folder's
 * descriptor with the file name.
 */
#include "common/history/HistoryPath.h"

#include "common/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

#include <system_error>

namespace Cartivo::History {

namespace Fs = Platform::Fs;

namespace {

std::vector<std::string> split(std::string_view path)
{
    std::vector<std::string> parts;
    // Starts after the first character, which callers pass as a slash; for example, "/a/b" gives
    // {"a", "b"}.
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto stop = end == std::string_view::npos ? path.size() : end;
        parts.emplace_back(path.substr(start, stop - start));
        start = stop + 1;
    }
    return parts;
}

PathCheck refused(PathCheck check, std::string reason)
{
    check.accepted = false;
    check.reason = std::move(reason);
    return check;
}

std::string joined(const std::string& folder, const std::vector<std::string>& parts, std::size_t count)
{
    std::string path = folder;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path;
}

} // namespace

bool isCanonicalAbsolute(std::string_view path) noexcept
{
    // The root "/" alone and any path with a trailing slash are refused, so a canonical path
    // always has at least one component.
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    if (path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto stop = end == std::string_view::npos ? path.size() : end;
        const auto part = path.substr(start, stop - start);
        // Empty parts catch doubled slashes, as in "/a//b"; . and .. parts are refused so the text
        // alone names the location.
        if (part.empty() || part == "." || part == "..")
            return false;
        start = stop + 1;
    }
    return true;
}

std::string approvedHistoryFolder()
{
    const auto stored = Platform::registry().queryValue(Platform::RegistryRoot::LocalMachine,
                                                        ApprovedFolderPolicyKey, ApprovedFolderValueName);
    if (stored && (stored->type == Platform::RegistryType::String ||
                   stored->type == Platform::RegistryType::ExpandString)) {
        std::string text(stored->data.begin(), stored->data.end());
        // Registry text may carry a terminating NUL and more after it, so only the part before the
        // first NUL is used. An ExpandString is used as it is, without expansion.
        if (const auto zero = text.find('\0'); zero != std::string::npos)
            text.resize(zero);
        if (isCanonicalAbsolute(text))
            return text;
        LogWarning("The approved history folder \"" + text +
                   "\" is not an absolute canonical path; the default history folder is used");
    } else if (stored) {
        LogWarning("The approved history folder is not a text value; the default history folder is used");
    }
    // An absent, mistyped or non-canonical value falls back to the platform's history folder.
    return Platform::Paths::historyDir().lexically_normal().string();
}

PathCheck checkHistoryPath(std::string_view path, std::string_view folder, Fs::FileSystem& fs, ExistingFile rule)
{
    PathCheck check;
    check.folder = std::string(folder);
    // Trailing slashes are dropped but a lone "/" is kept, which the canonical check below then
    // refuses.
    while (check.folder.size() > 1 && check.folder.back() == '/')
        check.folder.pop_back();

    if (!isCanonicalAbsolute(path))
        return refused(check, "the path \"" + std::string(path) + "\" is not an absolute canonical path");
    if (!isCanonicalAbsolute(check.folder))
        return refused(check, "the approved history folder \"" + check.folder + "\" is not usable");
    // The path must be longer than the folder and continue with a slash. With the folder
    // "/data/hist", the path "/data/history.csv" is refused because the character after the prefix
    // is "o".
    if (path.size() <= check.folder.size() + 1 || !path.starts_with(check.folder) ||
        path[check.folder.size()] != '/')
        return refused(check, "the path \"" + std::string(path) + "\" is outside the approved history folder " +
                                  check.folder);
    check.components = split(path.substr(check.folder.size()));

    try {
        Fs::Descriptor dir;
        try {
            dir = fs.openDirectory(check.folder);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory)
                throw;
            // With no folder yet there is nothing on disk to check, so the check passes and exists
            // stays false.
            check.accepted = true; // the folder is made when the file is
            return check;
        }
        for (std::size_t i = 0; i < check.components.size(); ++i) {
            const bool last = i + 1 == check.components.size();
            const auto info = fs.statAt(dir.get(), check.components[i]);
            const std::string here = joined(check.folder, check.components, i + 1);
            // The first missing component ends the walk, because everything below it will be
            // created when needed.
            if (!info)
                break; // missing from here on: created when needed
            if (info->type == Fs::FileType::SymbolicLink)
                return refused(check, "a symbolic link is on the way: " + here);
            if (!last) {
                if (info->type != Fs::FileType::Directory)
                    return refused(check, here + " is not a folder");
                // Each step opens the next folder relative to the previous descriptor, so the walk
                // follows the entries it has just examined.
                dir = fs.openDirectoryAt(dir.get(), check.components[i]);
                continue;
            }
            if (info->type != Fs::FileType::Regular)
                return refused(check, here + " is not a regular file");
            // ExistingFile::Refused turns an existing regular file into a refusal; otherwise the
            // check passes with exists set.
            if (rule == ExistingFile::Refused)
                return refused(check, "a file already exists at " + here);
            check.exists = true;
        }
    } catch (const std::system_error& e) {
        // File-system errors during the walk become a refusal carrying the error's message, not an
        // exception.
        return refused(check, "the path \"" + std::string(path) + "\" cannot be checked: " + e.code().message());
    }
    check.accepted = true;
    return check;
}

HistoryLocation openHistoryLocation(const PathCheck& check, Fs::FileSystem& fs, bool createFolders)
{
    // Only a check that passed and names at least one component can be opened. An accepted check
    // from checkHistoryPath always has one, since the path must be longer than the folder.
    if (!check.accepted || check.components.empty())
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "history path not accepted");
    Fs::Descriptor dir;
    try {
        dir = fs.openDirectory(check.folder);
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory)
            throw;
        fs.makeDirectories(check.folder, 0755);
        dir = fs.openDirectory(check.folder);
    }
    for (std::size_t i = 0; i + 1 < check.components.size(); ++i) {
        const auto& name = check.components[i];
        // A folder is made only when it is missing and createFolders is set; when createFolders is
        // unset, the folder is opened as it is.
        if (createFolders && !fs.statAt(dir.get(), name)) {
            try {
                fs.makeDirectoryAt(dir.get(), name, 0755);
                fs.sync(dir.get());
            } catch (const std::system_error& e) {
                // file_exists is ignored, so a folder made by another process between the stat and
                // the make is simply opened.
                if (e.code() != std::errc::file_exists)
                    throw;
            }
        }
        dir = fs.openDirectoryAt(dir.get(), name);
    }
    // The caller gets the last folder's descriptor and the file name to open relative to it.
    return {std::move(dir), check.components.back()};
}

} // namespace Cartivo::History
