// The toolbar docked on a real X server: Xvfb with openbox (a window manager
// that honours struts), started and stopped by pid for this test program.
// Checks the window type and strut the bar sets on each edge, that the
// window manager takes the edge out of the work area, that a floating bar
// gives it back, that a docked bar keeps out of a panel's strut and follows
// it, and what the pointer does on the bar (tips, its menu), moved and
// clicked through the X server's test extension as a user's would be.
// Skipped, with the reason, where no X server can start. Then the alert
// pop-up, the clicks and the menu of a tray icon embedded in a real system
// tray host (trayer, started and stopped by pid; skipped without it).

#include "app/AlertPopup.h"
#include "app/Alerts.h"
#include "app/Commands.h"
#include "app/DockPlatform.h"
#include "app/DockingWindow.h"
#include "app/ToolbarLayout.h"
#include "app/TrayIcon.h"

#include "common/state/Providers.h"
#include "platform/clock/FakeClock.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QToolTip>
#include <QSystemTrayIcon>
#include <QPixmap>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Cartivo::App {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One X server, window manager and QApplication for the whole program.
struct X11Session {
    std::string skipReason;
    std::string display;
    std::unique_ptr<Test::TempRoot> root;
    std::unique_ptr<Test::ChildProcess> server;
    std::unique_ptr<Test::ChildProcess> windowManager;
    std::unique_ptr<QApplication> app;
    xcb_connection_t* connection = nullptr;
    xcb_window_t rootWindow = 0;

    ~X11Session()
    {
        app.reset();
        if (connection)
            xcb_disconnect(connection);
        if (windowManager)
            windowManager->stop(2s);
        if (server)
            server->stop(2s);
    }
};

X11Session& session()
{
    static X11Session instance;
    return instance;
}

std::string findProgram(const char* name)
{
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (const fs::path candidate = fs::path(folder) / name; ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

xcb_atom_t atom(const char* name)
{
    xcb_connection_t* c = session().connection;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

// The 32-bit items of a window property (empty when it is not set).
std::vector<std::uint32_t> property(xcb_window_t window, const char* name)
{
    xcb_connection_t* c = session().connection;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::vector<std::uint32_t> items;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        items.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return items;
}

// The display number Xvfb writes to its -displayfd pipe (a line of digits),
// or empty when it ends or stays silent past the time-out.
std::string readDisplayNumber(int fd, std::chrono::milliseconds timeout)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {}; // Xvfb ended without a display
        text.append(buffer, static_cast<std::size_t>(got));
    }
    text.resize(text.find('\n'));
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return text;
}

class X11Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        X11Session& s = session();
        const std::string xvfb = findProgram("Xvfb");
        const std::string openbox = findProgram("openbox");
        if (xvfb.empty() || openbox.empty()) {
            s.skipReason = "Xvfb or openbox is not installed";
            return;
        }
        s.root = std::make_unique<Test::TempRoot>();
        // Xvfb picks a free display number itself and writes it to the pipe
        // once it accepts connections: no guessed number another X server
        // (or another run of this test) might take first, and no waiting for
        // a socket file that is there before the server listens.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            s.skipReason = "cannot make a pipe for Xvfb";
            return;
        }
        // Only Xvfb inherits the writing end.
        if (::fcntl(ready[1], F_SETFD, 0) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            s.skipReason = "cannot make a pipe for Xvfb";
            return;
        }
        const fs::path log = s.root->path() / "x11.log";
        s.server = std::make_unique<Test::ChildProcess>(
            xvfb,
            std::vector<std::string>{"-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                                     "tcp", "-noreset"},
            std::map<std::string, std::string>{}, log);
        ::close(ready[1]);
        const std::string number = readDisplayNumber(ready[0], 60s);
        ::close(ready[0]);
        if (number.empty()) {
            s.skipReason = "Xvfb did not start (see " + log.string() + ")";
            return;
        }
        s.display = ":" + number;
        s.connection = xcb_connect(s.display.c_str(), nullptr);
        if (xcb_connection_has_error(s.connection)) {
            s.skipReason = "cannot connect to Xvfb on " + s.display;
            return;
        }
        s.rootWindow = xcb_setup_roots_iterator(xcb_get_setup(s.connection)).data->root;
        s.windowManager = std::make_unique<Test::ChildProcess>(
            openbox, std::vector<std::string>{"--sm-disable"}, std::map<std::string, std::string>{{"DISPLAY", s.display}}, log);
        // The work area is published once openbox manages the screen.
        if (!Test::waitUntil([&] { return !property(s.rootWindow, "_NET_WORKAREA").empty(); }, 15s)) {
            s.skipReason = "openbox did not take the display (see " + log.string() + ")";
            return;
        }
        qputenv("DISPLAY", QByteArray::fromStdString(s.display));
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "cartivo-x11-dock-test";
        static char* argv[] = {name, nullptr};
        s.app = std::make_unique<QApplication>(argc, argv);
    }

    void TearDown() override
    {
        X11Session& s = session();
        s.app.reset();
        if (s.connection)
            xcb_disconnect(s.connection);
        s.connection = nullptr;
        if (s.windowManager)
            s.windowManager->stop(2s);
        if (s.server)
            s.server->stop(2s);
        s.windowManager.reset();
        s.server.reset();
    }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new X11Environment);


