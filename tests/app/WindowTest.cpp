// The application's window against a link the test drives: texts arrive on
// a thread of their own, as they do from the pipe, and the window is read
// after the hand-over has returned.

#include "app/ClientApplication.h"
#include "app/DetailWindow.h"
#include "app/MainWindow.h"
#include "app/ResourceIds.h"
#include "app/StateMirror.h"
#include "app/ViewWidgets.h"

#include "common/pipe/StateText.h"
#include "common/state/Providers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace Cartivo::App {
namespace {

// Runs a whole ClientApplication with no tray against FakeLink, whose callbacks the tests invoke
// from a separate thread through fromPipeThread; the tests then read the window's labels and
// widgets by their numeric object names. Each fixture test starts from not-connected providers, an
// empty cart name and drawer event 31, and reports the link lost once. Tests then send state texts
// built with stateText from providers they fill. A modal box or dialog blocks the call that opens
// it, so answerNextModal is queued beforehand to inspect and close it. The checks cover row texts,
// links, elision, drawer layout, exit confirmation and command wiring.
class FakeLink : public StateLink {
public:
    explicit FakeLink(bool open) : m_open(open) {}
    bool start(TextCallback onText, LostCallback onLost) override
    {
        text = std::move(onText);
        lost = std::move(onLost);
        // Keeps both callbacks so tests can call them later, and answers with the open flag given
        // at construction.
        return m_open;
    }
    void stop() override { stopped = true; }
    bool isOpen() const override { return m_open; }

    TextCallback text;
    LostCallback lost;
    // Atomic because the test polls it with qWaitFor after Exit.
    std::atomic<bool> stopped{false};

private:
    bool m_open;
};

// Runs `work` on a thread of its own and keeps the GUI thread's event loop
// going until it has returned.
void fromPipeThread(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    // qWaitFor keeps processing GUI events while it waits, so work handed over to the GUI thread
    // is delivered before the checks run. It gives up after 20 seconds.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 20000);
    // Joined before the assertion, because a fatal failure returns at once and destroying a
    // still-joinable std::thread calls std::terminate. Joining also keeps the by-reference
    // captures alive for as long as the thread uses them.
    thread.join();
    ASSERT_TRUE(finished);
}

// Answers the next modal box or dialog: `inspect` sees it, then it is closed
// with `button` (or rejected).
void answerNextModal(std::function<void(QWidget*)> inspect, QMessageBox::StandardButton button = QMessageBox::NoButton)
{
    // Queued with a zero delay so it runs once the caller has entered the modal's own event loop.
    // It then waits up to 5 seconds for a modal to become active, and does nothing if none
    // appears.
    QTimer::singleShot(0, [inspect = std::move(inspect), button] {
        QWidget* modal = nullptr;
        if (!QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 5000))
            return;
        inspect(modal);
        // A message box given a button is answered by clicking that button. Any other modal is
        // rejected, including a message box given NoButton, since QMessageBox is a QDialog.
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && button != QMessageBox::NoButton)
            box->button(button)->click();
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Providers are shared, so they are reset here to keep values from leaking between tests.
        for (int type = 1; type <= 7; ++type)
            ResetToNotConnected(*providerOfType(type));
        configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
        // 31 is the code later tests send to return the drawer line to Normal.
        drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(31);
        // Because the link's start fails, the window starts without the service. The raw pointer
        // stays usable because app takes ownership of the link.
        auto fake = std::make_unique<FakeLink>(false);
        link = fake.get();
        ClientOptions options;
        options.trayAllowed = false;
        options.executable = "/opt/norvane/cartivo/bin/CartivoCartApplication";
        app = std::make_unique<ClientApplication>(options, std::move(fake));
        ASSERT_TRUE(app->start());
        fromPipeThread([this] { link->lost(2); }); // the service is not there yet
    }

    QString text(int control) const
    {
        auto* label = app->window().findChild<QLabel*>(QString::number(control));
        // A missing label yields a readable <missing id> text, so the comparison fails instead of
        // dereferencing null.
        return label ? label->text() : QStringLiteral("<missing %1>").arg(control);
    }

    template <typename T>
    T* control(int id) const
    {
        return app->window().findChild<T*>(QString::number(id));
    }

    void send(const std::string& stateTextToSend)
    {
        // Capturing by reference is valid because fromPipeThread joins its thread before
        // returning.
        fromPipeThread([&] { link->text(stateTextToSend); });
    }

