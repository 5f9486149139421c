// The alert logic with a fake clock and a beeper timer the test steps: no
// tray, no windows, no sleeping.

#include "app/Alerts.h"

#include "common/state/Providers.h"
#include "platform/clock/FakeClock.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Cartivo::App {
namespace {

using namespace std::chrono_literals;

// A timer whose 30 seconds pass when the test says so.
class SteppedTimer : public RepeatTimer {
public:
    // Parks the alert's thread until the test calls elapse() or the alert calls signal(). It
    // records the requested interval and counts waits so the test can see the thread parked. It
    // returns true only when signalled.
    bool wait(std::chrono::milliseconds interval) override
    {
        std::unique_lock lock(m_mutex);
        lastInterval = interval;
        ++waits;
        // The predicate covers spurious wakeups, and it also covers an elapse() that arrived
        // before the wait began, because that flag stays set until consumed.
        m_changed.wait(lock, [this] { return m_elapsed || m_signalled; });
        const bool signalled = m_signalled;
        // Both flags are cleared, so each elapse() releases exactly one wait; an elapse and a
        // signal pending together count as one signalled wait.
        m_elapsed = m_signalled = false;
        return signalled;
    }
    void signal() override
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
        m_changed.notify_all();
    }
    void elapse()
    {
        std::lock_guard lock(m_mutex);
        m_elapsed = true;
        m_changed.notify_all();
    }
    // Atomic because the alert thread increments it while the test thread polls it in waitUntil.
    std::atomic<int> waits{0};
    std::chrono::milliseconds lastInterval{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_elapsed = false;
    bool m_signalled = false;
};

class CountingSound : public AlertSound {
public:
    void beep() override { ++beeps; }
    std::atomic<int> beeps{0};
};

// The code is stored before listeners are notified, because a listener reads the code from the
// provider when it is called.
void sendDrawerEvent(int code)
{
    drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(code);
    drawerEventProvider().notifyUpdateListeners();
}

// Expiry runs from each message's own creation on the fake clock. The first, made at 0 s, goes at
// 30 s; the second, made at 10 s, goes at 40 s. removeExpired is true only when something was
// removed.
TEST(Alerts, StaticAlertsExpireThirtySecondsAfterTheirCreation)
{
    Platform::FakeClock clock;
    AlertList list;
    list.add(std::make_shared<StaticAlertMessage>("first", clock));
    clock.advance(10s);
    list.add(std::make_shared<StaticAlertMessage>("second", clock));
    clock.advance(19s); // 29 s after the first
    EXPECT_FALSE(list.removeExpired());
    clock.advance(1s); // 30 s: the first goes
    EXPECT_TRUE(list.removeExpired());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.alerts().front()->text(), "second");
    clock.advance(9s);
    EXPECT_FALSE(list.removeExpired());
    clock.advance(1s); // 30 s after the second
    EXPECT_TRUE(list.removeExpired());
    EXPECT_TRUE(list.empty());
}

TEST(Alerts, DrawerOpenTooLongBeepsUntilTheDrawerCloses)
{
    // The provider already holds 41 when the alert is built.
    drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(41);
    CountingSound sound;
    // The test keeps a reference to the timer, while ownership moves into the alert.
    auto timer = std::make_unique<SteppedTimer>();
    SteppedTimer& steps = *timer;
    AlertList list;
    auto alert = std::make_shared<DrawerOpenTooLongAlertMessage>(drawerOpenTooLongText(20), drawerEventProvider(), sound,
                                                                 std::move(timer));
    list.add(alert);
    EXPECT_EQ(alert->text(), "Drawer has been open longer than 20 seconds");
    // At once, then after each 30 seconds.
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return steps.waits == 1; }));
    EXPECT_EQ(sound.beeps, 1);
    EXPECT_EQ(steps.lastInterval, 30000ms);
    // Releasing the wait gives the second beep and the second wait, which shows the repeat cycle.
    steps.elapse();
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return steps.waits == 2; }));
    EXPECT_EQ(sound.beeps, 2);
    // Another event leaves it open.
    sendDrawerEvent(40);
    EXPECT_FALSE(alert->isExpired());
    EXPECT_FALSE(list.removeExpired());
    // The drawer closes: expired at once, so the next one-second tick removes it.
    sendDrawerEvent(31);
    EXPECT_TRUE(alert->isExpired());
    EXPECT_TRUE(list.removeExpired());
    EXPECT_TRUE(list.empty());
    alert.reset(); // the last owner: unregisters and stops the thread
    EXPECT_EQ(sound.beeps, 2);
    sendDrawerEvent(41); // nobody listens any more
}

