// The toolbar view against a docking layer the test plays: docking and
// floating, dragging with synthetic mouse events, the popup menu's policy
// greying, tooltips, painting rules, and its settings across restarts.

#include "app/ClientApplication.h"
#include "app/DockingWindow.h"
#include "app/MainWindow.h"
#include "app/StateMirror.h"
#include "app/ToolbarSettings.h"
#include "app/TrayIcon.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/registry/Registry.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Cartivo::App {
namespace {

using Platform::RegistryRoot;
using Platform::RegistryValue;

// Drives a DockingWindow against FakeDockHints, which records each strut it is asked to reserve
// and counts each release, so tests can compare the bar's geometry with expected edge rectangles
// and exercise floating, redocking and dragging with synthetic mouse events. The tests also check
// menu state under registry policies, tooltips and painted colours. Policy values are written
// under LocalMachine and set back to 0 afterwards, and toolbar choices round-trip through the
// CurrentUser key. The fixture resets the shared state providers before each test, and
// ToolbarAppTest starts a whole ClientApplication without a service to follow the view state
// across a restart.
const std::string PolicyKey = std::string(PolicyBaseKey) + "\\GlobalUserSettings\\Security";
const std::string ToolbarPolicyKey = std::string(PolicyBaseKey) + "\\ToolbarView";
const std::string ToolbarUserKey = std::string(OwnBaseKey) + "\\ToolbarView";

// Stands in for the platform's docking. An empty reason leaves unavailableReason() empty, while a
// non-empty one is the text the bar shows for why docking is off. setDock appends the requested
// strut before answering, so tests read the latest reservation with docks.back(); clearDock only
// increments clears. Both return the base class's canDock().
class FakeDockHints : public Platform::DockHints {
public:
    explicit FakeDockHints(std::string reason = {}) : m_reason(std::move(reason)) {}
    std::string unavailableReason() const override { return m_reason; }
    bool setDock(std::uint64_t, const Platform::StrutPartial& strut) override
    {
        docks.push_back(strut);
        return canDock();
    }
    bool clearDock(std::uint64_t) override
    {
        ++clears;
        return canDock();
    }
    // Kept in call order and never cleared, so its size counts every dock request since
    // construction.
    std::vector<Platform::StrutPartial> docks;
    int clears = 0;

private:
    std::string m_reason;
};

// A link whose start fails and which never reports itself open, so the application runs as if its
// service were absent and no text ever arrives.
class NoService : public StateLink {
public:
    bool start(TextCallback, LostCallback) override { return false; }
    void stop() override {}
    bool isOpen() const override { return false; }
};

QRect screenRect()
{
    return QGuiApplication::primaryScreen()->geometry();
}

void sendMouse(QWidget& widget, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton)
{
    // The mouse state is built as Qt reports it: a press keeps the button held, a release holds
    // none, and a move carries no causing button (NoButton) while buttons() still shows it
    // pressed. The local position is derived from the global one, so callers work only in screen
    // coordinates.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(widget.mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void setPolicy(std::string_view key, std::string_view name, std::uint32_t value)
{
    // A failed write aborts only this helper, not the calling test, although the test is still
    // marked failed.
    ASSERT_TRUE(Platform::registry().setValue(RegistryRoot::LocalMachine, key, name, RegistryValue::dword(value)));
}

// Set to 0 rather than removed: a running application keeps a policy it has read until the value changes.
void clearPolicy(std::string_view key, std::string_view name)
{
    Platform::registry().setValue(RegistryRoot::LocalMachine, key, name, RegistryValue::dword(0));
}

// Puts the bar on the given edge and also remembers it as the last docked edge, so floating and
// redocking return there; every other field keeps its default.
ToolbarChoices docked(DockPosition edge)
{
    ToolbarChoices choices;
    choices.position = edge;
    choices.lastDocked = edge;
    return choices;
}

class ToolbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Providers of types 1 to 7 are shared by all tests. Resetting each to not-connected keeps
        // values one test sets, such as SS 3, from changing links or colours in the next.
        for (int type = 1; type <= 7; ++type)
            ResetToNotConnected(*providerOfType(type));
    }

