// The alert pop-up and the alert centre on the offscreen platform: where the
// balloon points, the close box, clicks outside, the one-second timer with a
// fake clock, notifications where there is no tray, and one picture of the
// pop-up with three alerts compared with a stored one.

#include "app/AlertCenter.h"
#include "app/AlertPopup.h"
#include "app/StateMirror.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/FakeClock.h"
#include "support/TempRoot.h"

#include <QApplication>
#include <QImage>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Cartivo::App {
namespace {

using namespace std::chrono_literals;

class CountingSound : public AlertSound {
public:
    void beep() override { ++beeps; }
    std::atomic<int> beeps{0};
};

class FakeNotifier : public Platform::DesktopNotifier {
public:
    struct Sent {
        std::string summary;
        std::string body;
        bool urgent;
    };
    explicit FakeNotifier(std::vector<Sent>& sent, std::vector<std::uint32_t>& closed) : m_sent(sent), m_closed(closed) {}
    bool available() const override { return true; }
    std::uint32_t notify(const std::string& summary, const std::string& body, bool urgent) override
    {
        m_sent.push_back({summary, body, urgent});
        return static_cast<std::uint32_t>(m_sent.size());
    }
    void close(std::uint32_t id) override { m_closed.push_back(id); }

private:
    std::vector<Sent>& m_sent;
    std::vector<std::uint32_t>& m_closed;
};

void click(QWidget& widget, QPoint pos)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), QPointF(widget.mapToGlobal(pos)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
}

// A sound effect loads and "plays" with no audio output at all, heard by
// nobody: there the desktop's beep (an X bell) must stand in.
TEST(AlertSound, WithoutAnAudioOutputTheDesktopBeepStandsIn)
{
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has an audio output";
    QtAlertSound sound;
    sound.beep();
    sound.beep();
    EXPECT_EQ(sound.played(), 0); // played on the GUI thread's next turn
    QCoreApplication::processEvents();
    EXPECT_EQ(sound.played(), 2);
    EXPECT_EQ(sound.lastWay(), QtAlertSound::Way::DesktopBeep);
}

TEST(AlertPopup, AnchorFollowsTheTrayThenThePanelThenTheWorkArea)
{
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_EQ(popupAnchor(QRect(1800, 1050, 22, 22), screen, screen), QPoint(1804, 1056));
    EXPECT_EQ(popupAnchor(std::nullopt, screen, QRect(0, 0, 1920, 1040)), QPoint(1919, 1039)); // panel at the bottom
    EXPECT_EQ(popupAnchor(std::nullopt, screen, QRect(0, 30, 1920, 1050)), QPoint(1919, 30));  // panel at the top
    EXPECT_EQ(popupAnchor(std::nullopt, screen, QRect(60, 0, 1860, 1080)), QPoint(60, 1079));  // panel on the left
    EXPECT_EQ(popupAnchor(std::nullopt, screen, screen), QPoint(1919, 1079));
    EXPECT_EQ(popupAnchor(QRect(), screen, screen), QPoint(1919, 1079)); // an empty tray rectangle says nothing
}

TEST(AlertPopup, BalloonPointsAtTheAnchorFromTheFreeSide)
{
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        QPoint anchor;
        bool below;
        bool right;
    };
    // The last two: an icon in a screen corner, closer to the side than the pointer's inset.
    const Case cases[] = {{{1900, 1070}, true, true}, {{20, 1070}, true, false}, {{1900, 10}, false, true},
                          {{20, 10}, false, false},   {{5, 7}, false, false},    {{1915, 1075}, true, true}};
    for (const Case& c : cases) {
        const BalloonGeometry g = balloonGeometry({200, 80}, 4, c.anchor, screen);
        EXPECT_EQ(g.pointerBelow, c.below);
        EXPECT_EQ(g.pointerRight, c.right);
        EXPECT_EQ(g.window.topLeft() + g.tip, c.anchor) << c.anchor.x() << ',' << c.anchor.y();
        EXPECT_EQ(g.body.size(), QSize(208, 88));
        EXPECT_EQ(g.window.height(), 88 + Tooltip::PointerLength);
        EXPECT_TRUE(screen.contains(g.window));
    }
}

class AlertCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetToNotConnected(powerProvider());
        configParameter(ConfigIndex::SystemStateNotify).setBool(true);
        configParameter(ConfigIndex::ReplaceBatteryNotify).setBool(true);
        configParameter(ConfigIndex::DrawerOpenTooLongE).setBool(true);
        configurationProvider().parameter(ConfigurationIndex::DrawerOpenAlarmTimeout).setLong(20);
    }

    std::unique_ptr<AlertCenter> makeCenter(bool tray)
    {
        auto center = std::make_unique<AlertCenter>(clock, sound, std::make_unique<FakeNotifier>(sent, closed));
        center->setTray([tray] { return tray; }, [] { return QPoint(780, 590); });
        return center;
    }

    void power(int cs, int ss, int br)
    {
        StateProvider& p = powerProvider();
        p.parameter(PowerIndex::CS).setBool(cs != 0);
        p.parameter(PowerIndex::CR).setLong(80);
        p.parameter(PowerIndex::SS).setUShort(static_cast<std::uint16_t>(ss));
        p.parameter(PowerIndex::BR).setLong(br);
    }

    Platform::FakeClock clock;
    CountingSound sound;
    std::vector<FakeNotifier::Sent> sent;
    std::vector<std::uint32_t> closed;
};

TEST_F(AlertCenterTest, PopUpShowsHidesAndComesBackWithTheNextUpdate)
{
    auto center = makeCenter(true);
    power(0, 0, 1);
    center->powerUpdated();
    center->powerUpdated(); // lost once, however many updates follow
    ASSERT_EQ(center->alerts().size(), 1u);
    EXPECT_EQ(center->alerts().alerts()[0]->text(), "Lost connection to power supply");
    Tooltip& popup = center->popup();
    ASSERT_TRUE(popup.isVisible());
    EXPECT_TRUE(center->timerActive());
    EXPECT_TRUE(popup.autoHidePending());
    EXPECT_EQ(popup.geometry().topLeft() + popup.geometryInfo().tip, QPoint(780, 590));
    EXPECT_EQ(sent.size(), 0u); // the tray is there: no notifications

    // The close box hides it; the alert stays and the next Power update shows it again.
    click(popup, popup.closeBox().center());
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(center->alerts().size(), 1u);
    center->powerUpdated();
    EXPECT_TRUE(popup.isVisible());

    // A click in another window hides it too.
    QPushButton elsewhere(QStringLiteral("elsewhere"));
    elsewhere.show();
    click(elsewhere, {2, 2});
    EXPECT_FALSE(popup.isVisible());

    // Thirty seconds later the timer removes the alert and stops.
    center->showPopup();
    clock.advance(29s);
    center->tick();
    EXPECT_EQ(center->alerts().size(), 1u);
    clock.advance(1s);
    center->tick();
    EXPECT_TRUE(center->alerts().empty());
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(center->timerActive());
}

TEST_F(AlertCenterTest, LinksInThePopUpOpenTheirHelpTopic)
{
    auto center = makeCenter(true);
    power(1, 2, 1);
    center->powerUpdated();
    Tooltip& popup = center->popup();
    ASSERT_TRUE(popup.isVisible());
    QString opened;
    QObject::connect(center.get(), &AlertCenter::helpTopicActivated, [&](const QString& topic) { opened = topic; });
    const CartivoHtmlDrawer& content = popup.content();
    const auto link = std::find_if(content.boxes().begin(), content.boxes().end(), [](const auto& box) {
        return box.kind == CartivoHtmlDrawer::Box::Kind::Text && box.link >= 0 && box.text == QStringLiteral("Over");
    });
    ASSERT_NE(link, content.boxes().end());
    const QPoint origin = popup.geometryInfo().body.topLeft() + QPoint(Tooltip::TrayMargin, Tooltip::TrayMargin);
    click(popup, origin + link->rect.center());
    EXPECT_EQ(opened, "::/main_screen_access.htm");
    EXPECT_TRUE(popup.isVisible());
}

