#pragma once
// The event log as a file of JSON lines, one object per entry, appended with
// O_APPEND so several processes (the service, each user's application) can
// share one file. Chosen when CARTIVO_EVENT_LOG names a file; tests and the
// whole-system checks read it back with readJsonLinesEventLog.
//
// One line looks like:
// {"time":"2024-05-01T12:00:00.123Z","pid":4711,"source":"Logger","type":"Error",
//  "eventType":1,"eventId":1002,"category":1,"component":"service",
//  "strings":["Failed to start the service. Error: ","5"],
//  "message":"Failed to start the service. Error: 5"}

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/FileRotation.h"

#include <mutex>

namespace Cartivo::Platform {

class JsonLinesEventLog final : public EventLog {
public:
    // The file is opened for each entry (created 0600, never through a
    // symbolic link), so it may be removed or rotated while we run.
    explicit JsonLinesEventLog(std::filesystem::path path, FileRotation rotation = {});

    // Appends one line; an entry that cannot be written is dropped. A line
    // that would take the file past its limit is written to a new file after
    // the file is rotated. Every process sharing the file rotates under an
    // exclusive flock of the file, and checks afterwards that the file it
    // holds is still the one at the path, so a line never lands in a file
    // that was rotated and dropped, and two processes never rotate the same
    // file twice. When a rename fails the entry still goes into the current
    // file, one warning entry says so, and the rotation is tried again once
    // the file has grown by another limit.
    void report(const EventRecord& record) override;
    void setRotation(const FileRotation& rotation) override;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;

    std::mutex m_mutex; // guards what follows; report may be called from several threads
    FileRotation m_rotation;
    std::uint64_t m_retryAtSize = 0; // after a failed rotation: the size at which to try again
    bool m_failing = false;          // the failure has been reported
};

// The entry as one JSON object without the line end. time is written in UTC
// with milliseconds.
std::string formatJsonLine(const EventRecord& record, std::chrono::system_clock::time_point time, long pid);

// text as a JSON string literal, quotes included. Control characters, quotes
// and backslashes are escaped; valid UTF-8 is kept as it is and every byte
// that is not part of a valid UTF-8 sequence becomes U+FFFD, so the result is
// always valid JSON.
std::string jsonString(std::string_view text);

struct EventLogFileEntry {
    EventRecord record;
    std::string time;    // as written, ISO 8601 UTC
    long pid = 0;
    std::string message; // the entry's text (see eventMessage)
};

struct EventLogFileContents {
    std::vector<EventLogFileEntry> entries;
    // 1-based numbers of lines that are not a well-formed entry; they are
    // skipped, every other line is still read.
    std::vector<std::size_t> malformedLines;
};

// Reads a JSON-lines event log. A missing file reads as empty; never throws
// for bad content.
EventLogFileContents readJsonLinesEventLog(const std::filesystem::path& path);

} // namespace Cartivo::Platform
