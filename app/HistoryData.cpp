/*
 * Turns the service's history CSV into per-quantity columns and cuts them down for plotting.
 * HistoryReader::readMore reads whole LF-ended lines from the byte offset it reached last time. It
 * hands each line to readLine, which takes the two header lines and then one reading per line into
 * HistoryData. It restarts from byte 0 when the file is replaced or shrinks, and rolls back on
 * cancel. decimate, mainsSpans, tickFormatForSpan and rangeEndingAt serve the graph window from
 * the data read.
 */
#include "app/HistoryData.h"

#include "common/history/HistoryFormat.h"
#include "common/state/Providers.h"
#include "platform/fs/FileSystem.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>

namespace Cartivo::App {

namespace {

// Position i is the Power parameter of Quantity i, so this order must follow the Quantity enum.
constexpr std::array<int, QuantityCount> PowerIndexes{
    PowerIndex::CR, PowerIndex::PL, PowerIndex::BV, PowerIndex::IV, PowerIndex::CC,
    PowerIndex::BC, PowerIndex::ST, PowerIndex::BT, PowerIndex::BR, PowerIndex::PS,
};

// Marks a value a reading lacks; checks use std::isnan, since NaN compares unequal to everything.
constexpr float Missing = std::numeric_limits<float>::quiet_NaN();
// The first read buffer, 1 MiB; readMore doubles it for longer lines.
constexpr std::size_t ChunkSize = 1 << 20;

std::size_t slot(Quantity q)
{
    return static_cast<std::size_t>(q);
}

// Linear search over the ten entries; nullopt for Power parameters the graph does not plot.
std::optional<Quantity> quantityOfPowerIndex(int index)
{
    for (std::size_t i = 0; i < PowerIndexes.size(); ++i)
        if (PowerIndexes[i] == index)
            return static_cast<Quantity>(i);
    return std::nullopt;
}

// The layouts the service writes: every column, or those written at the
// basic history log level.
std::vector<std::optional<Quantity>> serviceLayout(bool detailed)
{
    // One entry per column after Date; columns the graph does not plot stay nullopt, so their
    // values are skipped by position.
    std::vector<std::optional<Quantity>> layout;
    for (const auto& column : History::columns())
        if (detailed || !column.detailedOnly)
            layout.push_back(quantityOfPowerIndex(column.powerIndex));
    return layout;
}

// Reads exactly `count` ASCII digits from `at`. It fails on text too short or on any non-digit,
// and may then leave `value` partly built.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (text.size() < at + count)
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, int m, int d)
{
    // Counts years from March, so a leap day falls at the end of the year and needs no special
    // case.
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant makes 1970-01-01 zero. Trace: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080 = 719468.
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

} // namespace

// `quantity` must be a real quantity below Count; Count itself would index past the table.
int powerIndexOf(Quantity quantity) noexcept
{
    return PowerIndexes[slot(quantity)];
}

// Matches the Power provider's display names exactly, case included.
std::optional<Quantity> quantityOfColumn(std::string_view name)
{
    const StateProvider& power = powerProvider();
    for (std::size_t i = 0; i < PowerIndexes.size(); ++i)
        if (power.parameter(PowerIndexes[i]).description().displayName() == name)
            return static_cast<Quantity>(i);
    return std::nullopt;
}

// Keeps every non-empty column as long as `times`. If this data has 3 readings without Charge
// Current and `more` has 2 with it, the column becomes 3 NaN then the 2 values. A column only this
// data has is padded with NaN for the new readings.
void HistoryData::append(HistoryData&& more)
{
    const std::size_t before = times.size();
    times.insert(times.end(), more.times.begin(), more.times.end());
    for (std::size_t q = 0; q < QuantityCount; ++q) {
        auto& mine = values[q];
        auto& theirs = more.values[q];
        if (mine.empty() && theirs.empty())
            continue;
        if (mine.empty())
            mine.assign(before, Missing);
        if (theirs.empty())
            mine.resize(times.size(), Missing);
        else
            mine.insert(mine.end(), theirs.begin(), theirs.end());
    }
    skippedLines += more.skippedLines;
    // The first title read stays.
    if (title.empty())
        title = std::move(more.title);
}

std::optional<std::int64_t> parseHistoryTime(std::string_view text) noexcept
{
    // YYYY-MM-DDTHH:MM:SS+HH:MM
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
    // Only the fixed 25-character form with a numeric offset is accepted, so "Z" or fractional
    // seconds give nullopt.
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':')
        return std::nullopt;
    if (!digitsAt(text, 0, 4, y) || !digitsAt(text, 5, 2, mo) || !digitsAt(text, 8, 2, d) ||
        !digitsAt(text, 11, 2, h) || !digitsAt(text, 14, 2, mi) || !digitsAt(text, 17, 2, s) ||
        !digitsAt(text, 20, 2, oh) || !digitsAt(text, 23, 2, om))
        return std::nullopt;
    // s may be 60 for a leap second; the offset hours are not range-checked here.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || om > 59)
        return std::nullopt;
    const std::int64_t offset = (text[19] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    // Subtracting the offset gives UTC: "2017-05-04T13:02:09+02:00" yields 11:02:09 UTC that day.
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
}

// Resets only the parsing position and header; device and inode are set again by readMore right
// after.
void HistoryReader::startOver()
{
    m_offset = 0;
    m_headerLines = 0;
    m_title.clear();
    m_header = {};
}

void HistoryReader::readLine(std::string_view line, HistoryData& data)
{
    // Drops the CR of CRLF line ends, as the file is opened in binary mode.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (m_headerLines < 2) {
        if (m_headerLines == 0) {
            m_title = std::string(line);
            data.title = m_title;
        } else {
            // The names after "Date".
            std::size_t start = line.find(',');
            while (start != std::string_view::npos) {
                const std::size_t end = line.find(',', start + 1);
                // The last name runs to the end of the line (length npos).
                const auto name = line.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
                m_header.columns.push_back(quantityOfColumn(name));
                start = end;
            }
        }
        ++m_headerLines;
        return;
    }

