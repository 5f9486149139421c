/*
 * Builds and reads the text of the history file: time stamps, values, header lines and data lines
 * are formatted into comma-separated text ending in LineEnd, and the date at the start of a data
 * line is turned back into a local midnight for trimming. Every text that comes from outside, such
 * as names and string values, passes through oneLine so it cannot add a line to the file. lineDate
 * parses only the ten date characters and calls mktime. LineDates wraps it with a one-entry cache
 * keyed by those characters, and keptByTrim compares the result, in days, with a cutoff.
 */
#include "common/history/HistoryFormat.h"

#include "common/state/Providers.h"
#include "common/state/ValueText.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace Cartivo::History {

namespace {

// Eight entries, matching the array size that columns() returns; adding a column means changing
// both the size and this list.
constexpr std::array<Column, 8> Columns{{
    {PowerIndex::PL, false},
    {PowerIndex::BV, false},
    {PowerIndex::CC, false},
    {PowerIndex::BC, true},
    {PowerIndex::ST, false},
    {PowerIndex::BT, true},
    {PowerIndex::CR, false},
    {PowerIndex::BR, false},
}};

std::string oneLine(std::string_view text)
{
    // Works on a copy so the caller's text is left as it is; each CR or LF becomes one space, so
    // the length does not change.
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads every character as a digit without checking it; lineDate calls it only on characters it
// has already checked with isDigit. For example, "05" gives 0*10+0 and then 0*10+5 = 5.
int digits(std::string_view text) noexcept
{
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

const std::array<Column, 8>& columns() noexcept
{
    return Columns;
}

std::string formatUtcOffset(std::int64_t offsetSeconds)
{
    // Works on the magnitude so that division and remainder are never negative. For example,
    // -19800 gives 19800, which is 5 hours and 30 minutes, printed as "-05:30". Leftover seconds
    // are dropped: 3599 gives "+00:59".
    const std::int64_t magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%c%02lld:%02lld", offsetSeconds < 0 ? '-' : '+',
                  static_cast<long long>(magnitude / 3600), static_cast<long long>((magnitude % 3600) / 60));
    return buffer.data();
}

std::string formatTimeStamp(std::int64_t seconds, std::int64_t offsetSeconds)
{
    ::tzset(); // follow TZ as it is now
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    std::array<char, 64> buffer{};
    // The offset text comes from the argument, not from the local time found here, so the caller
    // must pass the offset that matches TZ at that instant.
    if (::localtime_r(&time, &local) == nullptr ||
        std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return "0000-00-00T00:00:00" + formatUtcOffset(offsetSeconds);
    return buffer.data() + formatUtcOffset(offsetSeconds);
}

std::string formatValue(const ParameterValue& value)
{
    switch (value.kind()) {
    case ValueKind::Double:
        return oneDecimalText(value.asDouble());
    case ValueKind::Long:
    case ValueKind::Bool:
    case ValueKind::Seconds:
        // Long, Bool and Seconds are all written through asInt32, so a Bool appears as its integer
        // value.
        return decimalText(value.asInt32());
    case ValueKind::UShort:
        return decimalText(value.asUShort());
    case ValueKind::Time:
        return decimalText(value.asTime());
    case ValueKind::String:
        return oneLine(value.text());
    case ValueKind::Bytes:
    case ValueKind::None:
        // Bytes and None give an empty text, which leaves an empty field between two commas.
        break;
    }
    return {};
}

std::string headerText(std::string_view cartName, std::string_view machineName, std::string_view firmwareVersion,
                       const std::vector<std::string>& columnNames)
{
    std::string text = "Norvane Cartivo History for ";
    // Only one name is written: a non-empty cart name hides the machine name.
    if (!cartName.empty())
        text += "cart: " + oneLine(cartName);
    else
        text += "machine: " + oneLine(machineName);
    text += ", firmware version: " + oneLine(firmwareVersion);
    text += LineEnd;
    text += "Date";
    for (const auto& name : columnNames) {
        text += ',';
        text += oneLine(name);
    }
    text += LineEnd;
    return text;
}

std::string lineText(std::string_view timeStamp, const std::vector<std::string>& values)
{
    std::string text(timeStamp);
    for (const auto& value : values) {
        text += ',';
        text += value;
    }
    text += LineEnd;
    return text;
}

std::optional<std::int64_t> lineDate(std::string_view line)
{
    // "YYYY-MM-DD", then the "T" (or the end of what was written).
    if (line.size() < 10 || line[4] != '-' || line[7] != '-')
        return std::nullopt;
    for (const std::size_t at : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (!isDigit(line[at]))
            return std::nullopt;
    }
    // A line of exactly ten characters is also accepted, for a line that ends right after its
    // date.
    if (line.size() > 10 && line[10] != 'T')
        return std::nullopt;
    const int month = digits(line.substr(5, 2));
    const int day = digits(line.substr(8, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    std::tm midnight{};
    midnight.tm_year = digits(line.substr(0, 4)) - 1900;
    midnight.tm_mon = month - 1;
    midnight.tm_mday = day;
    // With tm_isdst set to 0, mktime reads the fields as standard time, so every day of the file
    // is converted the same way whatever the season.
    midnight.tm_isdst = 0; // standard time
    // mktime can return -1 as a real answer, one second before 1970. Only -1 with errno set counts
    // as failure, which is why errno is cleared first.
    errno = 0;
    const std::time_t date = std::mktime(&midnight);
    if (date == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(date);
}

std::optional<std::int64_t> LineDates::of(std::string_view line)
{
    // The cache hits when the line starts with the same ten date characters followed by the end or
    // a "T", the same shape lineDate accepts; a hit returns the cached date without calling
    // mktime.
    if (line.size() >= m_lastText.size() && m_known &&
        line.substr(0, m_lastText.size()) == std::string_view(m_lastText.data(), m_lastText.size()) &&
        (line.size() == m_lastText.size() || line[m_lastText.size()] == 'T'))
        return m_lastDate;
    const auto date = lineDate(line);
    if (date) {
        // lineDate succeeded, so the line has at least ten characters and copy fills the whole
        // array. A line that fails leaves the cache as it was.
        line.copy(m_lastText.data(), m_lastText.size());
        m_known = true;
        m_lastDate = date;
    }
    return date;
}

bool keptByTrim(std::optional<std::int64_t> date, double cutoffDays) noexcept
{
    // Negative values are dates before 1970 and are kept.
    if (!date || *date < 0)
        return true;
    // Seconds become days as a double. For example, 1493856000 / 86400 = 17290.0, which is kept
    // for any cutoff of 17290 or less.
    return cutoffDays <= static_cast<double>(*date) / 86400.0;
}

} // namespace Cartivo::History
