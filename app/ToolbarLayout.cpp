/*
 * Turns the toolbar's rules into fixed tables and pure arithmetic, with no widget state. The bar's
 * shape follows an edge: upright for Left and Right, flat for Top and Bottom. So itemBox,
 * itemPlacement, gripRegion and floatingSize all branch on isVertical. dockedRect and dockStrut
 * use the same thickness constants, so a docked bar's rectangle and the strut it reserves agree.
 * The strut and area functions widen to 64 bits or clamp to zero wherever unsigned strut values
 * meet signed screen coordinates.
 */
#include "app/ToolbarLayout.h"

#include "common/state/Providers.h"

#include <algorithm>
#include <cstdint>

namespace Cartivo::App {

namespace {

namespace C = ToolbarCommand;

// Ten items have a key of their own under ToolbarView; Battery Current and
// System Temperature keep their flags in values named after them beside
// those (BatteryCycleCount names no item of the bar and is left alone).
constexpr std::array<ToolbarItem, ToolbarItemCount> Items{{
    {0, PowerIndex::TR, "TR", C::FirstItem + 0, "Time Remaining", "TimeRemaining", 1006},
    {1, PowerIndex::CR, "CR", C::FirstItem + 1, "Charge Remaining", "ChargeRemaining", 1007},
    {2, PowerIndex::PL, "PL", C::FirstItem + 2, "Percent Load", "PercentLoad", 1008},
    {3, PowerIndex::BV, "BV", C::FirstItem + 3, "Battery Voltage", "BatteryVoltage", 1009},
    {4, PowerIndex::IV, "IV", C::FirstItem + 4, "Input Voltage", "InputVoltage", 1010},
    {5, PowerIndex::CC, "CC", C::FirstItem + 5, "Charge Current", "ChargeCurrent", 1011},
    {6, PowerIndex::BC, "BC", C::FirstItem + 6, "Battery Current", "BatteryCurrent", 1012},
    {7, PowerIndex::ST, "ST", C::FirstItem + 7, "System Temperature", "SystemTemperature", 1013},
    {8, PowerIndex::BT, "BT", C::FirstItem + 8, "Battery Temperature", "BatteryTemperature", 1016},
    {9, PowerIndex::SS, "SS", C::FirstItem + 9, "System Status", "SystemState", 1017},
    {10, PowerIndex::PS, "PS", C::FirstItem + 10, "Power Source", "PowerSource", 1014},
    {11, PowerIndex::BR, "BR", C::FirstItem + 11, "Battery Replacement", "BatteryReplacement", 1015},
}};

// Pairs each docked edge with its settings word; Float has no word, so dockEdgeWord falls back for
// it.
struct EdgeWord {
    DockPosition edge;
    std::string_view word;
};
// Both dockEdgeWord and dockEdgeFromWord scan this one list, so each word maps back to the edge
// that produced it.
constexpr std::array<EdgeWord, 4> EdgeWords{{
    {DockPosition::Right, "Right"},
    {DockPosition::Bottom, "Bottom"},
    {DockPosition::Left, "Left"},
    {DockPosition::Top, "Top"},
}};

struct DockCommand {
    int command;
    DockPosition position;
};
// Only the five dock commands are listed; any other command, mode and item toggles included, makes
// dockPositionOfCommand return nullopt.
constexpr std::array<DockCommand, 5> DockCommands{{
    {C::DockRight, DockPosition::Right},
    {C::DockBottom, DockPosition::Bottom},
    {C::DockLeft, DockPosition::Left},
    {C::DockTop, DockPosition::Top},
    {C::DockFloat, DockPosition::Float},
}};

// Clamps negatives to zero before the unsigned cast, so u(-5) gives 0 rather than a value near
// 4294967291.
std::uint32_t u(int value)
{
    return static_cast<std::uint32_t>(std::max(0, value));
}

} // namespace

std::span<const ToolbarItem> toolbarItems() noexcept
{
    return Items;
}

std::optional<DockPosition> dockPositionOfCommand(int command) noexcept
{
    for (const DockCommand& c : DockCommands)
        if (c.command == command)
            return c.position;
    return std::nullopt;
}

bool isVertical(DockPosition shapeEdge) noexcept
{
    return shapeEdge == DockPosition::Right || shapeEdge == DockPosition::Left;
}

int verticalStep(ToolbarMode mode) noexcept
{
    return mode == ToolbarMode::Text ? 29 : 32;
}

QSize floatingSize(DockPosition lastDocked, ToolbarMode mode, int shownItems) noexcept
{
    // Example: Right edge in Text mode with 5 items gives 40 x (29 * 5 + 54) = 40 x 199; Bottom
    // with 5 items gives (38 * 5 + 50) x 38 = 240 x 38.
    if (isVertical(lastDocked))
        return {BarThickness, verticalStep(mode) * shownItems + 54};
    return {FlatBarThickness * shownItems + 50, FlatBarThickness};
}

QRect itemBox(int k, DockPosition shapeEdge, ToolbarMode mode) noexcept
{
    // The boxes start past the grip. For k = 2 in Icon mode an upright bar puts the box at y = 32
    // * 2 + 42 = 106, while a flat bar puts it at x = 38 * 2 + 48 = 124.
    if (isVertical(shapeEdge))
        return {0, verticalStep(mode) * k + VerticalGripLength, ItemBoxSide, ItemBoxSide};
    return {FlatBarThickness * k + HorizontalGripLength, 0, ItemBoxSide, ItemBoxSide};
}

ItemPlacement itemPlacement(int k, DockPosition shapeEdge, ToolbarMode mode, int textHeight) noexcept
{
    const QRect box = itemBox(k, shapeEdge, mode);
    const bool text = mode == ToolbarMode::Text;
    if (isVertical(shapeEdge)) {
        // Centred across the bar's 40 pixels; the value 12 (Text) or 18 (Icon) below the label.
        const QRect label = text ? QRect(0, box.top(), BarThickness, textHeight)
                                 : QRect((BarThickness - 16) / 2, box.top(), 16, 16);
        return {label, QRect(0, box.top() + (text ? 12 : 18), BarThickness, textHeight)};
    }
    // Centred in the 20-pixel box; the value at y 17 (Text) or 22 (Icon), as
    // wide as one item's pitch so short values are not clipped.
    const QRect label = text ? QRect(box.left(), 4, ItemBoxSide, textHeight) : QRect(box.left() + 2, 4, 16, 16);
    // QRect::center() of a 20-wide box is left + 9, so valueLeft = left + 9 + 1 - 19 = left - 9.
    // The 38-wide band then runs from left - 9 to left + 28 and shares the box's middle. For k =
    // 0, box left 48 gives a band from 39 to 76.
    const int valueLeft = box.center().x() + 1 - FlatBarThickness / 2;
    return {label, QRect(valueLeft, text ? 17 : 22, FlatBarThickness, textHeight)};
}

QRect gripRegion(DockPosition shapeEdge, QSize barSize) noexcept
{
    // The grip spans the bar's full width on an upright bar and its full height on a flat one,
    // covering the first 42 or 48 pixels along it.
    if (isVertical(shapeEdge))
        return {0, 0, barSize.width(), VerticalGripLength};
    return {0, 0, HorizontalGripLength, barSize.height()};
}

QRect areaLeftByStruts(const QRect& monitor, const QRect& root, std::span<const Platform::StrutPartial> struts) noexcept
{
    // An inclusive overlap test. Widening to 64 bits lets a uint32 end as large as 4294967295
    // compare correctly with an int bound.
    const auto meets = [](std::uint32_t start, std::uint32_t end, int from, int to) {
        return static_cast<std::int64_t>(start) <= to && static_cast<std::int64_t>(end) >= from;
    };
    // Starts from the whole monitor, and each qualifying strut can only shrink a side.
    std::int64_t left = monitor.left(), right = monitor.right(), top = monitor.top(), bottom = monitor.bottom();
    for (const Platform::StrutPartial& s : struts) {
        // Struts count from the root's edge. With root left 0 and a 50-pixel left strut, a monitor
        // at x 0 starts at 50, while a monitor at x 1920 keeps 1920 because the max ignores the
        // smaller value.
        if (s.left > 0 && meets(s.leftStartY, s.leftEndY, monitor.top(), monitor.bottom()))
            left = std::max<std::int64_t>(left, root.left() + static_cast<std::int64_t>(s.left));
        if (s.right > 0 && meets(s.rightStartY, s.rightEndY, monitor.top(), monitor.bottom()))
            right = std::min<std::int64_t>(right, root.right() - static_cast<std::int64_t>(s.right));
        if (s.top > 0 && meets(s.topStartX, s.topEndX, monitor.left(), monitor.right()))
            top = std::max<std::int64_t>(top, root.top() + static_cast<std::int64_t>(s.top));
        if (s.bottom > 0 && meets(s.bottomStartX, s.bottomEndX, monitor.left(), monitor.right()))
            bottom = std::min<std::int64_t>(bottom, root.bottom() - static_cast<std::int64_t>(s.bottom));
    }
    // The free area must fit at least 80 x 76 (two bar thicknesses each way); anything smaller, or
    // an inverted area, falls back to the whole monitor.
    if (right - left + 1 < 2 * BarThickness || bottom - top + 1 < 2 * FlatBarThickness)
        return monitor;
    // Built from two corner points, so right and bottom stay inclusive, as QRect::right() and
    // bottom() are.
    return {QPoint(static_cast<int>(left), static_cast<int>(top)), QPoint(static_cast<int>(right), static_cast<int>(bottom))};
}

QRect dockedRect(DockPosition edge, const QRect& screen) noexcept
{
    switch (edge) {
    case DockPosition::Left:
        return {screen.left(), screen.top(), BarThickness, screen.height()};
    case DockPosition::Right:
        // The bar ends on the screen's last column: a screen spanning 0..1919 gives x = 1920 - 40
        // = 1880.
        return {screen.right() + 1 - BarThickness, screen.top(), BarThickness, screen.height()};
    case DockPosition::Top:
        return {screen.left(), screen.top(), screen.width(), FlatBarThickness};
    case DockPosition::Bottom:
        return {screen.left(), screen.bottom() + 1 - FlatBarThickness, screen.width(), FlatBarThickness};
    case DockPosition::Float:
        break;
    }
    // Float, or any value outside the switch, yields a null QRect.
    return {};
}

Platform::StrutPartial dockStrut(DockPosition edge, const QRect& screen, const QRect& root, int extra) noexcept
{
    // Struts are measured from the root window's edges, so a bar on a
    // monitor that does not touch that edge also reserves the gap up to it.
    Platform::StrutPartial strut;
    switch (edge) {
    case DockPosition::Left:
        // Example: with a 3840-wide root and this monitor at left 1920 and extra 2, the strut is
        // 1920 + 40 + 2 = 1962, reserving the left monitor too.
        strut.left = u(screen.left() - root.left() + BarThickness + extra);
        strut.leftStartY = u(screen.top());
        strut.leftEndY = u(screen.bottom());
        break;
    case DockPosition::Right:
        // Example: a monitor spanning 0..1919 inside a root whose right edge is 3839 gives 3839 -
        // 1919 + 40 = 1960 plus extra.
        strut.right = u(root.right() - screen.right() + BarThickness + extra);
        strut.rightStartY = u(screen.top());
        strut.rightEndY = u(screen.bottom());
        break;
    case DockPosition::Top:
        strut.top = u(screen.top() - root.top() + FlatBarThickness + extra);
        strut.topStartX = u(screen.left());
        strut.topEndX = u(screen.right());
        break;
    case DockPosition::Bottom:
        strut.bottom = u(root.bottom() - screen.bottom() + FlatBarThickness + extra);
        strut.bottomStartX = u(screen.left());
        strut.bottomEndX = u(screen.right());
        break;
    case DockPosition::Float:
        break;
    }
    // Float leaves the strut exactly as default-constructed.
    return strut;
}

bool leavesDockedEdge(DockPosition edge, QPoint press, QPoint now) noexcept
{
    // Any inward move, even by one pixel, counts; an unchanged position or a move toward the edge
    // does not.
    switch (edge) {
    case DockPosition::Left:
        return now.x() > press.x();
    case DockPosition::Right:
        return now.x() < press.x();
    case DockPosition::Top:
        return now.y() > press.y();
    case DockPosition::Bottom:
        return now.y() < press.y();
    case DockPosition::Float:
        break;
    }
    return false;
}

std::optional<DockPosition> dockEdgeForFloating(const QRect& window, const QRect& virtualScreen,
                                                const QRect& nearestMonitor) noexcept
{
    // The tests stop at the first match, so a window past both the left and the top of the virtual
    // screen docks Left.
    if (window.left() < virtualScreen.left())
        return DockPosition::Left;
    if (window.right() > virtualScreen.right())
        return DockPosition::Right;
    if (window.top() < virtualScreen.top())
        return DockPosition::Top;
    if (window.bottom() > nearestMonitor.bottom())
        return DockPosition::Bottom;
    return std::nullopt;
}

QRect menuRectBeside(QPoint pointer, QSize size, const QRect& area) noexcept
{
    // The menu opens right of the pointer when pointer.x + width <= area.right. Example: pointer
    // 1900, width 100, area right 1919 does not fit, so x = 1800 and the menu ends at 1899, one
    // pixel short of the pointer.
    const int x = pointer.x() + 1 + size.width() - 1 <= area.right() ? pointer.x() + 1 : pointer.x() - size.width();
    const int y = pointer.y() + 1 + size.height() - 1 <= area.bottom() ? pointer.y() + 1 : pointer.y() - size.height();
    QRect rect(QPoint(x, y), size);
    // Too tall (or wide) for either side: along the area's edge, still beside the pointer the other way.
    if (rect.top() < area.top())
        rect.moveTop(area.top());
    if (rect.left() < area.left())
        rect.moveLeft(area.left());
    return rect;
}

std::string_view dockEdgeWord(DockPosition edge) noexcept
{
    for (const EdgeWord& e : EdgeWords)
        if (e.edge == edge)
            return e.word;
    // Float, and any edge not in the list, is stored as "Bottom".
    return "Bottom";
}

std::optional<DockPosition> dockEdgeFromWord(std::string_view word) noexcept
{
    for (const EdgeWord& e : EdgeWords)
        if (e.word == word)
            return e.edge;
    return std::nullopt;
}

std::string_view modeWord(ToolbarMode mode) noexcept
{
    return mode == ToolbarMode::Icon ? "Icon" : "Text";
}

ToolbarMode modeFromWord(std::string_view word) noexcept
{
    // Any word other than exactly "Icon", an empty one included, reads as Text.
    return word == "Icon" ? ToolbarMode::Icon : ToolbarMode::Text;
}

} // namespace Cartivo::App
