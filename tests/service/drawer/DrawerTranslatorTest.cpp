// The translators of both families against the simulator's models: event
// conversion, drawer numbering, PIN synchronisation.
#include "DrawerTestSupport.h"

#include "common/state/Providers.h"
#include "service/drawer/DrawerTranslators.h"
#include "sim/model/Qd31Model.h"
#include "sim/model/Qd33Model.h"
#include "support/ProgramLog.h"

#include <gtest/gtest.h>

using namespace Cartivo;
using DrawerTest::act;

namespace {

class Qd33TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cartivo::Test::ProgramLog::instance();
        auto model = std::make_unique<Sim::Qd33Model>();
        unit = model.get();
        cart.add("drawer", std::move(model));
        ASSERT_EQ(translator.Connect(), 1);
    }
    std::vector<std::string> unitPins() { return translator.GetPins(); }

    Sim::InProcessCart cart;
    Sim::Qd33Model* unit = nullptr;
    // sink precedes translator, whose callback holds a pointer to it, so the sink is built first
    // and destroyed last.
    DrawerTest::EventSink<DrawerStatus15Record> sink;
    QD33DrawerTranslator translator{sink.callback(), &cart.bus(), &cart.clock()};
};

} // namespace

TEST_F(Qd33TranslatorTest, AuthorisedPinThenOpeningIsAttributedToThePin)
{
    act(cart, "set drawer pins 1234");
    act(cart, "keypad drawer 1234"); // PIN entry, then the latch unlocks
    act(cart, "open drawer 2 3");
    const auto events = sink.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    // The record shows the PIN without its padding and the common code 10, while status keeps the
    // raw code 0x62.
    EXPECT_EQ(events[0].record.eventCode, 10);
    EXPECT_EQ(events[0].record.pin, "1234");
    EXPECT_EQ(events[0].record.authStatus, 4);
    EXPECT_EQ(events[0].record.drawerType, 2);
    EXPECT_EQ(events[0].status.eventCode, 0x62);
    // The opening that follows is attributed to the PIN entered before it.
    EXPECT_EQ(events[1].record.eventCode, 30);
    EXPECT_EQ(events[1].record.rowNumber, 2);
    EXPECT_EQ(events[1].record.drawerNumber, 3);
    EXPECT_EQ(events[1].record.pin, "1234");
    EXPECT_EQ(events[1].status.eventCode, 0x50);
    EXPECT_EQ(events[1].status.row, 2);
    EXPECT_EQ(events[1].status.position, 3);
}

TEST_F(Qd33TranslatorTest, OpeningAfterTheLatchLockedIsIllegal)
{
    act(cart, "set drawer pins 1234");
    act(cart, "keypad drawer 1234");
    act(cart, "latch drawer lock");
    act(cart, "open drawer 2 3");
    act(cart, "keypad drawer 7777"); // not on the list
    const auto events = sink.waitFor(3);
    ASSERT_EQ(events.size(), 3u);
    // events[0] is the authorised entry; once the latch locks, the opening has no PIN and becomes
    // 42, and an unknown PIN gives 40 with the PIN kept.
    EXPECT_EQ(events[1].record.eventCode, 42);
    EXPECT_EQ(events[1].record.pin, "");
    EXPECT_EQ(events[1].record.authStatus, 1);
    EXPECT_EQ(events[2].record.eventCode, 40);
    EXPECT_EQ(events[2].record.pin, "7777");
}

TEST_F(Qd33TranslatorTest, FaultsCarryTheirCodes)
{
    // Pairs of reason bits and the fault code each gives; 3, two bits at once, gives 0, and a
    // latch fault with 4 gives 8.
    const std::pair<int, int> faults[] = {{1, 3}, {2, 4}, {4, 6}, {8, 7}, {16, 1}, {3, 0}};
    for (const auto& [reasons, fault] : faults)
        act(cart, "fault drawer " + std::to_string(reasons));
    act(cart, "fault drawer latch 4");
    const auto events = sink.waitFor(std::size(faults) + 1);
    ASSERT_EQ(events.size(), std::size(faults) + 1);
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        EXPECT_EQ(events[i].record.eventCode, 144);
        EXPECT_EQ(events[i].record.faultCode, faults[i].second) << faults[i].first;
    }
    EXPECT_EQ(events.back().record.faultCode, 8);
}

