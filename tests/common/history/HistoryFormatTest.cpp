// The history text: time stamps in the zone TZ names with the offset the
// reading carries, numbers, header lines, and the dates Trim and Export read.

#include "HistoryTestSupport.h"

#include "common/history/HistoryFormat.h"
#include "common/history/HistoryLines.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace Cartivo::Test {
namespace {

using namespace Cartivo::History;

// Each case pairs an offset in seconds with the text formatUtcOffset must print: 19800 is 5*3600 +
// 30*60 and gives "+05:30", and -1800 gives "-00:30", so the minus sign is kept even when the hour
// part is zero and the minutes carry no sign of their own.
struct OffsetCase {
    std::int64_t seconds;
    const char* text;
};

class UtcOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(UtcOffset, PrintsSignHoursAndUnsignedMinutes)
{
    EXPECT_EQ(formatUtcOffset(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(History, UtcOffset,
                         ::testing::Values(OffsetCase{0, "+00:00"}, OffsetCase{7200, "+02:00"},
                                           OffsetCase{-3600, "-01:00"}, OffsetCase{19800, "+05:30"},
                                           OffsetCase{-19800, "-05:30"}, OffsetCase{-1800, "-00:30"},
                                           OffsetCase{-18000, "-05:00"}, OffsetCase{45900, "+12:45"}));

struct StampCase {
    const char* zone;
    std::int64_t seconds;
    std::int64_t offset;
    const char* text;
};

class TimeStamp : public ::testing::TestWithParam<StampCase> {};

// The zone is set only for this test's scope. In every case the offset passed matches the zone's
// own offset at that instant, so the expected local clock time is UTC plus that offset: May4 at
// 11:02:09 UTC in the CET rule with 7200 gives 13:02:09+02:00, and in January with 3600 it gives
// 12:02:09+01:00.
TEST_P(TimeStamp, LocalTimeOfTheZoneWithTheReadingsOffset)
{
    ScopedTimeZone zone(GetParam().zone);
    EXPECT_EQ(formatTimeStamp(GetParam().seconds, GetParam().offset), GetParam().text);
}

// 2017-05-04 11:02:09 UTC in seconds, shared by most stamp cases so that only the zone and offset
// change between them.
const std::int64_t May4 = utcSeconds(2017, 5, 4, 11, 2, 9);

// In the POSIX TZ strings, "<-0530>5:30" is a zone 5:30 west of UTC, so 11:02:09 UTC reads
// 05:32:09-05:30; "IST-5:30" is 5:30 east and reads 16:32:09+05:30.
INSTANTIATE_TEST_SUITE_P(
    History, TimeStamp,
    ::testing::Values(StampCase{"UTC0", May4, 0, "2017-05-04T11:02:09+00:00"},
                      StampCase{"CET-1CEST,M3.5.0,M10.5.0/3", May4, 7200, "2017-05-04T13:02:09+02:00"},
                      StampCase{"CET-1CEST,M3.5.0,M10.5.0/3", utcSeconds(2017, 1, 4, 11, 2, 9), 3600,
                                "2017-01-04T12:02:09+01:00"},
                      StampCase{"IST-5:30", May4, 19800, "2017-05-04T16:32:09+05:30"},
                      StampCase{"<-0530>5:30", May4, -19800, "2017-05-04T05:32:09-05:30"},
                      StampCase{"<-01>1", May4, -3600, "2017-05-04T10:02:09-01:00"}));

// Doubles print with one decimal place after rounding, so 25.44 gives "25.4" and 12.96 gives
// "13.0", while -1.0 and 0.0 keep their ".0"; the integer kinds print plainly, up to 65535, the
// largest 16-bit unsigned value.
TEST(HistoryValues, NumbersAsTheHistoryWritesThem)
{
    struct Case {
        ValueKind kind;
        double number;
        const char* text;
    };
    const Case cases[] = {
        {ValueKind::Double, 25.44, "25.4"}, {ValueKind::Double, -1.0, "-1.0"}, {ValueKind::Double, 0.0, "0.0"},
        {ValueKind::Double, 12.96, "13.0"}, {ValueKind::Long, 97, "97"},       {ValueKind::Long, -12, "-12"},
        {ValueKind::UShort, 65535, "65535"},
    };
    for (const auto& c : cases) {
        ParameterValue value(c.kind);
        // Each kind is handed a value of its own C++ type, so the double from the table is cast to
        // uint16_t or int32_t before assign.
        if (c.kind == ValueKind::Double) {
            value.assign(&c.number, 0);
        } else if (c.kind == ValueKind::UShort) {
            const auto n = static_cast<std::uint16_t>(c.number);
            value.assign(&n, 0);
        } else {
            const auto n = static_cast<std::int32_t>(c.number);
            value.assign(&n, 0);
        }
        EXPECT_EQ(formatValue(value), c.text) << c.number;
    }
    // In a string value CR and LF each become a space, so "\r\n" turns into two spaces and the
    // value cannot break the history line it is written into.
    ParameterValue text(ValueKind::String);
    text.assignText("two\r\nlines");
    EXPECT_EQ(formatValue(text), "two  lines");
}

TEST(HistoryHeader, CartNameWhenSetElseMachineName)
{
    const std::vector<std::string> names{"Percent Load", "Battery Voltage"};
    // headerText uses the cart name when it is non-empty and the machine name otherwise; both
    // header lines end in CRLF, and the second is "Date" followed by the parameter names, joined
    // by commas.
    EXPECT_EQ(headerText("Ward 3", "CART-PC", "2.10", names),
              "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10\r\nDate,Percent Load,Battery Voltage\r\n");
    EXPECT_EQ(headerText("", "CART-PC", "2.10", names),
              "Norvane Cartivo History for machine: CART-PC, firmware version: 2.10\r\nDate,Percent Load,Battery Voltage\r\n");
    // lineText joins the time stamp and values with commas and ends the row in CRLF.
    EXPECT_EQ(lineText("2017-05-04T13:02:09+02:00", {"12", "25.4"}), "2017-05-04T13:02:09+02:00,12,25.4\r\n");
}

struct DateCase {
    const char* line;
    bool converted;
    int year, month, day;
};

class LineDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(LineDate, LocalMidnightTakenAsStandardTime)
{
    // Summer dates too: standard time, so midnight is 05:00 UTC in New York
    // all year round.
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    const auto& c = GetParam();
    // Only the leading yyyy-mm-dd counts: the time and "+02:00" in the first case do not move the
    // result off May 4. The rejected cases show that month and day need two digits, that month 13
    // fails, and that after the date only the end of the line or a 'T' is accepted.
    const auto date = lineDate(c.line);
    ASSERT_EQ(date.has_value(), c.converted) << c.line;
    if (c.converted) {
        EXPECT_EQ(*date, utcSeconds(c.year, c.month, c.day, 5)) << c.line;
    }
    // The caching reader must agree with lineDate, both on the first call and when the same line
    // is asked for again.
    LineDates cached;
    EXPECT_EQ(cached.of(c.line), date);
    EXPECT_EQ(cached.of(c.line), date);
}

INSTANTIATE_TEST_SUITE_P(History, LineDate,
                         ::testing::Values(DateCase{"2017-05-04T13:02:09+02:00,12,25.4", true, 2017, 5, 4},
                                           DateCase{"2017-01-31T00:00:00-05:00,1", true, 2017, 1, 31},
                                           DateCase{"2017-05-04", true, 2017, 5, 4},
                                           DateCase{"Date,Percent Load", false, 0, 0, 0},
                                           DateCase{"2017-5-4T13:02:09", false, 0, 0, 0},
                                           DateCase{"2017-13-04T13:02:09", false, 0, 0, 0},
                                           DateCase{"2017-05-04 13:02:09", false, 0, 0, 0},
                                           DateCase{"", false, 0, 0, 0}));

// The cache must give a line whose date changed its own day, not the previous one: 23:59:59 and
// 00:00:00 on the same day give one date, a failing line in between yields nullopt, and
// "2020-01-02X" fails even though it starts with a date that has just been seen.
TEST(HistoryLineDates, CacheFollowsChangingDates)
{
    LineDates dates;
    EXPECT_EQ(dates.of("2020-01-01T00:00:00+00:00"), utcSeconds(2020, 1, 1));
    EXPECT_EQ(dates.of("2020-01-01T23:59:59+00:00"), utcSeconds(2020, 1, 1));
    EXPECT_EQ(dates.of("garbage"), std::nullopt);
    EXPECT_EQ(dates.of("2020-01-02T00:00:00+00:00"), utcSeconds(2020, 1, 2));
    EXPECT_EQ(dates.of("2020-01-02X"), std::nullopt);
}

TEST(HistoryKeptByTrim, UnconvertibleAndPre1970DatesAreKept)
{
    // The cutoff is a count of days, while the dates are seconds: a line at exactly 18000 days is
    // kept and one at 17999 days is dropped. Lines without a date, and the day before 1970
    // (-86400), are kept despite falling before the cutoff.
    const double cutoff = 18000.0;
    EXPECT_TRUE(keptByTrim(std::nullopt, cutoff));
    EXPECT_TRUE(keptByTrim(-86400, cutoff));
    EXPECT_TRUE(keptByTrim(18000LL * 86400, cutoff));
    EXPECT_FALSE(keptByTrim(17999LL * 86400, cutoff));
}

// ------------------------------------------------------------------ line reader

std::vector<std::string> readAll(const std::filesystem::path& path)
{
    // Collects every line the reader yields from the file; each view is copied into a std::string
    // before the next call to next.
    auto& fs = Platform::Fs::fileSystem();
    auto fd = fs.openFile(path.string(), Platform::Fs::OpenFor::Read, 0);
    LineReader reader(fs, fd.get());
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line))
        lines.emplace_back(line);
    return lines;
}

TEST(HistoryLineReader, LineEndsAndLongLines)
{
    TempRoot root;
    const auto path = root / "lines.csv";
    // Both CRLF and LF end a line, and "\r\n" on its own yields an empty line. A 300-character
    // line shows there is no 255 limit, a line longer than two buffers is still returned whole,
    // and a last line without an ending is still returned.
    const std::string longLine(LineReader::BufferSize * 2 + 17, 'x'); // crosses two buffer ends
    const std::string past255(300, 'y');
    writeFile(path, "crlf\r\nlf\n\r\n" + past255 + "\r\n" + longLine + "\r\nno end");
    EXPECT_EQ(readAll(path), (std::vector<std::string>{"crlf", "lf", "", past255, longLine, "no end"}));

    // An empty file yields no lines at all, not one empty line.
    writeFile(path, "");
    EXPECT_TRUE(readAll(path).empty());

    // One character past MaxLineLength makes reading throw LineTooLong instead of returning the
    // line.
    writeFile(path, std::string(LineReader::MaxLineLength + 1, 'z') + "\n");
    EXPECT_THROW(readAll(path), LineTooLong);
}

} // namespace
} // namespace Cartivo::Test
