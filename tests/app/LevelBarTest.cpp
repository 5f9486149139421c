#include "app/LevelBarLogic.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace Cartivo::App {
namespace {

struct BarCase {
    double percent;
    std::vector<Rgb> filled; // colours of the filled segments, left to right
    Rgb text;
    const char* label;
};

TEST(LevelBar, ChargeSegmentsAndTextColour)
{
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
    EXPECT_EQ(segmentColour(0, {}), Crimson); // the charge table
    EXPECT_EQ(segmentColour(9, {}), ForestGreen);
    // Past the last bound the last row's colour is kept.
    const std::array<ColourRow, 1> shortTable{ColourRow{40, Crimson}};
    EXPECT_EQ(segmentColour(8, shortTable), Crimson);

    EXPECT_DOUBLE_EQ(levelPercent(40, LevelScale{0, 0, {}}), 40.0);
    EXPECT_DOUBLE_EQ(levelPercent(40, LevelScale{0, 200, {}}), 20.0);
    EXPECT_DOUBLE_EQ(levelPercent(120, LevelScale{}), 120.0);
    EXPECT_EQ(filledSegments(120), SegmentCount);
    EXPECT_EQ(filledSegments(-5), 0);
}

} // namespace
} // namespace Cartivo::App