    std::array<float, QuantityCount> row;
    row.fill(Missing);
    // Without a comma, substr(0, npos) is the whole line, which then fails as a time stamp.
    const std::size_t comma = line.find(',');
    const auto time = parseHistoryTime(line.substr(0, comma));
    if (!time) {
        ++data.skippedLines;
        return;
    }
    std::array<std::string_view, 16> fields{};
    std::size_t count = 0;
    // At most 16 fields are taken; any further fields are not looked at.
    for (std::size_t start = comma; start != std::string_view::npos && count < fields.size();) {
        const std::size_t end = line.find(',', start + 1);
        fields[count++] = line.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        start = end;
    }
    // Built once on first use; static initialisation of locals is thread-safe.
    static const auto full = serviceLayout(true);
    static const auto basic = serviceLayout(false);
    const std::vector<std::optional<Quantity>>* layout = &m_header.columns;
    // The header's layout wins when the count fits. Otherwise a line with the full or basic column
    // count uses that layout, and any other count is skipped. For example, a header naming 6
    // columns and a line with every column uses `full`.
    if (count != layout->size())
        layout = count == full.size() ? &full : count == basic.size() ? &basic : nullptr;
    if (!layout) {
        ++data.skippedLines;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto& q = (*layout)[i];
        // Unplotted columns and empty fields stay NaN in the row.
        if (!q || fields[i].empty())
            continue;
        float value = 0;
        const auto [end, ec] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), value);
        // The number must use the whole field, so "12.5V" skips the line. Nothing of the line has
        // been stored yet, so a skip leaves `data` unchanged.
        if (ec != std::errc() || end != fields[i].data() + fields[i].size()) {
            ++data.skippedLines;
            return;
        }
        row[slot(*q)] = value;
    }
    const std::size_t before = data.times.size();
    data.times.push_back(*time);
    for (std::size_t q = 0; q < QuantityCount; ++q) {
        auto& column = data.values[q];
        if (column.empty() && std::isnan(row[q]))
            continue; // a quantity the file has not held so far
        // A column seen first now is padded with NaN for every earlier reading. If it first
        // appears at the fourth reading (before = 3), it gets 3 NaN and then the value. Columns
        // already present are already `before` long.
        column.resize(before, Missing);
        column.push_back(row[q]);
    }
}

