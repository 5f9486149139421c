#pragma once
// Opening the files that hold operational records (the service's log file,
// the JSON-lines event log). They are append-only, readable by their owner
// only when we create them, and never reached through a symbolic link, so a
// link planted where the file should be cannot redirect what we write.

#include <filesystem>

namespace Cartivo::Platform {

// Owns one file descriptor and closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    // Gives up ownership; the caller closes the descriptor.
    int release();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct AppendFile {
    UniqueFd fd;   // open for writing in append mode, close-on-exec; empty on failure
    int error = 0; // errno of the failure, 0 on success
};

// Opens path for appending, creating it with mode 0600 when it is missing.
// Fails (never throws) when the last component is a symbolic link (ELOOP),
// when the path names something other than a regular file (EISDIR for a
// folder, EINVAL for a device, socket or FIFO), when the parent folder does
// not exist (ENOENT) or when the file cannot be written.
AppendFile openAppendFile(const std::filesystem::path& path);

// Writes the whole buffer with as few write calls as the kernel allows (one
// for a regular file), so lines appended by several processes stay whole.
// Returns false on an error.
bool appendAll(int fd, const char* data, std::size_t size);

} // namespace Cartivo::Platform
