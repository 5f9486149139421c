#pragma once
// How an event-log entry reads on Linux, shared by the journal, syslog and
// JSON-lines back ends: the names of the event types, their syslog
// priorities, and the entry's message text built from its insertion strings
// (the part a message library would supply on the original platform).

#include <optional>
#include <string>
#include <string_view>

#include "platform/eventlog/EventLog.h"

namespace Cartivo::Platform {

// "Error", "Warning" or "Information"; "Unknown" for any other value.
std::string_view eventTypeName(EventType type);
// The type named by eventTypeName, nullopt for any other text.
std::optional<EventType> eventTypeFromName(std::string_view name);
// The syslog priority (LOG_ERR, LOG_WARNING, LOG_INFO; LOG_NOTICE otherwise).
int eventSyslogPriority(EventType type);

// The entry's text. Event 1001 is its one insertion string; event 1002 is the
// message immediately followed by the code (as the log file writes it); other
// ids join their insertion strings with single spaces.
std::string eventMessage(const EventRecord& record);

} // namespace Cartivo::Platform