TEST_F(Qd33TranslatorTest, IdentityTextsAndUnsupportedOperations)
{
    // Config 33330 comes back as 3333 without its last digit, the serial as lowercase hex, and
    // firmware 0x0207 as its decimal value 2 * 256 + 7 = 519.
    act(cart, "set drawer config 33330");
    EXPECT_EQ(translator.GetDrawerType(), "QD33");
    EXPECT_EQ(translator.GetDrawerConfig(), "3333");
    EXPECT_EQ(translator.GetSerialNumber(), "3300a1b2c3d4");
    EXPECT_EQ(translator.GetFirmwareId(), "519");
    // Operations this family lacks throw std::logic_error, while SetAllowedPinAttempts quietly
    // sends nothing.
    EXPECT_THROW(translator.GetAllowedPinAttempts(), std::logic_error);
    EXPECT_THROW(translator.GetDrawerStatus(), std::logic_error);
    translator.SetAllowedPinAttempts(3); // no such setting on this unit: nothing sent
    translator.SetLatchAutolockTimes(6, 12, 30);
    // The unit holds the codes shown, not the numbers passed: 12 arrives as 0x04.
    EXPECT_EQ(DrawerTest::onUnit(cart, *unit, [](Sim::Qd33Model& m) { return m.autolockCodes(); }),
              (std::array<std::uint8_t, 3>{0x06, 0x04, 0x30}));
    translator.SetAllowedTimeOpen(300); // one byte on this unit: the longest it takes
    // 300 does not fit the one byte, so it is capped at 255.
    EXPECT_EQ(translator.GetAllowedTimeOpen(), 255);
}

TEST_F(Qd33TranslatorTest, EqualListsSendNothing)
{
    act(cart, "set drawer pins 1234;56701;7654321");
    Cartivo::Test::LogCapture capture;
    // Order does not count and short PINs match their padded form on the unit, so no add or delete
    // command goes out; both zero counts still appear in the log.
    translator.SetPins({"7654321", "1234", "56701"});
    EXPECT_EQ(DrawerTest::onUnit(cart, *unit, [](Sim::Qd33Model& m) { return m.commandsReceived(0x41) + m.commandsReceived(0x43); }), 0);
    EXPECT_NE(capture.text().find("QD33 SetPins: Deleting 0 pins"), std::string::npos);
    EXPECT_NE(capture.text().find("QD33 SetPins: Adding 0 pins"), std::string::npos);
}

TEST_F(Qd33TranslatorTest, PinsWithZerosDoNotCollideAndRevokedOnesGo)
{
    act(cart, "set drawer pins 1023;1045;2000");
    // Only 1023 is deleted and only 3000 added; 1023 and 1045 stay apart because they are compared
    // in padded form.
    translator.SetPins({"1045", "2000", "3000"});
    auto pins = unitPins();
    std::sort(pins.begin(), pins.end());
    EXPECT_EQ(pins, (std::vector<std::string>{"1045000", "2000000", "3000000"}));
    // Synchronised again, nothing moves.
    translator.SetPins({"1045", "2000", "3000"});
    // The second sync sends nothing, so each command count stays at one.
    EXPECT_EQ(DrawerTest::onUnit(cart, *unit, [](Sim::Qd33Model& m) { return m.commandsReceived(0x43); }), 1);
    EXPECT_EQ(DrawerTest::onUnit(cart, *unit, [](Sim::Qd33Model& m) { return m.commandsReceived(0x41); }), 1);
}