HistoryReader::Result HistoryReader::readMore(HistoryData& data, const Progress& progress)
{
    Result result;
    auto& fs = Platform::Fs::fileSystem();
    std::optional<Platform::Fs::FileInfo> info;
    // statPath may throw; caught here so that readMore itself never throws.
    try {
        info = fs.statPath(m_path);
    } catch (const std::exception& e) {
        return {Status::NoFile, e.what()};
    }
    if (!info || info->type != Platform::Fs::FileType::Regular)
        return {Status::NoFile, m_path.empty() ? "no history file is set" : "\"" + m_path + "\" is not a file"};
    // A different device or inode means a new file at the path; a size below the consumed offset
    // means it was cut. Either way the reader and `data` start again from byte 0, and the read
    // below fills them.
    const bool replaced = m_known && (info->identity.device != m_device || info->identity.inode != m_inode);
    if (replaced || info->size < m_offset) {
        startOver();
        data = HistoryData{};
        result.status = Status::Restart;
    }
    m_known = true;
    m_device = info->identity.device;
    m_inode = info->identity.inode;

    // The unique_ptr closes the file on every return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(m_path.c_str(), "rb"), &std::fclose);
    if (!file || std::fseek(file.get(), static_cast<long>(m_offset), SEEK_SET) != 0)
        return {Status::NoFile, "\"" + m_path + "\" cannot be read: " + std::strerror(errno)};

    // The state before this read, restored if the progress callback cancels.
    const auto saved = std::make_tuple(m_offset, m_headerLines, m_title, m_header);
    const std::size_t savedSize = data.times.size();
    std::vector<char> buffer(ChunkSize);
    std::size_t kept = 0; // bytes of an unfinished line at the buffer's start
    // At least 1, so an empty file does not divide by zero.
    const double total = static_cast<double>(std::max<std::uint64_t>(info->size, 1));
    for (;;) {
        // The buffer is entirely one unfinished line, so it grows: 1 MiB without an LF becomes 2
        // MiB, then 4 MiB.
        if (kept == buffer.size())
            buffer.resize(buffer.size() * 2); // a line longer than the buffer
        const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file.get());
        if (got == 0)
            break;
        const std::size_t filled = kept + got;
        std::size_t begin = 0;
        // Each LF ends a line; bytes after the last LF stay for the next fread or the next
        // readMore.
        while (const void* lf = std::memchr(buffer.data() + begin, '\n', filled - begin)) {
            const std::size_t end = static_cast<const char*>(lf) - buffer.data();
            readLine(std::string_view(buffer.data() + begin, end - begin), data);
            begin = end + 1;
        }
        // The offset advances by complete lines only, so a line still being written is read again
        // from its start next time.
        m_offset += begin;
        kept = filled - begin;
        // Moves the unfinished line to the buffer's front so the next fread appends to it.
        std::memmove(buffer.data(), buffer.data() + begin, kept);
        if (progress && !progress(static_cast<double>(m_offset) / total)) {
            std::tie(m_offset, m_headerLines, m_title, m_header) = saved;
            // Times and every longer column are cut back to their sizes before this call, so
            // `data` matches the restored offset.
            data.times.resize(savedSize);
            for (auto& column : data.values)
                if (column.size() > savedSize)
                    column.resize(savedSize);
            return {Status::Cancelled, {}};
        }
    }
    // Its return value is ignored: nothing is left to cancel.
    if (progress)
        progress(1.0);
    return result;
}

std::vector<std::pair<double, double>> decimate(const HistoryData& data, Quantity q, std::int64_t from,
                                                std::int64_t to, int buckets)
{
    std::vector<std::pair<double, double>> points;
    const auto& column = data.column(q);
    if (column.empty() || to < from || buckets <= 0)
        return points;
    // The binary searches assume `times` ascend.
    const auto first = std::lower_bound(data.times.begin(), data.times.end(), from);
    const auto last = std::upper_bound(first, data.times.end(), to);
    const std::size_t begin = static_cast<std::size_t>(first - data.times.begin());
    const std::size_t end = static_cast<std::size_t>(last - data.times.begin());
    // With no more than two points per bucket in range, every non-NaN reading is returned as it
    // is.
    if (end - begin <= static_cast<std::size_t>(buckets) * 2) {
        for (std::size_t i = begin; i < end; ++i)
            if (!std::isnan(column[i]))
                points.emplace_back(static_cast<double>(data.times[i]) * 1000.0, column[i]);
        return points;
    }
    points.reserve(static_cast<std::size_t>(buckets) * 2);
    // The +1 lets the last slice include `to`. With from = 0, to = 599 and 600 buckets, each slice
    // is one second: slice b ends before b + 1.
    const double span = static_cast<double>(to - from) + 1.0;
    std::size_t i = begin;
    for (int b = 0; b < buckets && i < end; ++b) {
        const auto sliceEnd = static_cast<std::int64_t>(static_cast<double>(from) + span * (b + 1) / buckets);
        std::size_t low = end, high = end;
        // `i` carries over from slice to slice, so each reading is looked at once.
        for (; i < end && data.times[i] < sliceEnd; ++i) {
            if (std::isnan(column[i]))
                continue;
            if (low == end || column[i] < column[low])
                low = i;
            if (high == end || column[i] > column[high])
                high = i;
        }
        // A slice with no readings, or only NaN ones, adds no point.
        if (low == end)
            continue;
        // The low and the high are emitted by index so the points stay in time order; a single
        // point when both are the same reading.
        const std::size_t a = std::min(low, high), z = std::max(low, high);
        points.emplace_back(static_cast<double>(data.times[a]) * 1000.0, column[a]);
        if (z != a)
            points.emplace_back(static_cast<double>(data.times[z]) * 1000.0, column[z]);
    }
    return points;
}