// The pointer, moved and clicked through the X server (XTEST), so the
// events reach the application as a user's would.
void movePointer(QPoint to)
{
    xcb_connection_t* c = session().connection;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, session().rootWindow, static_cast<std::int16_t>(to.x()),
                        static_cast<std::int16_t>(to.y()), 0);
    xcb_flush(c);
}

void button(std::uint8_t number, bool press)
{
    xcb_connection_t* c = session().connection;
    xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

void click(QPoint at, std::uint8_t number)
{
    movePointer(at);
    QTest::qWait(50);
    button(number, true);
    QTest::qWait(30);
    button(number, false);
}

// Where the X server has a window: its top left on the root window and its size.
QRect serverGeometry(xcb_window_t window);

// A system tray host along one edge of the screen (trayer), stopped by pid when it goes.
struct TrayHost {
    TrayHost(const char* edge, const char* align)
        : process(findProgram("trayer"),
                  {"--edge", edge, "--align", align, "--widthtype", "request", "--height", "24", "--SetDockType", "true",
                   "--SetPartialStrut", "true"},
                  {{"DISPLAY", session().display}}, session().root->path() / "trayer.log")
    {
    }
    ~TrayHost() { process.stop(2s); }
    Cartivo::Test::ChildProcess process;
};

// The client window the window manager sees (Qt's top-level window).
xcb_window_t clientWindow(QWidget& widget)
{
    return static_cast<xcb_window_t>(widget.winId());
}

// The work area openbox publishes for desktop 0: x, y, width, height.
std::vector<std::uint32_t> workArea()
{
    std::vector<std::uint32_t> area = property(session().rootWindow, "_NET_WORKAREA");
    area.resize(4);
    return area;
}

TEST(X11Dock, EachEdgeIsADockThatReservesItsEdge)
{
    if (!session().skipReason.empty())
        GTEST_SKIP() << session().skipReason;
    auto hints = dockHintsForThisDesktop();
    ASSERT_TRUE(hints->canDock()) << hints->unavailableReason();
    DockingWindow bar(*hints, [] { return DisplayContext{}; });
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen, QRect(0, 0, 1280, 1024));

    struct Case {
        DockPosition edge;
        std::vector<std::uint32_t> strut;
        std::vector<std::uint32_t> area;
    };
    const Case cases[] = {
        {DockPosition::Right, {0, 41, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0}, {0, 0, 1239, 1024}},
        {DockPosition::Bottom, {0, 0, 0, 39, 0, 0, 0, 0, 0, 0, 0, 1279}, {0, 0, 1280, 985}},
        {DockPosition::Left, {41, 0, 0, 0, 0, 1023, 0, 0, 0, 0, 0, 0}, {41, 0, 1239, 1024}},
        {DockPosition::Top, {0, 0, 39, 0, 0, 0, 0, 0, 0, 1279, 0, 0}, {0, 39, 1280, 985}},
    };
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    for (const Case& c : cases) {
        ToolbarChoices choices;
        choices.position = c.edge;
        bar.setChoices(choices);
        bar.showToolbar();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 15000)) << int(c.edge);
        const xcb_window_t window = clientWindow(bar);
        EXPECT_EQ(property(window, "_NET_WM_WINDOW_TYPE"), std::vector<std::uint32_t>{dock}) << int(c.edge);
        EXPECT_EQ(property(window, "_NET_WM_STRUT_PARTIAL"), c.strut) << int(c.edge);
        const auto states = property(window, "_NET_WM_STATE");
        EXPECT_NE(std::find(states.begin(), states.end(), atom("_NET_WM_STATE_SKIP_TASKBAR")), states.end()) << int(c.edge);
        EXPECT_EQ(property(window, "_NET_WM_STRUT"), std::vector<std::uint32_t>(c.strut.begin(), c.strut.begin() + 4));
        // The window manager keeps the edge free for the bar.
        EXPECT_TRUE(QTest::qWaitFor([&] { return workArea() == c.area; }, 10000))
            << int(c.edge) << ": " << workArea()[0] << ',' << workArea()[1] << ' ' << workArea()[2] << 'x' << workArea()[3];
        bar.hideToolbar();
        // The next edge's show must not race this unmap through the window
        // manager, or its expose can be taken for this one's.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.windowHandle() || !bar.windowHandle()->isExposed(); }, 10000))
            << int(c.edge);
    }

    // Floating: an ordinary utility window again, and the whole screen is free.
    ToolbarChoices floating;
    floating.position = DockPosition::Float;
    bar.setChoices(floating);
    bar.showToolbar();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 15000));
    EXPECT_EQ(property(clientWindow(bar), "_NET_WM_WINDOW_TYPE"),
              std::vector<std::uint32_t>{atom("_NET_WM_WINDOW_TYPE_UTILITY")});
    EXPECT_TRUE(property(clientWindow(bar), "_NET_WM_STRUT_PARTIAL").empty());
    // Kept out of the task bar, on top while floating, never taking the focus (WM_HINTS input false).
    const auto states = property(clientWindow(bar), "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), atom("_NET_WM_STATE_SKIP_TASKBAR")), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), atom("_NET_WM_STATE_ABOVE")), states.end());
    const auto wmHints = property(clientWindow(bar), "WM_HINTS");
    ASSERT_GE(wmHints.size(), 2u);
    EXPECT_TRUE(wmHints[0] & 1u); // the input field is set...
    EXPECT_EQ(wmHints[1], 0u);    // ...to false
    EXPECT_TRUE(QTest::qWaitFor([&] { return workArea() == std::vector<std::uint32_t>{0, 0, 1280, 1024}; }, 10000));
    bar.hideToolbar();
}

