/*
 * Derives each bar's display from a value. levelPercent turns the value into a percentage of the
 * bar's range; segmentFilled and filledSegments decide how many of the ten segments are lit.
 * segmentColour picks each segment's colour from a colour table, levelTextColour follows the last
 * lit segment, and segmentBox places segments in pixels. No function keeps state, so callers may
 * use them in any order.
 */
#include "app/LevelBarLogic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Cartivo::App {

namespace {

std::span<const ColourRow> effective(std::span<const ColourRow> colours) noexcept
{
    // An empty table falls back to the charge table, so the lookup in segmentColour always has a
    // last row to return.
    return colours.empty() ? std::span<const ColourRow>(ChargeColours) : colours;
}

} // namespace

double levelPercent(double value, const LevelScale& scale) noexcept
{
    double span = scale.maximum - scale.minimum;
    // Two comparisons so that both a zero span and a NaN span fall back to 100; a negative span is
    // kept and gives negative percentages for positive values.
    if (!(span > 0.0) && !(span < 0.0))
        span = 100.0;
    // Multiplied first: value / span * 100 rounds 29 / 100 to 0.28999... and
    // the bar would read 28%. A result a rounding step away from a whole
    // number is that number.
    const double percent = value * 100.0 / span;
    const double whole = std::round(percent);
    // The tolerance grows with the magnitude: a percent of 29.000000001 differs from 29 by 1e-9,
    // below 1e-9·29, so 29 is returned; 28.5 comes back unchanged.
    return std::fabs(percent - whole) <= 1e-9 * std::fmax(1.0, std::fabs(whole)) ? whole : percent;
}

bool segmentFilled(int segment, double percent) noexcept
{
    // Segment 3 starts at 30, so exactly 30% leaves it empty and 30.5% fills it; any positive
    // percentage fills segment 0.
    return percent > 10.0 * segment;
}

int filledSegments(double percent) noexcept
{
    int count = 0;
    for (int s = 0; s < SegmentCount; ++s)
        count += segmentFilled(s, percent) ? 1 : 0;
    return count;
}

SegmentBox segmentBox(int segment, int barWidth, int height) noexcept
{
    const double slot = barWidth / static_cast<double>(SegmentCount);
    // With height 30: (30 + 2) / 3 + 1 = 11, so segment 0 is 11 pixels tall; the min keeps it
    // inside a very short bar.
    const int lowest = std::min(height, (height + 2) / 3 + 1); // a third inside the outline
    // Integer steps from lowest up to the full height: with height 30, segment 4 gets 11 + 19·4/9
    // = 19 and segment 9 gets 11 + 19 = 30.
    const int tall = lowest + (height - lowest) * segment / (SegmentCount - 1);
    // One pixel of left margin per slot and three pixels less than the slot in width, never
    // narrower than one pixel.
    return {segment * slot + 1.0, static_cast<double>(height - tall), std::max(1.0, slot - 3.0),
            static_cast<double>(tall)};
}

Rgb segmentColour(int segment, std::span<const ColourRow> colours) noexcept
{
    colours = effective(colours);
    const int start = 10 * segment;
    // Rows are tried in order: with ChargeColours, segment 3 (start 30) fails the bound 30 and
    // takes DarkGoldenrod from the next row.
    for (const ColourRow& row : colours)
        if (row.upperBound > start)
            return row.colour;
    return colours.back().colour;
}

Rgb levelTextColour(double percent, std::span<const ColourRow> colours) noexcept
{
    const int filled = filledSegments(percent);
    // At 45% five segments are filled, so the text takes segment 4's colour (DarkGoldenrod in the
    // charge table).
    return segmentColour(filled > 0 ? filled - 1 : 0, colours);
}

std::string levelText(double percent)
{
    // NaN and infinities print as 0% instead of reaching the integer cast.
    if (!std::isfinite(percent))
        return "0%";
    // Clamping keeps the int cast defined; the cast truncates toward zero, so 99.9 prints as 99%.
    const double clamped = std::fmax(std::fmin(percent, static_cast<double>(std::numeric_limits<int>::max())),
                                     static_cast<double>(std::numeric_limits<int>::min()));
    return std::to_string(static_cast<int>(clamped)) + "%";
}

} // namespace Cartivo::App
