// The history graph window: one per application, loads the file on its
// loader thread, follows new lines, zooms and pans all charts together.

#include "QtTestEnvironment.h"

#include "app/HistoryGraph.h"
#include "app/HistoryGraphWindow.h"
#include "common/settings/Settings.h"
#include "support/TempRoot.h"

#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace Cartivo::App {
namespace {

void append(const std::filesystem::path& path, const std::string& text)
{
    // Binary append keeps the CRLF endings as written and grows the file the way the service does.
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Reading i is minute i after midnight. Load runs 10 to 14, charging is 1.0 for the first 120
// minutes, and charge remaining falls by 1 every 20 minutes from 90.
std::string lines(int from, int count)
{
    std::string text;
    char line[128];
    for (int i = from; i < from + count; ++i) {
        // 2026-12-13 from 00:00, one reading a minute.
        std::snprintf(line, sizeof line, "2026-12-13T%02d:%02d:00+00:00,%d,25.0,%s,30,%d,0\r\n", i / 60, i % 60,
                      10 + i % 5, i < 120 ? "1.0" : "0.0", 90 - i / 20);
        text += line;
    }
    return text;
}

bool waitLoaded(HistoryGraphWindow& window)
{
    // Counts loaded signals from here on and waits up to 20 s with the event loop running; false
    // means the load did not finish in time.
    QSignalSpy loaded(&window, &HistoryGraphWindow::loaded);
    return loaded.count() > 0 || loaded.wait(20000);
}

TEST(HistoryGraphWindow, LoadsFollowsNewLinesAndZoomsTogether)
{
    Cartivo::Test::TempFolder folder("cartivo-graph-window");
    const auto path = folder / "history.csv";
    append(path, "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10\r\n"
                 "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,Battery "
                 "Replacement\r\n" +
                     lines(0, 600));
    HistoryGraphWindow window(path.string());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Cartivo Graphing Tool"));
    ASSERT_TRUE(waitLoaded(window));
    // 600 readings a minute apart span 599 minutes, less than a day, so the first view covers all
    // of them.
    ASSERT_EQ(window.data().size(), 600u);
    EXPECT_EQ(window.visibleRange().second, window.data().times.back());
    EXPECT_EQ(window.visibleRange().first, window.data().times.front()) << "less than a day: all of it";
    EXPECT_EQ(window.series(Quantity::ChargeRemaining)->count(), 600);
    EXPECT_TRUE(window.series(Quantity::ChargeRemaining)->isVisible());
    EXPECT_FALSE(window.series(Quantity::BatteryTemperature)->isVisible()) << "not in this file";
    ASSERT_EQ(window.shadedSpans().size(), 1u);
    // Charging lasts from minute 0 to minute 119, the last reading at 1.0, so the one shaded span
    // is 119 × 60 s.
    EXPECT_EQ(window.shadedSpans()[0].second - window.shadedSpans()[0].first, 119 * 60);

    window.setRange(GraphRange::Day);
    EXPECT_EQ(window.visibleRange().second - window.visibleRange().first, 86400);

    // The service appends; the view showed the latest reading, so it follows.
    append(path, lines(600, 60));
    window.refresh();
    ASSERT_TRUE(waitLoaded(window));
    EXPECT_EQ(window.data().size(), 660u);
    // The view ended at the last reading before the refresh, so its end moves to the new last
    // reading.
    EXPECT_EQ(window.visibleRange().second, window.data().times.back());
    EXPECT_EQ(window.series(Quantity::PercentLoad)->count(), 660);

    // Zoom in around the first reading, then pan: every chart shows the same span.
    const std::int64_t first = window.data().times.front();
    window.setVisibleRange(first, first + 3600);
    // One reading a minute, both ends counted: 60 minutes give 61 points.
    EXPECT_EQ(window.series(Quantity::ChargeRemaining)->count(), 61);
    // Factor 0.5 halves the 3600 s span while the anchor time first stays put, giving first to
    // first + 1800.
    window.zoom(0.5, first);
    EXPECT_EQ(window.visibleRange(), (std::pair<std::int64_t, std::int64_t>{first, first + 1800}));
    // Panning by 1.0 moves one whole span, to 1800 through 3600 past first.
    window.pan(1.0);
    EXPECT_EQ(window.visibleRange(), (std::pair<std::int64_t, std::int64_t>{first + 1800, first + 3600}));
    EXPECT_EQ(window.series(Quantity::SystemTemperature)->count(), window.series(Quantity::PercentLoad)->count());

    window.setRange(GraphRange::All);
    EXPECT_EQ(window.visibleRange(), (std::pair<std::int64_t, std::int64_t>{first, window.data().times.back()}));
}

// The time axis of the chart that plots `line`.
QString tickFormat(QLineSeries* line)
{
    for (QAbstractAxis* axis : line->attachedAxes())
        if (auto* time = qobject_cast<QDateTimeAxis*>(axis))
            return time->format();
    // Empty when no date-time axis is attached.
    return {};
}

TEST(HistoryGraphWindow, TemperaturesInTheWindowsUnitAndTicksFromTheSpan)
{
    Cartivo::Test::TempFolder folder("cartivo-graph-units");
    const auto path = folder / "history.csv";
    append(path, "Norvane Cartivo History for cart: Ward 3, firmware version: 2.10\r\n"
                 "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,Battery "
                 "Replacement\r\n" +
                     lines(0, 600));
    for (const bool fahrenheit : {false, true}) {
        HistoryGraphWindow window(path.string(), fahrenheit);
        ASSERT_TRUE(waitLoaded(window));
        QLineSeries* temperature = window.series(Quantity::SystemTemperature);
        ASSERT_GT(temperature->count(), 0);
        // 30 × 9 / 5 + 32 = 86. Only temperatures change unit, and their chart title names the
        // unit.
        EXPECT_DOUBLE_EQ(temperature->at(0).y(), fahrenheit ? 86.0 : 30.0); // 30 °C in the file
        EXPECT_TRUE(temperature->chart()->title().endsWith(fahrenheit ? QStringLiteral("(\u00b0F)") : QStringLiteral("(\u00b0C)")))
            << temperature->chart()->title().toStdString();
        EXPECT_DOUBLE_EQ(window.series(Quantity::ChargeRemaining)->at(0).y(), 90.0) << "other readings as they are";
    }

    HistoryGraphWindow window(path.string());
    ASSERT_TRUE(waitLoaded(window));
    const std::int64_t first = window.data().times.front();
    // Wider visible spans pick coarser tick formats, from seconds at 600 s to year and month at
    // three years. Both charts follow the same span.
    const std::pair<std::int64_t, const char*> spans[] = {
        {600, "HH:mm:ss"}, {86400, "HH:mm"}, {3 * 86400, "MM-dd HH:mm"}, {14 * 86400, "yyyy-MM-dd"}, {3 * 365 * 86400LL, "yyyy-MM"}};
    for (const auto& [span, format] : spans) {
        window.setVisibleRange(first, first + span);
        EXPECT_EQ(tickFormat(window.series(Quantity::PercentLoad)), QString::fromLatin1(format)) << span;
        EXPECT_EQ(tickFormat(window.series(Quantity::SystemTemperature)), QString::fromLatin1(format)) << span;
    }
}

TEST(HistoryGraphWindow, TheCommandOpensOneWindowAndBringsItBack)
{
    Cartivo::Test::TempFolder folder("cartivo-graph-one");
    configParameter(ConfigIndex::HistoryFilePath).setString((folder / "none.csv").string());
    // The path names a missing file: the window still opens, and once loaded it reports that the
    // history cannot be read.
    QPointer<QWidget> first = showHistoryGraph(nullptr);
    ASSERT_TRUE(first);
    first->showMinimized();
    // A second call returns the same window, restored from minimized, instead of a new one.
    QWidget* second = showHistoryGraph(nullptr);
    EXPECT_EQ(second, first.data());
    EXPECT_FALSE(second->isMinimized());
    auto* window = qobject_cast<HistoryGraphWindow*>(second);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitLoaded(*window));
    EXPECT_TRUE(window->statusText().startsWith(QStringLiteral("The history cannot be read")));
    second->close(); // deletes it
    // qWaitFor keeps the event loop running until the QPointer sees the deletion.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
}

} // namespace
} // namespace Cartivo::App