TEST(Alerts, DrawerAlertLeavesCleanlyWhileStillOpen)
{
    CountingSound sound;
    {
        DrawerOpenTooLongAlertMessage alert("open", drawerEventProvider(), sound);
        ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return sound.beeps == 1; }));
        // Adding the same listener again throws, which shows the alert is still registered while
        // it lives.
        EXPECT_THROW(drawerEventProvider().addUpdateListener(&alert), std::runtime_error);
    }
    // Out of scope, the alert no longer hears the close event, so the count stays at 1.
    sendDrawerEvent(31);
    EXPECT_EQ(sound.beeps, 1);
}

TEST(Alerts, ChargeThresholdsRememberTheirLevel)
{
    PowerNotifySettings settings;
    settings.chargeNotify = true;
    settings.chargeV1 = 50;
    settings.chargeV2 = 30;
    PowerAlertRules rules;
    using Texts = std::vector<std::string>;
    // The second value is the charge. At 55 it is above both thresholds, and the first connected
    // update reports the restoration.
    EXPECT_EQ(rules.update({1, 55, 0, 1}, settings), Texts{"Connection was restored"});
    // Falling to 45 crosses 50 and falling to 25 crosses 30. Staying at 28 repeats nothing, and
    // rising to 60 reports nothing but clears the level, so 45 reports 50% again.
    EXPECT_EQ(rules.update({1, 45, 0, 1}, settings), Texts{"Charge remaining is less than 50%"});
    EXPECT_EQ(rules.update({1, 25, 0, 1}, settings), Texts{"Charge remaining is less than 30%"});
    EXPECT_EQ(rules.update({1, 28, 0, 1}, settings), Texts{});
    EXPECT_EQ(rules.update({1, 60, 0, 1}, settings), Texts{});
    EXPECT_EQ(rules.update({1, 45, 0, 1}, settings), Texts{"Charge remaining is less than 50%"});
    // Off: nothing; a lost module forgets the level.
    settings.chargeNotify = false;
    EXPECT_EQ(rules.update({1, 10, 0, 1}, settings), Texts{});
    settings.chargeNotify = true;
    // A lost connection forgets the level, so 45 after reconnection raises both the restoration
    // and the 50% alert.
    EXPECT_EQ(rules.update({0, 10, 0, 1}, settings), Texts{"Lost connection to power supply"});
    EXPECT_EQ(rules.update({1, 45, 0, 1}, settings), (Texts{"Connection was restored", "Charge remaining is less than 50%"}));
}

TEST(Alerts, ConnectionAlertsAreRaisedOnceEach)
{
    PowerAlertRules rules;
    const PowerNotifySettings settings;
    int lost = 0;
    int restored = 0;
    // Tracing 0,0,0,1,1,0,0,1: lost at the first 0 and at the sixth value, restored at the fourth
    // and the eighth, so two of each.
    for (int cs : {0, 0, 0, 1, 1, 0, 0, 1}) {
        for (const std::string& text : rules.update({cs, 80, 0, 1}, settings)) {
            lost += text == LostConnectionText;
            restored += text == ConnectionRestoredText;
        }
    }
    EXPECT_EQ(lost, 2);
    EXPECT_EQ(restored, 2);
}