// Where the X server has a window's top left, on the root window.
QPoint rootPosition(xcb_window_t window)
{
    xcb_connection_t* c = session().connection;
    xcb_translate_coordinates_reply_t* reply =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, session().rootWindow, 0, 0), nullptr);
    const QPoint position = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
    std::free(reply);
    return position;
}

xcb_window_t parentWindow(xcb_window_t window)
{
    xcb_connection_t* c = session().connection;
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t parent = reply ? reply->parent : xcb_window_t{0};
    std::free(reply);
    return parent;
}


QRect serverGeometry(xcb_window_t window)
{
    xcb_connection_t* c = session().connection;
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
    std::free(reply);
    return {rootPosition(window), size};
}

TEST(X11Dock, DocksInsideWhatAPanelLeavesAndFollowsThePanel)
{
    if (!session().skipReason.empty())
        GTEST_SKIP() << session().skipReason;
    if (findProgram("trayer").empty())
        GTEST_SKIP() << "trayer (a panel with a strut) is not installed";
    auto hints = dockHintsForThisDesktop();
    DockingWindow bar(*hints, [] { return DisplayContext{}; });
    ToolbarChoices choices;
    choices.position = DockPosition::Bottom;
    bar.setChoices(choices);
    bar.showToolbar();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 15000));
    const xcb_window_t window = clientWindow(bar);
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverGeometry(window) == QRect(0, 986, 1280, 38); }, 10000));
    {
        // A 24-pixel panel comes at the bottom: the bar moves up above it.
        TrayHost panel("bottom", "right");
        EXPECT_TRUE(QTest::qWaitFor([&] { return serverGeometry(window) == QRect(0, 962, 1280, 38); }, 15000))
            << serverGeometry(window).y();
        EXPECT_EQ(property(window, "_NET_WM_STRUT_PARTIAL"), (std::vector<std::uint32_t>{0, 0, 0, 63, 0, 0, 0, 0, 0, 0, 0, 1279}));
        // Docked on the right it stops at the panel.
        choices.position = DockPosition::Right;
        bar.setChoices(choices);
        EXPECT_TRUE(QTest::qWaitFor([&] { return serverGeometry(clientWindow(bar)) == QRect(1240, 0, 40, 1000); }, 15000))
            << serverGeometry(clientWindow(bar)).height();
        EXPECT_EQ(property(clientWindow(bar), "_NET_WM_STRUT_PARTIAL"),
                  (std::vector<std::uint32_t>{0, 41, 0, 0, 0, 0, 0, 999, 0, 0, 0, 0}));
    }
    // The panel goes: the bar takes the whole edge again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverGeometry(clientWindow(bar)) == QRect(1240, 0, 40, 1024); }, 15000))
        << serverGeometry(clientWindow(bar)).height();
    bar.hideToolbar();
}

