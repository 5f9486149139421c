// The history graph's reading of the history file: time stamps, column
// layouts, a torn last line, a replaced file, a year of readings, and the
// cuts the charts draw (decimation, shaded spans, ranges).

#include "QtTestEnvironment.h"

#include "app/HistoryData.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace Cartivo::App {
namespace {

// First line of the file, which the reader keeps as data.title.
constexpr const char* Title = "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10";
// The seven-field layout: a time stamp and six readings.
constexpr const char* BasicColumns =
    "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,Battery Replacement";

void append(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps the CRLF endings byte for byte, and append mode grows the file as the
    // service does. The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::string header()
{
    return std::string(Title) + "\r\n" + BasicColumns + "\r\n";
}

// A stamp needs the T separator, a valid month and an explicit offset. The offset is taken out, so
// 13:02:09 at +02:00 and 05:32:09 at -05:30 are the same instant, 11:32:09 UTC. Empty or malformed
// text gives nullopt, not zero.
TEST(HistoryTime, StampsToSecondsSince1970)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    for (const Case& c : {
             Case{"1970-01-01T00:00:00+00:00", 0},
             Case{"2017-05-04T13:02:09+02:00", 1493895729},
             Case{"2017-05-04T05:32:09-05:30", 1493895729},
             Case{"2024-02-29T23:59:59+00:00", 1709251199},
             Case{"2017-05-04 13:02:09+02:00", std::nullopt},
             Case{"2017-13-04T13:02:09+02:00", std::nullopt},
             Case{"2017-05-04T13:02:09", std::nullopt},
             Case{"", std::nullopt},
         })
        EXPECT_EQ(parseHistoryTime(c.text), c.seconds) << c.text;
}

class HistoryDataTest : public ::testing::Test {
protected:
    Cartivo::Test::TempFolder folder{"cartivo-graph"};
    std::filesystem::path path = folder / "history.csv";
};

TEST_F(HistoryDataTest, ATornLastLineWaitsForItsEnd)
{
    append(path, header() + "2026-12-13T10:00:00+00:00,12,25.4,0.8,31,97,0\r\n"
                            "2026-12-13T10:00:30+00:00,13,25.3,0.0,32,96,0\r\n"
                            "2026-12-13T10:01:00+00:00,14,25");
    // The reader keeps its place between readMore calls. The line without an end is left unread,
    // so only two readings come back.
    HistoryReader reader(path.string());
    HistoryData data;
    ASSERT_EQ(reader.readMore(data).status, HistoryReader::Status::Read);
    EXPECT_EQ(data.title, Title);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data.times[1] - data.times[0], 30);
    EXPECT_FLOAT_EQ(data.column(Quantity::PercentLoad)[1], 13.0f);
    EXPECT_FLOAT_EQ(data.column(Quantity::BatteryVoltage)[0], 25.4f);
    EXPECT_FLOAT_EQ(data.column(Quantity::ChargeRemaining)[1], 96.0f);
    EXPECT_FALSE(data.has(Quantity::BatteryTemperature)) << "a column the file never held";

    // The line is finished, and the log level raised: two more columns under the old header.
    append(path, ".2,0.5,33,95,0\r\n2026-12-13T10:01:30+00:00,15,25.1,0.5,-1.5,34,29,94,0\r\nnot a reading\r\n");
    HistoryData more;
    // The second call resumes at the torn line, so ".2" completes 25 to 25.2. A nine-field line is
    // read in the wider layout: load 15, 25.1 volts, charge current 0.5, battery current -1.5,
    // system and battery temperature 34 and 29, and charge remaining 94. The line that is no
    // reading counts only in skippedLines.
    ASSERT_EQ(reader.readMore(more).status, HistoryReader::Status::Read);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_FLOAT_EQ(more.column(Quantity::BatteryVoltage)[0], 25.2f);
    EXPECT_FLOAT_EQ(more.column(Quantity::BatteryCurrent)[1], -1.5f);
    EXPECT_FLOAT_EQ(more.column(Quantity::BatteryTemperature)[1], 29.0f);
    EXPECT_FLOAT_EQ(more.column(Quantity::ChargeRemaining)[1], 94.0f);
    EXPECT_EQ(more.skippedLines, 1u);

