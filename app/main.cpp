// CartivoCartApplication: the per-user window onto the cart's state.
//
//   CartivoCartApplication [Startup]
//       "Startup" (written by the start-at-logon entry) starts with the
//       window hidden in the tray. A second copy shows the first copy's
//       window and ends with 0.
//   CartivoCartApplication --print-view
//   CartivoCartApplication --print-alerts
//   CartivoCartApplication --snapshot FILE
//   CartivoCartApplication --command ID
//   CartivoCartApplication --close
//   CartivoCartApplication --has-tray
//       ask the running copy for the texts its window shows, its current
//       alerts, for a PNG
//       picture of its window (of the dialog or side window in front when
//       one is), to run a File or Help menu command as if chosen (the
//       command's policy holds), or to close the dialog or side window in
//       front; 1 when no copy runs or it refused. Without a display these
//       run on Qt's offscreen platform. --has-tray: 0 when the display has
//       a notification area, else 1.

#include "app/ClientApplication.h"
#include "app/PipeStateLink.h"
#include "app/ResourceIds.h"
#include "app/ResourceImages.h"
#include "app/SingleInstance.h"
#include "common/log/Log.h"
#include "common/settings/LogRotationSettings.h"
#include "platform/notify/DesktopNotifier.h"
#include "platform/paths/Paths.h"
#include "platform/termsignal/TerminationSignal.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    using namespace Cartivo;
    Logger::instance().setMode(LogMode::Application);
    // The application appends to the same event log file as the service, so
    // it rotates that file by the same settings (the service reports bad ones).
    Logger::instance().setEventLogRotation(readLogRotationSettings().eventLog);
    // SIGTERM (the session ending) and SIGINT end the application as its
    // Exit command does, without the question; first, so every thread
    // started later keeps them blocked.
    Platform::TerminationSignal termination;

    // The options that only ask the running copy (or the display) need no
    // window of their own: without a display they run on Qt's offscreen
    // platform instead of aborting in the X11 plugin.
    const bool asks = argc >= 2 && (std::strcmp(argv[1], "--print-view") == 0 || std::strcmp(argv[1], "--print-alerts") == 0 ||
                                    std::strcmp(argv[1], "--snapshot") == 0 || std::strcmp(argv[1], "--command") == 0 ||
                                    std::strcmp(argv[1], "--close") == 0);
    if (asks && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication qt(argc, argv);
    App::configureApplication();

    const QStringList args = QApplication::arguments();
    // For scripts (the demo): whether the display has a notification area.
    if (args.size() == 2 && args.at(1) == QStringLiteral("--has-tray"))
        return QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1;
    QByteArray request = App::SingleInstance::ActivateRequest;
    const bool query = args.size() >= 2 && (args.at(1) == QStringLiteral("--print-view") || args.at(1) == QStringLiteral("--snapshot") ||
                                            args.at(1) == QStringLiteral("--print-alerts") || args.at(1) == QStringLiteral("--command") ||
                                            args.at(1) == QStringLiteral("--close"));
    if (query) {
        if (args.at(1) == QStringLiteral("--print-view") && args.size() == 2) {
            request = "view";
        } else if (args.at(1) == QStringLiteral("--print-alerts") && args.size() == 2) {
            request = "alerts";
        } else if (args.at(1) == QStringLiteral("--snapshot") && args.size() == 3) {
            request = "snapshot " + QDir::current().absoluteFilePath(args.at(2)).toUtf8();
        } else if (args.at(1) == QStringLiteral("--command") && args.size() == 3) {
            request = "command " + args.at(2).toUtf8();
        } else if (args.at(1) == QStringLiteral("--close") && args.size() == 2) {
            request = "close";
        } else {
            std::fputs("usage: CartivoCartApplication [Startup | --print-view | --print-alerts | --snapshot FILE | --command ID | --close]\n",
                       stderr);
            return 2;
        }
    }

    App::SingleInstance instance(App::SingleInstance::defaultFolder());
    if (query) {
        if (!instance.ask(request)) {
            std::fputs("CartivoCartApplication: no running copy to ask\n", stderr);
            return 1;
        }
        QByteArray answer = instance.answer();
        if (!instance.otherCopyAnswered()) {
            std::fprintf(stderr, "CartivoCartApplication: %s\n",
                         answer.isEmpty() ? "the running copy did not answer" : answer.trimmed().constData());
            return 1;
        }
        answer.chop(3); // the closing "ok"
        std::fwrite(answer.constData(), 1, static_cast<std::size_t>(answer.size()), stdout);
        return 0;
    }
    if (!instance.claim(request))
        return 0;

    App::ClientOptions options;
    options.startup = args.size() == 2 && args.at(1) == QStringLiteral("Startup");
    options.executable = Platform::Paths::executablePath();
    // Temperatures in °F only where the locale measures in US units.
    options.fahrenheit = QLocale().measurementSystem() == QLocale::ImperialUSSystem;
    // Where there is no tray, alerts go to the desktop's notification service.
    options.notifier = [] { return Platform::makeDBusNotifier("Cartivo"); };

    App::ClientApplication application(options, std::make_unique<App::CartivoClientConnectionProvider>());
    QObject::connect(&instance, &App::SingleInstance::activationRequested, &application, &App::ClientApplication::activate);
    instance.setRequestHandler([&application](const QByteArray& r) { return application.answerRequest(r); });
    QSocketNotifier terminationNotifier(termination.fd(), QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &application, [&] {
        termination.wait(nullptr, std::chrono::milliseconds(0));
        application.exitNow();
    });
    if (!application.start())
        return 0;
    return QApplication::exec();
}