TEST(X11Dock, TipsShowOnTheBarThatNeverTakesTheFocus)
{
    if (!session().skipReason.empty())
        GTEST_SKIP() << session().skipReason;
    auto hints = dockHintsForThisDesktop();
    DockingWindow bar(*hints, [] { return DisplayContext{}; });
    for (const DockPosition position : {DockPosition::Float, DockPosition::Bottom}) {
        SCOPED_TRACE(int(position));
        ToolbarChoices choices;
        choices.position = position;
        choices.lastDocked = DockPosition::Right;
        bar.setChoices(choices);
        bar.showToolbar();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 15000));
        QTest::qWait(200);
        EXPECT_FALSE(bar.isActiveWindow());
        const QPoint origin = rootPosition(clientWindow(bar));
        struct Spot {
            QPoint at;
            const char* tip;
        };
        const Spot spots[] = {
            {origin + QPoint(20, 20), DockingWindow::GripToolTip},
            {origin + itemBox(0, bar.shapeEdge(), ToolbarMode::Text).center(), "Time Remaining"},
        };
        for (const Spot& spot : spots) {
            movePointer(spot.at - QPoint(3, 3));
            QTest::qWait(50);
            movePointer(spot.at);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return QToolTip::isVisible() && QToolTip::text().contains(QString::fromLatin1(spot.tip)); }, 5000))
                << spot.tip << " at " << spot.at.x() << ',' << spot.at.y() << "; shown: " << QToolTip::text().toStdString();
        }
        QToolTip::hideText();
        movePointer({640, 500});
        bar.hideToolbar();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.windowHandle() || !bar.windowHandle()->isExposed(); }, 10000));
    }
}