    // Reaches the bar through the lambda below, which returns a copy on each call, so the bar sees
    // this member's value at the moment it asks.
    DisplayContext context{true, 1, false, "QD32"};
    FakeDockHints hints;
    // Declared after hints and context. Members are built in declaration order and destroyed in
    // reverse, so both exist before the bar takes them and outlive it.
    DockingWindow bar{hints, [this] { return context; }};
};

TEST_F(ToolbarTest, DockedBarReservesItsEdgeAndFloatingGivesItBack)
{
    const QRect screen = screenRect();
    struct Case {
        DockPosition edge;
        QRect rect;
    };
    // Side bars are 40 wide and full height; top and bottom bars are 38 high and full width. Right
    // and bottom bars end on the last pixel: on a 1920-wide screen right() is 1919, so the right
    // bar starts at x 1880.
    const Case cases[] = {{DockPosition::Right, {screen.right() - 39, 0, 40, screen.height()}},
                          {DockPosition::Bottom, {0, screen.bottom() - 37, screen.width(), 38}},
                          {DockPosition::Left, {0, 0, 40, screen.height()}},
                          {DockPosition::Top, {0, 0, screen.width(), 38}}};
    for (const Case& c : cases) {
        bar.setChoices(docked(c.edge));
        bar.showToolbar();
        EXPECT_TRUE(bar.isVisible());
        EXPECT_EQ(bar.geometry(), c.rect) << int(c.edge);
        ASSERT_FALSE(hints.docks.empty());
        // Each docking must reserve exactly the strut that dockStrut computes for that edge on
        // this screen.
        EXPECT_EQ(hints.docks.back(), dockStrut(c.edge, screen, screen, 1));
        bar.hideToolbar();
    }
    bar.setChoices(docked(DockPosition::Bottom));
    bar.showToolbar();
    // A snapshot, so the check below counts only the release caused by floating.
    const int clears = hints.clears;
    ASSERT_TRUE(bar.runCommand(ToolbarCommand::DockFloat));
    EXPECT_EQ(bar.position(), DockPosition::Float);
    EXPECT_EQ(hints.clears, clears + 1);
    // Floating from Bottom keeps the horizontal shape: 12 items of 38 plus 50 gives 506 by 38.
    EXPECT_EQ(bar.size(), QSize(506, 38));
    ASSERT_TRUE(bar.runCommand(ToolbarCommand::DockRight)); // back from Float onto an edge
    EXPECT_EQ(bar.position(), DockPosition::Right);
    EXPECT_EQ(bar.geometry(), cases[0].rect);
}

TEST_F(ToolbarTest, FloatingSizeFollowsItemsModeAndShape)
{
    ToolbarChoices choices;
    choices.position = DockPosition::Float;
    choices.shown.fill(false);
    bar.setChoices(choices); // last docked: Bottom
    bar.showToolbar();
    // With no item shown and the horizontal shape (last docked Bottom), only the fixed 50 by 38
    // part remains.
    EXPECT_EQ(bar.size(), QSize(50, 38));
    bar.setChoices(docked(DockPosition::Right));
    bar.runCommand(ToolbarCommand::DockFloat);
    // Each item command toggles its item, so one pass hides every item that docked() left shown.
    for (int item = 0; item < ToolbarItemCount; ++item)
        bar.runCommand(ToolbarCommand::FirstItem + item);
    EXPECT_EQ(bar.choices().shownCount(), 0);
    // Floating from Right gives the vertical shape: 40 wide and 54 high with no items.
    EXPECT_EQ(bar.size(), QSize(40, 54));
    bar.runCommand(ToolbarCommand::FirstItem + 1);
    bar.runCommand(ToolbarCommand::FirstItem + 2);
    // Each text item adds 29 in height: 54 + 58 = 112.
    EXPECT_EQ(bar.size(), QSize(40, 2 * 29 + 54));
    bar.runCommand(ToolbarCommand::ModeIcon);
    EXPECT_EQ(bar.choices().mode, ToolbarMode::Icon);
    // In icon mode each item is 32 high instead: 54 + 64 = 118.
    EXPECT_EQ(bar.size(), QSize(40, 2 * 32 + 54));
}