TEST_F(AlertCenterTest, WithoutATrayTheNotificationServiceGetsPlainTexts)
{
    auto center = makeCenter(false);
    power(1, 3, 2);
    center->powerUpdated();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, "Connection was restored");
    EXPECT_EQ(sent[1].body, "Replace Battery");
    EXPECT_EQ(sent[2].body, "Multiple Faults:\n1. Emergency Power Off\n2. Over Temperature");
    EXPECT_EQ(sent[2].summary, "Cartivo Tool Warning");
    EXPECT_FALSE(sent[2].urgent);
    EXPECT_FALSE(center->popup().isVisible());

    // A drawer left open: an urgent notification, taken back once the drawer closes.
    drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(41);
    center->drawerEventUpdated();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].body, "Drawer has been open longer than 20 seconds");
    EXPECT_TRUE(sent[3].urgent);
    drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(31);
    drawerEventProvider().notifyUpdateListeners();
    center->tick();
    EXPECT_EQ(closed, std::vector<std::uint32_t>{4});
    EXPECT_EQ(center->alerts().size(), 3u);
}

// Mean difference of two pictures per channel (0-255) over their common
// part, or a large number when their sizes differ by more than a few pixels.
double pictureDifference(const QImage& a, const QImage& b)
{
    if (std::abs(a.width() - b.width()) > 6 || std::abs(a.height() - b.height()) > 6)
        return 1e9;
    const int w = std::min(a.width(), b.width());
    const int h = std::min(a.height(), b.height());
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            total += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    return total / (3.0 * w * h);
}

TEST_F(AlertCenterTest, TextsKeepClearOfTheBorderAndReadAgainstTheBalloon)
{
    auto center = makeCenter(true);
    power(1, 3, 2); // restored, replace battery, multiple faults (two links)
    center->powerUpdated();
    Tooltip& popup = center->popup();
    ASSERT_TRUE(popup.isVisible());
    QImage picture(popup.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    popup.render(&picture);
    const BalloonGeometry& g = popup.geometryInfo();
    const QColor background = popup.palette().color(QPalette::ToolTipBase);
    // Beside the left and right frame, below and above the rounded corners:
    // the balloon's colour only, no text running into the border.
    int inked = 0;
    for (int y = g.body.top() + 10; y <= g.body.bottom() - 10; ++y)
        for (int inset = 2; inset <= 4; ++inset)
            for (const int x : {g.body.left() + inset, g.body.right() - inset}) {
                const QColor c = picture.pixelColor(x, y);
                inked += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                             std::abs(c.blue() - background.blue()) > 30;
            }
    EXPECT_EQ(inked, 0);
    // The close icon sits on the close box.
    const auto& boxes = popup.content().boxes();
    const auto close = std::find_if(boxes.begin(), boxes.end(), [](const auto& box) { return box.image == 212; });
    ASSERT_NE(close, boxes.end());
    EXPECT_EQ(close->rect.translated(g.body.topLeft() + QPoint(Tooltip::TrayMargin + Tooltip::SidePadding, Tooltip::TrayMargin))
                  .topRight().x(),
              popup.closeBox().topRight().x());
    // Every text reads at WCAG AA against the balloon.
    for (const auto& box : boxes)
        if (box.kind == CartivoHtmlDrawer::Box::Kind::Text)
            EXPECT_GE(Html::contrastRatio(box.colour, background), Tooltip::MinimumContrast) << box.text.toStdString();
}

TEST_F(AlertCenterTest, PictureOfThePopUpWithThreeAlerts)
{
    auto center = makeCenter(true);
    power(1, 1, 2);
    center->powerUpdated(); // restored, replace battery, emergency power off
    ASSERT_EQ(center->alerts().size(), 3u);
    QImage picture(center->popup().size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    center->popup().render(&picture);
    {
        // What the screen shows: the window is cut to its balloon.
        QPainter painter(&picture);
        painter.setClipRegion(QRegion(picture.rect()).subtracted(center->popup().mask()));
        painter.fillRect(picture.rect(), Qt::white);
    }
    const std::filesystem::path stored = Cartivo::Test::sourceDir() / "tests" / "data" / "app" / "alert_popup.png";
    if (qEnvironmentVariableIsSet("CARTIVO_UPDATE_PICTURES"))
        picture.save(QString::fromStdString(stored.string()));
    QImage expected(QString::fromStdString(stored.string()));
    ASSERT_FALSE(expected.isNull()) << stored;
    // Fonts differ a little between machines: a tolerant comparison.
    EXPECT_LT(pictureDifference(picture.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32)), 12.0);
}

} // namespace
} // namespace Cartivo::App
