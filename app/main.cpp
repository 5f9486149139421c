// CartivoCartApplication: the per-user window onto the cart's state.
//
//   CartivoCartApplication [Startup]
//
// "Startup" (written by the start-at-logon entry) starts with the window
// hidden in the tray. A second copy shows the first copy's window and ends.

#include "app/ClientApplication.h"
#include "app/PipeStateLink.h"
#include "app/ResourceImages.h"
#include "app/ResourceIds.h"
#include "app/SingleInstance.h"
#include "common/log/Log.h"
#include "platform/paths/Paths.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char* argv[])
{
    using namespace Cartivo;
    Logger::instance().setMode(LogMode::Application);

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CartivoCartApplication"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cartivo"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(App::resourceIcon(App::Res::AppIcon));

    App::SingleInstance instance(App::SingleInstance::defaultFolder());
    if (!instance.claim())
        return 0;

    App::ClientOptions options;
    const QStringList args = QApplication::arguments();
    options.startup = args.size() == 2 && args.at(1) == QStringLiteral("Startup");
    options.executable = Platform::Paths::executablePath();
    // Temperatures in °F only where the locale measures in US units.
    options.fahrenheit = QLocale().measurementSystem() == QLocale::ImperialUSSystem;

    App::ClientApplication application(options, std::make_unique<App::CartivoClientConnectionProvider>());
    QObject::connect(&instance, &App::SingleInstance::activationRequested, &application, &App::ClientApplication::activate);
    if (!application.start())
        return 0;
    return QApplication::exec();
}
