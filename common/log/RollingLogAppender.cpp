/*
 * A log4cpp rolling appender that writes to a descriptor the caller already opened and checked,
 * and rotates by size before a line would pass the limit. Each append measures the file, rotates
 * when due, then writes the whole line. A failed rotation keeps the current descriptor, defers the
 * next try by one more limit and leaves a single notice for the logger to collect through
 * takeNotice.
 */
#include "common/log/RollingLogAppender.h"

#include <cerrno>
#include <utility>

#include <log4cpp/Layout.hh>

#include <unistd.h>

namespace Cartivo {

namespace {

constexpr mode_t kPrivate = 0600;

// A backups count of zero is treated as one, both for log4cpp and for rotateFiles.
unsigned keptFiles(const Platform::FileRotation& rotation)
{
    return rotation.backups == 0 ? 1 : rotation.backups;
}

} // namespace

RollingLogAppender::RollingLogAppender(const std::string& name, const std::string& path, Platform::UniqueFd file,
                                       const Platform::FileRotation& rotation)
    : log4cpp::RollingFileAppender(name, path, static_cast<size_t>(rotation.maxBytes), keptFiles(rotation), true,
                                   kPrivate),
      m_rotation(rotation)
{
    // log4cpp opened the path again by name; write to the descriptor we
    // opened and checked instead.
    if (_fd >= 0)
        ::close(_fd);
    // The descriptor's ownership moves into log4cpp's _fd.
    _fd = file.release();
}

std::string RollingLogAppender::takeNotice()
{
    return std::exchange(m_notice, {});
}

void RollingLogAppender::_append(const log4cpp::LoggingEvent& event)
{
    const std::string line = _getLayout().format(event);
    // The size is read from the file's end on every line, not kept as a counter.
    const off_t end = ::lseek(_fd, 0, SEEK_END);
    if (end >= 0) {
        const auto size = static_cast<std::uint64_t>(end);
        // m_retryAtSize is 0 unless a rotation failed. For example, with a 1000-byte limit and a
        // failure at 1200 bytes, no new try happens before 2200.
        if (m_rotation.due(size, line.size()) && size >= m_retryAtSize)
            rollOver();
    }
    Platform::appendAll(_fd, line.data(), line.size());
}

void RollingLogAppender::rollOver()
{
    const off_t end = ::lseek(_fd, 0, SEEK_END);
    const auto size = static_cast<std::uint64_t>(end < 0 ? 0 : end);
    auto failure = Platform::rotateFiles(_fileName, keptFiles(m_rotation));
    Platform::AppendFile next;
    if (!failure) {
        next = Platform::openAppendFile(_fileName);
        if (!next.fd)
            failure = Platform::RotationFailure{_fileName, {}, next.error};
    }
    if (failure) {
        // Keep writing to the file we hold (renamed or not): no line is lost.
        m_retryAtSize = size + m_rotation.maxBytes;
        if (!m_failing)
            m_notice = Platform::rotationFailureText("log file", _fileName, *failure, m_rotation);
        m_failing = true;
        return;
    }
    ::close(_fd);
    _fd = next.fd.release();
    m_retryAtSize = 0;
    m_failing = false;
}

} // namespace Cartivo
