#pragma once
// The application's alerts as logic without windows: the alert messages
// (static ones that expire after 30 seconds, the drawer-open-too-long one
// that beeps until the drawer closes), the rules that decide which power and
// drawer alerts to raise, and the list the pop-up shows. Time comes from a
// Platform::Clock and the beeper's waits from a RepeatTimer, so tests run
// "30 seconds later" at once.

#include "common/state/StateProvider.h"
#include "platform/clock/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Cartivo::App {

class AlertMessage {
public:
    virtual ~AlertMessage() = default;
    // The alert's rich text.
    virtual std::string text() const = 0;
    virtual bool isExpired() const = 0;
};

class StaticAlertMessage final : public AlertMessage {
public:
    static constexpr std::chrono::seconds Lifetime{30};
    // Expires 30 seconds after now (the clock must outlive the alert).
    StaticAlertMessage(std::string text, const Platform::Clock& clock);
    std::string text() const override { return m_text; }
    bool isExpired() const override;

private:
    std::string m_text;
    const Platform::Clock& m_clock;
    Platform::Clock::WallTime m_expiry;
};

// The warning sound; beep() is called from the beeper thread.
class AlertSound {
public:
    virtual ~AlertSound() = default;
    virtual void beep() = 0;
};

// An auto-reset event with a timed wait, for the beeper thread.
class RepeatTimer {
public:
    virtual ~RepeatTimer() = default;
    // Waits until signal() or until `interval` has passed; true when
    // signalled (the signal is consumed).
    virtual bool wait(std::chrono::milliseconds interval) = 0;
    virtual void signal() = 0;
};

// The real one, on the steady clock.
class SteadyRepeatTimer final : public RepeatTimer {
public:
    bool wait(std::chrono::milliseconds interval) override;
    void signal() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

// A drawer left open: beeps at once and every 30 seconds on a thread of its
// own until the DrawerEvent provider reports event 31 (drawer closed); then
// it is expired and the pop-up timer removes it. Registered as a listener
// of the provider for its whole life.
class DrawerOpenTooLongAlertMessage final : public AlertMessage, public StateProvider::UpdateListener {
public:
    static constexpr std::chrono::milliseconds RepeatInterval{30000};
    static constexpr int DrawerClosedEvent = 31;

    // Starts the beeper thread and registers with `drawerEvent`; throws
    // std::runtime_error "The listener was already in the list of state
    // provider update listeners." if that fails (the thread is stopped
    // again). `sound` must outlive the alert.
    DrawerOpenTooLongAlertMessage(std::string text, StateProvider& drawerEvent, AlertSound& sound,
                                  std::unique_ptr<RepeatTimer> timer = std::make_unique<SteadyRepeatTimer>());
    // Unregisters and stops the beeper thread.
    ~DrawerOpenTooLongAlertMessage() override;

    std::string text() const override { return m_text; }
    bool isExpired() const override { return m_closed.load(); }

    void providerUpdated(StateProvider& provider) override;
    void providerDestroyed(StateProvider& provider) override;

private:
    void run();

    std::string m_text;
    StateProvider* m_provider;
    AlertSound& m_sound;
    std::unique_ptr<RepeatTimer> m_timer;
    std::atomic<bool> m_closed{false};
    std::thread m_beeper;
};

// The alert texts.
std::string chargeAlertText(int threshold);            // "Charge remaining is less than 30%"
std::string_view systemStatusAlertText(int ss) noexcept; // "" for codes without an alert
std::string drawerOpenTooLongText(int seconds);
inline constexpr std::string_view LostConnectionText = "Lost connection to power supply";
inline constexpr std::string_view ConnectionRestoredText = "Connection was restored";
inline constexpr std::string_view ReplaceBatteryText = "Replace Battery";
inline constexpr std::string_view IllegalDrawerOpenText = "A drawer has opened illegally";
inline constexpr std::string_view DrawerControllerFaultText = "Drawer controller fault";
inline constexpr std::string_view EalFaultText = "EAL fault";
inline constexpr std::string_view PopupTitleText = "Warning";

// What the power alerts look at, read at the moment of the decision.
struct PowerReading {
    std::int32_t cs = 0;
    std::int32_t cr = 0;
    int ss = 0;
    std::int32_t br = 0;
};
struct PowerNotifySettings {
    bool chargeNotify = false;
    int chargeV1 = 30;
    int chargeV2 = 50;
    bool replaceBatteryNotify = false;
    bool systemStateNotify = false;
};
PowerNotifySettings powerNotifySettings(); // from the settings table

// The memory of what was alerted on: connection state, charge level, last
// SS and BR. update() returns the texts to raise, in order.
class PowerAlertRules {
public:
    std::vector<std::string> update(const PowerReading& reading, const PowerNotifySettings& settings);

private:
    enum class Connection { None, Lost, Connected };
    Connection m_connection = Connection::None;
    int m_chargeLevel = -1;
    int m_lastSs = 0;
    std::int32_t m_lastBr = 0;
};

// What a drawer event raises.
struct DrawerAlert {
    enum class Kind { None, Static, OpenTooLong };
    Kind kind = Kind::None;
    std::string text;
};
struct DrawerNotifySettings {
    bool openTooLong = false;
    bool illegalOpen = true;
    int alarmTimeout = 0; // Configuration's DrawerOpenAlarmTimeout, seconds
};
DrawerNotifySettings drawerNotifySettings(); // from the settings table and Configuration
DrawerAlert drawerAlertFor(int eventCode, const DrawerNotifySettings& settings);

// The current alerts, oldest first, shared with whoever shows them.
class AlertList {
public:
    // Appends `alert`; "Connection was restored" takes the place of a listed
    // "Lost connection to power supply", and the other way round.
    void add(std::shared_ptr<AlertMessage> alert);
    // Removes expired alerts; true when the number of alerts changed.
    bool removeExpired();
    bool empty() const noexcept { return m_alerts.empty(); }
    std::size_t size() const noexcept { return m_alerts.size(); }
    const std::vector<std::shared_ptr<AlertMessage>>& alerts() const noexcept { return m_alerts; }
    // The pop-up's mark-up: every text followed by "<br>" in the template
    // under "Cartivo Tool Warning", wrapped with the warning icon.
    std::string popupMarkup() const;

private:
    std::vector<std::shared_ptr<AlertMessage>> m_alerts;
};

// The template of the pop-up, filled with its title word and its texts.
std::string popupTemplate(std::string_view title, std::string_view texts);

} // namespace Cartivo::App
