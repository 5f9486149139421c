// The one place that decides where this process's event log goes.

#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/diag/Diagnostics.h"
#include "platform/eventlog/AppendFile.h"
#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/JournalEventLog.h"
#include "platform/eventlog/JsonLinesEventLog.h"
#include "platform/eventlog/SyslogEventLog.h"

namespace Cartivo::Platform {

std::unique_ptr<EventLog> makeEventLogFromEnvironment()
{
    const char* file = std::getenv("CARTIVO_EVENT_LOG");
    if (file && *file) {
        // Say early when the file cannot be written, rather than drop every
        // entry without a word; the file may still appear later.
        const auto probe = openAppendFile(file);
        if (!probe.fd)
            diagnostic(Severity::Warning, std::string("The event log file '") + file +
                                              "' cannot be opened: " + std::generic_category().message(probe.error));
        return std::make_unique<JsonLinesEventLog>(file);
    }
    if (JournalEventLog::reachable())
        return std::make_unique<JournalEventLog>();
    return std::make_unique<SyslogEventLog>();
}

} // namespace Cartivo::Platform
