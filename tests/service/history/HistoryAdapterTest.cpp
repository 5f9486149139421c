// The history adapter: one line per Power update, with the header once, the
// cart or machine name, the zone offset of the reading, the two detailed
// columns when HistoryLogLevel asks for them, trimming at construction and
// lazy opening.

#include "common/history/HistoryTestSupport.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/FakeClock.h"
#include "service/history/HistoryAdapter.h"
#include "service/history/ServiceHistoryAdapter.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;
using Platform::FakeClock;

// The reading's time in UTC seconds; at offset zero its rows print as 2017-05-04T11:02:09+00:00.
const std::int64_t ReadingTime = utcSeconds(2017, 5, 4, 11, 2, 9);

// The fake wall clock stands about a month after the reading, and trimming judges the age of rows
// against it.
FakeClock::WallTime today()
{
    return FakeClock::WallTime{std::chrono::seconds{utcSeconds(2017, 6, 1, 12)}};
}

class HistoryAdapterTest : public HistoryTest {
protected:
    // Each test starts with the history path in a fresh directory, a cart name, a machine name, a
    // firmware version and a stored reading.
    void SetUp() override
    {
        HistoryTest::SetUp();
        m_path = historyDir() / "history.csv";
        setPathSetting(m_path.string());
        configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 3");
        auto& cart = cartConfigurationProvider();
        cart.parameter(CartConfigurationIndex::MachineName).setString("CART-PC");
        cart.parameter(CartConfigurationIndex::PowerModuleFirmwareVersion).setString("2.10");
        setReading(ReadingTime, 0);
    }

    // Sets every Power value a row can show; rows print the voltage and currents to one decimal,
    // so 25.44 becomes 25.4, 0.84 becomes 0.8 and -1.26 becomes -1.3, and BC and BT appear only at
    // a higher HistoryLogLevel.
    static void setReading(std::int64_t time, std::int32_t offset)
    {
        auto& power = powerProvider();
        power.parameter(PowerIndex::TSTMP).setSeconds(static_cast<std::int32_t>(time));
        power.parameter(PowerIndex::TOFFS).setSeconds(offset);
        power.parameter(PowerIndex::PL).setLong(12);
        power.parameter(PowerIndex::BV).setDouble(25.44);
        power.parameter(PowerIndex::CC).setDouble(0.84);
        power.parameter(PowerIndex::BC).setDouble(-1.26);
        power.parameter(PowerIndex::ST).setLong(31);
        power.parameter(PowerIndex::BT).setLong(28);
        power.parameter(PowerIndex::CR).setLong(97);
        power.parameter(PowerIndex::BR).setLong(0);
    }

    // The fake clock the adapters read; tests move it forward to make a trim due.
    FakeClock m_clock{today()};
    fs::path m_path;
};

// The seven columns written while HistoryLogLevel is 0.
const std::string ColumnsLine =
    "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,Battery Replacement";

TEST_F(HistoryAdapterTest, HeaderOnceThenOneLinePerPowerUpdate)
{
    // awaitTrim waits for the trim the constructor starts, so later writes do not overlap it.
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    EXPECT_EQ(adapter.adapterKind(), 1);
    adapter.stateUpdated(powerProvider());
    setReading(ReadingTime + 30, 0);
    adapter.stateUpdated(powerProvider());
    // The header and the column line come once, before the first row, and every line ends with
    // CRLF.
    EXPECT_EQ(readFile(m_path), "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10\r\n" + ColumnsLine +
                                    "\r\n2017-05-04T11:02:09+00:00,12,25.4,0.8,31,97,0\r\n"
                                    "2017-05-04T11:02:39+00:00,12,25.4,0.8,31,97,0\r\n");
}

TEST_F(HistoryAdapterTest, OtherProvidersAreIgnored)
{
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    // Six providers other than Power: none of them writes a row or even creates the file.
    for (auto* provider : {&cartConfigurationProvider(), &configurationProvider(), &networkStatusProvider(),
                           &drawerEventProvider(), &drawerStatus6Provider(), &drawerStatus15Provider()})
        adapter.stateUpdated(*provider);
    EXPECT_FALSE(fs::exists(m_path));
}

struct NameCase {
    const char* cartName;
    const char* machineName;
    const char* firstLine;
};

// Runs the same header check once for each NameCase below.
class HeaderName : public HistoryAdapterTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HeaderName, CartWhenNamedElseMachine)
{
    configurationProvider().parameter(ConfigurationIndex::CartName).setString(GetParam().cartName);
    cartConfigurationProvider().parameter(CartConfigurationIndex::MachineName).setString(GetParam().machineName);
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    adapter.stateUpdated(powerProvider());
    EXPECT_EQ(fileLines(m_path).at(0), GetParam().firstLine);
}