TEST(X11Dock, RightClickOnAFloatingUprightBarOpensTheMenuAndPicksNothing)
{
    if (!session().skipReason.empty())
        GTEST_SKIP() << session().skipReason;
    auto hints = dockHintsForThisDesktop();
    DockingWindow bar(*hints, [] { return DisplayContext{}; });
    ToolbarChoices choices;
    choices.position = DockPosition::Float;
    choices.lastDocked = DockPosition::Right;
    bar.setChoices(choices);
    bar.showToolbar();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 15000));
    QTest::qWait(200);
    const QRect before = serverGeometry(clientWindow(bar));
    ASSERT_EQ(before.size(), QSize(40, 29 * 12 + 54));
    for (int k : {0, 2, 5}) {
        SCOPED_TRACE(k);
        const QPoint at = before.topLeft() + itemBox(k, DockPosition::Right, ToolbarMode::Text).center();
        click(at, 3);
        QMenu* menu = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            },
            5000));
        QTest::qWait(300); // anything the button's release would do is done
        EXPECT_EQ(bar.choices().shownCount(), 12);
        EXPECT_FALSE(menu->geometry().contains(at)) << "the menu at " << menu->x() << ',' << menu->y() << " under the pointer at "
                                                    << at.x() << ',' << at.y();
        menu->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
        QTest::qWait(200);
        EXPECT_EQ(serverGeometry(clientWindow(bar)), before);
        EXPECT_EQ(bar.position(), DockPosition::Float);
    }
    bar.hideToolbar();
}

// The shown widget Qt embeds into the tray host (its X11 tray icon without
// a StatusNotifier host), or null.
QWidget* trayIconWidget()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys" && widget->isVisible())
            return widget;
    return nullptr;
}

TEST(X11Tray, PopUpPointsAtTheTrayIconEmbeddedInARealTray)
{
    if (!session().skipReason.empty())
        GTEST_SKIP() << session().skipReason;
    const std::string trayer = findProgram("trayer");
    if (trayer.empty())
        GTEST_SKIP() << "trayer (a system tray host) is not installed";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen, QRect(0, 0, 1280, 1024));
    Platform::FakeClock clock;
    AlertList alerts;
    alerts.add(std::make_shared<StaticAlertMessage>(std::string(LostConnectionText), clock));
    alerts.add(std::make_shared<StaticAlertMessage>(chargeAlertText(50), clock));

    // A 24-pixel panel on one edge with the icon at one end; the balloon opens
    // away from that corner.
    struct Case {
        const char* edge;
        const char* align;
        QRect available;  // the screen less the panel's strut
        QPoint fallback;  // the anchor without the icon's rectangle: the corner nearest the panel
        bool below;
        bool right;
    };
    const Case cases[] = {
        {"bottom", "right", {0, 0, 1280, 1000}, {1279, 999}, true, true},
        {"top", "left", {0, 24, 1280, 1000}, {1279, 24}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edge) + " " + c.align);
        Cartivo::Test::ChildProcess host(trayer,
                                {"--edge", c.edge, "--align", c.align, "--widthtype", "request", "--height", "24",
                                 "--SetDockType", "true", "--SetPartialStrut", "true"},
                                {{"DISPLAY", session().display}}, session().root->path() / "trayer.log");
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
            << "no tray manager on " << session().display;
        {
            CommandDispatcher commands;
            TrayIcon tray(commands);
            tray.setPresent(true);
            ASSERT_TRUE(tray.isPresent());

            // Embedded: Qt's icon window now lives inside the host's window;
            // once the host has settled at its end of the panel, the rectangle
            // Qt reports is where the X server has the icon.
            std::optional<QRect> icon;
            QPoint onServer;
            const bool placed = QTest::qWaitFor(
                [&] {
                    QWidget* widget = trayIconWidget();
                    icon = tray.geometry();
                    if (!widget || !icon || parentWindow(static_cast<xcb_window_t>(widget->winId())) == session().rootWindow)
                        return false;
                    onServer = rootPosition(static_cast<xcb_window_t>(widget->winId()));
                    return onServer == icon->topLeft() && screen.contains(*icon) &&
                           (c.below ? icon->top() >= 1000 : icon->bottom() < 24) && (c.right ? icon->left() >= 1240 : icon->right() < 40);
                },
                15000);
            ASSERT_TRUE(placed) << "Qt has the icon at " << (icon ? icon->x() : -1) << ',' << (icon ? icon->y() : -1)
                                << ", the X server at " << onServer.x() << ',' << onServer.y();

            const QPoint anchor = popupAnchor(icon, screen, QGuiApplication::primaryScreen()->availableGeometry());
            EXPECT_EQ(anchor, icon->topLeft() + QPoint(4, 6));
            // The fallback when the desktop keeps the icon's place to itself.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::primaryScreen()->availableGeometry() == c.available; }, 10000));
            EXPECT_EQ(popupAnchor(std::nullopt, screen, QGuiApplication::primaryScreen()->availableGeometry()), c.fallback);

            Tooltip popup;
            popup.showAt(anchor, alerts.popupMarkup());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup, 15000));
            const BalloonGeometry& balloon = popup.geometryInfo();
            EXPECT_EQ(balloon.pointerBelow, c.below);
            EXPECT_EQ(balloon.pointerRight, c.right);
            const QPoint window = rootPosition(static_cast<xcb_window_t>(popup.winId()));
            EXPECT_EQ(window + balloon.tip, anchor); // the pointer's tip on the icon
            EXPECT_TRUE(screen.contains(QRect(window, popup.size())));
            if (c.below && qEnvironmentVariableIsSet("CARTIVO_UPDATE_PICTURES")) {
                QTest::qWait(300); // let the host and the balloon paint
                const QRect shot = QRect(window, popup.size()).united(*icon).adjusted(-12, -12, 0, 0) & screen;
                const fs::path picture = Cartivo::Test::sourceDir() / "docs" / "images" / "alert-popup-tray.png";
                EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
                                .save(QString::fromStdString(picture.string())));
            }
            popup.hidePopup();
        }
        // Qt deletes the icon's window later: gone before the next host comes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.stop(2s);
    }
}

