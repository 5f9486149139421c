// The byte encodings of the drawer controllers, without a device.
#include "service/drawer/AldProtocol.h"

#include <gtest/gtest.h>

using namespace Ald;

TEST(AldProtocol, BcdTimeDecodesAsUtcAndRoundTrips)
{
    // Six BCD bytes, each field two decimal digits; decoding must give this instant, and encoding
    // that instant must give the same six bytes back.
    const std::uint8_t bytes[] = {0x24, 0x03, 0x15, 0x13, 0x45, 0x30};
    EXPECT_EQ(decodeBcdTime(bytes, 0), 1710510330); // 2024-03-15 13:45:30 UTC
    const auto encoded = encodeBcdTime(1710510330);
    EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), std::begin(bytes)));

    // The month byte 0x1a has a nibble above 9, so it is no BCD digit; the next case is valid BCD
    // but names February 30; the last passes only five of the six bytes.
    const std::uint8_t notBcd[] = {0x24, 0x1a, 0x15, 0x13, 0x45, 0x30};
    EXPECT_THROW(decodeBcdTime(notBcd, 0), DrawerError);
    const std::uint8_t badDate[] = {0x24, 0x02, 0x30, 0x00, 0x00, 0x00};
    EXPECT_THROW(decodeBcdTime(badDate, 0), DrawerError);
    EXPECT_THROW(decodeBcdTime(std::span(bytes).first(5), 0), DrawerError);
}

TEST(AldProtocol, PinsAreCheckedPerFamilyAndNeverShown)
{
    struct Case {
        const char* pin;
        PinFamily family;
        const char* problem; // nullptr: valid
    };
    // As the cases show, QD33 takes four to seven digits from 0 to 7 and QD31 five; every message
    // masks the PIN with one star per character, whatever its length.
    const Case cases[] = {
        {"1234", PinFamily::Qd33, nullptr},
        {"7654321", PinFamily::Qd33, nullptr},
        {"123", PinFamily::Qd33, "Pin '***' has invalid length."},
        {"12345670", PinFamily::Qd33, "Pin '********' has invalid length."},
        {"12a4", PinFamily::Qd33, "Pin '****' contains a non-digit."},
        {"1238", PinFamily::Qd33, "Pin '****' contains an invalid digit."},
        {"9123", PinFamily::Qd33, "Pin '****' contains an invalid digit."},
        {"12345", PinFamily::Qd31, nullptr},
        {"1234", PinFamily::Qd31, "Pin '****' has invalid length."},
        {"12395", PinFamily::Qd31, "Pin '*****' contains an invalid digit."},
    };
    for (const auto& c : cases) {
        const auto problem = pinProblem(c.pin, c.family);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.pin;
            continue;
        }
        ASSERT_TRUE(problem) << c.pin;
        EXPECT_EQ(*problem, c.problem);
        // validatePin must throw the very text that pinProblem returned for the same PIN.
        try {
            validatePin(c.pin, c.family);
            ADD_FAILURE() << c.pin << " was accepted";
        } catch (const DrawerError& e) {
            EXPECT_STREQ(e.what(), c.problem);
        }
    }
}

TEST(AldProtocol, Qd33PinsPackIntoNibblesAndDecodeBack)
{
    // Two digits per byte, high nibble first, with zero nibbles filling the remaining places of
    // the four bytes.
    EXPECT_EQ(packQd33Pin("1234"), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x00, 0x00}));
    EXPECT_EQ(packQd33Pin("7654321"), (std::array<std::uint8_t, 4>{0x76, 0x54, 0x32, 0x10}));

    // Read from offset 1, a record is five bytes: seven digit nibbles, then the low nibble of 0x1a
    // as slot group and 0x2b as slot index; the leading 0xff is never read.
    const std::uint8_t record[] = {0xff, 0x76, 0x54, 0x32, 0x1a, 0x2b};
    const auto decoded = decodeQd33PinRecord(record, 1);
    EXPECT_EQ(decoded.pin, "7654321");
    EXPECT_EQ(decoded.slotGroup, 0x0a);
    EXPECT_EQ(decoded.slotIndex, 0x2b);
    EXPECT_THROW(decodeQd33PinRecord(record, 2), DrawerError); // last byte missing
    // The nibble c is no PIN digit, so decoding refuses the record.
    const std::uint8_t badDigit[] = {0x1c, 0x00, 0x00, 0x00, 0x00};
    EXPECT_THROW(decodeQd33PinRecord(badDigit, 0), DrawerError);
}