    void sendPower(const std::function<void(StateProvider&)>& fill)
    {
        // Build the text the service would send from a provider filled here.
        ResetToNotConnected(powerProvider());
        StateProvider& power = powerProvider();
        // CS is set true before the caller fills in the rest.
        power.parameter(PowerIndex::CS).setBool(true);
        fill(power);
        const std::string textToSend = stateText(power);
        // Reset after the text is built, so the values reach the window only through the delivered
        // text.
        ResetToNotConnected(power);
        send(textToSend);
    }

    void sendCartConfiguration(const char* moduleType, const char* drawerType, const char* drawerConfig)
    {
        StateProvider& cart = cartConfigurationProvider();
        cart.parameter(CartConfigurationIndex::PowerModuleType).setString(moduleType);
        cart.parameter(CartConfigurationIndex::DrawerType).setString(drawerType);
        cart.parameter(CartConfigurationIndex::DrawerConfig).setString(drawerConfig);
        send(stateText(cart));
    }

    void sendDrawerEvent(int code)
    {
        drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(code);
        send(stateText(drawerEventProvider()));
    }

    FakeLink* link = nullptr;
    std::unique_ptr<ClientApplication> app;
};

TEST_F(WindowTest, EveryRowHasItsLabel)
{
    // Object names are the control ids. Texts must match exactly, including the trailing space in
    // "Load ".
    const std::pair<int, const char*> labels[] = {
        {2013, "Cart Name"},          {2000, "Time Remaining"},      {2001, "Charge Remaining"}, {2002, "Load "},
        {2003, "Battery Voltage"},    {2004, "Input Voltage"},       {2005, "Charge Current"},   {2006, "Battery Current"},
        {2007, "System Temperature"}, {2008, "Battery Temperature"}, {2012, "Network Status"},   {2010, "Power Source"},
        {2011, "Battery"},            {2009, "System Status"},       {1044, "Drawer"}};
    for (const auto& [id, label] : labels)
        EXPECT_EQ(text(id), QString::fromUtf8(label)) << id;
    EXPECT_EQ(app->window().findChild<QLabel*>(QStringLiteral("unit2103"))->text(), "VDC");
    EXPECT_EQ(app->window().findChild<QLabel*>(QStringLiteral("unit2104"))->text(), "VAC");
    EXPECT_EQ(app->window().findChild<QLabel*>(QStringLiteral("unit2105"))->text(), "DCA");
    EXPECT_EQ(app->window().findChild<QLabel*>(QStringLiteral("unit2106"))->text(), "DCA");
    EXPECT_EQ(app->window().windowTitle(), "Cartivo");
    // These controls are checked only for existence.
    for (int id : {1001, 1002, 1003, 1199, 2101, 2102})
        EXPECT_NE(app->window().findChild<QWidget*>(QString::number(id)), nullptr) << id;
}

TEST_F(WindowTest, WithoutTheServiceEveryModuleRowIsNotConnected)
{
    EXPECT_FALSE(app->serviceOpen());
    EXPECT_EQ(text(2113), "Not Connected");
    EXPECT_EQ(text(2100), "0 mins");
    EXPECT_EQ(text(2109), "Service Not Running");
    EXPECT_EQ(text(2110), "Not Connected");
    EXPECT_EQ(text(2111), "Not Connected");
    // Without a service, the system temperature and battery current rows read N/A while time
    // remaining reads 0 mins.
    EXPECT_EQ(text(2107), "N/A");
    EXPECT_EQ(text(2106), "N/A");
    EXPECT_EQ(text(2112), "Disabled");
    EXPECT_EQ(text(1042), ""); // no drawer controller was ever reported: nothing to miss
}

