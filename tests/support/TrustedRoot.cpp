/*
 * Builds a CARTIVO_ROOT that passes an ownership and permission check. The base folder, from
 * CARTIVO_TEST_TRUSTED_BASE or else ~/.cache/cartivo-tests, is made with mode 0700. Every folder
 * from the base up to the filesystem root must be a real folder, owned by root or the effective
 * user, and not writable by group or others. A unique folder inside the base then becomes
 * CARTIVO_ROOT. On failure m_reason says why and m_path stays empty; the destructor restores the
 * variable and removes the tree.
 */
#include "support/TrustedRoot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Cartivo::Test {

namespace fs = std::filesystem;

namespace {

// An empty value counts as unset here, unlike the getEnv in TempRoot.cpp.
std::optional<std::string> getEnv(const char* name)
{
    if (const char* value = std::getenv(name); value && *value)
        return std::string(value);
    return std::nullopt;
}

// Creates the folder if missing and gives it exactly `mode`.
bool ensureFolder(const fs::path& folder, mode_t mode, std::string& reason)
{
    // EEXIST is accepted so an existing folder is reused; lstat then makes sure it really is a
    // folder and not a symbolic link to one.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        reason = "cannot create " + folder.native() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        reason = folder.native() + " is not a folder";
        return false;
    }
    // The mode is reset only on folders the effective user owns; a folder owned by another user,
    // such as root, keeps its mode.
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != mode && ::chmod(folder.c_str(), mode) != 0) {
        reason = "cannot set the mode of " + folder.native() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

std::optional<std::string> TrustedRoot::untrustedReason(const fs::path& folder)
{
    fs::path current = folder;
    for (;;) {
        struct stat info{};
        if (::lstat(current.c_str(), &info) != 0)
            return current.native() + ": " + std::strerror(errno);
        if (S_ISLNK(info.st_mode))
            return current.native() + " is a symbolic link";
        if (info.st_uid != 0 && info.st_uid != ::geteuid())
            return current.native() + " is owned by another user";
        if (info.st_mode & (S_IWGRP | S_IWOTH))
            return current.native() + " is writable by group or others";
        if (current == current.root_path() || !current.has_parent_path())
            return std::nullopt;
        // Walks upward one level at a time, for example from /home/u/.cache/cartivo-tests to
        // /home/u/.cache, /home/u, /home and /.
        current = current.parent_path();
    }
}

TrustedRoot::TrustedRoot() : m_previous(getEnv("CARTIVO_ROOT"))
{
    fs::path base;
    if (auto configured = getEnv("CARTIVO_TEST_TRUSTED_BASE")) {
        base = *configured;
    } else if (auto home = getEnv("HOME")) {
        base = fs::path(*home) / ".cache" / "cartivo-tests";
    } else {
        m_reason = "HOME is not set, so there is no folder for a trusted CARTIVO_ROOT";
        return;
    }
    std::error_code error;
    // weakly_canonical resolves symbolic links in the parts that exist, so the checks below see
    // the real folders.
    base = fs::weakly_canonical(base, error);
    if (error || !base.is_absolute()) {
        m_reason = "cannot resolve the folder for a trusted CARTIVO_ROOT";
        return;
    }
    // Only the immediate parent is created; if a higher ancestor is also absent, mkdir fails and
    // ensureFolder reports it.
    if (base.has_parent_path() && !fs::exists(base.parent_path()) &&
        !ensureFolder(base.parent_path(), 0700, m_reason))
        return;
    if (!ensureFolder(base, 0700, m_reason))
        return;
    if (auto why = untrustedReason(base)) {
        m_reason = "no trusted folder for the test root: " + *why;
        return;
    }
    std::string pattern = (base / "root-XXXXXX").native();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        m_reason = "cannot create a folder in " + base.native() + ": " + std::strerror(errno);
        return;
    }
    m_path = buffer.data();
    ::setenv("CARTIVO_ROOT", m_path.c_str(), 1);
}

TrustedRoot::~TrustedRoot()
{
    // Construction failed before setenv, so there is nothing to restore or remove.
    if (m_path.empty())
        return;
    if (m_previous)
        ::setenv("CARTIVO_ROOT", m_previous->c_str(), 1);
    else
        ::unsetenv("CARTIVO_ROOT");
    std::error_code error;
    // Tests may have taken rights away from folders inside; give them back so
    // everything can be removed.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // chmod follows symbolic links, so links are skipped and anything they point to outside
        // the root is not changed.
        if (it->is_directory(error) && !it->is_symlink(error))
            ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(m_path, error);
}

fs::path TrustedRoot::makeFolder(const fs::path& relative) const
{
    fs::path current = m_path;
    // Creates each level in turn with mode 0755; for "a/b" that is root/a and then root/a/b, and
    // existing folders the user owns are reset to 0755.
    for (const auto& part : relative) {
        current /= part;
        std::string reason;
        if (!ensureFolder(current, 0755, reason))
            throw std::runtime_error(reason);
    }
    return current;
}

fs::path TrustedRoot::install(const fs::path& program, const fs::path& relative) const
{
    if (relative.has_parent_path())
        makeFolder(relative.parent_path());
    const fs::path target = m_path / relative;
    // Any existing target is replaced, and its permissions are set to 0755 whatever the source's
    // mode, so the copy can be run.
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
    return target;
}

} // namespace Cartivo::Test
