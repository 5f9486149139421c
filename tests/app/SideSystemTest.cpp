// Replace Battery from the application's side against the real service on
// the simulated cart: the questions answered Yes, code 131 over the control
// socket, the service's battery-replaced operation, ReplaceResult read back
// and reset, and the success message.

#include "QtTestEnvironment.h"

#include "app/SideCommands.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace Cartivo::App {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SideCommandsWholeSystem, ReplaceBatteryResetsTheServicesCounters)
{
    const fs::path root = Cartivo::Test::appTestRoot();
    const fs::path bin = Cartivo::Test::binaryDir() / "bin";
    const fs::path socket = root / "cart.sock";
    std::ofstream(root / "cart.json") << R"({
  "name": "replace battery cart",
  "timeScale": 1,
  "devices": [
    { "slot": "power", "model": "qd32", "plugged": true,
      "values": { "ac": true, "charge": 80, "chargeRate": 0, "load": 30, "temperature": 25,
                  "inputVoltage": 118.5, "unitId": 1, "cycles": 12, "cartId": "CART-0131" } }
  ],
  "timeline": []
})";
    Cartivo::Test::ChildProcess sim(bin / "cartivo-sim", {"--socket", socket.string(), "--scenario", (root / "cart.json").string()},
                           {}, root / "sim.log");
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return fs::exists(socket); }, 20s)) << readFile(root / "sim.log");
    Cartivo::Test::ChildProcess service(bin / "CartivoService", {"run"},
                               {{"CARTIVO_ROOT", root.string()}, {"CARTIVO_HID", "sim:" + socket.string()}},
                               root / "service.out");
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return fs::exists(Platform::Paths::controlSocketPath()); }, 30s))
        << readFile(root / "service.out");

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

    ASSERT_EQ(texts.size(), 3u) << readFile(root / "service.out");
    EXPECT_EQ(texts[2], QString::fromLatin1(ReplaceDoneText));
    ASSERT_TRUE(readFromRegistry(outcome));
    EXPECT_EQ(outcome.value().asInt32(), 0) << "the application resets it once read";
    const int status = service.stop(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "service ended with status " << status;
}

} // namespace
} // namespace Cartivo::App