TEST_F(ToolbarTest, DragsADockedBarOffItsEdgeAndDocksItOnAnother)
{
    const QRect screen = screenRect();
    bar.setChoices(docked(DockPosition::Bottom));
    bar.showToolbar();
    // The press grabs the bar 20 pixels in from its corner, and a floating bar keeps that offset
    // under the pointer.
    const QPoint press = bar.mapToGlobal(QPoint(20, 20));
    sendMouse(bar, QEvent::MouseButtonPress, press);
    // Along the edge nothing happens; away from it the bar floats under the pointer.
    sendMouse(bar, QEvent::MouseMove, press + QPoint(30, 0));
    EXPECT_EQ(bar.position(), DockPosition::Bottom);
    const QPoint lifted = press + QPoint(30, -100);
    sendMouse(bar, QEvent::MouseMove, lifted);
    EXPECT_EQ(bar.position(), DockPosition::Float);
    // The bar floats at the horizontal size of 506 by 38, with its top-left at the pointer minus
    // the grab offset.
    EXPECT_EQ(bar.geometry(), QRect(lifted - QPoint(20, 20), QSize(506, 38)));
    // It follows the pointer while inside the screen...
    const QPoint inside = lifted + QPoint(40, -200);
    sendMouse(bar, QEvent::MouseMove, inside);
    EXPECT_EQ(bar.position(), DockPosition::Float);
    EXPECT_EQ(bar.pos(), inside - QPoint(20, 20));
    // ...and docks once it reaches past the left edge of the screen.
    sendMouse(bar, QEvent::MouseMove, QPoint(screen.left() + 10, inside.y()));
    EXPECT_EQ(bar.position(), DockPosition::Left);
    EXPECT_EQ(bar.geometry(), QRect(screen.left(), screen.top(), 40, screen.height()));
    // Docking a 40-wide bar on the left reserves 41 on the left in the strut.
    EXPECT_EQ(hints.docks.back().left, 41u);
    // Docking ended the drag: more movement changes nothing.
    sendMouse(bar, QEvent::MouseMove, QPoint(400, 300));
    EXPECT_EQ(bar.position(), DockPosition::Left);
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(400, 300));
}

TEST_F(ToolbarTest, DockPositionPolicyStopsDragging)
{
    setPolicy(PolicyKey, "DisableToolbarDockPositionChange", 1);
    bar.setChoices(docked(DockPosition::Bottom));
    bar.showToolbar();
    const QPoint press = bar.mapToGlobal(QPoint(20, 20));
    sendMouse(bar, QEvent::MouseButtonPress, press);
    // Without the policy, a move 200 pixels off the edge would float the bar; with it, the bar
    // stays on Bottom.
    sendMouse(bar, QEvent::MouseMove, press + QPoint(0, -200));
    sendMouse(bar, QEvent::MouseButtonRelease, press + QPoint(0, -200));
    EXPECT_EQ(bar.position(), DockPosition::Bottom);
    clearPolicy(PolicyKey, "DisableToolbarDockPositionChange");
}

