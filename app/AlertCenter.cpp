/*
 * Turns provider updates and direct raises into alert messages, shows them in a tray pop-up or as
 * desktop notifications, and plays the warning sound. Power and drawer updates go through the
 * rules in Alerts.cpp. Each resulting message passes through add(), which may also send a
 * notification, and then showPopup(), which starts the one-second timer. tick() then drops expired
 * alerts and takes back their notifications. QtAlertSound moves each beep from the beeper thread
 * onto its own thread through a queued call.
 */
#include "app/AlertCenter.h"

#include "app/AlertPopup.h"
#include "app/html/HtmlParser.h"
#include "common/state/Providers.h"

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

// Registers the compiled-in sounds resource; play() calls it just before the sound file's first
// load so that the qrc path can resolve.
static void initSounds()
{
    Q_INIT_RESOURCE(sounds);
}

namespace Cartivo::App {

QtAlertSound::QtAlertSound(QObject* parent) : QObject(parent) {}

QtAlertSound::~QtAlertSound() = default;

void QtAlertSound::beep()
{
    // The queued call makes play() run in the event loop of the thread that owns this object, so
    // the beeper thread returns at once and never touches the sound effect itself.
    QMetaObject::invokeMethod(this, &QtAlertSound::play, Qt::QueuedConnection);
}

void QtAlertSound::play()
{
    ++m_played;
    // The effect is created on the first play, on the owning thread, and reused by every later
    // beep.
    if (!m_effect) {
        initSounds();
        m_effect = std::make_unique<QSoundEffect>();
        m_effect->setSource(QUrl(QStringLiteral("qrc:/cartivo/warning.wav")));
        m_effect->setVolume(0.8f);
    }
    // Without an audio output the effect loads and "plays" into nothing, so
    // the desktop's beep stands in then, as it does for a file that failed to load.
    const bool heard = !QMediaDevices::audioOutputs().isEmpty() && m_effect->status() != QSoundEffect::Error &&
                       m_effect->status() != QSoundEffect::Null;
    if (heard) {
        m_lastWay = Way::SoundFile;
        m_effect->play();
    } else {
        m_lastWay = Way::DesktopBeep;
        QApplication::beep();
    }
}

// The pop-up has no parent widget, so its lifetime follows m_popup alone.
AlertCenter::AlertCenter(const Platform::Clock& clock, AlertSound& sound, std::unique_ptr<Platform::DesktopNotifier> notifier,
                         QObject* parent)
    : QObject(parent), m_clock(clock), m_sound(sound), m_notifier(std::move(notifier)), m_popup(std::make_unique<Tooltip>())
{
    m_timer.setInterval(TimerMs);
    connect(&m_timer, &QTimer::timeout, this, &AlertCenter::tick);
    // The pop-up's help-topic signal is forwarded unchanged as this object's own signal.
    connect(m_popup.get(), &Tooltip::helpTopicActivated, this, &AlertCenter::helpTopicActivated);
}

// Stopping the timer first prevents a tick during teardown; the remembered notifications belong to
// urgent alerts that have not yet expired.
AlertCenter::~AlertCenter()
{
    m_timer.stop();
    for (const auto& [alert, id] : m_notifications)
        m_notifier->close(id);
}

void AlertCenter::setTray(std::function<bool()> present, std::function<QPoint()> anchor)
{
    m_trayPresent = std::move(present);
    m_anchor = std::move(anchor);
}

void AlertCenter::powerUpdated()
{
    const StateProvider& power = powerProvider();
    PowerReading reading;
    reading.cs = power.parameter(PowerIndex::CS).value().asInt32();
    reading.cr = power.parameter(PowerIndex::CR).value().asInt32();
    reading.ss = power.parameter(PowerIndex::SS).value().asUShort();
    reading.br = power.parameter(PowerIndex::BR).value().asInt32();
    // Each raised text becomes a 30-second static alert, never an urgent one.
    for (const std::string& text : m_rules.update(reading, powerNotifySettings()))
        add(std::make_shared<StaticAlertMessage>(text, m_clock), false);
    // Called even when nothing was raised, which re-renders or hides the pop-up from the current
    // list.
    showPopup();
}

void AlertCenter::drawerEventUpdated()
{
    const int code = drawerEventProvider().parameter(DrawerEventIndex::EventCode).value().asInt32();
    const DrawerAlert alert = drawerAlertFor(code, drawerNotifySettings());
    switch (alert.kind) {
    case DrawerAlert::Kind::None:
        // No alert is added, so the pop-up and timer are left as they are.
        return;
    case DrawerAlert::Kind::Static:
        add(std::make_shared<StaticAlertMessage>(alert.text, m_clock), false);
        break;
    case DrawerAlert::Kind::OpenTooLong:
        // Urgent, so its notification id is kept and the notification is closed once the drawer
        // closes.
        add(std::make_shared<DrawerOpenTooLongAlertMessage>(alert.text, drawerEventProvider(), m_sound), true);
        break;
    }
    showPopup();
}

void AlertCenter::raise(const std::string& text)
{
    add(std::make_shared<StaticAlertMessage>(text, m_clock), false);
    showPopup();
}

void AlertCenter::add(std::shared_ptr<AlertMessage> alert, bool urgent)
{
    if (!trayPresent() && m_notifier) {
        // Availability is asked only once and cached for the object's lifetime.
        if (!m_notifierAvailable)
            m_notifierAvailable = m_notifier->available();
        if (*m_notifierAvailable) {
            const std::string text = Html::plainText(Html::parseHtml(alert->text()));
            // A zero id counts as not sent, so nothing is counted or remembered for it.
            if (const std::uint32_t id = m_notifier->notify(NotificationTitle, text, urgent)) {
                ++m_notificationsSent;
                if (urgent)
                    m_notifications[alert.get()] = id;
            }
        }
    }
    // The alert joins the list whether or not a notification went out.
    m_alerts.add(std::move(alert));
}

void AlertCenter::showPopup()
{
    if (m_alerts.empty()) {
        m_popup->hidePopup();
        return;
    }
    // Restarts the one-second countdown when it is already running.
    m_timer.start();
    if (!trayPresent() || !m_anchor)
        return; // no tray: the notification service had the texts
    m_popup->showAt(m_anchor(), m_alerts.popupMarkup());
}

// Notifications are closed before removeExpired() drops the alerts, because the map is keyed by
// their addresses and those become invalid once the shared pointers are released.
void AlertCenter::tick()
{
    // Notifications of alerts that end (a drawer closed) are taken back.
    for (const auto& alert : m_alerts.alerts())
        if (alert->isExpired())
            if (auto it = m_notifications.find(alert.get()); it != m_notifications.end()) {
                m_notifier->close(it->second);
                m_notifications.erase(it);
            }
    const bool changed = m_alerts.removeExpired();
    if (m_alerts.empty())
        m_timer.stop();
    if (changed)
        showPopup();
}

} // namespace Cartivo::App