TEST(Alerts, BatteryAndSystemStatusAlerts)
{
    PowerNotifySettings settings;
    PowerAlertRules rules;
    using Texts = std::vector<std::string>;
    // A baseline update with battery value 1, so the later change to 2 is a transition.
    rules.update({1, 80, 0, 1}, settings);
    // With the setting off nothing is remembered, so turning it on reports the pending replacement.
    EXPECT_EQ(rules.update({1, 80, 0, 2}, settings), Texts{});
    settings.replaceBatteryNotify = true;
    // Repeating the same value raises nothing.
    EXPECT_EQ(rules.update({1, 80, 0, 2}, settings), Texts{"Replace Battery"});
    EXPECT_EQ(rules.update({1, 80, 0, 2}, settings), Texts{});

    settings.systemStateNotify = true;
    struct Case {
        int ss;
        std::string_view text;
    };
    const Case cases[] = {
        {1, "Battery Fault: <a href=\"::/main_screen_access.htm\">Emergency Power Off</a>"},
        {3, "Multiple Faults:<br>1. <a href=\"::/main_screen_access.htm\">Emergency Power Off</a><br>2. <a href=\"::/main_screen_access.htm\">Over Temperature</a>"},
        {9, "Battery Fault: <a href=\"::/main_screen_access.htm\">BBC Fault</a><br>"},
        {10, ""},
        {14, "Power Module Fault: <a href=\"::/main_screen_access.htm\">Over Temperature</a><br>"},
        {15, "Power Module Fault: <a href=\"::/main_screen_access.htm\">Overload</a><br>"},
        {18, "Battery Fault: <a href=\"::/main_screen_access.htm\">Excessive Temperature</a><br>"},
        {0, ""},
    };
    // Each status code raises its text once, and the same code again raises nothing. Codes 10 and
    // 0 raise nothing at all, and systemStatusAlertText gives the same markup that was raised.
    for (const Case& c : cases) {
        const Texts raised = rules.update({1, 80, c.ss, 2}, settings);
        EXPECT_EQ(raised, c.text.empty() ? Texts{} : Texts{std::string(c.text)}) << c.ss;
        EXPECT_EQ(systemStatusAlertText(c.ss), c.text);
        EXPECT_EQ(rules.update({1, 80, c.ss, 2}, settings), Texts{}) << "again " << c.ss;
    }
}

TEST(Alerts, DrawerEventsUnderTheirSettings)
{
    using K = DrawerAlert::Kind;
    struct Case {
        int code;
        bool openTooLong;
        bool illegal;
        K kind;
        std::string_view text;
    };
    // 41 needs the open-too-long setting and 42 needs the illegal-open setting; with the other
    // setting only, they give None. 144 and 145 alert with both settings off, while 31 and 40
    // never alert. The text takes the 45-second timeout.
    const Case cases[] = {
        {41, true, false, K::OpenTooLong, "Drawer has been open longer than 45 seconds"},
        {41, false, true, K::None, ""},
        {42, false, true, K::Static, "A drawer has opened illegally"},
        {42, true, false, K::None, ""},
        {144, false, false, K::Static, "Drawer controller fault"},
        {145, false, false, K::Static, "EAL fault"},
        {31, true, true, K::None, ""},
        {40, true, true, K::None, ""},
    };
    for (const Case& c : cases) {
        const DrawerAlert alert = drawerAlertFor(c.code, {c.openTooLong, c.illegal, 45});
        EXPECT_EQ(alert.kind, c.kind) << c.code;
        EXPECT_EQ(alert.text, c.text) << c.code;
    }
}

// Adding lost drops restored and adding restored drops lost, while a repeated Replace Battery is
// kept, giving three.
TEST(Alerts, ConnectionLostAndRestoredAreNeverListedTogether)
{
    Platform::FakeClock clock;
    AlertList list;
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& alert : list.alerts())
            out.push_back(alert->text());
        return out;
    };
    list.add(std::make_shared<StaticAlertMessage>(std::string(ConnectionRestoredText), clock));
    list.add(std::make_shared<StaticAlertMessage>("Replace Battery", clock));
    list.add(std::make_shared<StaticAlertMessage>(std::string(LostConnectionText), clock));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Replace Battery", std::string(LostConnectionText)}));
    list.add(std::make_shared<StaticAlertMessage>(std::string(ConnectionRestoredText), clock));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Replace Battery", std::string(ConnectionRestoredText)}));
    // Other alerts stay as they are, repeated or not.
    list.add(std::make_shared<StaticAlertMessage>("Replace Battery", clock));
    EXPECT_EQ(list.size(), 3u);
}

// The texts appear in insertion order, each followed by <br>, inside a fixed table with the
// header, icons and close link.
TEST(Alerts, PopupMarkupHoldsEveryTextInOrder)
{
    Platform::FakeClock clock;
    AlertList list;
    list.add(std::make_shared<StaticAlertMessage>("Replace Battery", clock));
    list.add(std::make_shared<StaticAlertMessage>("EAL fault", clock));
    EXPECT_EQ(list.popupMarkup(),
              "<table><tr><td><icon idres=213 width=16 height=16></td><td>"
              "<table><tr><td><icon idres=128></td><td><center><h3>Cartivo Tool Warning</h3><br><hr color=blue></center></td>"
              "<td><right><a><icon idres=212 width=16 height=16 style=g hotstyle></a></right></td></tr>"
              "<tr><td colspan=3><left><font class=cpp-comment size=10pt>Replace Battery<br>EAL fault<br></font></left></td></tr></table>"
              "</td></tr></table>");
}

} // namespace
} // namespace Cartivo::App
