#pragma once
// The service log's file appender: log4cpp's rolling appender, rotating the
// file by size into "<file>.1" .. "<file>.<backups>" (see FileRotation.h).
// Differences from log4cpp's own roll-over: the file is rotated before a line
// that would take it past its limit (so no file holds more than the limit,
// unless one line alone does), the rotated files are numbered without
// leading zeros, the new file is opened as every log file of ours is (0600,
// never through a symbolic link), and a rename that fails loses nothing: the
// appender keeps writing to the file it has and says so once.
//
// Not thread-safe by itself: the logger serialises every call.

#include <cstdint>
#include <string>

#include <log4cpp/RollingFileAppender.hh>

#include "platform/eventlog/AppendFile.h"
#include "platform/eventlog/FileRotation.h"

namespace Cartivo {

class RollingLogAppender final : public log4cpp::RollingFileAppender {
public:
    // Takes over `file`, already opened for appending at `path`.
    RollingLogAppender(const std::string& name, const std::string& path, Platform::UniqueFd file,
                       const Platform::FileRotation& rotation);

    void rollOver() override;

    // The line to log about a failed rotation, once per run of failures;
    // empty otherwise. The logger writes it after it let go of its lock.
    std::string takeNotice();

protected:
    void _append(const log4cpp::LoggingEvent& event) override;

private:
    Platform::FileRotation m_rotation;
    std::uint64_t m_retryAtSize = 0; // after a failed rotation: the size at which to try again
    bool m_failing = false;
    std::string m_notice;
};

} // namespace Cartivo
