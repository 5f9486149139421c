/*
 * Implements the window-free alert logic: static and drawer alert messages, the beeper thread's
 * timer, the power and drawer rules, and the alert list with its pop-up mark-up.
 * powerNotifySettings() and drawerNotifySettings() read the settings that
 * PowerAlertRules::update() and drawerAlertFor() then use to choose texts. AlertList keeps the
 * messages in order and builds mark-up from their texts. DrawerOpenTooLongAlertMessage shares
 * m_closed and its RepeatTimer between its beeper thread and the provider's update calls. Setting
 * m_closed and then signalling is how that alert both stops beeping and becomes expired.
 */
#include "app/Alerts.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace Cartivo::App {

namespace {

// Pairs a system status code with its alert text; systemStatusAlertText() scans the table
// linearly, and codes absent from it raise nothing.
struct StatusAlert {
    int code;
    std::string_view text;
};
constexpr std::array<StatusAlert, 14> StatusAlerts{{
    {1, "Battery Fault: <a href=\"::/main_screen_access.htm\">Emergency Power Off</a>"},
    {2, "Battery Fault: <a href=\"::/main_screen_access.htm\">Over Temperature</a>"},
    {3, "Multiple Faults:<br>1. <a href=\"::/main_screen_access.htm\">Emergency Power Off</a><br>2. "
        "<a href=\"::/main_screen_access.htm\">Over Temperature</a>"},
    {4, "Battery Fault: <a href=\"::/main_screen_access.htm\">Charger Fault</a><br>"},
    {5, "Battery Fault: <a href=\"::/main_screen_access.htm\">Overload Fault</a><br>"},
    {6, "Battery Fault: <a href=\"::/main_screen_access.htm\">Inverter Fault</a><br>"},
    {7, "Battery Fault: <a href=\"::/main_screen_access.htm\">Battery Status Fault</a><br>"},
    {8, "Battery Fault: <a href=\"::/main_screen_access.htm\">BBC Not Connected Fault</a><br>"},
    {9, "Battery Fault: <a href=\"::/main_screen_access.htm\">BBC Fault</a><br>"},
    {14, "Power Module Fault: <a href=\"::/main_screen_access.htm\">Over Temperature</a><br>"},
    {15, "Power Module Fault: <a href=\"::/main_screen_access.htm\">Overload</a><br>"},
    {16, "Battery Fault: <a href=\"::/main_screen_access.htm\">Over Voltage</a><br>"},
    {17, "Battery Fault: <a href=\"::/main_screen_access.htm\">Under Voltage</a><br>"},
    {18, "Battery Fault: <a href=\"::/main_screen_access.htm\">Excessive Temperature</a><br>"},
}};

// popupTemplate() joins the head, the title, the middle, the texts and the tail, in that order.
constexpr std::string_view PopupTemplateHead =
    "<table><tr><td><icon idres=128></td><td><center><h3>Cartivo Tool ";
constexpr std::string_view PopupTemplateMiddle =
    "</h3><br><hr color=blue></center></td><td><right><a><icon idres=212 width=16 height=16 style=g hotstyle></a>"
    "</right></td></tr><tr><td colspan=3><left><font class=cpp-comment size=10pt>";
constexpr std::string_view PopupTemplateTail = "</font></left></td></tr></table>";

// Any non-zero stored value counts as on.
bool settingOn(int index)
{
    return configParameter(index).value().asInt32() != 0;
}

} // namespace

// The expiry is fixed at construction as now plus 30 seconds; later clock changes only affect the
// comparison.
StaticAlertMessage::StaticAlertMessage(std::string text, const Platform::Clock& clock)
    : m_text(std::move(text)), m_clock(clock), m_expiry(clock.now() + Lifetime)
{
}

bool StaticAlertMessage::isExpired() const
{
    // At exactly 30 seconds the alert already counts as expired.
    return m_clock.now() >= m_expiry;
}

bool SteadyRepeatTimer::wait(std::chrono::milliseconds interval)
{
    std::unique_lock lock(m_mutex);
    // A signal sent before the wait began makes it return true at once, because the predicate sees
    // the flag.
    const bool signalled = m_changed.wait_for(lock, interval, [this] { return m_signalled; });
    // Clearing the flag whether or not it was set makes each signal wake at most one wait.
    m_signalled = false;
    return signalled;
}

void SteadyRepeatTimer::signal()
{
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_changed.notify_all();
}

