#pragma once
// The drawer side of the normal view: the drawer fault list and its line,
// and the composition of the drawer bank picture from the drawer-status
// providers. Pure logic; DrawerPanel and DetailWindow draw and show it.

#include "common/state/StateProvider.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::App {

// The faults reported by drawer events since the last non-fault event.
class DrawerFaultList {
public:
    // Most texts kept; older ones drop off so that a controller repeating a
    // fault for days cannot grow the list (and its message box) without end.
    static constexpr std::size_t MaxFaults = 100;

    // Applies one drawer event: a fault code adds its text, any other code
    // empties the list.
    void applyEvent(int eventCode);
    void clear() { m_texts.clear(); }

    const std::vector<std::string>& texts() const noexcept { return m_texts; }
    // The drawer line: "Normal", the one text, or the "Multiple faults" link.
    std::string lineText() const;
    // Whether the line is the "Multiple faults" link.
    bool isLink() const noexcept { return m_texts.size() > 1; }
    // The "Drawer Faults" message: every text followed by ".\n".
    std::string messageText() const;

    // The text of a fault event code, or empty for codes that clear the list.
    static std::string_view faultText(int eventCode) noexcept;

private:
    std::vector<std::string> m_texts;
};

inline constexpr std::string_view DrawerNotConnectedText = "Not connected";
inline constexpr std::string_view DrawerMultipleFaultsLink = "<a>Multiple faults</a>";

// The drawer line after a CartConfiguration update: without a drawer
// configuration "Not connected" when a drawer controller is expected, and
// nothing on a cart that has none; else the fault list's line.
std::string drawerLineForConfiguration(std::string_view drawerConfig, const DrawerFaultList& faults, bool drawerExpected = true);

// Whether CartConfiguration's DrawerType names a drawer controller (the
// service writes "Not Connected", or leaves it empty, when there is none).
bool namesDrawerController(std::string_view drawerType) noexcept;

// The drawer models with a drawer panel.
enum class DrawerModel { None, SixDrawer, FifteenDrawer };
// From CartConfiguration's DrawerType: exactly "QD31" (six drawers) or
// "QD33" (fifteen drawers).
DrawerModel drawerModelOf(std::string_view drawerType) noexcept;

// One step of a composed picture: draw picture `resource` with its top-left
// corner at (x, y) in picture pixels.
struct PictureStep {
    int resource;
    int x;
    int y;
    bool operator==(const PictureStep&) const = default;
};

// The six-drawer bank (DrawerStatus6): the background chosen by the two row
// counts, then each drawer's open picture and fault mark. Empty when the
// first row's count is neither 1 nor 3.
std::vector<PictureStep> composeSixDrawer(const StateProvider& drawerStatus6);
// The fifteen-drawer bank (DrawerStatus15): the base, the rows from the
// bottom one up, then the frame over everything. Row faults are not drawn.
std::vector<PictureStep> composeFifteenDrawer(const StateProvider& drawerStatus15);

} // namespace Cartivo::App
