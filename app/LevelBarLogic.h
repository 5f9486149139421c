#pragma once
// The rules of the two bar graphs (charge remaining and load): the colour
// tables, which of the ten segments are filled and in which colour, and the
// colour of the percentage text. Pure functions; LevelBar paints them.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace Cartivo::App {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

// One row of a colour table: segments starting below `upperBound` (and not
// taken by an earlier row) use `colour`.
struct ColourRow {
    int upperBound;
    Rgb colour;
};

inline constexpr Rgb Crimson{220, 20, 60};
inline constexpr Rgb DarkGoldenrod{185, 134, 11};
inline constexpr Rgb ForestGreen{34, 139, 34};

// Charge remaining: low is bad.
inline constexpr std::array<ColourRow, 3> ChargeColours{
    ColourRow{30, Crimson}, ColourRow{50, DarkGoldenrod}, ColourRow{100, ForestGreen}};
// Load: high is bad.
inline constexpr std::array<ColourRow, 3> LoadColours{
    ColourRow{50, ForestGreen}, ColourRow{70, DarkGoldenrod}, ColourRow{100, Crimson}};

inline constexpr int SegmentCount = 10;

// A bar's range and colour table. An empty table means the charge table; an
// empty range (maximum equal to minimum) means 0 to 100.
struct LevelScale {
    double minimum = 0.0;
    double maximum = 100.0;
    std::span<const ColourRow> colours = ChargeColours;
};

// The value as a percentage of the range: value / (maximum - minimum) * 100,
// exact wherever that is a whole number (29 of 0..100 is 29, not 28.99...).
double levelPercent(double value, const LevelScale& scale) noexcept;

// Whether segment `segment` (0..9, covering 10·segment to 10·segment + 10 %)
// is filled at `percent`: it is when the percentage lies inside it or
// beyond, i.e. above the segment's start.
bool segmentFilled(int segment, double percent) noexcept;

// Number of filled segments at `percent`.
int filledSegments(double percent) noexcept;

// Colour of a segment: the first row whose bound lies above the segment's
// start, else the last row.
Rgb segmentColour(int segment, std::span<const ColourRow> colours) noexcept;

// Colour of the percentage text: that of the last filled segment (the first
// segment's when none is filled).
Rgb levelTextColour(double percent, std::span<const ColourRow> colours) noexcept;

// Where a segment is drawn in a bar area `barWidth` x `height` pixels (the
// left 21/27 of the control; y grows downwards, the segments stand on the
// bottom line): ten slots side by side, each segment one step taller than the
// one before, the last reaching the top. The lowest is a third of the height
// (plus its outline), so that a low charge, when the colour matters most,
// shows a visible block and not a line.
struct SegmentBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
SegmentBox segmentBox(int segment, int barWidth, int height) noexcept;

// The percentage text: the integer part followed by "%".
std::string levelText(double percent);

} // namespace Cartivo::App
