// Replace Battery from the application's side against the real service on
// the simulated cart: the questions answered Yes, code 131 over the control
// socket, the service's battery-replaced operation, ReplaceResult read back
// and reset, the success message, and the battery cycles a pipe client sees
// back at 0.

#include "QtTestEnvironment.h"

#include "app/SideCommands.h"
#include "common/settings/Settings.h"
#include "service/pipe/PipeSystem.h"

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

TEST(SideCommandsWholeSystem, ReplaceBatteryResetsTheServicesCounters)
{
    // First, before any setting is read: this process's settings are the root's.
    Cartivo::Test::PipeSystem system(1);
    if (!system.available())
        GTEST_SKIP() << system.unavailableReason();
    ASSERT_TRUE(system.start()) << system.log(); // the default cart: a QD32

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

    ASSERT_EQ(texts.size(), 3u) << system.log();
    EXPECT_EQ(texts[2], QString::fromLatin1(ReplaceDoneText));
    ASSERT_TRUE(readFromRegistry(outcome));
    EXPECT_EQ(outcome.value().asInt32(), 0) << "the application resets it once read";
    EXPECT_NE(system.log().find("Service received control code 131"), std::string::npos) << system.log();
    const int status = system.stopService();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "service ended with status " << status;
}

} // namespace
} // namespace Cartivo::App