DrawerOpenTooLongAlertMessage::DrawerOpenTooLongAlertMessage(std::string text, StateProvider& drawerEvent,
                                                             AlertSound& sound, std::unique_ptr<RepeatTimer> timer)
    : m_text(std::move(text)), m_provider(&drawerEvent), m_sound(sound), m_timer(std::move(timer))
{
    // The thread starts before registration, so the first beep can sound before the constructor
    // returns.
    m_beeper = std::thread([this] { run(); });
    try {
        drawerEvent.addUpdateListener(this);
    } catch (...) {
        // The thread is stopped and joined before rethrowing; a joinable std::thread destroyed
        // during unwinding would terminate the program.
        m_closed = true;
        m_timer->signal();
        m_beeper.join();
        throw;
    }
}

DrawerOpenTooLongAlertMessage::~DrawerOpenTooLongAlertMessage()
{
    // m_provider is null when the provider was destroyed first, so there is nothing to unregister.
    if (m_provider) {
        try {
            m_provider->removeUpdateListener(this);
        } catch (const std::exception&) {
            // Not registered any more: nothing to undo.
        }
    }
    // Set before the signal, so the loop in run() exits whether it wakes from the signal or checks
    // the flag.
    m_closed = true;
    m_timer->signal();
    if (m_beeper.joinable())
        m_beeper.join();
}

void DrawerOpenTooLongAlertMessage::run()
{
    // Beeps first, then waits 30 seconds; a signal ends the loop at once instead of after the next
    // interval.
    while (!m_closed.load()) {
        m_sound.beep();
        if (m_timer->wait(RepeatInterval)) {
            m_closed = true;
            return;
        }
    }
}

void DrawerOpenTooLongAlertMessage::providerUpdated(StateProvider& provider)
{
    // Any other drawer event leaves the alert beeping.
    if (provider.parameter(DrawerEventIndex::EventCode).value().asInt32() != DrawerClosedEvent)
        return;
    // Closed before the signal, so the next timer tick sees the alert expired.
    m_closed = true;
    m_timer->signal();
}

void DrawerOpenTooLongAlertMessage::providerDestroyed(StateProvider&)
{
    m_provider = nullptr;
}

std::string chargeAlertText(int threshold)
{
    return "Charge remaining is less than " + std::to_string(threshold) + "%";
}

std::string_view systemStatusAlertText(int ss) noexcept
{
    for (const StatusAlert& alert : StatusAlerts)
        if (alert.code == ss)
            return alert.text;
    return {};
}

std::string drawerOpenTooLongText(int seconds)
{
    return "Drawer has been open longer than " + std::to_string(seconds) + " seconds";
}

PowerNotifySettings powerNotifySettings()
{
    PowerNotifySettings settings;
    settings.chargeNotify = settingOn(ConfigIndex::ChargeRemainingNotify);
    settings.chargeV1 = configParameter(ConfigIndex::ChargeRemainingV1).value().asInt32();
    settings.chargeV2 = configParameter(ConfigIndex::ChargeRemainingV2).value().asInt32();
    settings.replaceBatteryNotify = settingOn(ConfigIndex::ReplaceBatteryNotify);
    settings.systemStateNotify = settingOn(ConfigIndex::SystemStateNotify);
    return settings;
}

std::vector<std::string> PowerAlertRules::update(const PowerReading& reading, const PowerNotifySettings& settings)
{
    std::vector<std::string> raised;
    // A non-zero cs counts as connected. Because the state starts as None, the first reading
    // always raises one of the two connection texts.
    if (reading.cs != 0) {
        if (m_connection != Connection::Connected)
            raised.emplace_back(ConnectionRestoredText);
        m_connection = Connection::Connected;
    } else {
        if (m_connection != Connection::Lost)
            raised.emplace_back(LostConnectionText);
        m_connection = Connection::Lost;
        // Forgetting the charge level makes the charge alert sound again after the connection
        // returns.
        m_chargeLevel = -1;
    }
    if (reading.cs != 0 && settings.chargeNotify) {
        int level = 0;
        int threshold = 0;
        // Example with chargeV2 20 and chargeV1 50: cr 15 gives level 1 and "less than 20%", cr 35
        // gives level 2 and "less than 50%", and cr 60 gives level 0.
        if (reading.cr < settings.chargeV2) {
            level = 1;
            threshold = settings.chargeV2;
        } else if (reading.cr < settings.chargeV1) {
            level = 2;
            threshold = settings.chargeV1;
        }
        // A repeated level raises nothing; level 0 is stored so that a later drop raises again.
        if (level != m_chargeLevel && level > 0)
            raised.push_back(chargeAlertText(threshold));
        m_chargeLevel = level;
    }
    if (reading.br != m_lastBr && settings.replaceBatteryNotify) {
        if (reading.br == 2)
            raised.emplace_back(ReplaceBatteryText);
        // The last value is remembered only while the setting is on, so turning it on later
        // compares against an older value.
        m_lastBr = reading.br;
    }
    if (reading.ss != m_lastSs && settings.systemStateNotify) {
        // Codes without a table entry update the memory but raise nothing.
        if (const std::string_view text = systemStatusAlertText(reading.ss); !text.empty())
            raised.emplace_back(text);
        m_lastSs = reading.ss;
    }
    return raised;
}

