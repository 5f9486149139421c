#pragma once
// The event log as systemd journal entries: the entry's text as MESSAGE, its
// type as PRIORITY, the source as SYSLOG_IDENTIFIER and the rest as
// CARTIVO_* fields (event id, type, category, each insertion string,
// component), so `journalctl CARTIVO_EVENT_ID=1002` finds them.

#include "platform/eventlog/EventLog.h"

namespace Cartivo::Platform {

class JournalEventLog final : public EventLog {
public:
    // Whether the journal's socket is there to take entries.
    static bool reachable();

    // Sends one entry; when the journal refuses it the entry goes to syslog.
    void report(const EventRecord& record) override;
};

} // namespace Cartivo::Platform