TEST_F(WindowTest, PowerRowsShowTheReceivedValues)
{
    sendCartConfiguration("VX300CV", "Not Connected", "Not Connected");
    sendPower([](StateProvider& p) {
        p.parameter(PowerIndex::TR).setLong(135);
        p.parameter(PowerIndex::CR).setLong(87);
        p.parameter(PowerIndex::PL).setLong(23);
        p.parameter(PowerIndex::BV).setDouble(13.14);
        p.parameter(PowerIndex::IV).setDouble(120.5);
        p.parameter(PowerIndex::CC).setDouble(1.5);
        p.parameter(PowerIndex::BC).setDouble(-2.5);
        p.parameter(PowerIndex::ST).setLong(25);
        p.parameter(PowerIndex::BT).setLong(0);
        p.parameter(PowerIndex::SS).setUShort(0);
        p.parameter(PowerIndex::PS).setBool(false);
        p.parameter(PowerIndex::BR).setLong(2);
    });
    EXPECT_TRUE(app->serviceOpen());
    // TR of 135 minutes is 2 × 60 + 15.
    EXPECT_EQ(text(2100), "2 hrs, 15 mins");
    EXPECT_EQ(control<LevelBar>(2101)->text(), "87");
    EXPECT_EQ(control<LevelBar>(2102)->text(), "23");
    EXPECT_DOUBLE_EQ(control<LevelBar>(2101)->percent(), 87.0);
    // BV of 13.14 is shown with one decimal.
    EXPECT_EQ(text(2103), "13.1");
    EXPECT_EQ(text(2104), "120.5");
    EXPECT_EQ(text(2105), "1.5");
    EXPECT_EQ(text(2106), "-2.5");
    EXPECT_EQ(text(2107), "25");
    // BT of 0 reads N/A, while ST of 25 shows as 25.
    EXPECT_EQ(text(2108), "N/A");
    EXPECT_EQ(text(1041), "\u00B0 C");
    EXPECT_EQ(text(2109), "Normal");
    EXPECT_EQ(text(2110), "Line");
    // BR of 2 gives the Replace text and the BatteryReplace icon.
    EXPECT_EQ(text(2111), "Replace");
    EXPECT_EQ(control<IconWidget>(1014)->resource(), Res::PowerLine);
    EXPECT_EQ(control<IconWidget>(1015)->resource(), Res::BatteryReplace);
    EXPECT_EQ(control<IconWidget>(1017)->resource(), Res::SystemNormal);
    // SS of 0 reads Normal and is not a link.
    EXPECT_FALSE(control<LinkLabel>(2109)->isLink());
}

TEST_F(WindowTest, TypeZeroNeverReachesTheWindow)
{
    sendPower([](StateProvider& p) { p.parameter(PowerIndex::TR).setLong(59); });
    // Below an hour, TR shows only minutes.
    ASSERT_EQ(text(2100), "59 mins");
    const int handled = app->updatesHandled();

    // One text with StateType 0 and one with no type at all: both are refused, counted in
    // textsRefused and never handled.
    send("StateType:0;TR:1500;");
    send("TR:1500;");
    EXPECT_EQ(app->updatesHandled(), handled);
    EXPECT_EQ(app->textsRefused(), 2);
    EXPECT_EQ(text(2100), "59 mins");
}

TEST_F(WindowTest, LostConnectionKeepsTheCartName)
{
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 4 cart");
    send(stateText(configurationProvider()));
    sendPower([](StateProvider& p) {
        p.parameter(PowerIndex::TR).setLong(60);
        p.parameter(PowerIndex::IV).setDouble(119.0);
        p.parameter(PowerIndex::PS).setBool(false);
    });
    ASSERT_EQ(text(2113), "Ward 4 cart");
    ASSERT_EQ(text(2110), "Line");

    // After a loss the cart name stays, the module rows return to their not-connected texts, and
    // PS in the shared provider reads 1 again.
    fromPipeThread([this] { link->lost(32); });
    EXPECT_FALSE(app->serviceOpen());
    EXPECT_EQ(text(2113), "Ward 4 cart");
    EXPECT_EQ(text(2110), "Not Connected");
    EXPECT_EQ(text(2109), "Service Not Running");
    EXPECT_EQ(text(2100), "0 mins");
    EXPECT_EQ(text(2104), "0.0");
    EXPECT_EQ(powerProvider().parameter(PowerIndex::PS).value().asInt32(), 1);
}

TEST(Captions, NothingIsAppendedToACaption)
{
    // Qt's window systems append " — " and the application's display name to
    // every title that does not end in it, once the application has one.
    // Without one, the display name follows the application's name.
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("caption-probe"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("caption-probe"))
        << "a display name is set: dialogs would read \"Cartivo Exit \u2014 "
        << QGuiApplication::applicationDisplayName().toStdString() << "\"";
    // Restored before the check below, so a failure does not leave later tests with the probe
    // name.
    QCoreApplication::setApplicationName(name);
    EXPECT_EQ(name, QStringLiteral("CartivoCartApplication"));
}

TEST_F(WindowTest, LostConnectionKeepsAnEmptyCartNameEmpty)
{
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
    send(stateText(configurationProvider()));
    sendPower([](StateProvider& p) { p.parameter(PowerIndex::PS).setBool(false); });
    ASSERT_EQ(text(2113), "");
    fromPipeThread([this] { link->lost(32); });
    // An empty name stays empty after the loss instead of turning into Not Connected.
    EXPECT_EQ(text(2113), "");
    EXPECT_EQ(text(2110), "Not Connected");
}