// An empty cart name falls back to the machine name, and the CR and the LF in a name each turn
// into one space.
INSTANTIATE_TEST_SUITE_P(
    History, HeaderName,
    ::testing::Values(NameCase{"Ward 3", "CART-PC", "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10"},
                      NameCase{"", "CART-PC", "Norvane Cartivo History for machine: CART-PC, firmware version: 2.10"},
                      NameCase{"Line\r\nbreak", "CART-PC",
                               "Norvane Cartivo History for cart: Line  break, firmware version: 2.10"}));

struct ZoneCase {
    const char* zone;
    std::int32_t offset;
    const char* stamp;
};

class ReadingZone : public HistoryAdapterTest, public ::testing::WithParamInterface<ZoneCase> {};

// Zone and TOFFS agree in each case: for example 11:02:09 UTC with 19800 s prints as
// 16:32:09+05:30, and the daylight-saving zone in May gives +02:00.
TEST_P(ReadingZone, LocalTimeAndOffsetOfTheReading)
{
    ScopedTimeZone zone(GetParam().zone);
    setReading(ReadingTime, GetParam().offset);
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    adapter.stateUpdated(powerProvider());
    EXPECT_EQ(fileLines(m_path).at(2), std::string(GetParam().stamp) + ",12,25.4,0.8,31,97,0");
}

INSTANTIATE_TEST_SUITE_P(History, ReadingZone,
                         ::testing::Values(ZoneCase{"<-01>1", -3600, "2017-05-04T10:02:09-01:00"},
                                           ZoneCase{"IST-5:30", 19800, "2017-05-04T16:32:09+05:30"},
                                           ZoneCase{"<-0530>5:30", -19800, "2017-05-04T05:32:09-05:30"},
                                           ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3", 7200,
                                                    "2017-05-04T13:02:09+02:00"}));

TEST_F(HistoryAdapterTest, RaisingHistoryLogLevelAddsTwoValuesUnderTheSameHeader)
{
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    adapter.stateUpdated(powerProvider());
    // Level 1 inserts BC after charge current and BT after system temperature, here -1.3 and 28;
    // the column line is not written again.
    setHistoryLogLevel(1);
    adapter.stateUpdated(powerProvider());
    setHistoryLogLevel(0);
    adapter.stateUpdated(powerProvider());
    const auto lines = fileLines(m_path);
    // Header, column line and three rows.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], ColumnsLine);
    EXPECT_EQ(lines[2], "2017-05-04T11:02:09+00:00,12,25.4,0.8,31,97,0");
    EXPECT_EQ(lines[3], "2017-05-04T11:02:09+00:00,12,25.4,0.8,-1.3,31,28,97,0");
    EXPECT_EQ(lines[4], "2017-05-04T11:02:09+00:00,12,25.4,0.8,31,97,0");
}

TEST_F(HistoryAdapterTest, AFileStartedWithHistoryLogLevelNamesAllColumns)
{
    // A level set before the file exists gives a nine-column header.
    setHistoryLogLevel(2);
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    adapter.stateUpdated(powerProvider());
    EXPECT_EQ(fileLines(m_path).at(1), "Date,Percent Load,Battery Voltage,Charge Current,Battery Current,System "
                                       "Temperature,Battery Temperature,Charge Remaining,Battery Replacement");
}

TEST_F(HistoryAdapterTest, ConstructionTrimsAndOpensNothingUntilTheFirstReading)
{
    // One row is more than a year older than the clock, the other only a month older.
    writeLines(m_path, {"Norvane Cartivo History for cart: Ward 3, firmware version: 2.10", ColumnsLine,
                        "2016-01-01T10:00:00+00:00,1,1.0,1.0,1,1,0", "2017-05-01T10:00:00+00:00,2,2.0,2.0,2,2,0"});
    {
        HistoryAdapter adapter(m_clock);
        adapter.awaitTrim();
        // The 2016 row is gone before any reading arrives, so four lines become three.
        EXPECT_EQ(fileLines(m_path).size(), 3u); // the 2016 line went at once
    }
    fs::remove(m_path);
    // With the file removed, a new adapter creates nothing until the first Power update.
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_FALSE(adapter.file().IsOpen());
    adapter.stateUpdated(powerProvider());
    EXPECT_TRUE(adapter.file().IsOpen());
    // The file is opened on the first reading and written with header, column line and one row.
    EXPECT_EQ(fileLines(m_path).size(), 3u);
}

