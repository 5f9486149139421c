/*
 * Formats an event record as one text line and hands it to syslog at its type's priority,
 * swallowing any exception.
 */
#include "platform/eventlog/SyslogEventLog.h"

#include <syslog.h>

#include "platform/eventlog/EventFormat.h"

namespace Cartivo::Platform {

std::string syslogLine(const EventRecord& record)
{
    // For example, source Logger, id 1002 and component service give "Logger event 1002 (service):
    // " followed by the message.
    std::string line = record.source + " event " + std::to_string(record.eventId);
    if (!record.component.empty())
        line += " (" + record.component + ")";
    line += ": " + eventMessage(record);
    return line;
}

void SyslogEventLog::report(const EventRecord& record)
{
    try {
        // The line is later passed through "%s", so a percent sign in it is not read as a format
        // directive.
        const std::string line = syslogLine(record);
        ::syslog(LOG_USER | eventSyslogPriority(record.type), "%s", line.c_str());
    } catch (...) {
        // Dropped: the event log never takes its caller down.
    }
}

} // namespace Cartivo::Platform
