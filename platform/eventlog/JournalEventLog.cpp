/*
 * Sends an event record to the systemd journal as one structured entry, with one iovec per field,
 * and falls back to syslog when the send fails. reachable only checks that the socket path exists
 * and is a socket, so report still needs its own fallback.
 */
#include "platform/eventlog/JournalEventLog.h"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include "platform/eventlog/EventFormat.h"
#include "platform/eventlog/SyslogEventLog.h"

namespace Cartivo::Platform {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

} // namespace

bool JournalEventLog::reachable()
{
    struct stat st {};
    return ::stat(kJournalSocket, &st) == 0 && S_ISSOCK(st.st_mode);
}

void JournalEventLog::report(const EventRecord& record)
{
    try {
        std::vector<std::string> fields;
        fields.push_back("MESSAGE=" + eventMessage(record));
        fields.push_back("PRIORITY=" + std::to_string(eventSyslogPriority(record.type)));
        fields.push_back("SYSLOG_IDENTIFIER=" + record.source);
        fields.push_back("CARTIVO_EVENT_ID=" + std::to_string(record.eventId));
        fields.push_back("CARTIVO_EVENT_TYPE=" + std::string(eventTypeName(record.type)));
        fields.push_back("CARTIVO_CATEGORY=" + std::to_string(record.category));
        for (std::size_t i = 0; i < record.strings.size(); ++i)
            fields.push_back("CARTIVO_STRING_" + std::to_string(i + 1) + "=" + record.strings[i]);
        if (!record.component.empty())
            fields.push_back("CARTIVO_COMPONENT=" + record.component);

        // Each iovec points into a string in fields, so fields must stay alive and unchanged until
        // sd_journal_sendv returns.
        std::vector<iovec> iov;
        iov.reserve(fields.size());
        for (auto& f : fields)
            iov.push_back(iovec{f.data(), f.size()});
        // Only a negative result, an errno from the journal, reaches the syslog fallback below.
        if (sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0)
            return;
    } catch (...) {
        // An exception while building the fields drops the entry without trying syslog.
        return;
    }
    // The journal went away (restarted, stopped): keep the entry in syslog.
    SyslogEventLog().report(record);
}

} // namespace Cartivo::Platform