TEST_F(HistoryAdapterTest, TheForcedTrimWaitsForTheFirstReadingWhichComesAfterWhatItKept)
{
    const std::vector<std::string> old{"Norvane Cartivo History for cart: Ward 3, firmware version: 2.10",
                                       ColumnsLine, "2016-01-01T10:00:00+00:00,1,1.0,1.0,1,1,0",
                                       "2017-05-01T10:00:00+00:00,2,2.0,2.0,2,2,0"};
    writeLines(m_path, old);
    const std::string before = readFile(m_path);
    {
        // This adapter holds the file open after Open, which puts off the trim.
        Service::ServiceHistoryAdapter adapter(m_clock);
        EXPECT_TRUE(adapter.Open()); // held, as during a trim
        EXPECT_EQ(readFile(m_path), before);
        // The reading arrives while the file is held; once the trim runs, the row is appended
        // after the rows the trim kept.
        adapter.stateUpdated(powerProvider());
        adapter.awaitTrim();
        EXPECT_EQ(fileLines(m_path), (std::vector<std::string>{old[0], old[1], old[3],
                                                               "2017-05-04T11:02:09+00:00,12,25.4,0.8,31,97,0"}));
        EXPECT_TRUE(adapter.file().IsOpen());
    }
    // Stopped before any reading: what was held is carried out, and the file
    // stays whole for the next start's trim.
    writeLines(m_path, old);
    {
        Service::ServiceHistoryAdapter adapter(m_clock);
        adapter.Open();
        // Closing before any reading releases what was held without trimming.
        adapter.Close();
    }
    // The file is byte for byte what was written, ready for the trim at the next start.
    EXPECT_EQ(readFile(m_path), before);
}

TEST_F(HistoryAdapterTest, TrimIsDueAgainAfterTheTrimPeriodWhileReadingsFlow)
{
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    adapter.stateUpdated(powerProvider());
    // A year later the first reading is old; the next trim is due three days
    // after the last one (at construction).
    m_clock.advance(std::chrono::hours(24 * 366));
    // 366 days after 2017-05-04 is 2018-05-05, the date the new row must carry.
    setReading(ReadingTime + 366 * 86400, 0);
    adapter.stateUpdated(powerProvider());
    adapter.awaitTrim();
    const auto lines = fileLines(m_path);
    // Header, column line and the newest row: the first row has fallen out of the kept window.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("2018-05-05T")) << lines[2];
}

TEST_F(HistoryAdapterTest, EmptySettingLogsAtEveryPollUntilGiven)
{
    clearPathSetting();
    HistoryAdapter adapter(m_clock);
    adapter.awaitTrim();
    // Each poll must log the empty-setting message exactly once, not once per attempt within the
    // poll.
    for (int poll = 0; poll < 2; ++poll) {
        LogCapture log;
        adapter.stateUpdated(powerProvider());
        const std::string text = log.text();
        const std::string message = "Could not open history file - setting for history filename is empty";
        const auto first = text.find(message);
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(text.find(message, first + 1), std::string::npos) << text;
    }
    // Once a path is given, the next update writes the header, the column line and one row.
    setPathInRegistry(m_path.string());
    adapter.stateUpdated(powerProvider());
    EXPECT_EQ(fileLines(m_path).size(), 3u);
}

TEST_F(HistoryAdapterTest, AFailedWriteIsRetriedAtTheNextPoll)
{
    FaultyFileSystem faulty;
    // The adapter writes through a file system the test can make fail.
    HistoryAdapter adapter(m_clock, faulty);
    adapter.awaitTrim();
    adapter.stateUpdated(powerProvider());
    // Makes the next syncData call fail with ENOSPC, so the row for the +30 s reading cannot be
    // committed.
    faulty.failOperation("syncData", faulty.count("syncData") + 1, ENOSPC);
    setReading(ReadingTime + 30, 0);
    LogCapture log;
    adapter.stateUpdated(powerProvider());
    EXPECT_NE(log.text().find("Error writing to history file {stage 2}."), std::string::npos);
    // The failed row is not left in the file, which still holds only three lines.
    EXPECT_EQ(fileLines(m_path).size(), 3u);
    faulty.reset();
    setReading(ReadingTime + 60, 0);
    adapter.stateUpdated(powerProvider());
    const auto lines = fileLines(m_path);
    ASSERT_EQ(lines.size(), 4u);
    // Only the +60 s row is added; the row whose write failed does not come back, so it is the
    // writing that is retried, not that reading.
    EXPECT_TRUE(lines[3].starts_with("2017-05-04T11:03:09+00:00")) << lines[3];
}

} // namespace
} // namespace Cartivo::Test
