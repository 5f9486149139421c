/*
 * Keeps the event types in one table with their names and syslog priorities, searched in both
 * directions, and builds an entry's text from per-id templates whose %1 to %9 take the insertion
 * strings; ids without a template join their strings with spaces.
 */
#include "platform/eventlog/EventFormat.h"

#include <array>

#include <syslog.h>

namespace Cartivo::Platform {

namespace {

struct EventTypeInfo {
    EventType type;
    std::string_view name;
    int priority;
};

constexpr std::array kEventTypes{
    EventTypeInfo{EventType::Error, "Error", LOG_ERR},
    EventTypeInfo{EventType::Warning, "Warning", LOG_WARNING},
    EventTypeInfo{EventType::Information, "Information", LOG_INFO},
};

const EventTypeInfo* findType(EventType type)
{
    for (const auto& info : kEventTypes)
        if (info.type == type)
            return &info;
    return nullptr;
}

// Message templates by event id; "%n" stands for the n-th insertion string.
struct EventMessageTemplate {
    std::uint32_t eventId;
    std::string_view text;
};

constexpr std::array kEventMessages{
    EventMessageTemplate{1001, "%1"},
    EventMessageTemplate{1002, "%1%2"},
};

std::string expand(std::string_view text, const std::vector<std::string>& strings)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only % followed by 1 to 9 is a placeholder, so "%10" gives the first string then 0, and
        // a lone or trailing % is copied.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(text[i + 1] - '1');
            // A placeholder past the last string expands to nothing: "%1%2" with one string gives
            // that string alone.
            if (index < strings.size())
                out += strings[index];
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace

std::string_view eventTypeName(EventType type)
{
    const auto* info = findType(type);
    return info ? info->name : std::string_view("Unknown");
}

std::optional<EventType> eventTypeFromName(std::string_view name)
{
    for (const auto& info : kEventTypes)
        if (info.name == name)
            return info.type;
    return std::nullopt;
}

int eventSyslogPriority(EventType type)
{
    const auto* info = findType(type);
    return info ? info->priority : LOG_NOTICE;
}

std::string eventMessage(const EventRecord& record)
{
    for (const auto& message : kEventMessages)
        if (message.eventId == record.eventId)
            return expand(message.text, record.strings);
    std::string joined;
    for (const auto& s : record.strings) {
        // A space goes in only after non-empty text: {"", "b"} gives "b", while {"a", "", "b"}
        // gives "a  b".
        if (!joined.empty())
            joined += ' ';
        joined += s;
    }
    return joined;
}

} // namespace Cartivo::Platform