DrawerNotifySettings drawerNotifySettings()
{
    DrawerNotifySettings settings;
    settings.openTooLong = settingOn(ConfigIndex::DrawerOpenTooLongE);
    settings.illegalOpen = settingOn(ConfigIndex::IllegalDrawerOpenE);
    settings.alarmTimeout = configurationProvider().parameter(ConfigurationIndex::DrawerOpenAlarmTimeout).value().asInt32();
    return settings;
}

DrawerAlert drawerAlertFor(int eventCode, const DrawerNotifySettings& settings)
{
    switch (eventCode) {
    // Codes 41 and 42 raise an alert only when their setting is on; 144 and 145 always raise one.
    case 41:
        if (settings.openTooLong)
            return {DrawerAlert::Kind::OpenTooLong, drawerOpenTooLongText(settings.alarmTimeout)};
        break;
    case 42:
        if (settings.illegalOpen)
            return {DrawerAlert::Kind::Static, std::string(IllegalDrawerOpenText)};
        break;
    case 144:
        return {DrawerAlert::Kind::Static, std::string(DrawerControllerFaultText)};
    case 145:
        return {DrawerAlert::Kind::Static, std::string(EalFaultText)};
    default:
        break;
    }
    // A default DrawerAlert has kind None and empty text, which the caller treats as nothing to
    // show.
    return {};
}

namespace {

// Alerts that undo each other: the newer one takes the older one's place,
// so the pop-up never says both at once.
struct CancellingPair {
    std::string_view raised;
    std::string_view cancelled;
};
constexpr std::array<CancellingPair, 2> CancellingPairs{{
    {ConnectionRestoredText, LostConnectionText},
    {LostConnectionText, ConnectionRestoredText},
}};

} // namespace

void AlertList::add(std::shared_ptr<AlertMessage> alert)
{
    const std::string text = alert->text();
    // Matching is by exact text, so every listed alert with the cancelled text is removed before
    // the new one is appended.
    for (const CancellingPair& pair : CancellingPairs)
        if (text == pair.raised)
            std::erase_if(m_alerts, [&](const std::shared_ptr<AlertMessage>& old) { return old->text() == pair.cancelled; });
    m_alerts.push_back(std::move(alert));
}

bool AlertList::removeExpired()
{
    const std::size_t before = m_alerts.size();
    // Removed alerts release this list's shared pointer, which for a drawer alert may run its
    // destructor and join its thread here.
    std::erase_if(m_alerts, [](const std::shared_ptr<AlertMessage>& alert) { return alert->isExpired(); });
    return m_alerts.size() != before;
}

std::string popupTemplate(std::string_view title, std::string_view texts)
{
    std::string markup;
    // Reserving the summed lengths avoids reallocation during the five appends.
    markup.reserve(PopupTemplateHead.size() + PopupTemplateMiddle.size() + PopupTemplateTail.size() + title.size() + texts.size());
    markup.append(PopupTemplateHead).append(title).append(PopupTemplateMiddle).append(texts).append(PopupTemplateTail);
    return markup;
}

std::string AlertList::popupMarkup() const
{
    std::string texts;
    for (const auto& alert : m_alerts)
        texts += alert->text() + "<br>";
    return "<table><tr><td><icon idres=213 width=16 height=16></td><td>" + popupTemplate(std::string(PopupTitleText), texts) +
           "</td></tr></table>";
}

} // namespace Cartivo::App