TEST(AldProtocol, UnitPinsAreShownWithoutTheirPaddingButAtLeastFourDigits)
{
    // Trailing zeros are dropped but never below four digits, so 1000000 still shows as 1000 and
    // 1234560 loses only its last zero.
    const std::pair<const char*, const char*> cases[] = {
        {"1234000", "1234"}, {"1023000", "1023"}, {"1000000", "1000"}, {"1234560", "123456"}, {"7654321", "7654321"},
    };
    for (const auto& [unit, shown] : cases)
        EXPECT_EQ(displayQd33Pin(unit), shown) << unit;
    EXPECT_EQ(paddedQd33Pin("1023"), "1023000");
    // Padding keeps PINs with inner zeros apart: 1023 and 1045 stay distinct once padded to seven
    // digits.
    EXPECT_NE(paddedQd33Pin("1023"), paddedQd33Pin("1045"));
}

TEST(AldProtocol, Qd31MaskEventExpandsPerDrawer)
{
    // 0x85 sets bits 0 and 2, drawers 1 and 3, and the top bit; the rest of the 16-byte report
    // stays zero.
    std::uint8_t report[16] = {0x00, 0x65, 0x24, 0x03, 0x15, 0x13, 0x45, 0x30, 0x85};
    auto events = expandQd31Event(decodeQd31Event(report));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value, 1);
    EXPECT_EQ(events[1].value, 3);
    EXPECT_EQ(events[0].code, 0x65);
    EXPECT_EQ(events[1].code, 0x65);
    EXPECT_EQ(events[0].timestamp, 1710510330);

    // With the top bit clear, 0x02 gives drawer 2 alone, and the code comes out as 0x6f instead of
    // 0x65.
    report[8] = 0x02;
    events = expandQd31Event(decodeQd31Event(report));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value, 2);
    EXPECT_EQ(events[0].code, 0x6f);
}

TEST(AldProtocol, EventsAreDecodedFromTheirTablesAndShortOnesRefused)
{
    // QD33 PIN entry: auth in byte 2, time from byte 3, seven digits from byte 9.
    const std::uint8_t pinEntry[] = {0x3f, 0x62, 0x01, 0x24, 0x03, 0x15, 0x13, 0x45, 0x30, 1, 2, 3, 4, 0, 0, 0};
    const auto entry = decodeQd33Event(pinEntry);
    EXPECT_EQ(entry.code, 0x62);
    EXPECT_EQ(entry.authStatus, 1);
    EXPECT_EQ(entry.pin, "1234000");
    EXPECT_EQ(entry.timestamp, 1710510330);
    EXPECT_EQ(entry.row, -1);
    // Fifteen bytes, one short of what a PIN entry needs.
    EXPECT_THROW(decodeQd33Event(std::span(pinEntry).first(15)), DrawerError);

    // A fault event carries its reason bits in byte 2 and no time, so its timestamp is -1.
    const std::uint8_t fault[] = {0x3f, 0x64, 0x08};
    const auto decoded = decodeQd33Event(fault);
    EXPECT_EQ(decoded.faultReasons, 8);
    EXPECT_EQ(decoded.timestamp, -1);

    // A QD31 log record carries the event from byte 3 on.
    const std::uint8_t record[] = {0x00, 0x70, 0x04, 0x50, 0x24, 0x03, 0x15, 0x13, 0x45, 0x30, 0x02, 1, 2, 3, 4, 5};
    // From offset 3: code 0x50, six time bytes, the value 0x02 at byte 10, then five PIN digits.
    const auto logged = decodeQd31Event(record, 3);
    EXPECT_EQ(logged.code, 0x50);
    EXPECT_EQ(logged.value, 2);
    EXPECT_EQ(logged.pin, "12345");
}

TEST(AldProtocol, Qd33RowStatusGivesDrawerCountAndPresence)
{
    // The counts follow bits 3 and 4 alone: neither set gives 1, both 2, bit 3 alone 3, bit 4
    // alone 4; each of these bytes also has the top bit set.
    const std::pair<std::uint8_t, int> counts[] = {{0x80, 1}, {0x98, 2}, {0x88, 3}, {0x90, 4}};
    for (const auto& [byte, count] : counts) {
        const auto row = decodeQd33RowStatus(byte);
        EXPECT_EQ(row.drawerCount, count) << int(byte);
        EXPECT_TRUE(row.present);
    }
    // Without the top bit the row reads as absent.
    EXPECT_FALSE(decodeQd33RowStatus(0x08).present);
    EXPECT_TRUE(decodeQd33RowStatus(0x0a).flagB);
}
