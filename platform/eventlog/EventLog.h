#pragma once
// The system event log that stands in for the Windows Application event log:
// the systemd journal when it is there, syslog otherwise, or a JSON-lines file
// when CARTIVO_EVENT_LOG names one (what tests read).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Cartivo::Platform {

struct FileRotation;

enum class EventType : std::uint16_t {
    Error = 0x0001,       // EVENTLOG_ERROR_TYPE
    Warning = 0x0002,     // EVENTLOG_WARNING_TYPE
    Information = 0x0004, // EVENTLOG_INFORMATION_TYPE
};

struct EventRecord {
    std::string source;                  // "Logger"
    EventType type = EventType::Error;
    std::uint32_t eventId = 0;           // 1001 or 1002
    std::uint16_t category = 1;
    std::vector<std::string> strings;    // insertion strings, in order
    std::string component;               // the log category of the thread that reported, may be empty
};

class EventLog {
public:
    virtual ~EventLog() = default;
    // Reports one entry. Never throws; an entry that cannot be written is dropped.
    virtual void report(const EventRecord& record) = 0;
    // The size limits of an event log kept in a file of ours. The journal
    // and syslog are rotated by the system and ignore them.
    virtual void setRotation(const FileRotation& rotation) { (void)rotation; }
};

// The event log for this process: a JSON-lines file when CARTIVO_EVENT_LOG is
// set and not empty, else the journal when it is reachable, else syslog.
std::unique_ptr<EventLog> makeEventLogFromEnvironment();

} // namespace Cartivo::Platform