std::vector<std::pair<std::int64_t, std::int64_t>> mainsSpans(const HistoryData& data, std::int64_t from,
                                                                std::int64_t to, std::int64_t maxGap)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    const bool bySource = data.has(Quantity::PowerSource);
    // With no Power Source column, the charge current stands in, and an empty column gives no
    // spans.
    const auto& column = data.column(bySource ? Quantity::PowerSource : Quantity::ChargeCurrent);
    if (column.empty())
        return spans;
    const auto first = std::lower_bound(data.times.begin(), data.times.end(), from);
    std::optional<std::pair<std::int64_t, std::int64_t>> open;
    for (auto it = first; it != data.times.end() && *it <= to; ++it) {
        const float v = column[static_cast<std::size_t>(it - data.times.begin())];
        // NaN counts as not on mains.
        const bool mains = !std::isnan(v) && (bySource ? v == 0.0f : v > 0.0f);
        // A reading off mains, or one more than maxGap after the last mains reading, closes the
        // span. With maxGap 300 and mains readings at 0, 60 and 400, the spans are [0, 60] and one
        // starting at 400.
        if (open && (!mains || *it - open->second > maxGap)) {
            spans.push_back(*open);
            open.reset();
        }
        if (mains) {
            if (!open)
                open = std::make_pair(*it, *it);
            open->second = *it;
        }
    }
    // A span still open at `to` or at the last reading is kept.
    if (open)
        spans.push_back(*open);
    return spans;
}

namespace {

struct TickFormat {
    std::int64_t upTo; // the longest span (seconds) it serves
    std::string_view format;
};
constexpr std::array<TickFormat, 5> TickFormats{{
    {2 * 3600, "HH:mm:ss"},
    {36 * 3600, "HH:mm"},
    {4 * 86400, "MM-dd HH:mm"},
    {400 * 86400, "yyyy-MM-dd"},
    {INT64_MAX, "yyyy-MM"},
}};

} // namespace

std::string_view tickFormatForSpan(std::int64_t seconds) noexcept
{
    // The first row whose bound covers the span: 86400 s (a day) gives "HH:mm", 3 days gives
    // "MM-dd HH:mm".
    for (const TickFormat& row : TickFormats)
        if (seconds <= row.upTo)
            return row.format;
    return TickFormats.back().format;
}

std::pair<std::int64_t, std::int64_t> rangeEndingAt(GraphRange range, std::int64_t last, std::int64_t first)
{
    // Local time, so Day, Week, Month and Year go back by calendar steps, not by fixed seconds.
    const QDateTime end = QDateTime::fromSecsSinceEpoch(last);
    QDateTime start;
    switch (range) {
    case GraphRange::Day:
        start = end.addDays(-1);
        break;
    case GraphRange::Week:
        start = end.addDays(-7);
        break;
    case GraphRange::Month:
        start = end.addMonths(-1);
        break;
    case GraphRange::Year:
        start = end.addYears(-1);
        break;
    case GraphRange::All:
    case GraphRange::Custom:
        // From the first reading; std::min keeps from ≤ to should `first` be later than `last`.
        return {std::min(first, last), last};
    }
    return {start.toSecsSinceEpoch(), last};
}

} // namespace Cartivo::App
