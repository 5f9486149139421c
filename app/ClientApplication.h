#pragma once
// The application object: start-up, the connection to the service, the
// mirror hand-over, the views' refresh on every provider update, settings
// changes, and exit with its confirmation.
//
// Threads: everything here runs on the GUI thread except the two link
// callbacks, which only hand their work over (GuiHandover) and wait.

#include "app/Commands.h"
#include "app/GuiHandover.h"
#include "app/StateLink.h"
#include "common/state/StateProvider.h"
#include "platform/dock/DockHints.h"
#include "platform/notify/DesktopNotifier.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

namespace Cartivo::App {

class AlertCenter;
class AlertSound;
class DockingWindow;
class QtAlertSound;
class MainWindow;
class TrayIcon;

struct ClientOptions {
    // The process was started with the single argument "Startup" (at logon).
    bool startup = false;
    // The executable the start-at-logon entry starts.
    std::filesystem::path executable;
    // Temperatures in °F (the user's locale measures in US units).
    bool fahrenheit = false;
    // Whether a tray icon may be shown at all (tests switch it off).
    bool trayAllowed = true;
    // Makes the toolbar's docking layer; empty: the one of this desktop.
    std::function<std::unique_ptr<Platform::DockHints>()> dockHints;
    // Makes the desktop notification service used where there is no tray;
    // empty: none (main() gives the session bus's).
    std::function<std::unique_ptr<Platform::DesktopNotifier>()> notifier;
    // The warning sound; null: the application's own sound file.
    AlertSound* sound = nullptr;
};

// The process-wide identity of the application, set once after the
// QApplication is made (main, and the tests): its name, the window icon, and
// no display name, since Qt would append " — <display name>" to every window
// title but the main one, and each caption is to read exactly as it is set.
// Closing the last window does not end the program (it lives on in the tray).
void configureApplication();

class ClientApplication : public QObject {
    Q_OBJECT
public:
    static constexpr const char* ExitCaption = "Cartivo Exit";
    static constexpr const char* ExitQuestion =
        "Exiting the Cartivo Client will remove the Cartivo \nicon from the notification area. However, history \n"
        "logging and network monitoring will still be active \nif they are enabled.\n\nAre you sure you want to exit Cartivo?";

    ClientApplication(ClientOptions options, std::unique_ptr<StateLink> link, QObject* parent = nullptr);
    ~ClientApplication() override;

    // Builds the window and the tray icon, applies the start-at-logon
    // setting, resets the mirror, connects to the service and shows the
    // window unless started at logon. Returns false when start-up failed.
    bool start();

    MainWindow& window() noexcept { return *m_window; }
    TrayIcon& tray() noexcept { return *m_tray; }
    DockingWindow& toolbar() noexcept { return *m_docking; }
    AlertCenter& alerts() noexcept { return *m_alerts; }
    CommandDispatcher& commands() noexcept { return m_commands; }

    // 0 normal view, 1 toolbar view (what ViewState stores).
    int viewFlag() const noexcept { return m_viewFlag; }
    // Whether the pipe to the service is open as far as the views know.
    bool serviceOpen() const noexcept { return m_serviceOpen; }
    // Provider updates that reached the views (for diagnostics and tests).
    int updatesHandled() const noexcept { return m_updatesHandled; }
    // State texts refused because they named no provider.
    int textsRefused() const noexcept { return m_textsRefused; }

    // Answers a later copy's request (see SingleInstance): "view" gives the
    // shown texts, "alerts" the current alerts, "snapshot <absolute path>"
    // saves a PNG of the window (of the toolbar while it is the view).
    QByteArray answerRequest(const QByteArray& request);

public slots:
    // A state text from the service (GUI thread).
    void onStateText(const std::string& text);
    // The connection was lost (GUI thread).
    void onConnectionLost();
    // A provider of the mirror changed: refresh the views and tell its listeners.
    void providerUpdated(Cartivo::ProviderType type);
    // The Options dialog stored settings: tray icon and start at logon again.
    void settingsChanged();
    // Another copy asked for the window: the view chosen last comes up.
    void activate();
    // Hides the normal view and shows the toolbar (docked or floating);
    // `atStart` centres a floating bar on the virtual screen.
    void showToolbarView(bool atStart = false);
    // Hides the toolbar and shows the normal view in front.
    void showNormalView();
    // Asks "Cartivo Exit"; Yes ends the application.
    void confirmExit();
    // Ends the application without asking: closes the connection, stores
    // the view state and quits the event loop.
    void exitNow();

signals:
    // The exit question was answered Yes (before the exit runs).
    void exitConfirmed();

private:
    void registerCommands();
    // Command 32787: the password check, the Options dialog, then the
    // settings-changed handling.
    void openOptionsDialog();
    void refreshViews(ProviderType type);
    void updateWindowIcon();
    void storeViewState();
    void applyTrayIcon();
    void createToolbar();
    void createAlerts();

    ClientOptions m_options;
    std::unique_ptr<StateLink> m_link;
    CommandDispatcher m_commands;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<Platform::DockHints> m_dockHints;
    std::unique_ptr<DockingWindow> m_docking;
    std::unique_ptr<QtAlertSound> m_ownSound;
    std::unique_ptr<AlertCenter> m_alerts;
    std::unique_ptr<GuiHandover> m_handover;
    int m_viewFlag = 0;
    bool m_serviceOpen = false;
    bool m_refreshPending = false;
    bool m_filled = false;
    bool m_exitBoxOpen = false;
    bool m_exiting = false;
    int m_windowIconResource = 0;
    int m_trayRetries = 0;
    int m_updatesHandled = 0;
    int m_textsRefused = 0;
};

} // namespace Cartivo::App