TEST_F(WindowTest, LongTextsAreCutWithAnEllipsisAndShownWholeAsTheTooltip)
{
    // Shown so the label has a real width to elide against.
    app->window().show();
    const std::string longName = "Cardiology step-down unit, east wing, third floor, cart number 12";
    configurationProvider().parameter(ConfigurationIndex::CartName).setString(longName);
    send(stateText(configurationProvider()));
    auto* name = control<ElidingLabel>(2113);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), longName) << "the whole text is kept";
    EXPECT_TRUE(name->isElided());
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    // The elided text must fit within the label's contents width.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->shownText()), name->contentsRect().width());
    app->window().grab(); // paints
    // While the label is elided, the full text becomes its tooltip after a paint. After the short
    // name and another paint, the tooltip is cleared.
    EXPECT_EQ(name->toolTip().toStdString(), longName);

    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 4");
    send(stateText(configurationProvider()));
    EXPECT_FALSE(name->isElided());
    EXPECT_EQ(name->shownText(), "Ward 4");
    app->window().grab();
    EXPECT_TRUE(name->toolTip().isEmpty()) << "no tooltip while the whole text shows";
}

TEST_F(WindowTest, MultipleFaultsMakeTheStatusAClickableLink)
{
    sendPower([](StateProvider& p) { p.parameter(PowerIndex::SS).setUShort(3); });
    auto* status = control<LinkLabel>(2109);
    EXPECT_EQ(status->text(), "Multiple Faults");
    EXPECT_TRUE(status->isLink());
    EXPECT_TRUE(status->font().underline());
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(status->cursor().shape(), Qt::PointingHandCursor);
    // SS 3 also switches the status icon to SystemFault.
    EXPECT_EQ(control<IconWidget>(1017)->resource(), Res::SystemFault);

    QStringList faults;
    QString caption;
    // Queued before the click, because the click blocks inside the dialog until this answer
    // rejects it.
    answerNextModal([&](QWidget* dialog) {
        caption = dialog->windowTitle();
        for (auto* link : dialog->findChildren<LinkLabel*>())
            faults << link->text();
    });
    QTest::mouseClick(status, Qt::LeftButton);
    EXPECT_EQ(caption, " System status ");
    // Each fault behind SS 3 appears as its own link in the dialog.
    EXPECT_EQ(faults, (QStringList{"Over Temperature", "Emergency Power Off"}));

    sendPower([](StateProvider& p) { p.parameter(PowerIndex::SS).setUShort(0); });
    EXPECT_EQ(status->text(), "Normal");
    EXPECT_FALSE(status->isLink());
    EXPECT_EQ(status->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, DrawerFaultsBecomeALinkToTheirList)
{
    sendCartConfiguration("QD32", "QD31", "3,3");
    EXPECT_EQ(text(1042), "Normal");
    // Event 40 alone names its fault; a second fault, 41, turns the line into a link.
    sendDrawerEvent(40);
    EXPECT_EQ(text(1042), "Incorrect PIN");
    sendDrawerEvent(41);
    auto* line = control<LinkLabel>(1042);
    EXPECT_EQ(line->text(), "Multiple faults");
    EXPECT_TRUE(line->isLink());

    QString caption;
    QString message;
    answerNextModal(
        [&](QWidget* box) {
            caption = box->windowTitle();
            message = static_cast<QMessageBox*>(box)->text();
        },
        QMessageBox::Ok);
    line->setFocus();
    // Return on the focused link opens the faults box.
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(caption, "Drawer Faults");
    // Each fault is a sentence ending in a period, followed by a newline.
    EXPECT_EQ(message, "Incorrect PIN.\nDrawer open too long.\n");

    // Code 31 clears the faults and removes the link.
    sendDrawerEvent(31);
    EXPECT_EQ(text(1042), "Normal");
    EXPECT_FALSE(line->isLink());
}

TEST_F(WindowTest, DrawerRowIsEmptyOnACartWithoutDrawersAndNotConnectedOnceDrawersWereSeen)
{
    sendCartConfiguration("QD32", "Not Connected", "");
    // With drawer type Not Connected and no drawer seen yet, the line stays empty.
    EXPECT_EQ(text(1042), "");
    sendCartConfiguration("QD32", "QD31", "3,3");
    EXPECT_EQ(text(1042), "Normal");
    // The drawer controller unplugged: now its absence is news.
    sendCartConfiguration("QD32", "Not Connected", "");
    EXPECT_EQ(text(1042), "Not connected");
}

TEST_F(WindowTest, DrawerModelsWidenTheWindow)
{
    DetailWindow& detail = app->window().detail();
    const DialogUnits& units = detail.dialogUnits();
    sendCartConfiguration("QD32", "Not Connected", "Not Connected");
    EXPECT_FALSE(detail.drawerPanelShown());
    // Without the drawer panel the window is 228 dialog units wide.
    EXPECT_EQ(detail.width(), units.x(228));
    const QPoint topLeft = app->window().pos();

    sendCartConfiguration("QD32", "QD33", "3,2,1,0,3");
    EXPECT_TRUE(detail.drawerPanelShown());
    // The QD33 model widens the window to 390 by 304 units and keeps its top-left corner in place.
    EXPECT_EQ(detail.width(), units.x(390));
    EXPECT_EQ(detail.height(), units.y(304));
    EXPECT_EQ(app->window().pos(), topLeft);
    EXPECT_TRUE(control<DrawerPanel>(1199)->isVisible());

    StateProvider& status = drawerStatus15Provider();
    // Row 1 has 3 drawers and drawer 1 is open. The panel's picture steps start from FifteenBase
    // and include FifteenThreeOpen at offset 0, 0.
    status.parameter(DrawerStatus15Index::drawerCountRow(1)).setLong(3);
    status.parameter(DrawerStatus15Index::drawer(1)).setBool(true);
    send(stateText(status));
    const auto& steps = control<DrawerPanel>(1199)->steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().resource, Res::FifteenBase);
    EXPECT_NE(std::find(steps.begin(), steps.end(), PictureStep{Res::FifteenThreeOpen, 0, 0}), steps.end());
}