TEST_F(Qd33TranslatorTest, InvalidPinsAreDroppedAndNeverLogged)
{
    act(cart, "set drawer pins 1111");
    Cartivo::Test::LogCapture capture;
    // 98765 has digits above 7 and 12 is too short, so both are dropped and only counted in the
    // log; 1111, absent from the new list, is removed.
    translator.SetPins({"1234", "98765", "12", "4567"});
    auto pins = unitPins();
    std::sort(pins.begin(), pins.end());
    EXPECT_EQ(pins, (std::vector<std::string>{"1234000", "4567000"}));
    const std::string text = capture.text();
    EXPECT_NE(text.find("dropped 2 invalid PIN(s) of 4"), std::string::npos) << text;
    // No dropped, kept or removed PIN may appear in the log.
    for (const char* secret : {"98765", "1234", "4567", "1111"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(Qd33TranslatorTest, MoreThanAThousandPinsAreRefused)
{
    // The list is refused as a whole at 1001 entries, duplicates counted.
    std::vector<std::string> pins(1001, "1234");
    try {
        translator.SetPins(pins);
        FAIL() << "1001 PINs were accepted";
    } catch (const DrawerError& e) {
        EXPECT_STREQ(e.what(), "Maximum of 1000 PINs can be set (1001 PINs received).");
    }
}

// ---------------------------------------------------------------------------

namespace {

class Qd31TranslatorTest : public ::testing::Test {
protected:
    // SetUp leaves the translator unconnected so a test can set the unit's configuration first.
    void SetUp() override
    {
        Cartivo::Test::ProgramLog::instance();
        auto model = std::make_unique<Sim::Qd31Model>();
        unit = model.get();
        cart.add("drawer", std::move(model));
    }

    Sim::InProcessCart cart;
    Sim::Qd31Model* unit = nullptr;
    std::vector<ParameterDescription> table{drawerStatus6Provider().descriptor().begin(),
                                            drawerStatus6Provider().descriptor().end()};
    // The translator writes into status, which is built on table, so table, status and sink must
    // all precede the translator.
    StateProvider status{ProviderType::DrawerStatus6, table};
    DrawerTest::EventSink<DrawerStatus6Record> sink;
    QD31DrawerTranslator translator{sink.callback(), &status, &cart.bus(), &cart.clock()};
};

} // namespace

TEST_F(Qd31TranslatorTest, ConfigurationGivesRowCountsTextAndDrawerNumbers)
{
    act(cart, "set drawer configuration 4");
    ASSERT_EQ(translator.Connect(), 1);
    // Configuration 4 gives rows of 3 and 1, and the configuration text joins the two counts.
    EXPECT_EQ(status.parameter(DrawerStatus6Index::DrawerCountRow1).value().asInt32(), 3);
    EXPECT_EQ(status.parameter(DrawerStatus6Index::DrawerCountRow2).value().asInt32(), 1);
    EXPECT_EQ(translator.GetDrawerConfig(), "31");

    act(cart, "set drawer pins 12345");
    act(cart, "keypad drawer 12345");
    act(cart, "open drawer 4");
    act(cart, "open drawer 2"); // still unlocked by the same PIN
    act(cart, "close drawer 4");
    const auto events = sink.waitFor(3);
    ASSERT_EQ(events.size(), 3u);
    // Raw drawer 4 is row 2's only drawer and is reported as drawer 0, raw drawer 2 stays 2 in row
    // 1, and status keeps the raw number.
    EXPECT_EQ(events[0].record.eventCode, 30);
    EXPECT_EQ(events[0].record.rowNumber, 2);
    EXPECT_EQ(events[0].record.drawerNumber, 0);
    EXPECT_EQ(events[0].record.pin, "12345");
    EXPECT_EQ(events[0].status.drawerNumber, 4);
    EXPECT_EQ(events[1].record.rowNumber, 1);
    EXPECT_EQ(events[1].record.drawerNumber, 2);
    EXPECT_EQ(events[2].record.eventCode, 31);
}

TEST_F(Qd31TranslatorTest, RawCodesMapToCommonCodes)
{
    ASSERT_EQ(translator.Connect(), 1); // configuration 5: rows of 3 and 3
    act(cart, "open drawer 5");         // no PIN: opened illegally (0x65)
    act(cart, "close drawer 5");        // 0x65 with flag 0 becomes 0x6f
    act(cart, "keypad drawer 77777");   // wrong PIN (0x62)
    act(cart, "leave-open drawer 1");   // 0x60
    act(cart, "fault drawer 16");       // dropped
    act(cart, "fault drawer 4");
    act(cart, "fault drawer latch 1");
    // The fault with reasons 16 gives no event, so six come; 4 gives fault code 5 here, where a
    // QD33 gives 6.
    const auto events = sink.waitFor(6);
    ASSERT_EQ(events.size(), 6u);
    const int codes[] = {42, 31, 40, 41, 144, 144};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(events[i].record.eventCode, codes[i]) << i;
    // With rows of 3 and 3, raw drawer 5 is row 2, drawer 5 - 3 = 2.
    EXPECT_EQ(events[0].record.rowNumber, 2);
    EXPECT_EQ(events[0].record.drawerNumber, 2);
    EXPECT_EQ(events[0].status.eventCode, 0x65);
    EXPECT_EQ(events[1].status.eventCode, 0x6f);
    EXPECT_EQ(events[2].record.pin, "77777");
    EXPECT_EQ(events[4].record.faultCode, 5);
    EXPECT_EQ(events[5].record.faultCode, 8);

    // The unit's log, converted the same way (the quiet fault left out).
    const auto log = translator.GetLogRecords();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].eventCode, 42);
    EXPECT_EQ(log[5].eventCode, 144);
}

TEST_F(Qd31TranslatorTest, AnInvalidPinIsDroppedBeforeTheUnitIsCleared)
{
    ASSERT_EQ(translator.Connect(), 1);
    act(cart, "set drawer pins 11111;22222");
    // 1234 has four digits, invalid for this family, and is dropped; the other two replace 11111
    // and 22222.
    translator.SetPins({"12345", "1234", "54321"});
    EXPECT_EQ(translator.GetPins(), (std::vector<std::string>{"12345", "54321"}));
}
