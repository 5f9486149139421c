/*
 * Decides whether a file, and each folder above it up to the root, could only have been put in
 * place by one of the trusted owners. checkFileTrust first refuses relative and unnormalised
 * paths. It then lstats the file and each ancestor in turn and hands every stat to
 * componentProblem, which returns a readable reason or an empty string. The first reason becomes
 * an Untrusted verdict, and the first stat failure becomes a Failed verdict carrying errno. When a
 * running image is given, the file's device and inode must also match it.
 */
#include "platform/process/FileTrust.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace Cartivo::Platform {

namespace {

// Keeps only the permission, setuid, setgid and sticky bits, so a regular file of mode 0100775
// prints as "0775".
std::string octalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Checks one path component; empty reason when it passes.
std::string componentProblem(const std::filesystem::path& path, const struct stat& info, bool isFile,
                             std::span<const uid_t> trustedOwners)
{
    // The checks run in a fixed order, so a link owned by an untrusted account is reported as a
    // link, and a folder in a file's place as the wrong type, before ownership is looked at.
    if (S_ISLNK(info.st_mode))
        return path.native() + " is a symbolic link";
    if (isFile && !S_ISREG(info.st_mode))
        return path.native() + " is not a regular file";
    if (!isFile && !S_ISDIR(info.st_mode))
        return path.native() + " is not a folder";
    if (std::find(trustedOwners.begin(), trustedOwners.end(), info.st_uid) == trustedOwners.end())
        return path.native() + " is owned by uid " + std::to_string(info.st_uid) + ", not by a trusted account";
    // Either write bit fails the component; when both are set the message names "others".
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return path.native() + " (mode " + octalMode(info.st_mode) + ") is writable by " +
               ((info.st_mode & S_IWOTH) ? "others" : "its group");
    return {};
}

TrustVerdict failed(const std::filesystem::path& path, int error)
{
    TrustVerdict verdict;
    verdict.status = TrustStatus::Failed;
    verdict.error = error;
    verdict.reason = path.native() + ": " + std::strerror(error);
    return verdict;
}

TrustVerdict untrusted(std::string reason)
{
    TrustVerdict verdict;
    verdict.status = TrustStatus::Untrusted;
    verdict.reason = std::move(reason);
    return verdict;
}

} // namespace

TrustVerdict checkFileTrust(const std::filesystem::path& file, std::span<const uid_t> trustedOwners,
                            std::optional<FileIdentity> runningImage)
{
    // has_filename is false for "/" and for a path ending in a slash such as "/usr/bin/", so
    // neither is taken as a file.
    if (!file.is_absolute() || !file.has_filename())
        return untrusted(file.native() + " is not an absolute file path");
    // "." and ".." would make the walk below, which goes by parent_path, check folders other than
    // the ones the kernel resolves, so they are refused instead of being resolved.
    for (const auto& part : file.relative_path()) {
        if (part == "." || part == "..")
            return untrusted(file.native() + " is not a normalised path");
    }

    struct stat info{};
    if (::lstat(file.c_str(), &info) != 0)
        return failed(file, errno);
    if (std::string problem = componentProblem(file, info, true, trustedOwners); !problem.empty())
        return untrusted(std::move(problem));
    if (runningImage && !(FileIdentity{info.st_dev, info.st_ino} == *runningImage))
        return untrusted(file.native() + " is not the file the process runs (it was replaced after the start)");

    std::filesystem::path folder = file.parent_path();
    // For /usr/bin/tool this checks /usr/bin, then /usr, then /, and stops once the root itself
    // has passed.
    for (;;) {
        if (::lstat(folder.c_str(), &info) != 0)
            return failed(folder, errno);
        if (std::string problem = componentProblem(folder, info, false, trustedOwners); !problem.empty())
            return untrusted(std::move(problem));
        if (folder == folder.root_path())
            break;
        folder = folder.parent_path();
    }
    TrustVerdict verdict;
    verdict.status = TrustStatus::Trusted;
    return verdict;
}

} // namespace Cartivo::Platform
