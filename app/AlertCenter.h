#pragma once
// Where alerts are raised and shown: the power and drawer alert rules on
// every provider update, the alert list with its one-second timer, the
// pop-up at the tray icon, and, where there is no tray, the desktop's
// notification service with the same texts in plain form.

#include "app/Alerts.h"
#include "platform/clock/Clock.h"
#include "platform/notify/DesktopNotifier.h"

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSoundEffect;

namespace Cartivo::App {

class Tooltip;

// The warning sound: the project's own sound file through Qt Multimedia,
// the desktop's beep where it cannot be played. beep() may be called from
// any thread; the sound plays on the GUI thread.
class QtAlertSound final : public QObject, public AlertSound {
    Q_OBJECT
public:
    explicit QtAlertSound(QObject* parent = nullptr);
    ~QtAlertSound() override;
    void beep() override;
    int played() const noexcept { return m_played; }

    // How the last beep was given: the sound file, or the desktop's beep
    // (no audio output, or the file could not be loaded).
    enum class Way { None, SoundFile, DesktopBeep };
    Way lastWay() const noexcept { return m_lastWay; }

private:
    void play();
    std::unique_ptr<QSoundEffect> m_effect;
    int m_played = 0;
    Way m_lastWay = Way::None;
};

class AlertCenter : public QObject {
    Q_OBJECT
public:
    static constexpr int TimerMs = 1000;
    static constexpr const char* NotificationTitle = "Cartivo Tool Warning";

    // `clock` and `sound` must outlive the centre; `notifier` may be null.
    AlertCenter(const Platform::Clock& clock, AlertSound& sound, std::unique_ptr<Platform::DesktopNotifier> notifier,
                QObject* parent = nullptr);
    ~AlertCenter() override;

    // Whether a tray icon is there (the pop-up needs one) and where it points.
    void setTray(std::function<bool()> present, std::function<QPoint()> anchor);

    // The Power provider changed (or the connection was lost): power alerts, then the pop-up.
    void powerUpdated();
    // The DrawerEvent provider changed: drawer alerts.
    void drawerEventUpdated();
    // Appends a static alert and shows the pop-up.
    void raise(const std::string& text);
    // Re-renders the pop-up from the list, or hides it when the list is
    // empty, and restarts the one-second timer.
    void showPopup();
    // The one-second timer's work: removes expired alerts, re-shows the
    // pop-up when their number changed, stops when none are left.
    void tick();

    const AlertList& alerts() const noexcept { return m_alerts; }
    Tooltip& popup() noexcept { return *m_popup; }
    bool timerActive() const { return m_timer.isActive(); }
    // Notifications sent where there is no tray (for tests and diagnostics).
    int notificationsSent() const noexcept { return m_notificationsSent; }

signals:
    void helpTopicActivated(const QString& topic);

private:
    void add(std::shared_ptr<AlertMessage> alert, bool urgent);
    bool trayPresent() const { return m_trayPresent && m_trayPresent(); }

    const Platform::Clock& m_clock;
    AlertSound& m_sound;
    std::unique_ptr<Platform::DesktopNotifier> m_notifier;
    std::optional<bool> m_notifierAvailable;
    std::function<bool()> m_trayPresent;
    std::function<QPoint()> m_anchor;
    AlertList m_alerts;
    PowerAlertRules m_rules;
    std::unique_ptr<Tooltip> m_popup;
    QTimer m_timer;
    std::map<const AlertMessage*, std::uint32_t> m_notifications;
    int m_notificationsSent = 0;
};

} // namespace Cartivo::App