TEST_F(WindowTest, CloseBoxHidesAndExitAsksFirst)
{
    MainWindow& window = app->window();
    // With this set, closing hides the window instead of ending the application.
    window.setCloseHides(true);
    window.show();
    ASSERT_TRUE(window.isVisible());
    window.close();
    EXPECT_FALSE(window.isVisible());

    QSignalSpy confirmed(app.get(), &ClientApplication::exitConfirmed);
    QString caption, question;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // The first answer is No: the box shows Cartivo Exit with No as its default, nothing is
    // confirmed and the link keeps running.
    answerNextModal(
        [&](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            caption = box->windowTitle();
            question = box->text();
            defaultButton = box->standardButton(box->defaultButton());
        },
        QMessageBox::No);
    window.action(Command::Exit)->trigger();
    EXPECT_EQ(caption, "Cartivo Exit");
    EXPECT_EQ(question, QString::fromLatin1(ClientApplication::ExitQuestion));
    EXPECT_EQ(defaultButton, QMessageBox::No);
    EXPECT_EQ(confirmed.count(), 0);
    EXPECT_FALSE(link->stopped);

    answerNextModal([](QWidget*) {}, QMessageBox::Yes);
    window.action(Command::Exit)->trigger();
    EXPECT_EQ(confirmed.count(), 1);
    // Yes emits exitConfirmed once; the link's stop is waited for instead of checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return link->stopped.load(); }, 5000));
}

TEST_F(WindowTest, HelpHasTheF1AcceleratorAndEveryCommandHasAHandler)
{
    QAction* help = app->window().action(Command::Help);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
    // Every command in the table needs a handler, and every command outside the tray menu also
    // needs a window action.
    for (const CommandInfo& command : commandTable()) {
        EXPECT_TRUE(app->commands().hasHandler(command.id)) << commandName(command).toStdString();
        if (command.menu != CommandMenu::Tray) {
            EXPECT_NE(app->window().action(command.id), nullptr) << command.id;
        }
    }

    // An id outside the table runs nothing and shows nothing.
    CommandDispatcher bare;
    // A dispatcher with no handlers refuses the command and opens no modal.
    EXPECT_FALSE(bare.run(Command::Options));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowTest, OptionsCommandOpensTheOptionsDialog)
{
    QString caption;
    answerNextModal([&](QWidget* dialog) { caption = dialog->objectName() + " " + dialog->windowTitle(); });
    app->window().action(Command::Options)->trigger();
    // The caption joins the dialog's object name and its title.
    EXPECT_EQ(caption, "217 Options");
}

} // namespace
} // namespace Cartivo::App
