#pragma once
// The toolbar view's rules as data and pure functions: its twelve items,
// dock positions and modes, the sizes and positions of everything it draws,
// the edge a docked bar reserves, and the drag decisions. No widgets here,
// so every rule is testable without a window.

#include "platform/dock/DockHints.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace Cartivo::App {

// Where the toolbar is: docked on an edge or floating.
enum class DockPosition : int { Right = 0, Bottom = 1, Left = 2, Top = 3, Float = 4 };
enum class ToolbarMode : int { Icon = 0, Text = 1 };

// One of the twelve items, in the bar's fixed order.
struct ToolbarItem {
    int index;                    // 0..11
    int powerIndex;               // position in the Power provider
    std::string_view key;         // "TR", shown in Text mode
    int command;                  // toolbar menu command that toggles it
    std::string_view menuText;    // "Time Remaining"
    std::string_view settingName; // value under ToolbarView holding its shown flag
    int iconControl;              // the normal view's row whose icon it shows in Icon mode
};

inline constexpr int ToolbarItemCount = 12;
std::span<const ToolbarItem> toolbarItems() noexcept;

// Toolbar menu commands.
namespace ToolbarCommand {
enum Id : int {
    DockRight = 32907,
    DockBottom = 32908,
    DockFloat = 32909,
    ModeIcon = 32910,
    ModeText = 32911,
    DockLeft = 32916,
    DockTop = 32918,
    SwitchToNormalView = 32900,
    Close = 32901,
    FirstItem = 32808, // 32808..32819 toggle items 0..11
};
}

// The dock position a menu command chooses, if it is one of the five.
std::optional<DockPosition> dockPositionOfCommand(int command) noexcept;

// Right and Left bars stand upright; Bottom and Top lie flat. A floating bar
// takes the shape of the edge it was last docked on.
bool isVertical(DockPosition shapeEdge) noexcept;

// Distance between items along an upright bar: 29 in Text mode, 32 in Icon mode.
int verticalStep(ToolbarMode mode) noexcept;

inline constexpr int BarThickness = 40;         // width of an upright docked bar
inline constexpr int FlatBarThickness = 38;     // height of a flat docked bar
inline constexpr int VerticalGripLength = 42;   // grip region down an upright bar
inline constexpr int HorizontalGripLength = 48; // grip region across a flat bar
inline constexpr int ItemBoxSide = 20;
inline constexpr QRect GripIconRect{4, 3, 32, 32};

// Size of the floating bar with `shownItems` items shown, shaped by the last
// docked edge: upright 40 x (step x n + 54), flat (38 x n + 50) x 38.
QSize floatingSize(DockPosition lastDocked, ToolbarMode mode, int shownItems) noexcept;

// The 20 x 20 box of the k-th shown item (k = 0, 1, ...).
QRect itemBox(int k, DockPosition shapeEdge, ToolbarMode mode) noexcept;

// Where the label (key text or icon) and the value text of the k-th shown
// item are drawn: each text is centred horizontally in its rectangle.
struct ItemPlacement {
    QRect label; // the icon's 16 x 16 square in Icon mode, the text's band in Text mode
    QRect value;
};
ItemPlacement itemPlacement(int k, DockPosition shapeEdge, ToolbarMode mode, int textHeight) noexcept;

// The region that says "Click and drag this icon to move window".
QRect gripRegion(DockPosition shapeEdge, QSize barSize) noexcept;

// The part of `monitor` that other windows' struts leave free, the struts
// measured from the edges of the root window `root` (the virtual screen): a
// strut counts when its span meets the monitor's side and it reaches into
// the monitor. The whole monitor when what is left could not hold a bar.
QRect areaLeftByStruts(const QRect& monitor, const QRect& root, std::span<const Platform::StrutPartial> struts) noexcept;

// Rectangle of a docked bar on `screen` (the area of a monitor it may use).
QRect dockedRect(DockPosition edge, const QRect& screen) noexcept;

// The strut a docked bar reserves on the monitor `screen` inside the root
// window `root` (the virtual screen): its thickness plus `extra` pixels on
// the inner side, spanning the monitor's side only.
Platform::StrutPartial dockStrut(DockPosition edge, const QRect& screen, const QRect& root, int extra) noexcept;

// Dragging a docked bar: whether the pointer, pressed at `press`, has moved
// away from the docked edge past the press point at `now`.
bool leavesDockedEdge(DockPosition edge, QPoint press, QPoint now) noexcept;

// Dragging a floating bar: the edge it docks on when its rectangle extends
// past the left of the virtual screen (Left), its right (Right), its top
// (Top), or the bottom of the monitor nearest to it (Bottom), tested in that
// order; nothing while it lies inside.
std::optional<DockPosition> dockEdgeForFloating(const QRect& window, const QRect& virtualScreen,
                                                const QRect& nearestMonitor) noexcept;

// Where a popup menu of `size` opens for a pointer at `pointer` inside
// `area`: right of and below the pointer where it fits, else left of or
// above it, never over the pointer (so the button's release over it picks
// nothing); kept inside `area` as far as it fits.
QRect menuRectBeside(QPoint pointer, QSize size, const QRect& area) noexcept;

// Settings words: "Right", "Bottom", "Left", "Top"; "Icon", "Text".
std::string_view dockEdgeWord(DockPosition edge) noexcept;
// The stored word's position; nullopt for any other text (the default stays).
std::optional<DockPosition> dockEdgeFromWord(std::string_view word) noexcept;
std::string_view modeWord(ToolbarMode mode) noexcept;
ToolbarMode modeFromWord(std::string_view word) noexcept;

} // namespace Cartivo::App
