#pragma once
// The history file as the history graph plots it: one time per reading and
// one column of numbers per quantity the file holds, read incrementally so
// that a refresh only reads the lines the service appended since.
//
// The reader takes complete lines only (ended by LF): a last line still
// being written, or torn by a crash, is left for the next read. The header's
// second line names the columns; a reading with the full or the basic column
// count of the service's history is read by that layout instead, because the
// service adds the detailed columns under the header the file already has
// when the history log level is raised. Lines that cannot be read (no time
// stamp, a value that is no number) are counted and skipped.
//
// Threads: a HistoryReader and the HistoryData it fills belong to one thread
// at a time (the graph's loader thread, then the GUI thread).

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Cartivo::App {

// The quantities the graph can plot, in the order the graph lists them.
enum class Quantity : int {
    ChargeRemaining,
    PercentLoad,
    BatteryVoltage,
    InputVoltage,
    ChargeCurrent,
    BatteryCurrent,
    SystemTemperature,
    BatteryTemperature,
    BatteryReplacement,
    PowerSource,
    Count
};
inline constexpr std::size_t QuantityCount = static_cast<std::size_t>(Quantity::Count);

// The Power provider's parameter that a quantity is (its index).
int powerIndexOf(Quantity quantity) noexcept;
// The quantity a column name of the header stands for (the Power
// parameter's display name, "Charge Remaining"); nullopt for other names.
std::optional<Quantity> quantityOfColumn(std::string_view name);

struct HistoryData {
    std::string title;               // the header's first line
    std::vector<std::int64_t> times; // seconds since 1970 (UTC), one per reading
    // One column per quantity: empty when the file never held it, else one
    // value per reading (NaN where a reading lacks it).
    std::array<std::vector<float>, QuantityCount> values;
    std::size_t skippedLines = 0;

    bool has(Quantity q) const { return !values[static_cast<std::size_t>(q)].empty(); }
    const std::vector<float>& column(Quantity q) const { return values[static_cast<std::size_t>(q)]; }
    std::size_t size() const { return times.size(); }
    // Appends `more` (read after this data) to this data.
    void append(HistoryData&& more);
};

// Seconds since 1970 (UTC) of a history time stamp
// ("2017-05-04T13:02:09+02:00"); nullopt when the text is not one.
std::optional<std::int64_t> parseHistoryTime(std::string_view text) noexcept;

class HistoryReader {
public:
    enum class Status {
        Read,     // lines after the last read were added to `data`
        Restart,  // the file was replaced or cut: `data` holds it from its start
        NoFile,   // the file cannot be opened (detail says why)
        Cancelled // the progress callback asked to stop; nothing was consumed
    };
    struct Result {
        Status status = Status::Read;
        std::string detail;
    };
    // Told the share of the file read so far (0 to 1); returning false cancels.
    using Progress = std::function<bool(double)>;

    explicit HistoryReader(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

    // Reads the complete lines the file gained since the last call into
    // `data`, which is empty or holds only what this reader read since its
    // last Restart. Never throws.
    Result readMore(HistoryData& data, const Progress& progress = {});

private:
    struct Layout {
        std::vector<std::optional<Quantity>> columns;
    };
    void readLine(std::string_view line, HistoryData& data);
    void startOver();

    std::string m_path;
    std::uint64_t m_offset = 0; // bytes of complete lines consumed
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    bool m_known = false;
    int m_headerLines = 0;
    std::string m_title;
    Layout m_header;
};

// The readings of `data` in [from, to] (seconds) cut to at most 2 × `buckets`
// points of one quantity: the lowest and the highest value of each equal
// slice of time, in time order, so peaks survive at any zoom. Points are
// (milliseconds since 1970, value); NaN values are left out.
std::vector<std::pair<double, double>> decimate(const HistoryData& data, Quantity q, std::int64_t from,
                                                std::int64_t to, int buckets);

// The spans of time in [from, to] while the cart ran on mains: from the
// Power Source column (0 = on mains) when the file has it, else while the
// battery was being charged (Charge Current above 0). A gap of more than
// `maxGap` seconds without readings ends a span.
std::vector<std::pair<std::int64_t, std::int64_t>> mainsSpans(const HistoryData& data, std::int64_t from,
                                                                std::int64_t to, std::int64_t maxGap = 300);

// The ranges the graph offers; each but Custom ends at `last`.
enum class GraphRange { Day, Week, Month, Year, All, Custom };
// [from, to] in seconds for a range ending at `last` (local calendar: a
// month back is the same day of the previous month).
std::pair<std::int64_t, std::int64_t> rangeEndingAt(GraphRange range, std::int64_t last, std::int64_t first);

// The time axis's label format (Qt date-time format) for a visible span of
// `seconds`: seconds while it spans minutes, hours for about a day, the date
// with the hour for a few days, dates for weeks and months, months beyond.
std::string_view tickFormatForSpan(std::int64_t seconds) noexcept;

// A temperature of the history (°C) in the unit the window shows.
inline double displayTemperature(double celsius, bool fahrenheit) noexcept
{
    return fahrenheit ? celsius * 1.8 + 32.0 : celsius;
}

} // namespace Cartivo::App