TEST_F(ToolbarTest, PopupMenuGreysByPolicyAndChecksShownItems)
{
    ToolbarChoices choices = docked(DockPosition::Top);
    choices.shown[3] = false;
    bar.setChoices(choices);
    auto action = [this](const char* name) { return bar.findChild<QAction*>(QString::fromLatin1(name)); };
    // preparedMenu refreshes the enabled and checked states from the current choices and policies,
    // which is why it is called again after each policy change.
    QMenu* menu = bar.preparedMenu();
    EXPECT_EQ(menu->objectName(), "206");
    EXPECT_TRUE(action("cmd32900")->isEnabled());
    EXPECT_TRUE(action("cmd32808")->isChecked());
    // Item 3 was hidden in the choices, so its entry is unchecked while the others stay checked.
    EXPECT_FALSE(action("cmd32811")->isChecked());
    EXPECT_TRUE(action("cmd32918")->isChecked()); // Top
    EXPECT_TRUE(action("cmd32911")->isChecked()); // Text
    // Hidden because this fixture's FakeDockHints has no reason.
    EXPECT_FALSE(action("dockUnavailable")->isVisible());

    struct Case {
        const char* policy;
        std::vector<const char*> greyed;
    };
    const Case cases[] = {
        {"DisableViewChange", {"cmd32900"}},
        {"DisableToolbarItemsChange", {"cmd32808", "cmd32813", "cmd32819"}},
        {"DisableToolbarDockPositionChange", {}},
        {"DisableToolbarModeChange", {}},
    };
    // Only one policy is active at a time, because each is set back to 0 before the next. The dock
    // and mode policies grey their whole submenu instead of single entries, hence their empty
    // lists.
    for (const Case& c : cases) {
        setPolicy(PolicyKey, c.policy, 1);
        bar.preparedMenu();
        for (const char* name : c.greyed)
            EXPECT_FALSE(action(name)->isEnabled()) << c.policy << ' ' << name;
        EXPECT_EQ(bar.findChild<QMenu*>("menuDock")->menuAction()->isEnabled(),
                  std::string_view(c.policy) != "DisableToolbarDockPositionChange");
        EXPECT_EQ(bar.findChild<QMenu*>("menuMode")->menuAction()->isEnabled(),
                  std::string_view(c.policy) != "DisableToolbarModeChange");
        EXPECT_EQ(action("cmd32900")->isEnabled(), std::string_view(c.policy) != "DisableViewChange");
        clearPolicy(PolicyKey, c.policy);
    }
}

TEST(ToolbarWithoutDocking, FloatsAndTheDockEntriesSayWhy)
{
    // Built outside the fixture so it can pass a non-empty reason and a default DisplayContext.
    FakeDockHints hints("docking needs an X11 desktop");
    DockingWindow bar(hints, [] { return DisplayContext{}; });
    bar.setChoices(docked(DockPosition::Right));
    bar.showToolbar();
    // Docking is unavailable, so the requested Right edge only sets the shape: vertical, 40 wide
    // and 12 × 29 + 54 = 402 high. setDock is never called.
    EXPECT_EQ(bar.position(), DockPosition::Float);
    EXPECT_EQ(bar.shapeEdge(), DockPosition::Right);
    EXPECT_EQ(bar.size(), QSize(40, 12 * 29 + 54));
    EXPECT_TRUE(hints.docks.empty());
    bar.preparedMenu();
    auto action = [&bar](const char* name) { return bar.findChild<QAction*>(QString::fromLatin1(name)); };
    EXPECT_TRUE(action("dockUnavailable")->isVisible());
    EXPECT_TRUE(action("dockUnavailable")->text().contains("docking needs an X11 desktop"));
    // Each edge entry is greyed and carries the reason as its tooltip. cmd32909, the one dock
    // entry left enabled, is checked as the current position.
    for (const char* dock : {"cmd32907", "cmd32908", "cmd32916", "cmd32918"}) {
        EXPECT_FALSE(action(dock)->isEnabled()) << dock;
        EXPECT_EQ(action(dock)->toolTip(), "docking needs an X11 desktop");
    }
    EXPECT_TRUE(action("cmd32909")->isEnabled());
    EXPECT_TRUE(action("cmd32909")->isChecked());
    // Choosing an edge only reshapes the floating bar; the choice is kept for next time.
    bar.runCommand(ToolbarCommand::DockBottom);
    EXPECT_EQ(bar.position(), DockPosition::Float);
    // The bar is now horizontal: 12 × 38 + 50 = 506 by 38.
    EXPECT_EQ(bar.size(), QSize(12 * 38 + 50, 38));
    EXPECT_EQ(bar.choices().lastDocked, DockPosition::Bottom);
}