// Waits until the tray icon is embedded in the host and Qt reports the
// rectangle where the X server has it; that rectangle, or nothing.
std::optional<QRect> embeddedIcon(TrayIcon& tray)
{
    std::optional<QRect> icon;
    const bool placed = QTest::qWaitFor(
        [&] {
            QWidget* widget = trayIconWidget();
            icon = tray.geometry();
            if (!widget || !icon || parentWindow(static_cast<xcb_window_t>(widget->winId())) == session().rootWindow)
                return false;
            return rootPosition(static_cast<xcb_window_t>(widget->winId())) == icon->topLeft() &&
                   QRect(0, 0, 1280, 1024).contains(*icon);
        },
        15000);
    return placed ? icon : std::nullopt;
}

TEST(X11Tray, DoubleClickShowsTheWindowAndItsMenuComesOverThePopUp)
{
    if (!session().skipReason.empty())
        GTEST_SKIP() << session().skipReason;
    if (findProgram("trayer").empty())
        GTEST_SKIP() << "trayer (a system tray host) is not installed";
    TrayHost host("bottom", "right");
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000));
    {
        CommandDispatcher commands;
        TrayIcon tray(commands);
        tray.setPresent(true);
        const std::optional<QRect> icon = embeddedIcon(tray);
        ASSERT_TRUE(icon);
        QTest::qWait(300);
        const QPoint centre = icon->center();

        // One click leaves the window alone; a double click brings it.
        QSignalSpy shows(&tray, &TrayIcon::showRequested);
        click(centre, 1);
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        EXPECT_EQ(shows.count(), 0);
        click(centre, 1);
        QTest::qWait(60);
        click(centre, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shows.count() == 1; }, 5000));
        QTest::qWait(QApplication::doubleClickInterval() + 300);

        // The pop-up is up; the icon's menu opens over it (the pop-up goes),
        // whether a right click opens it or anything else does.
        Platform::FakeClock clock;
        AlertList alerts;
        alerts.add(std::make_shared<StaticAlertMessage>(std::string(ConnectionRestoredText), clock));
        const QPoint anchor = popupAnchor(icon, QRect(0, 0, 1280, 1024), QGuiApplication::primaryScreen()->availableGeometry());
        Tooltip popup;
        for (const bool byClick : {true, false}) {
            SCOPED_TRACE(byClick ? "right click" : "menu opened");
            popup.showAt(anchor, alerts.popupMarkup());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup, 15000));
            if (byClick)
                click(centre, 3);
            else
                tray.menu()->popup(centre - QPoint(0, 100));
            EXPECT_TRUE(QTest::qWaitFor([&] { return tray.menu()->isVisible(); }, 5000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }, 5000));
            tray.menu()->close();
            QTest::qWait(200);
        }

        // Another of our windows becoming active hides it too.
        popup.showAt(anchor, alerts.popupMarkup());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup, 15000));
        QWidget window;
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }, 5000));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The toolbar docked at the bottom beside a panel that holds the tray icon:
// the bar keeps above the panel's strut and the icon stays in sight. With
// CARTIVO_UPDATE_PICTURES=1 the bottom right of the screen becomes the
// documentation's picture.
TEST(X11Tray, DockedToolbarLeavesThePanelAndItsIconInSight)
{
    if (!session().skipReason.empty())
        GTEST_SKIP() << session().skipReason;
    if (findProgram("trayer").empty())
        GTEST_SKIP() << "trayer (a system tray host) is not installed";
    TrayHost host("bottom", "right");
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000));
    {
        CommandDispatcher commands;
        TrayIcon tray(commands);
        tray.setPresent(true);
        const std::optional<QRect> icon = embeddedIcon(tray);
        ASSERT_TRUE(icon);

        StateProvider& power = powerProvider();
        power.parameter(PowerIndex::CS).setBool(true);
        power.parameter(PowerIndex::TR).setLong(135);
        power.parameter(PowerIndex::CR).setLong(87);
        power.parameter(PowerIndex::PL).setLong(23);
        power.parameter(PowerIndex::BV).setDouble(13.1);
        power.parameter(PowerIndex::IV).setDouble(120.5);
        power.parameter(PowerIndex::CC).setDouble(1.5);
        power.parameter(PowerIndex::ST).setLong(25);
        power.parameter(PowerIndex::BT).setLong(24);
        power.parameter(PowerIndex::BR).setLong(1);
        tray.updateFromPower();
        auto hints = dockHintsForThisDesktop();
        DockingWindow bar(*hints, [] {
            DisplayContext context;
            context.serviceOpen = true;
            context.cs = 1;
            return context;
        });
        ToolbarChoices choices;
        choices.position = DockPosition::Bottom;
        bar.setChoices(choices);
        bar.showToolbar();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 15000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return serverGeometry(clientWindow(bar)) == QRect(0, 962, 1280, 38); }, 15000));
        const QRect placed = serverGeometry(clientWindow(bar));
        EXPECT_FALSE(placed.intersects(*icon)) << "the bar covers the tray icon";
        EXPECT_EQ(tray.geometry(), icon); // the icon stayed where it was

        if (qEnvironmentVariableIsSet("CARTIVO_UPDATE_PICTURES")) {
            QTest::qWait(500); // let the host, the icon and the bar paint
            const QRect shot(0, 1024 - 24 - 38 - 8, 1280, 24 + 38 + 8); // the bottom of the screen
            const fs::path picture = Cartivo::Test::sourceDir() / "docs" / "images" / "toolbar-beside-panel.png";
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
                            .save(QString::fromStdString(picture.string())));
        }
        bar.hideToolbar();
        power.parameter(PowerIndex::CS).setBool(false);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace Cartivo::App