    // Appending keeps the columns aligned: BatteryTemperature, absent from the first batch, is
    // padded with NaN there, so every column has size() entries.
    data.append(std::move(more));
    ASSERT_EQ(data.size(), 4u);
    ASSERT_EQ(data.column(Quantity::BatteryTemperature).size(), 4u);
    EXPECT_TRUE(std::isnan(data.column(Quantity::BatteryTemperature)[0]));
    EXPECT_FLOAT_EQ(data.column(Quantity::ChargeRemaining)[3], 94.0f);
}

TEST_F(HistoryDataTest, AReplacedFileIsReadFromItsStart)
{
    append(path, header() + "2026-12-13T10:00:00+00:00,12,25.4,0.8,31,97,0\r\n");
    HistoryReader reader(path.string());
    HistoryData data;
    ASSERT_EQ(reader.readMore(data).status, HistoryReader::Status::Read);
    // A trim writes the kept lines to a new file and renames it over the old one.
    const auto replacement = folder / "history.csv.tmp";
    append(replacement, header() + "2026-12-14T10:00:00+00:00,40,24.0,0.0,30,50,0\r\n");
    std::filesystem::rename(replacement, path);
    HistoryData fresh;
    // The reader notices the replacement, reports Restart and reads the new file from its start,
    // so fresh holds only that file's reading.
    ASSERT_EQ(reader.readMore(fresh).status, HistoryReader::Status::Restart);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_FLOAT_EQ(fresh.column(Quantity::ChargeRemaining)[0], 50.0f);

    std::filesystem::remove(path);
    EXPECT_EQ(reader.readMore(fresh).status, HistoryReader::Status::NoFile);
}