TEST_F(ToolbarTest, TooltipsAndTheSystemStatusLink)
{
    bar.setChoices(docked(DockPosition::Bottom));
    bar.showToolbar();
    // Hit testing uses bar coordinates with the bar on Bottom in text mode. x below 48 is the
    // grip, then 38-pixel items start at x 48, so (50, 5) lies in item 0.
    EXPECT_EQ(bar.toolTipTextAt({10, 10}), DockingWindow::GripToolTip);
    EXPECT_EQ(bar.toolTipTextAt({50, 5}), "Time Remaining");
    EXPECT_EQ(bar.toolTipTextAt({48 + 38 * 9 + 25, 25}), "System Status"); // the box enlarged by 10
    // x 534 lies past the 506-wide bar and x -5 lies before it, so both give no tooltip.
    EXPECT_EQ(bar.toolTipTextAt({48 + 38 * 12 + 30, 30}), "");
    EXPECT_EQ(bar.toolTipTextAt({-5, 5}), "");

    const QPoint ss(48 + 38 * 9 + 5, 5);
    // Five pixels into item 9, which becomes a link only once SS reads 3.
    EXPECT_FALSE(bar.overSystemStatusLink(ss));
    powerProvider().parameter(PowerIndex::SS).setUShort(3);
    EXPECT_TRUE(bar.overSystemStatusLink(ss));
    QSignalSpy opened(&bar, &DockingWindow::systemStatusRequested);
    sendMouse(bar, QEvent::MouseButtonPress, bar.mapToGlobal(ss));
    sendMouse(bar, QEvent::MouseButtonRelease, bar.mapToGlobal(ss));
    // A press and release on the link emit systemStatusRequested exactly once. Because this is a
    // click and not a drag, the bar stays docked.
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(bar.position(), DockPosition::Bottom);
}

// Counts the coloured pixels of `colour`'s hue inside `area` of the bar's
// picture (anti-aliased small text has few pixels of the exact colour).
int pixelsNear(const QImage& image, const QRect& area, QColor colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Hues wrap at 360. Hue 350 against 10 gives 340, and min(340, 20) = 20 is not below
            // 20, so that pixel is left out; hue 5 against 10 counts.
            const int distance = std::abs(c.hsvHue() - colour.hsvHue());
            // The saturation floor keeps out greys, black and white, which have no real hue.
            if (c.hsvSaturation() > 80 && std::min(distance, 360 - distance) < 20)
                ++count;
        }
    return count;
}

TEST_F(ToolbarTest, ValuesAreDrawnInTheirColours)
{
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::CS).setBool(true);
    power.parameter(PowerIndex::CR).setLong(29);
    power.parameter(PowerIndex::PL).setLong(20);
    power.parameter(PowerIndex::SS).setUShort(3);
    bar.setChoices(docked(DockPosition::Bottom));
    bar.showToolbar();
    // grab() paints the bar into a pixmap, so the colours checked are the ones its paint code
    // chose.
    const QImage image = bar.grab().toImage();
    const int textHeight = 12;
    // The value rectangle of item k for the Bottom edge in text mode with 12-pixel text.
    auto valueArea = [&](int k) { return itemPlacement(k, DockPosition::Bottom, ToolbarMode::Text, textHeight).value; };
    EXPECT_GT(pixelsNear(image, valueArea(1), QColor(220, 20, 60)), 3);  // CR 29: crimson
    EXPECT_EQ(pixelsNear(image, valueArea(1), QColor(34, 139, 34)), 0);
    EXPECT_GT(pixelsNear(image, valueArea(2), QColor(34, 139, 34)), 3);  // PL 20: green
    EXPECT_GT(pixelsNear(image, valueArea(9), QColor(0, 0, 255)), 3);    // SS 3: blue link
    // Item 0 is not a link, so none of its pixels are blue.
    EXPECT_EQ(pixelsNear(image, valueArea(0), QColor(0, 0, 255)), 0);
}

