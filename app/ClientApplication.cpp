/*
 * Drives the client's GUI: start builds the main window, tray icon, toolbar and alert centre, then
 * opens the service link. The link's callbacks run on a pipe thread and go through GuiHandover to
 * onStateText and onConnectionLost on the GUI thread. Every mirror change passes through
 * providerUpdated, which feeds the detail window, tray, alerts and toolbar in a fixed order.
 * m_viewFlag (0 normal, 1 toolbar) picks the view that is shown and is stored on exit. m_exiting
 * stops all later work once exitNow has begun. answerRequest serves another copy's line-based
 * requests.
 */
#include "app/ClientApplication.h"

#include "app/AlertCenter.h"
#include "app/AlertPopup.h"
#include "app/Autostart.h"
#include "app/html/HtmlParser.h"
#include "app/DetailWindow.h"
#include "app/DockPlatform.h"
#include "app/DockingWindow.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/ResourceIds.h"
#include "app/ResourceImages.h"
#include "app/SideCommands.h"
#include "app/StateMirror.h"
#include "app/ToolbarSettings.h"
#include "app/TrayIcon.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QMessageBox>

#include <array>

namespace Cartivo::App {

void configureApplication()
{
    QApplication::setApplicationName(QStringLiteral("CartivoCartApplication"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(resourceIcon(Res::AppIcon));
}


namespace {

constexpr std::string_view DockedVisible = "DockedVisible";
constexpr std::string_view DockedNotVisible = "DockedNotVisible";

// The setting's current value as a 32-bit integer, with no new registry read.
int settingNumber(int index)
{
    return configParameter(index).value().asInt32();
}

} // namespace

ClientApplication::ClientApplication(ClientOptions options, std::unique_ptr<StateLink> link, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_link(std::move(link))
{
}

ClientApplication::~ClientApplication()
{
    // The same order as exitNow: the handover is released before the link is stopped and waits for
    // its thread.
    if (m_handover)
        m_handover->close();
    if (m_link)
        m_link->stop();
}

void ClientApplication::registerCommands()
{
    m_commands.setHandler(Command::Exit, [this] { confirmExit(); });
    m_commands.setHandler(Command::TrayExit, [this] { confirmExit(); });
    m_commands.setHandler(Command::TrayOpenNormalView, [this] { showNormalView(); });
    m_commands.setHandler(Command::SwitchToToolbarView, [this] { showToolbarView(); });
    m_commands.setHandler(Command::TrayOpenToolbarView, [this] { showToolbarView(); });
    // Side commands get the main window as a parent only while it is visible, and nullptr
    // otherwise.
    registerSideCommands(
        m_commands, [this]() -> QWidget* { return m_window && m_window->isVisible() ? m_window.get() : nullptr; },
        [this] { return m_options.fahrenheit; });
    m_commands.setHandler(Command::Options, [this] { openOptionsDialog(); });
}

void ClientApplication::openOptionsDialog()
{
    const CommandInfo* command = findCommand(Command::Options);
    // The policy is read again at each call, so a change made while the program runs takes effect.
    if (m_exiting || (command && !commandAllowedByPolicy(*command)))
        return;
    // Static, so it lives across calls and is shared by every ClientApplication.
    static OptionsPrompter prompter;
    const bool networkEnabled =
        networkStatusProvider().parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32() != 0;
    // Settings are applied again only when openOptions returns true.
    if (openOptions(m_window->isVisible() ? m_window.get() : nullptr, networkEnabled, prompter,
                    serviceControlSender()))
        settingsChanged();
}

void ClientApplication::createToolbar()
{
    // m_dockHints is declared before m_docking, so it is destroyed after the window that keeps a
    // reference to it.
    m_dockHints = m_options.dockHints ? m_options.dockHints() : dockHintsForThisDesktop();
    m_docking = std::make_unique<DockingWindow>(*m_dockHints, [this] { return m_window->detail().displayContext(); });
    connect(m_docking.get(), &DockingWindow::normalViewRequested, this, &ClientApplication::showNormalView);
    connect(m_docking.get(), &DockingWindow::systemStatusRequested, this, [this] { m_window->detail().showSystemStatus(); });
    connect(m_docking.get(), &DockingWindow::closeRequested, this, [this] {
        m_docking->hideToolbar();
        if (!m_tray->isPresent()) {
            // Without a tray a hidden bar could not be reached again.
            showNormalView();
            m_window->showMinimized();
        }
    });
    // The tray asks this on demand, so it always sees the current view.
    m_tray->setToolbarShownQuery([this] { return m_viewFlag == 1; });
}

void ClientApplication::createAlerts()
{
    AlertSound* sound = m_options.sound;
    // With no injected sound the application owns one; m_ownSound is declared before m_alerts and
    // so outlives it.
    if (!sound) {
        m_ownSound = std::make_unique<QtAlertSound>();
        sound = m_ownSound.get();
    }
    auto notifier = m_options.notifier ? m_options.notifier() : nullptr;
    m_alerts = std::make_unique<AlertCenter>(Platform::Clock::system(), *sound, std::move(notifier));
    m_alerts->setTray([this] { return m_tray->isPresent(); },
                      [this] {
                          QScreen* screen = QGuiApplication::primaryScreen();
                          // Without a primary screen both rectangles stay empty QRects.
                          const QRect whole = screen ? screen->geometry() : QRect();
                          const QRect available = screen ? screen->availableGeometry() : QRect();
                          return popupAnchor(m_tray->geometry(), whole, available);
                      });
    connect(m_alerts.get(), &AlertCenter::helpTopicActivated, this,
            [this](const QString& topic) { openHelp(topic, m_window.get()); });
}

bool ClientApplication::start()
{
    registerCommands();
    // The window and tray must exist before createToolbar and createAlerts, whose lambdas use
    // them.
    m_window = std::make_unique<MainWindow>(m_commands);
    m_tray = std::make_unique<TrayIcon>(m_commands);
    connect(m_tray.get(), &TrayIcon::showRequested, this, &ClientApplication::showNormalView);
    createToolbar();
    createAlerts();
    DetailWindow& detail = m_window->detail();
    detail.setFahrenheit(m_options.fahrenheit);
    detail.setHelpHandler([this](const QString& topic) { openHelp(topic, m_window.get()); });

    // The entry is rewritten at every start, so it follows the current executable path.
    applyStartAtLogon(settingNumber(ConfigIndex::StartAtLogon), m_options.executable);

    // What the dialog's initialisation does: the mirror starts "not connected",
    // then the tray icon and the window icons, then the connection. Nothing
    // has been received yet, so there is no cart name to keep.
    resetMirrorToNotConnected(CartNameOnReset::Reset);
    applyTrayIcon();
    m_tray->updateFromPower();
    updateWindowIcon();

    // Made before the link starts, since the callbacks capture its raw pointer; the handover is
    // owned here and outlives them until it is closed.
    m_handover = std::make_unique<GuiHandover>(this);
    if (m_link) {
        GuiHandover* handover = m_handover.get();
        // The first callback runs each state text on the GUI thread; the second ignores its
        // integer argument. m_serviceOpen takes start's result.
        m_serviceOpen = m_link->start(
            [this, handover](const std::string& text) { handover->run([this, text] { onStateText(text); }); },
            [this, handover](int) { handover->run([this] { onConnectionLost(); }); });
    }

    m_docking->setChoices(loadToolbarChoices());
    // Any stored text other than DockedVisible, including an empty one, gives the normal view.
    m_viewFlag = configParameter(ConfigIndex::ViewState).value().text() == DockedVisible ? 1 : 0;
    // A toolbar chosen last time comes back, at logon too.
    if (m_viewFlag == 1) {
        showToolbarView(true);
        return true;
    }
    if (m_options.startup) {
        if (!m_tray->isPresent())
            m_window->showMinimized(); // without a tray a hidden window could not be reached
        return true;
    }
    // Every path here returns true.
    m_window->show();
    return true;
}

void ClientApplication::onStateText(const std::string& text)
{
    if (m_exiting)
        return;
    // A result with neither an update nor an error is dropped without counting.
    const MirrorResult result = applyStateText(text);
    if (!result.updated) {
        if (!result.error.empty()) {
            ++m_textsRefused;
            LogWarning("A state message from the service was ignored: " + result.error);
        }
        return;
    }
    m_serviceOpen = true;
    // The pending flag makes refreshViews refill the detail window for this update.
    m_refreshPending = true;
    providerUpdated(*result.updated);
}

void ClientApplication::onConnectionLost()
{
    if (m_exiting)
        return;
    m_serviceOpen = false;
    resetMirrorToNotConnected();
    m_refreshPending = true;
    DetailWindow& detail = m_window->detail();
    detail.setServiceOpen(false);
    // These four providers are refreshed directly, because the reset mirror has no update that
    // would carry them.
    for (ProviderType type : {ProviderType::NetworkStatus, ProviderType::CartConfiguration, ProviderType::Configuration,
                              ProviderType::Power})
        detail.refreshProvider(type);
    m_tray->updateFromPower();
    m_alerts->powerUpdated();
    // Runs the shared path with pending set, so the detail window and toolbar pick up the reset
    // state.
    providerUpdated(ProviderType::CartConfiguration);
}

void ClientApplication::providerUpdated(ProviderType type)
{
    StateProvider* provider = providerOfType(type);
    if (!provider)
        return;
    DetailWindow& detail = m_window->detail();
    // The service state goes to the detail window before any refresh, so labels are built from the
    // current state.
    detail.setServiceOpen(m_serviceOpen);
    if (type == ProviderType::Power)
        detail.updatePowerLabels();
    if (type == ProviderType::DrawerEvent)
        detail.applyDrawerEvent();
    // The views are refreshed before the alerts and the provider's own listeners, so those see
    // refreshed windows.
    refreshViews(type);
    if (type == ProviderType::DrawerEvent)
        m_alerts->drawerEventUpdated();
    ++m_updatesHandled;
    provider->notifyUpdateListeners();
}

void ClientApplication::refreshViews(ProviderType type)
{
    if (type == ProviderType::Power) {
        m_tray->updateFromPower();
        m_alerts->powerUpdated();
    }
    // The detail window is filled on the first update ever and then only when an update is
    // pending; both flags are then set so later calls skip this block.
    if (!m_filled || m_refreshPending) {
        DetailWindow& detail = m_window->detail();
        detail.refreshProvider(type);
        const bool wide = detail.wantsDrawerPanel();
        // The panel is toggled only when the wanted state differs from the shown one.
        if (wide != detail.drawerPanelShown())
            m_window->setDrawerPanelShown(wide);
        m_refreshPending = false;
        m_filled = true;
        updateWindowIcon();
    }
    // The toolbar is refreshed only while it is the chosen view.
    if (m_viewFlag == 1)
        m_docking->refresh();
}

void ClientApplication::updateWindowIcon()
{
    const int resource = m_tray->imageResource();
    // m_windowIconResource starts at 0, so the first call sets the icon unless the resource is 0.
    if (resource == m_windowIconResource)
        return;
    m_windowIconResource = resource;
    m_window->setWindowIcon(resourceIcon(resource));
}

void ClientApplication::settingsChanged()
{
    // Only these two settings are read again, because only they are applied here.
    readFromRegistry(configParameter(ConfigIndex::ShowTrayIcon));
    readFromRegistry(configParameter(ConfigIndex::StartAtLogon));
    // A settings change gets a new full run of retries.
    m_trayRetries = 0;
    applyTrayIcon();
    applyStartAtLogon(settingNumber(ConfigIndex::StartAtLogon), m_options.executable);
}

void ClientApplication::applyTrayIcon()
{
    constexpr int RetryCount = 30;
    constexpr int RetryIntervalMs = 2000;
    const bool wanted = m_options.trayAllowed && settingNumber(ConfigIndex::ShowTrayIcon) != 0;
    m_tray->setPresent(wanted);
    // Closing the window hides it only while a tray icon exists to bring it back.
    m_window->setCloseHides(m_tray->isPresent());
    // At logon the desktop's tray often comes up after the applications it
    // starts: look again for a minute before living without one.
    if (wanted && !m_tray->isPresent() && m_trayRetries < RetryCount) {
        // At most 30 tries 2000 ms apart, that is one minute, before the app works without a tray.
        ++m_trayRetries;
        // With this as the context object the timer does not fire once the application is
        // destroyed.
        QTimer::singleShot(RetryIntervalMs, this, [this] {
            if (!m_exiting && !m_tray->isPresent())
                applyTrayIcon();
        });
    }
}

void ClientApplication::activate()
{
    // Another copy may ask before start has made the window.
    if (!m_window || m_exiting)
        return;
    if (m_viewFlag == 1) {
        m_docking->showToolbar();
    } else {
        m_alerts->popup().hidePopup();
        m_window->showAndActivate();
    }
}

void ClientApplication::showToolbarView(bool atStart)
{
    if (m_exiting)
        return;
    m_viewFlag = 1;
    // The window is hidden before the toolbar shows, so both views are never visible together.
    m_window->hide();
    m_docking->showToolbar(atStart);
}

void ClientApplication::showNormalView()
{
    if (m_exiting)
        return;
    m_viewFlag = 0;
    m_docking->hideToolbar();
    // The window comes to the front: the pop-up would cover it (a window
    // manager may also keep the activation from us, so no event tells it).
    m_alerts->popup().hidePopup();
    m_window->showAndActivate();
}

void ClientApplication::confirmExit()
{
    // exec runs a nested event loop, so a second Exit command would otherwise open a second box.
    if (m_exitBoxOpen || m_exiting)
        return;
    m_exitBoxOpen = true;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(ExitCaption), QString::fromLatin1(ExitQuestion),
                    QMessageBox::Yes | QMessageBox::No, m_window->isVisible() ? m_window.get() : nullptr);
    box.setObjectName(QStringLiteral("exitBox"));
    // No is the default, so pressing Enter keeps the application running.
    box.setDefaultButton(QMessageBox::No);
    const int answer = box.exec();
    m_exitBoxOpen = false;
    if (answer == QMessageBox::Yes) {
        emit exitConfirmed();
        // Queued, so exec's stack unwinds and exitConfirmed's receivers run before exitNow tears
        // things down.
        QMetaObject::invokeMethod(this, &ClientApplication::exitNow, Qt::QueuedConnection);
    }
}

void ClientApplication::exitNow()
{
    if (m_exiting)
        return;
    m_exiting = true;
    // Release a pipe thread waiting on us before waiting for it to end.
    if (m_handover)
        m_handover->close();
    if (m_link)
        m_link->stop();
    // The view and the toolbar choices are stored before the toolbar is hidden and the window
    // closed.
    storeViewState();
    storeToolbarChoices(m_docking->choices());
    m_docking->hideToolbar();
    m_alerts.reset(); // drawer alerts stop beeping
    // Removing the tray icon and hiding the window leave nothing on screen before the event loop
    // ends.
    m_tray->setPresent(false);
    m_window->hide();
    QCoreApplication::quit();
}

QByteArray ClientApplication::answerRequest(const QByteArray& request)
{
    // Every answer is one or more lines ending in "ok\n", or a single "error ...\n" line.
    if (!m_window)
        return "error not started\n";
    if (request == "view") {
        QByteArray answer;
        for (const auto& [id, text] : m_window->detail().shownTexts()) {
            QString line = text;
            line.replace(QLatin1Char('\n'), QLatin1Char(' '));
            // One line per shown text: the id, a tab, then the text with its line breaks replaced
            // by spaces.
            answer += QByteArray::number(id) + '\t' + line.toUtf8() + '\n';
        }
        return answer + "ok\n";
    }
    if (request == "alerts") {
        // The current alerts, oldest first, in plain text (line breaks as " / ").
        QByteArray answer;
        for (const auto& alert : m_alerts->alerts().alerts()) {
            QString line = QString::fromStdString(Html::plainText(Html::parseHtml(alert->text())));
            line.replace(QLatin1Char('\n'), QStringLiteral(" / "));
            answer += line.toUtf8() + '\n';
        }
        return answer + "ok\n";
    }
    static const QByteArray snapshot = "snapshot ";
    if (request.startsWith(snapshot)) {
        // For "snapshot /tmp/a.png" the path is "/tmp/a.png".
        const QString path = QString::fromUtf8(request.mid(snapshot.size()));
        if (!QDir::isAbsolutePath(path))
            return "error the picture's path must be absolute\n";
        // An open dialog or side window in front is what the user sees.
        QWidget* front = QApplication::activeModalWidget();
        if (!front && QApplication::activeWindow() != m_window.get() && QApplication::activeWindow() != m_docking.get())
            front = QApplication::activeWindow();
        // The picture comes from a modal dialog first, then another active window, then the
        // toolbar when it is the visible view, and otherwise the main window.
        const QPixmap picture = front ? front->grab()
                                : m_viewFlag == 1 && m_docking->isVisible() ? m_docking->grab()
                                                                            : m_window->grab();
        if (picture.isNull() || !picture.save(path, "PNG"))
            return "error cannot write " + path.toUtf8() + '\n';
        return "ok\n";
    }
    static const QByteArray command = "command ";
    if (request.startsWith(command)) {
        // As if chosen from the menu: later, so the asking copy gets its answer
        // while the command's dialog is open.
        const CommandInfo* info = findCommand(request.mid(command.size()).toInt());
        // Tray commands are refused, as are unknown ids, since toInt gives 0 for a number that
        // cannot be read.
        if (!info || info->menu == CommandMenu::Tray || !commandAllowedByPolicy(*info))
            return "error no such command in the menus, or not allowed\n";
        // A command that opens a dialog would run inside the one that is already open.
        if (QApplication::activeModalWidget())
            return "error a dialog is open\n";
        const int id = info->id;
        QTimer::singleShot(0, this, [this, id] { m_commands.run(id); });
        return "ok\n";
    }
    if (request == "close") {
        // A modal dialog is rejected, as Cancel would do; otherwise a side window is closed; the
        // main window and toolbar are never closed here.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
        else if (QWidget* active = QApplication::activeWindow(); active && active != m_window.get() && active != m_docking.get())
            active->close();
        else
            return "error nothing to close\n";
        return "ok\n";
    }
    return "error unknown request\n";
}

void ClientApplication::storeViewState()
{
    ConfigParameter& viewState = configParameter(ConfigIndex::ViewState);
    // The same two texts that start compares with, so the chosen view comes back on the next
    // start.
    viewState.setString(m_viewFlag == 1 ? DockedVisible : DockedNotVisible);
    writeToRegistry(viewState);
}

} // namespace Cartivo::App