TEST_F(HistoryDataTest, AYearOfReadingsWithItsRangesAndPeaks)
{
    // One reading every 30 s for 365 days, as the service writes them.
    constexpr std::int64_t Start = 1'735'689'600; // 2025-01-01T00:00:00Z
    constexpr std::size_t Count = 1'051'200;
    // The only reading with load 99; every other load is 10 to 29, so a decimated year reaching 99
    // proves the peak was kept.
    constexpr std::size_t Peak = 777'777;
    {
        std::string text = header();
        text.reserve(Count * 60);
        char line[128];
        for (std::size_t i = 0; i < Count; ++i) {
            const std::int64_t t = Start + static_cast<std::int64_t>(i) * 30;
            const std::int64_t day = t / 86400, sec = t % 86400;
            // Civil date of `day` (days since 1970).
            const std::int64_t z = day + 719468, era = z / 146097, doe = z - era * 146097;
            const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
            const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
            // m maps the March-based month mp back to 1 to 12, and January and February belong to
            // the following year, hence the added 1.
            const std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
            const std::int64_t y = yoe + era * 400 + (m <= 2);
            const int load = i == Peak ? 99 : static_cast<int>(10 + i % 20);
            const double charging = (i / 480) % 2 == 0 ? 1.5 : 0.0; // four hours on, four off
            // Voltage is 25.0 to 25.9 by i % 10, charge current 1.5 or 0.0, system temperature 30,
            // and charge remaining 50 to 99. snprintf's return value gives the exact length to
            // append.
            const int n = std::snprintf(line, sizeof line, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld+00:00,%d,25.%lld,%.1f,30,%lld,0\r\n",
                                        static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                                        static_cast<long long>(sec / 3600), static_cast<long long>(sec / 60 % 60),
                                        static_cast<long long>(sec % 60), load, static_cast<long long>(i % 10),
                                        charging, static_cast<long long>(50 + i % 50));
            text.append(line, static_cast<std::size_t>(n));
        }
        append(path, text);
    }
    HistoryReader reader(path.string());
    HistoryData data;
    double lastShare = 0;
    int reports = 0;
    // The progress callback must see nondecreasing shares that end at exactly 1.0, more than ten
    // of them over the file.
    ASSERT_EQ(reader.readMore(data, [&](double share) {
                  EXPECT_GE(share, lastShare);
                  lastShare = share;
                  ++reports;
                  return true;
              }).status,
              HistoryReader::Status::Read);
    ASSERT_EQ(data.size(), Count);
    EXPECT_EQ(data.skippedLines, 0u);
    EXPECT_EQ(data.times.front(), Start);
    EXPECT_EQ(data.times.back(), Start + static_cast<std::int64_t>(Count - 1) * 30);
    EXPECT_DOUBLE_EQ(lastShare, 1.0);
    EXPECT_GT(reports, 10) << "progress while a year is read";
    EXPECT_FLOAT_EQ(data.column(Quantity::PercentLoad)[Peak], 99.0f);

    // Day reaches exactly 86400 s back from the last reading. Year ends at the last reading and
    // reaches past the first, as the data spans 30 s short of 365 days. All is the data's own
    // span.
    const auto [dayFrom, dayTo] = rangeEndingAt(GraphRange::Day, data.times.back(), data.times.front());
    EXPECT_EQ(dayTo - dayFrom, 86400);
    const auto [yearFrom, yearTo] = rangeEndingAt(GraphRange::Year, data.times.back(), data.times.front());
    EXPECT_EQ(yearTo, data.times.back());
    EXPECT_LE(yearFrom, data.times.front());
    const auto [allFrom, allTo] = rangeEndingAt(GraphRange::All, data.times.back(), data.times.front());
    EXPECT_EQ(allFrom, data.times.front());
    EXPECT_EQ(allTo, data.times.back());

    // A day is drawn as it is; a year is cut to the slices' extremes, the peak kept.
    EXPECT_EQ(decimate(data, Quantity::PercentLoad, dayFrom, dayTo, 2000).size(), 2881u);
    // A day is 2880 intervals of 30 s, which is 2881 readings counting both ends, returned uncut
    // at 2000. The year at 600 comes back as 1000 to 1200 points in time order.
    const auto year = decimate(data, Quantity::PercentLoad, yearFrom, yearTo, 600);
    EXPECT_LE(year.size(), 1200u);
    EXPECT_GE(year.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(year.begin(), year.end()));
    double highest = 0;
    for (const auto& point : year)
        highest = std::max(highest, point.second);
    EXPECT_EQ(highest, 99.0);

    // Charging four hours of every eight: the day holds three spans.
    const auto spans = mainsSpans(data, dayFrom, dayTo);
    // 480 readings of 30 s make four hours. A day window holds three charging spans, or four when
    // it cuts one at each end, none longer than four hours and none outside the window.
    ASSERT_GE(spans.size(), 3u);
    ASSERT_LE(spans.size(), 4u);
    for (const auto& [from, to] : spans) {
        EXPECT_LE(to - from, 4 * 3600);
        EXPECT_GE(from, dayFrom);
        EXPECT_LE(to, dayTo);
    }
}

TEST(MainsSpans, FromPowerSourceOrChargingWithGapsEndingASpan)
{
    HistoryData data;
    // The 910 s jump from 90 to 1000 ends a span even though both readings are charging.
    data.times = {0, 30, 60, 90, 1000, 1030, 1060};
    auto& current = data.values[static_cast<std::size_t>(Quantity::ChargeCurrent)];
    current = {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Without PowerSource, a charging current marks mains. Readings 0 and 30 form a span, 60
    // breaks it, 90 stands alone, and 1000 to 1030 is the last span. A window from 40 to 1010
    // keeps only readings inside it, so that span shrinks to 1000.
    EXPECT_EQ(mainsSpans(data, 0, 2000), (Spans{{0, 30}, {90, 90}, {1000, 1030}}));
    EXPECT_EQ(mainsSpans(data, 40, 1010), (Spans{{90, 90}, {1000, 1000}}));
    auto& source = data.values[static_cast<std::size_t>(Quantity::PowerSource)];
    source = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}; // 0: on mains, whatever the charging
    // Once PowerSource is present it alone decides: reading 0 is charging but off mains, and is
    // left out.
    EXPECT_EQ(mainsSpans(data, 0, 2000), (Spans{{30, 90}, {1030, 1060}}));
}

} // namespace
} // namespace Cartivo::App
