/*
 * Owns descriptors through UniqueFd and opens log files for appending without following a final
 * symbolic link or blocking; the opened file must be regular before it is put back into blocking
 * append mode, and appendAll writes until the buffer is out.
 */
#include "platform/eventlog/AppendFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cartivo::Platform {

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // The old descriptor is closed first; release() empties other, so its destructor leaves
        // the taken one open.
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

AppendFile openAppendFile(const std::filesystem::path& path)
{
    AppendFile result;
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    // O_NONBLOCK keeps a FIFO swapped in at the last moment from blocking the
    // open; it is cleared again once we know the file is a regular one.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) {
        result.error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = EINVAL;
        return result;
    }
    // F_SETFL with O_APPEND alone clears O_NONBLOCK while keeping append mode.
    if (::fcntl(fd.get(), F_SETFL, O_APPEND) != 0) {
        result.error = errno;
        return result;
    }
    result.fd = std::move(fd);
    return result;
}

bool appendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        // A short write is retried with the rest of the buffer, and EINTR retries the same call.
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace Cartivo::Platform
