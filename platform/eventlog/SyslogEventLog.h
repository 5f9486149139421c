#pragma once
// The event log as syslog messages, for systems without the journal:
// "<source> event <id> (<component>): <text>" at the entry type's priority.

#include <string>

#include "platform/eventlog/EventLog.h"

namespace Cartivo::Platform {

class SyslogEventLog final : public EventLog {
public:
    void report(const EventRecord& record) override;
};

// The syslog line of an entry (without the priority).
std::string syslogLine(const EventRecord& record);

} // namespace Cartivo::Platform