TEST(ToolbarSettings, RoundTripInTheUserHive)
{
    ToolbarChoices choices;
    choices.position = DockPosition::Left;
    choices.lastDocked = DockPosition::Left;
    choices.mode = ToolbarMode::Icon;
    choices.shown[6] = false; // Battery Current: a value of its own
    choices.shown[7] = false; // System Temperature: a value of its own
    choices.shown[9] = false;
    // Storing and then loading must give back equal choices.
    ASSERT_TRUE(storeToolbarChoices(choices));
    EXPECT_EQ(loadToolbarChoices(), choices);
    auto stored = [](std::string_view name) {
        auto value = Platform::registry().queryValue(RegistryRoot::CurrentUser, ToolbarUserKey, name);
        return value ? std::string(value->data.begin(), value->data.end() - 1) : std::string("<none>");
    };
    EXPECT_EQ(stored("DockEdge"), "Left");
    EXPECT_EQ(stored("DockMode"), "Icon");
    EXPECT_EQ(stored("BatteryCurrent"), "False");
    EXPECT_EQ(stored("SystemTemperature"), "False");
    EXPECT_EQ(stored("SystemState"), "False");
    EXPECT_EQ(stored("TimeRemaining"), "True");
    // No value is written for BatteryCycleCount, and nothing is written under LocalMachine,
    // because storing touches only the user hive.
    EXPECT_EQ(stored("BatteryCycleCount"), "<none>");
    EXPECT_FALSE(Platform::registry().keyExists(RegistryRoot::LocalMachine, std::string(OwnBaseKey) + "\\ToolbarView"));

    // A floating bar stores the edge it was docked on last.
    choices.position = DockPosition::Float;
    choices.lastDocked = DockPosition::Top;
    ASSERT_TRUE(storeToolbarChoices(choices));
    // Float is never stored as an edge: DockEdge holds lastDocked, so loading gives a bar docked
    // on Top.
    EXPECT_EQ(stored("DockEdge"), "Top");
    EXPECT_EQ(loadToolbarChoices().position, DockPosition::Top);

    // Only the exact words count; a policy wins over the user's value.
    Platform::registry().setValue(RegistryRoot::CurrentUser, ToolbarUserKey, "DockEdge", RegistryValue::string("top"));
    Platform::registry().setValue(RegistryRoot::CurrentUser, ToolbarUserKey, "DockMode", RegistryValue::string("Icons"));
    Platform::registry().setValue(RegistryRoot::CurrentUser, ToolbarUserKey, "SystemTemperature", RegistryValue::string("false"));
    ToolbarChoices loaded = loadToolbarChoices();
    // Wrong case or extra letters are ignored, and each such value falls back to its default:
    // Bottom, Text and shown.
    EXPECT_EQ(loaded.position, DockPosition::Bottom);
    EXPECT_EQ(loaded.mode, ToolbarMode::Text);
    EXPECT_TRUE(loaded.shown[7]);
    Platform::registry().setValue(RegistryRoot::LocalMachine, ToolbarPolicyKey, "DockEdge", RegistryValue::string("Right"));
    Platform::registry().setValue(RegistryRoot::LocalMachine, ToolbarPolicyKey, "BatteryCurrent", RegistryValue::string("False"));
    loaded = loadToolbarChoices();
    // Values under the LocalMachine policy key replace the user's DockEdge and item flag.
    EXPECT_EQ(loaded.position, DockPosition::Right);
    EXPECT_FALSE(loaded.shown[6]);
    // Both keys are removed so that later loads start from defaults.
    Platform::registry().deleteKey(RegistryRoot::LocalMachine, ToolbarPolicyKey);
    Platform::registry().deleteKey(RegistryRoot::CurrentUser, ToolbarUserKey);
}

