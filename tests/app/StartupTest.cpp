// Start-up and exit of the application object: the Startup argument, the
// stored view, start at logon on settings changes, and the hand-over that
// must never hold the pipe thread once the application is leaving.

#include "app/Autostart.h"
#include "app/ClientApplication.h"
#include "app/GuiHandover.h"
#include "app/MainWindow.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace Cartivo::App {
namespace {

namespace fs = std::filesystem;

class NoService : public StateLink {
public:
    bool start(TextCallback, LostCallback) override { return false; }
    void stop() override {}
    bool isOpen() const override { return false; }
};

std::unique_ptr<ClientApplication> makeApp(bool startup)
{
    ClientOptions options;
    options.startup = startup;
    options.trayAllowed = false;
    options.executable = "/opt/norvane/cartivo/bin/CartivoCartApplication";
    return std::make_unique<ClientApplication>(options, std::make_unique<NoService>());
}

void storeSetting(int index, std::int32_t value)
{
    ConfigParameter& setting = configParameter(index);
    setting.setLong(value);
    ASSERT_TRUE(writeToRegistry(setting));
}

TEST(Startup, StartupArgumentKeepsTheWindowOutOfTheWay)
{
    auto shown = makeApp(false);
    ASSERT_TRUE(shown->start());
    EXPECT_TRUE(shown->window().isVisible());
    EXPECT_FALSE(shown->window().isMinimized());

    // Without a tray icon a hidden window could not be reached: it starts minimised.
    auto atLogon = makeApp(true);
    ASSERT_TRUE(atLogon->start());
    EXPECT_TRUE(atLogon->window().isMinimized() || !atLogon->window().isVisible());
    EXPECT_FALSE(atLogon->window().closeHides());
}

TEST(Startup, ViewStateIsReadAndStoredAgain)
{
    ConfigParameter& viewState = configParameter(ConfigIndex::ViewState);
    viewState.setString("DockedVisible");
    auto app = makeApp(false);
    ASSERT_TRUE(app->start());
    EXPECT_EQ(app->viewFlag(), 1);
    viewState.setString("something else");
    app->exitNow();
    ASSERT_TRUE(readFromRegistry(viewState));
    EXPECT_EQ(viewState.value().text(), "DockedVisible");

    viewState.setString("DockedVisible ");
    auto normal = makeApp(false);
    ASSERT_TRUE(normal->start());
    EXPECT_EQ(normal->viewFlag(), 0); // only the exact word selects the toolbar
    normal->exitNow();
    ASSERT_TRUE(readFromRegistry(viewState));
    EXPECT_EQ(viewState.value().text(), "DockedNotVisible");
}

TEST(Startup, StartAtLogonFollowsTheSettingWhenItChanges)
{
    storeSetting(ConfigIndex::StartAtLogon, 1);
    auto app = makeApp(false);
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(fs::exists(autostartEntryPath()));

    storeSetting(ConfigIndex::StartAtLogon, 0);
    app->settingsChanged();
    EXPECT_FALSE(fs::exists(autostartEntryPath()));

    storeSetting(ConfigIndex::StartAtLogon, 1);
    app->settingsChanged();
    EXPECT_TRUE(fs::exists(autostartEntryPath()));
}

TEST(GuiHandover, RunsOnTheGuiThreadAndWaits)
{
    QObject context;
    GuiHandover handover(&context);
    std::atomic<bool> ranOnGui{false};
    std::atomic<bool> returned{false};
    std::thread pipe([&] {
        const bool done = handover.run([&] { ranOnGui = QThread::currentThread() == context.thread(); });
        returned = done;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    pipe.join();
    EXPECT_TRUE(ranOnGui);
}

TEST(GuiHandover, ClosingReleasesAWaitingThreadAndDropsItsWork)
{
    QObject context;
    GuiHandover handover(&context);
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread pipe([&] { result = handover.run([&] { ran = true; }) ? 1 : 0; });
    // The GUI thread does not run its event loop here, as when it is busy
    // stopping the connection; closing must let the pipe thread go, whether
    // it is already waiting or only about to hand over.
    handover.close();
    pipe.join();
    EXPECT_EQ(result.load(), 0);
    QCoreApplication::processEvents(); // the queued work finds the hand-over closed
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handover.run([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace Cartivo::App
