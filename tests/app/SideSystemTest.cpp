// Replace Battery from the application's side against the real service on
// the simulated cart: the questions answered Yes, code 131 over the control
// socket, the service's battery-replaced operation, ReplaceResult read back
// and reset, the success message, and the battery cycles a pipe client sees
// back at 0.

#include "QtTestEnvironment.h"

#include "app/SideCommands.h"
#include "common/settings/Settings.h"
#include "service/cloud/CloudDouble.h"
#include "service/pipe/PipeSystem.h"
#include "support/TempRoot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace Cartivo::App {
namespace {

using namespace std::chrono_literals;

// `Cyc` of the newest Power text at position `from` or later; -1 when none came.
int newestCycles(const Cartivo::Test::PipeSystem::Probe& probe, std::size_t from)
{
    const auto texts = probe.texts();
    for (std::size_t i = texts.size(); i > from; --i) {
        const std::string& text = texts[i - 1];
        const auto at = text.find(";Cyc:");
        if (Cartivo::Test::stateTypeOf(text) == 4 && at != std::string::npos)
            return std::atoi(text.c_str() + at + 5);
    }
    return -1;
}

TEST(SideCommandsWholeSystem, ReplaceBatteryResetsTheServicesCounters)
{
    // First, before any setting is read: this process's settings are the root's.
    Cartivo::Test::PipeSystem system(1);
    if (!system.available())
        GTEST_SKIP() << system.unavailableReason();
    ASSERT_TRUE(system.start()) << system.log(); // the default cart: a QD32

    // Off the wall long enough for the service to count a battery cycle
    // (four polls in a row on battery), as a pipe client sees it.
    auto probe = system.startProbe(system.applicationProbe());
    const auto acOff = Cartivo::Test::runProgram(Cartivo::Test::binaryDir() / "bin" / "cartivo-sim",
                                                 {"ctl", "--socket", (system.root() / "run/sim.sock").string(), "ac", "off"});
    ASSERT_EQ(acOff.exitCode, 0) << acOff.output;
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return newestCycles(*probe, 0) >= 1; }, 30s)) << system.log();

    // Only the service's battery-replaced operation can make it 1.
    ConfigParameter& outcome = configParameter(ConfigIndex::ReplaceResult);
    readFromRegistry(outcome);
    ASSERT_EQ(outcome.value().asInt32(), 0);

    // Yes, Yes, then the outcome, read and closed.
    std::vector<QString> texts;
    QPointer<QWidget> last;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last.data())
            return;
        last = box;
        texts.push_back(box->text());
        box->button(texts.size() <= 2 ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    answer.start();
    replaceBattery(nullptr);
    answer.stop();
    const std::size_t afterReplacement = probe->texts().size();

    ASSERT_EQ(texts.size(), 3u) << system.log();
    EXPECT_EQ(texts[2], QString::fromLatin1(ReplaceDoneText));
    ASSERT_TRUE(readFromRegistry(outcome));
    EXPECT_EQ(outcome.value().asInt32(), 1) << "the service's outcome, left as it stored it";
    EXPECT_NE(system.log().find("Service received control code 131"), std::string::npos) << system.log();
    // The counter starts again from 0 and the next poll publishes it.
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return newestCycles(*probe, afterReplacement) == 0; }, 30s))
        << "Cyc after the replacement: " << newestCycles(*probe, afterReplacement) << "\n" << system.log();
    probe->stop();
    const int status = system.stopService();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "service ended with status " << status;
}

TEST(SideCommandsWholeSystem, SendPowerDataNowReachesTheCloud)
{
    Cartivo::Test::PipeSystem system;
    if (!system.available())
        GTEST_SKIP() << system.unavailableReason();
    // Long intervals: only the code can send a power message while the test looks.
    Cartivo::Test::CloudDouble cloud(system.root(),
                                     R"({"config": {"message": {"power_message_interval": 3600,
                                                                "config_poll_interval": 3600}}})",
                                     "side-system-test-key");
    ASSERT_TRUE(cloud.started()) << cloud.output();
    const Cartivo::Test::ScopedEnv trust("SSL_CERT_FILE", cloud.caFile().string());
    ASSERT_TRUE(system.start()) << system.log();
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return !cloud.requestsTo("power").empty(); }, 30s)) << system.log();
    const std::size_t before = cloud.requestsTo("power").size();

    // A failure would show a message box: close any so the test cannot hang.
    std::vector<QString> shown;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.push_back(box->text());
            box->close();
        }
    });
    closer.start();
    const bool sent = notifyService({132}, nullptr);
    closer.stop();

    EXPECT_TRUE(sent) << (shown.empty() ? QString() : shown.front()).toStdString();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return cloud.requestsTo("power").size() > before; }, 30s))
        << system.log();
    EXPECT_NE(system.log().find("Service received control code 132"), std::string::npos) << system.log();
    system.stopService();
}

} // namespace
} // namespace Cartivo::App