class ToolbarAppTest : public ::testing::Test {
protected:
    // Builds and starts a whole application with no tray and no service. The dock-hints factory
    // keeps a pointer to the fake it creates in hints, so a test can read what that application
    // docked; each start replaces the pointer.
    std::unique_ptr<ClientApplication> start(bool startup = false)
    {
        ClientOptions options;
        options.startup = startup;
        options.trayAllowed = false;
        options.executable = "/opt/norvane/cartivo/bin/CartivoCartApplication";
        options.dockHints = [this] {
            auto fake = std::make_unique<FakeDockHints>();
            hints = fake.get();
            return fake;
        };
        auto app = std::make_unique<ClientApplication>(options, std::make_unique<NoService>());
        EXPECT_TRUE(app->start());
        return app;
    }

    // Removes the stored toolbar choices and the view policy so the next test starts from
    // defaults.
    void TearDown() override
    {
        Platform::registry().deleteKey(RegistryRoot::CurrentUser, ToolbarUserKey);
        clearPolicy(PolicyKey, "DisableViewChange");
    }

    FakeDockHints* hints = nullptr;
};

TEST_F(ToolbarAppTest, FloatThenExitDocksOnTheLastEdgeAtTheNextStart)
{
    ToolbarChoices choices = docked(DockPosition::Right);
    ASSERT_TRUE(storeToolbarChoices(choices));
    ConfigParameter& viewState = configParameter(ConfigIndex::ViewState);
    // This stored view state makes the application open in toolbar view.
    viewState.setString("DockedVisible");
    ASSERT_TRUE(writeToRegistry(viewState));

    auto app = start(true); // at logon too
    EXPECT_EQ(app->viewFlag(), 1);
    EXPECT_TRUE(app->toolbar().isVisible());
    EXPECT_FALSE(app->window().isVisible());
    EXPECT_EQ(app->toolbar().position(), DockPosition::Right);
    // Exactly one reservation: the bar docked once, on Right.
    ASSERT_EQ(hints->docks.size(), 1u);
    app->toolbar().runCommand(ToolbarCommand::DockFloat);
    app->exitNow();
    EXPECT_FALSE(app->toolbar().isVisible());
    ASSERT_TRUE(readFromRegistry(viewState));
    // Floating and then exiting leaves the stored view state unchanged.
    EXPECT_EQ(viewState.value().text(), "DockedVisible");
    app.reset();

    auto again = start();
    // The new start docks on Right again, because floating kept Right as the last docked edge.
    EXPECT_EQ(again->toolbar().position(), DockPosition::Right);
    EXPECT_TRUE(again->toolbar().isVisible());
    again->exitNow();
}

TEST_F(ToolbarAppTest, SwitchingViewsFromTheMenusAndTheTray)
{
    ConfigParameter& viewState = configParameter(ConfigIndex::ViewState);
    viewState.setString("DockedNotVisible");
    ASSERT_TRUE(writeToRegistry(viewState));
    auto app = start();
    // DockedNotVisible starts with the normal window shown and viewFlag at 0.
    EXPECT_EQ(app->viewFlag(), 0);
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_FALSE(app->toolbar().isVisible());

    app->window().action(Command::SwitchToToolbarView)->trigger();
    EXPECT_EQ(app->viewFlag(), 1);
    EXPECT_FALSE(app->window().isVisible());
    EXPECT_TRUE(app->toolbar().isVisible());
    // No choices are stored, so the toolbar comes up on its default Bottom edge.
    EXPECT_EQ(app->toolbar().position(), DockPosition::Bottom);

    app->toolbar().runCommand(ToolbarCommand::SwitchToNormalView);
    EXPECT_EQ(app->viewFlag(), 0);
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_FALSE(app->toolbar().isVisible());

    // The tray command also opens the toolbar view, even with trayAllowed off.
    app->commands().run(Command::TrayOpenToolbarView);
    EXPECT_EQ(app->viewFlag(), 1);
    // Without a tray, Close would leave nothing to click: the normal view comes back minimised.
    app->toolbar().runCommand(ToolbarCommand::Close);
    EXPECT_FALSE(app->toolbar().isVisible());
    EXPECT_TRUE(app->window().isMinimized() || app->window().isVisible());
    app->exitNow();
}

} // namespace
} // namespace Cartivo::App
