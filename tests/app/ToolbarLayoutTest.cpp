// The toolbar's geometry, docking and drag rules, and the tray's texts and
// menu rules, as pure functions.

#include "app/Commands.h"
#include "app/ToolbarLayout.h"
#include "app/TrayRules.h"
#include "app/ViewRules.h"

#include <gtest/gtest.h>

namespace Cartivo::App {
namespace {

using D = DockPosition;
using M = ToolbarMode;

// The first box starts after a grip: 42 pixels down when upright, 48 across when flat. Upright
// boxes step 29 in Text mode (3 → 42 + 87 = 129) and 32 in Icon mode (3 → 42 + 96 = 138). Flat
// boxes step 38 in both modes (11 → 48 + 418 = 466; 2 → 124), and Float lays out like a flat bar.
TEST(ToolbarLayout, ItemBoxesInBothShapesAndModes)
{
    struct Case {
        D edge;
        M mode;
        int k;
        QRect box;
    };
    const Case cases[] = {
        {D::Right, M::Text, 0, {0, 42, 20, 20}},   {D::Right, M::Text, 3, {0, 129, 20, 20}},
        {D::Left, M::Icon, 0, {0, 42, 20, 20}},    {D::Left, M::Icon, 3, {0, 138, 20, 20}},
        {D::Bottom, M::Text, 0, {48, 0, 20, 20}},  {D::Bottom, M::Text, 11, {466, 0, 20, 20}},
        {D::Top, M::Icon, 2, {124, 0, 20, 20}},    {D::Float, M::Icon, 1, {86, 0, 20, 20}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(itemBox(c.k, c.edge, c.mode), c.box) << int(c.edge) << ' ' << int(c.mode) << ' ' << c.k;
}

// Item 1 upright in Text mode gets its label at 42 + 29 = 71 and its value at 71 + 12 = 83. In
// Icon mode the label is a 16-pixel icon at 42 + 32 = 74, inset 12 on each side of the 40-pixel
// width, with the value at 74 + 18 = 92.
TEST(ToolbarLayout, LabelAndValuePlacement)
{
    // Upright: centred across 40 pixels, the value 12 (Text) or 18 (Icon) below the label.
    ItemPlacement text = itemPlacement(1, D::Left, M::Text, 10);
    EXPECT_EQ(text.label, QRect(0, 71, 40, 10));
    EXPECT_EQ(text.value, QRect(0, 83, 40, 10));
    ItemPlacement icon = itemPlacement(1, D::Right, M::Icon, 10);
    EXPECT_EQ(icon.label, QRect(12, 74, 16, 16));
    EXPECT_EQ(icon.value.top(), 92);
    // Flat: the label in the 20-pixel box, the value at y 17 (Text) or 22 (Icon) centred on the box.
    text = itemPlacement(0, D::Bottom, M::Text, 10);
    EXPECT_EQ(text.label, QRect(48, 4, 20, 10));
    EXPECT_EQ(text.value.top(), 17);
    EXPECT_EQ(text.value.center().x(), text.label.center().x());
    icon = itemPlacement(0, D::Top, M::Icon, 10);
    EXPECT_EQ(icon.value.top(), 22);
}

// The size grows from an empty bar by the item step. Flat: 50 x 38, plus 38 per item (12 → 506, 3
// → 164). Upright: 40 x 54, plus 29 per item in Text mode (12 → 402) or 32 in Icon mode (12 →
// 438).
TEST(ToolbarLayout, FloatingSizeFollowsTheLastDockedEdge)
{
    struct Case {
        D lastDocked;
        M mode;
        int shown;
        QSize size;
    };
    const Case cases[] = {
        {D::Bottom, M::Text, 0, {50, 38}},  {D::Top, M::Icon, 0, {50, 38}},   {D::Left, M::Text, 0, {40, 54}},
        {D::Right, M::Icon, 0, {40, 54}},   {D::Bottom, M::Text, 12, {506, 38}}, {D::Right, M::Text, 12, {40, 402}},
        {D::Left, M::Icon, 12, {40, 438}},  {D::Top, M::Text, 3, {164, 38}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(floatingSize(c.lastDocked, c.mode, c.shown), c.size) << int(c.lastDocked) << ' ' << c.shown;
}

// Bars sit inside the monitor's own rectangle: 40 wide on a side and 38 tall on top or bottom.
// Right gives 1920 + 1280 − 40 = 3160, and Bottom gives 1024 − 38 = 986. The grip covers the flat
// bar's first 48 pixels, or the upright bar's first 42.
TEST(ToolbarLayout, DockedRectanglesAndGrip)
{
    const QRect monitor(1920, 0, 1280, 1024);
    EXPECT_EQ(dockedRect(D::Left, monitor), QRect(1920, 0, 40, 1024));
    EXPECT_EQ(dockedRect(D::Right, monitor), QRect(3160, 0, 40, 1024));
    EXPECT_EQ(dockedRect(D::Top, monitor), QRect(1920, 0, 1280, 38));
    EXPECT_EQ(dockedRect(D::Bottom, monitor), QRect(1920, 986, 1280, 38));
    EXPECT_EQ(gripRegion(D::Bottom, {506, 38}), QRect(0, 0, 48, 38));
    EXPECT_EQ(gripRegion(D::Right, {40, 402}), QRect(0, 0, 40, 42));
}

// Each reserved width counts from the root's edge and is the bar's thickness plus one: 40 + 1 =
// 41, or 38 + 1 = 39. Start and end are inclusive, so 1200 rows run from 0 to 1199.
TEST(ToolbarLayout, StrutsReserveTheEdgeOfTheMonitorInRootCoordinates)
{
    // Two monitors side by side, the right one shorter: the root window is 3200 x 1200.
    const QRect root(0, 0, 3200, 1200);
    const QRect left(0, 0, 1920, 1200);
    const QRect right(1920, 0, 1280, 1024);
    struct Case {
        D edge;
        QRect monitor;
        Platform::StrutPartial strut;
    };
    Platform::StrutPartial leftOnLeft;
    leftOnLeft.left = 41, leftOnLeft.leftStartY = 0, leftOnLeft.leftEndY = 1199;
    // The right monitor is 1024 tall in a 1200 root, so the bottom reservation is 1200 − 1024 =
    // 176, plus 39.
    Platform::StrutPartial bottomOnRight; // 176 pixels of root below the short monitor
    bottomOnRight.bottom = 176 + 39, bottomOnRight.bottomStartX = 1920, bottomOnRight.bottomEndX = 3199;
    Platform::StrutPartial rightOnRight;
    rightOnRight.right = 41, rightOnRight.rightStartY = 0, rightOnRight.rightEndY = 1023;
    Platform::StrutPartial leftOnRight; // a left bar on the right monitor reserves everything up to it
    leftOnRight.left = 1920 + 41, leftOnRight.leftStartY = 0, leftOnRight.leftEndY = 1023;
    Platform::StrutPartial topOnLeft;
    topOnLeft.top = 39, topOnLeft.topStartX = 0, topOnLeft.topEndX = 1919;
    const Case cases[] = {{D::Left, left, leftOnLeft},
                          {D::Bottom, right, bottomOnRight},
                          {D::Right, right, rightOnRight},
                          {D::Left, right, leftOnRight},
                          {D::Top, left, topOnLeft}};
    for (const Case& c : cases)
        EXPECT_EQ(dockStrut(c.edge, c.monitor, root, 1), c.strut) << int(c.edge);
}

// Struts follow the _NET_WM_STRUT_PARTIAL order: the four widths, then start/end pairs for left,
// right, top and bottom. A strut only cuts into a monitor whose span it overlaps. Its width is
// measured from the root's edge, so a bottom strut of 80 removes 80 − (1080 − 1024) = 24 rows from
// the left monitor. A 1320-pixel left strut cuts 40 into the right monitor, which starts at 1280.
// A strut that would leave no room for the bar is ignored.
TEST(ToolbarLayout, DockAreaIsWhatOtherWindowsStrutsLeave)
{
    // Two monitors side by side, 1280 x 1024 and 1920 x 1080, in a 3200 x 1080 root.
    const QRect left(0, 0, 1280, 1024);
    const QRect right(1280, 0, 1920, 1080);
    const QRect root(0, 0, 3200, 1080);
    using S = Platform::StrutPartial;
    constexpr std::uint32_t All = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        QRect monitor;
        std::vector<S> struts;
        QRect area;
    };
    const Case cases[] = {
        {"nothing reserved", left, {}, left},
        {"a 24-pixel panel at the bottom of the left monitor (56 more to the root's bottom)", left,
         {S{0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 1279}}, QRect(0, 0, 1280, 1000)},
        {"a narrow tray at the bottom right still takes the monitor's bottom", left,
         {S{0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 1240, 1279}}, QRect(0, 0, 1280, 1000)},
        {"the left monitor's panel leaves the right monitor alone", right, {S{0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 1279}}, right},
        {"a top panel and a left dock", right, {S{0, 0, 30, 0, 0, 0, 0, 0, 0, 3199, 0, 0}, S{1320, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}},
         QRect(1320, 30, 1880, 1050)},
        {"a right panel set the old way spans its whole edge", right, {S{0, 50, 0, 0, 0, All, 0, All, 0, All, 0, All}},
         QRect(1280, 0, 1870, 1080)},
        {"struts that would leave no room for a bar are not followed", left, {S{0, 0, 0, 1050, 0, 0, 0, 0, 0, 0, 0, 1279}}, left},
    };
    for (const Case& c : cases)
        EXPECT_EQ(areaLeftByStruts(c.monitor, root, c.struts), c.area) << c.what;

    // The bar then docks inside that area and reserves from the root's edge to its inner side.
    const QRect area(0, 0, 1280, 1000);
    EXPECT_EQ(dockedRect(D::Bottom, area), QRect(0, 962, 1280, 38));
    EXPECT_EQ(dockedRect(D::Right, area), QRect(1240, 0, 40, 1000));
    // The root is 1024 tall and the area ends at 1000, so the reservation is 24 + 38 + 1 = 63.
    EXPECT_EQ(dockStrut(D::Bottom, area, QRect(0, 0, 1280, 1024), 1), (S{0, 0, 0, 63, 0, 0, 0, 0, 0, 0, 0, 1279}));
}

// The menu opens one pixel right of and below the pointer. When it does not fit, it flips so that
// its far edge lands one pixel short of the pointer: 1260 − 200 = 1060 across, 990 − 400 = 590 up.
TEST(ToolbarLayout, MenuOpensBesideThePointerNeverUnderIt)
{
    const QRect area(0, 0, 1280, 1000);
    const QSize menu(200, 400);
    struct Case {
        QPoint pointer;
        QRect rect;
    };
    const Case cases[] = {
        {{220, 200}, QRect(221, 201, 200, 400)},  // room right and below
        {{1260, 200}, QRect(1060, 201, 200, 400)}, // at the right edge: to the left
        {{220, 990}, QRect(221, 590, 200, 400)},   // at the bottom: above
        {{1275, 995}, QRect(1075, 595, 200, 400)}, // in the corner: left and above
    };
    for (const Case& c : cases) {
        const QRect rect = menuRectBeside(c.pointer, menu, area);
        EXPECT_EQ(rect, c.rect) << c.pointer.x() << ',' << c.pointer.y();
        EXPECT_FALSE(rect.contains(c.pointer));
        EXPECT_TRUE(area.contains(rect));
    }
}

// A drag leaves a docked edge only when it moves away from that edge: up from Bottom, left from
// Right, right from Left, down from Top. A move along the edge never counts, and a floating bar
// never leaves.
TEST(ToolbarLayout, DraggingDecisions)
{
    const QPoint press(500, 1000);
    EXPECT_TRUE(leavesDockedEdge(D::Bottom, press, {500, 999}));
    EXPECT_FALSE(leavesDockedEdge(D::Bottom, press, {900, 1000}));
    EXPECT_TRUE(leavesDockedEdge(D::Right, press, {499, 1000}));
    EXPECT_FALSE(leavesDockedEdge(D::Right, press, {501, 0}));
    EXPECT_TRUE(leavesDockedEdge(D::Left, press, {501, 1000}));
    EXPECT_TRUE(leavesDockedEdge(D::Top, press, {500, 1001}));
    EXPECT_FALSE(leavesDockedEdge(D::Float, press, {0, 0}));

    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        QRect window;
        std::optional<D> edge;
    };
    // A floating window docks to the screen edge it crosses, e.g. 1800 + 200 > 1920 gives Right
    // and 1050 + 38 > 1080 gives Bottom. Inside the screen it stays floating, and crossing the
    // top-left corner picks Left.
    const Case cases[] = {
        {{100, 100, 200, 38}, std::nullopt}, {{-1, 100, 200, 38}, D::Left},   {{1800, 100, 200, 38}, D::Right},
        {{100, -5, 200, 38}, D::Top},        {{100, 1050, 200, 38}, D::Bottom}, {{-3, -3, 200, 38}, D::Left}};
    for (const Case& c : cases)
        EXPECT_EQ(dockEdgeForFloating(c.window, screen, screen), c.edge) << c.window.x() << ',' << c.window.y();
}

// Edge words are case-sensitive, and "Float" is no edge. Any mode word other than exactly "Icon"
// falls back to Text, empty included. Only dock commands map to a position.
TEST(ToolbarLayout, SettingsWords)
{
    EXPECT_EQ(dockEdgeFromWord("Right"), D::Right);
    EXPECT_EQ(dockEdgeFromWord("Bottom"), D::Bottom);
    EXPECT_EQ(dockEdgeFromWord("Left"), D::Left);
    EXPECT_EQ(dockEdgeFromWord("Top"), D::Top);
    EXPECT_EQ(dockEdgeFromWord("Float"), std::nullopt);
    EXPECT_EQ(dockEdgeFromWord("left"), std::nullopt);
    EXPECT_EQ(modeFromWord("Icon"), M::Icon);
    EXPECT_EQ(modeFromWord("icon"), M::Text);
    EXPECT_EQ(modeFromWord(""), M::Text);
    EXPECT_EQ(dockEdgeWord(D::Top), "Top");
    EXPECT_EQ(modeWord(M::Icon), "Icon");
    EXPECT_EQ(dockPositionOfCommand(ToolbarCommand::DockFloat), D::Float);
    EXPECT_EQ(dockPositionOfCommand(ToolbarCommand::DockLeft), D::Left);
    EXPECT_EQ(dockPositionOfCommand(ToolbarCommand::ModeIcon), std::nullopt);
}

// Time remaining is in minutes: 135 gives "2 hrs, 15 mins" and 1500 gives "1 days, 1 hrs, 0 mins".
// −1 means charging (the tip ends with a space) and −2 means no load. CS 0 replaces the charge
// line with "Lost Connection" and always gives image 231. Further lines come from SS and BR as the
// table lists, and SS 14 adds none.
TEST(TrayRules, ImagesAndTips)
{
    struct Case {
        int cs, cr, tr, ss, br;
        int image;
        const char* tip;
    };
    const Case cases[] = {
        {1, 51, 135, 0, 1, 232, "Charge: 51%, Time remaining: 2 hrs, 15 mins"},
        {1, 50, 60, 0, 1, 234, "Charge: 50%, Time remaining: 1 hrs, 0 mins"},
        {1, 30, 0, 0, 1, 235, "Charge: 30%, Time remaining: 0 mins"},
        {1, 20, -1, 0, 1, 232, "Charging: 20% "},
        {1, 80, -2, 0, 1, 232, "Charge: 80%, Time remaining: No Load"},
        {0, 80, 100, 0, 1, 231, "Lost Connection"},
        {1, 40, 1500, 3, 2, 234, "Charge: 40%, Time remaining: 1 days, 1 hrs, 0 mins\nReplace Battery\nEmergency Power Off\nOver Temperature"},
        {1, 60, 10, 9, 0, 232, "Charge: 60%, Time remaining: 10 mins\nBBC Fault"},
        {1, 60, 10, 14, 0, 232, "Charge: 60%, Time remaining: 10 mins"},
        {0, 0, 0, 5, 2, 231, "Lost Connection\nReplace Battery\nOverload Fault"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trayImageResource(trayImageState(c.cs, c.cr, c.tr)), c.image) << c.cr << ' ' << c.tr;
        EXPECT_EQ(trayTipText(c.cs, c.cr, c.tr, c.ss, c.br), c.tip);
    }
}

// When the second argument is true, the entry for the view already shown (per the third argument)
// is greyed while Exit stays enabled. When it is false, every entry is enabled.
TEST(TrayRules, ViewChangePolicyGreysTheEntryThatLeavesTheShownView)
{
    using namespace Command;
    EXPECT_FALSE(trayCommandEnabled(TrayOpenNormalView, true, true));
    EXPECT_TRUE(trayCommandEnabled(TrayOpenToolbarView, true, true));
    EXPECT_TRUE(trayCommandEnabled(TrayOpenNormalView, true, false));
    EXPECT_FALSE(trayCommandEnabled(TrayOpenToolbarView, true, false));
    EXPECT_TRUE(trayCommandEnabled(TrayExit, true, true));
    for (int command : {TrayOpenNormalView, TrayOpenToolbarView, TrayExit})
        for (bool toolbar : {false, true})
            EXPECT_TRUE(trayCommandEnabled(command, false, toolbar));
}

} // namespace
} // namespace Cartivo::App
