/*
 * Tests the level-bar logic and the LevelBar widget. The logic covers how a percentage fills
 * segments, how colour tables colour segments and text, how a reading on a scale becomes a percent
 * and label, and where each segment box lies. The checks are table-driven, and SCOPED_TRACE tags
 * each failure with its percent, range or height. The last test renders the widget and counts
 * pixels, so drawing and logic must agree on bar width and height.
 */
#include "app/LevelBarLogic.h"
#include "app/ViewWidgets.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <string>
#include <vector>

namespace Cartivo::App {
namespace {

// One expected outcome for a charge percentage: the size of filled is the expected filled-segment
// count, text the expected text colour and label the expected caption.
struct BarCase {
    double percent;
    std::vector<Rgb> filled; // colours of the filled segments, left to right
    Rgb text;
    const char* label;
};

TEST(LevelBar, ChargeSegmentsAndTextColour)
{
    // Filled count is the ceiling of percent/10: 29 and 30 give 3, 31 gives 4, 100 gives 10. In
    // these rows the text colour is that of the highest filled segment, or Crimson when none is
    // filled.
    const std::vector<BarCase> cases{
        {0, {}, Crimson, "0%"},
        {29, {Crimson, Crimson, Crimson}, Crimson, "29%"},
        {30, {Crimson, Crimson, Crimson}, Crimson, "30%"},
        {31, {Crimson, Crimson, Crimson, DarkGoldenrod}, DarkGoldenrod, "31%"},
        {50, {Crimson, Crimson, Crimson, DarkGoldenrod, DarkGoldenrod}, DarkGoldenrod, "50%"},
        {100,
         {Crimson, Crimson, Crimson, DarkGoldenrod, DarkGoldenrod, ForestGreen, ForestGreen, ForestGreen, ForestGreen,
          ForestGreen},
         ForestGreen,
         "100%"},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(filledSegments(c.percent), static_cast<int>(c.filled.size()));
        // Segments past the filled count must report unfilled; colours are compared only for
        // filled ones.
        for (int s = 0; s < SegmentCount; ++s) {
            const bool filled = s < static_cast<int>(c.filled.size());
            EXPECT_EQ(segmentFilled(s, c.percent), filled) << "segment " << s;
            if (filled) {
                EXPECT_EQ(segmentColour(s, ChargeColours), c.filled[static_cast<std::size_t>(s)]) << "segment " << s;
            }
        }
        EXPECT_EQ(levelTextColour(c.percent, ChargeColours), c.text);
        EXPECT_EQ(levelText(c.percent), c.label);
    }
}

// The load table runs the other way: segments 0–4 green, 5–6 goldenrod, 7 up crimson. So 75% (8
// segments, top index 7) reads Crimson and 45% (5 segments, top index 4) reads ForestGreen.
TEST(LevelBar, LoadTableTurnsRedAtTheTop)
{
    EXPECT_EQ(segmentColour(0, LoadColours), ForestGreen);
    EXPECT_EQ(segmentColour(4, LoadColours), ForestGreen);
    EXPECT_EQ(segmentColour(5, LoadColours), DarkGoldenrod);
    EXPECT_EQ(segmentColour(6, LoadColours), DarkGoldenrod);
    EXPECT_EQ(segmentColour(7, LoadColours), Crimson);
    EXPECT_EQ(levelTextColour(75, LoadColours), Crimson);
    EXPECT_EQ(levelTextColour(45, LoadColours), ForestGreen);
}

TEST(LevelBar, MissingTableAndRangeFallBack)
{
    // An empty table falls back to the charge table, so segment 0 is Crimson and segment 9
    // ForestGreen.
    EXPECT_EQ(segmentColour(0, {}), Crimson); // the charge table
    EXPECT_EQ(segmentColour(9, {}), ForestGreen);
    // Past the last bound the last row's colour is kept.
    const std::array<ColourRow, 1> shortTable{ColourRow{40, Crimson}};
    EXPECT_EQ(segmentColour(8, shortTable), Crimson);

    // A scale whose minimum equals its maximum passes the reading through as the percent, while
    // 0..200 halves it (40 → 20).
    EXPECT_DOUBLE_EQ(levelPercent(40, LevelScale{0, 0, {}}), 40.0);
    EXPECT_DOUBLE_EQ(levelPercent(40, LevelScale{0, 200, {}}), 20.0);
    // The percent is not clamped, but the segment count is: 120% fills all SegmentCount and -5%
    // fills none.
    EXPECT_DOUBLE_EQ(levelPercent(120, LevelScale{}), 120.0);
    EXPECT_EQ(filledSegments(120), SegmentCount);
    EXPECT_EQ(filledSegments(-5), 0);
}

// For both tables and seven ranges, each whole percent p fed in as p*perPercent must label as
// exactly p% and fill (p+9)/10 segments. Rounding in scales such as 0..7 or 0..3 must not drop the
// label to p-1.
TEST(LevelBar, EveryWholePercentReadsAsItselfOnEitherBarAndAnyRange)
{
    struct Range {
        double minimum;
        double maximum;
        double perPercent; // the reading that makes one percent
    };
    const Range ranges[] = {{0, 100, 1}, {0, 200, 2}, {0, 50, 0.5}, {0, 1000, 10}, {0, 300, 3}, {0, 3, 0.03}, {0, 7, 0.07}};
    for (const auto colours : {std::span<const ColourRow>(ChargeColours), std::span<const ColourRow>(LoadColours)}) {
        for (const Range& range : ranges) {
            const LevelScale scale{range.minimum, range.maximum, colours};
            for (int p = 0; p <= 100; ++p) {
                SCOPED_TRACE("range " + std::to_string(range.maximum) + ", " + std::to_string(p) + "%");
                const double percent = levelPercent(p * range.perPercent, scale);
                EXPECT_EQ(levelText(percent), std::to_string(p) + "%");
                EXPECT_EQ(filledSegments(percent), (p + 9) / 10);
            }
        }
    }
    // Between whole numbers the integer part is shown.
    EXPECT_EQ(levelText(levelPercent(29.6, LevelScale{})), "29%");
    // One on a 0..3 scale is 33.33…%, shown as its integer part.
    EXPECT_EQ(levelText(levelPercent(1, LevelScale{0, 3, ChargeColours})), "33%");
}

TEST(LevelBar, SegmentsRiseFromAThirdOfTheHeightToTheTop)
{
    // 19 is the view's bar height; 12 has fewer pixels than there are height steps, so equal
    // heights are allowed there.
    for (const int height : {12, 19, 24, 40}) {
        SCOPED_TRACE(height);
        const int barWidth = 120;
        const SegmentBox first = segmentBox(0, barWidth, height);
        // For height 12 this needs the first segment to be at least 5 tall (5 - 1 ≥ 4).
        EXPECT_GE(first.height - 1, height / 3.0) << "the lowest segment's fill is a third of the bar";
        EXPECT_DOUBLE_EQ(first.y + first.height, height) << "standing on the bottom line";
        for (int s = 1; s < SegmentCount; ++s) {
            const SegmentBox box = segmentBox(s, barWidth, height);
            const SegmentBox before = segmentBox(s - 1, barWidth, height);
            EXPECT_DOUBLE_EQ(box.y + box.height, height);
            if (height >= 19) { // the view's bar; lower ones have fewer pixels than steps
                EXPECT_GT(box.height, before.height) << "segment " << s << " is one step taller";
            } else {
                EXPECT_GE(box.height, before.height) << "segment " << s;
            }
            // Strictly greater, so adjacent segments leave a gap between them.
            EXPECT_GT(box.x, before.x + before.width) << "segment " << s << " stands apart";
        }
        const SegmentBox last = segmentBox(SegmentCount - 1, barWidth, height);
        EXPECT_DOUBLE_EQ(last.y, 0.0) << "the tallest reaches the top";
        EXPECT_LE(last.x + last.width, barWidth);
    }
}

// Renders the real widget at low charges and counts exact-crimson pixels down the middle column of
// the first segment, which must cover at least a third of the image height.
TEST(LevelBar, ALowChargeShowsAVisibleBlockOfColour)
{
    LevelBar bar(LevelScale{0, 100, ChargeColours});
    bar.resize(150, 19);
    const QColor crimson(Crimson.r, Crimson.g, Crimson.b);
    for (const int charge : {1, 5, 10}) {
        SCOPED_TRACE(charge);
        bar.setValue(charge, QString::number(charge));
        const QImage image = bar.grab().toImage();
        // Mirrors the widget's own bar width as 21/27 of the contents width in integer arithmetic,
        // so the probed column lands inside the first segment.
        const int barWidth = bar.contentsRect().width() * 21 / 27;
        // Uses one pixel less than the contents height, matching the height the widget draws with.
        const SegmentBox first = segmentBox(0, barWidth, bar.contentsRect().height() - 1);
        const int column = static_cast<int>(first.x + first.width / 2);
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            coloured += image.pixelColor(column, y) == crimson ? 1 : 0;
        EXPECT_GE(coloured, image.height() / 3);
    }
}

} // namespace
} // namespace Cartivo::App
