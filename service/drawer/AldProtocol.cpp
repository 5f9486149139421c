/*
 * Converts between drawer-controller report bytes and values: BCD times, PIN checks and packings,
 * digit bytes, the QD33 row status byte, and the events of both families. Two constexpr tables
 * give each event code's field offsets. decodeQd33Event and decodeQd31Event look up the code and
 * read only the fields whose offset is not None. Every read goes through byteAt, which throws
 * DrawerError past the span's end, so a short report fails instead of being overread.
 */
#include "service/drawer/AldProtocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

namespace Ald {

namespace {

std::string tooShort(std::string_view what, std::size_t size, std::size_t offset)
{
    return std::string(what) + " is too short (" + std::to_string(size) + " bytes, byte " + std::to_string(offset)
        + " needed).";
}

// Each nibble must be 0 to 9: 0x59 gives 59, and 0x5a throws.
int fromBcd(std::uint8_t byte)
{
    const int high = byte >> 4;
    const int low = byte & 0x0f;
    if (high > 9 || low > 9)
        throw DrawerError("Invalid BCD byte in ALD time.");
    return high * 10 + low;
}

std::uint8_t toBcd(int value)
{
    // Expects 0 to 99; callers pass calendar fields, which stay in that range after the clamp in
    // encodeBcdTime.
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// Where the fields of one event code lie (report offsets with the code at
// byte 1); -1: the event has no such field.
struct EventLayout {
    std::uint8_t code;
    int timestamp;
    int row;     // QD33 row; QD31 value (drawer number)
    int drawer;  // QD33 drawer; ZeroField: always 0
    int auth;
    int pin;
    int pinDigits;
    int reasons;
    int mask;    // QD31
};
// None marks a field the event lacks. ZeroField makes the decoder set drawer to 0 without reading
// a byte.
constexpr int None = -1;
constexpr int ZeroField = -2;

constexpr EventLayout Qd33Events[] = {
    // code   time  row   drawer     auth  pin   digits reasons mask
    {0x50, 2, 8, 9, None, None, 0, None, None},         // drawer opened
    {0x51, 2, 8, 9, None, None, 0, None, None},         // drawer closed
    {0x55, 2, None, None, None, None, 0, None, None},   // startup
    {0x60, 2, 8, ZeroField, None, None, 0, None, None}, // drawer open too long
    {0x62, 3, None, None, 2, 9, 7, None, None},         // PIN entry
    {0x64, None, None, None, None, None, 0, 2, None},   // controller fault
    {0x66, 2, 8, None, None, None, 0, None, None},      // drawer latch fault
    {0x67, 2, 8, None, None, None, 0, None, None},      // drawer latch unlocked
    {0x68, 2, 8, None, None, None, 0, None, None},      // drawer latch locked
};

constexpr EventLayout Qd31Events[] = {
    // code   time  value drawer auth  pin  digits reasons mask
    {0x50, 2, 8, None, None, 9, 5, None, None},
    {0x51, 2, 8, None, None, None, 0, None, None},
    {0x52, 2, None, None, None, None, 0, None, 8},
    {0x60, 2, 8, None, None, None, 0, None, None},
    {0x61, 2, 8, None, None, None, 0, None, None},
    {0x62, 2, None, None, None, 8, 5, None, None},
    {0x63, 2, None, None, None, None, 0, None, None},
    {0x64, None, None, None, None, None, 0, 2, None},
    {0x65, 2, None, None, None, None, 0, None, 8},
    {0x66, 2, None, None, None, None, 0, None, 8},
};

template <std::size_t N>
const EventLayout* layoutOf(const EventLayout (&table)[N], std::uint8_t code)
{
    // Linear search that returns the first entry with the code, or null.
    const auto it = std::find_if(std::begin(table), std::end(table), [code](const auto& l) { return l.code == code; });
    return it == std::end(table) ? nullptr : &*it;
}

constexpr std::string_view EventWhat = "ALD event report";

} // namespace

std::uint8_t byteAt(std::span<const std::uint8_t> report, std::size_t offset, std::string_view what)
{
    if (offset >= report.size())
        throw DrawerError(tooShort(what, report.size(), offset));
    return report[offset];
}

std::uint16_t bigEndian16(std::span<const std::uint8_t> report, std::size_t offset, std::string_view what)
{
    // Bytes 0x12 0x34 give 0x1234 here and 0x3412 in littleEndian16.
    return static_cast<std::uint16_t>(byteAt(report, offset, what) << 8 | byteAt(report, offset + 1, what));
}

std::uint16_t littleEndian16(std::span<const std::uint8_t> report, std::size_t offset, std::string_view what)
{
    return static_cast<std::uint16_t>(byteAt(report, offset + 1, what) << 8 | byteAt(report, offset, what));
}

// ---------------------------------------------------------------------------

std::int64_t decodeBcdTime(std::span<const std::uint8_t> report, std::size_t offset)
{
    std::array<int, 6> f{};
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = fromBcd(byteAt(report, offset + i, "ALD time"));
    using namespace std::chrono;
    // month and day are cast unchecked. date.ok() then rejects month 0 or 13 and days the month
    // lacks, including 29 February in non-leap years.
    const year_month_day date{year{2000 + f[0]}, month{static_cast<unsigned>(f[1])}, day{static_cast<unsigned>(f[2])}};
    // A second of 60 is accepted and simply adds 60 seconds, which carries into the next minute.
    if (!date.ok() || f[3] > 23 || f[4] > 59 || f[5] > 60)
        throw DrawerError("Invalid date or time from ALD.");
    const auto when = sys_days{date} + hours{f[3]} + minutes{f[4]} + seconds{f[5]};
    return duration_cast<seconds>(when.time_since_epoch()).count();
}

std::array<std::uint8_t, 6> encodeBcdTime(std::int64_t t)
{
    using namespace std::chrono;
    constexpr std::int64_t First = 946684800;   // 2000-01-01 00:00:00
    constexpr std::int64_t Last = 4102444799;   // 2099-12-31 23:59:59
    // Clamping keeps the year within 2000 to 2099, so each field fits toBcd's two digits.
    // sys_seconds has no leap second, so the seconds field is 0 to 59.
    t = std::clamp(t, First, Last);
    const sys_seconds when{seconds{t}};
    // floor, not truncation, so the day start is correct for any clamped value.
    const auto dayStart = floor<days>(when);
    const year_month_day date{dayStart};
    const hh_mm_ss clock{when - dayStart};
    return {toBcd(static_cast<int>(date.year()) - 2000), toBcd(static_cast<int>(static_cast<unsigned>(date.month()))),
            toBcd(static_cast<int>(static_cast<unsigned>(date.day()))), toBcd(static_cast<int>(clock.hours().count())),
            toBcd(static_cast<int>(clock.minutes().count())), toBcd(static_cast<int>(clock.seconds().count()))};
}

// ---------------------------------------------------------------------------

std::string maskedPin(std::string_view pin)
{
    return std::string(pin.size(), '*');
}

std::optional<std::string> pinProblem(std::string_view pin, PinFamily family)
{
    // The length is checked first, so an over-long PIN is reported as a length problem even if it
    // also contains letters.
    const bool lengthOk = family == PinFamily::Qd33 ? pin.size() >= 4 && pin.size() <= 7 : pin.size() == 5;
    if (!lengthOk)
        return "Pin '" + maskedPin(pin) + "' has invalid length.";
    if (!std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "Pin '" + maskedPin(pin) + "' contains a non-digit.";
    // Runs only after the digits-only check, so at this point it rejects only 8 and 9.
    if (!std::all_of(pin.begin(), pin.end(), [](char c) { return c <= '7'; }))
        return "Pin '" + maskedPin(pin) + "' contains an invalid digit.";
    return std::nullopt;
}

void validatePin(std::string_view pin, PinFamily family)
{
    if (auto problem = pinProblem(pin, family))
        throw DrawerError(*problem);
}

void validateMasterPin(std::string_view pin, PinFamily family)
{
    // Matches the problem text, so only the 8-and-9 complaint is waived; a wrong length or a
    // non-digit still throws.
    if (auto problem = pinProblem(pin, family); problem && problem->find("invalid digit") == std::string::npos)
        throw DrawerError(*problem);
}

std::string paddedQd33Pin(std::string_view pin)
{
    // Input longer than seven characters is cut to seven before padding.
    std::string padded(pin.substr(0, 7));
    padded.resize(7, '0');
    return padded;
}

std::array<std::uint8_t, 4> packQd33Pin(std::string_view pin)
{
    // "1234" becomes "1234000" and packs to 0x12 0x34 0x00 0x00. The low nibble of the last byte
    // is always 0.
    const std::string d = paddedQd33Pin(pin);
    auto n = [&d](std::size_t i) { return static_cast<std::uint8_t>((d[i] - '0') & 0x0f); };
    return {static_cast<std::uint8_t>(n(0) << 4 | n(1)), static_cast<std::uint8_t>(n(2) << 4 | n(3)),
            static_cast<std::uint8_t>(n(4) << 4 | n(5)), static_cast<std::uint8_t>(n(6) << 4)};
}

std::string displayQd33Pin(std::string_view unitPin)
{
    std::size_t length = unitPin.size();
    // Strips trailing '0's but stops at four digits: "1234000" gives "1234", and "1200000" gives
    // "1200".
    while (length > 4 && unitPin[length - 1] == '0')
        --length;
    return std::string(unitPin.substr(0, length));
}

Qd33PinRecord decodeQd33PinRecord(std::span<const std::uint8_t> report, std::size_t offset)
{
    constexpr std::string_view What = "ALD PIN record";
    Qd33PinRecord record;
    for (std::size_t i = 0; i < 7; ++i) {
        // Digit i sits in byte offset + i/2, high nibble for even i. Digit 6 is therefore the high
        // nibble of byte 3, whose low nibble is the slot group.
        const std::uint8_t byte = byteAt(report, offset + i / 2, What);
        const int nibble = i % 2 == 0 ? byte >> 4 : byte & 0x0f;
        if (nibble > 9)
            throw DrawerError("Invalid digit in PIN.");
        record.pin.push_back(static_cast<char>('0' + nibble));
    }
    record.slotGroup = byteAt(report, offset + 3, What) & 0x0f;
    record.slotIndex = byteAt(report, offset + 4, What);
    return record;
}

std::string decodeDigitBytes(std::span<const std::uint8_t> report, std::size_t offset, std::size_t count)
{
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = byteAt(report, offset + i, "ALD PIN");
        // Unlike the packed form, each digit fills a whole byte, so any value above 9 is refused.
        if (byte > 9)
            throw DrawerError("Invalid digit in PIN.");
        digits.push_back(static_cast<char>('0' + byte));
    }
    return digits;
}

void encodeDigitBytes(std::span<std::uint8_t> report, std::size_t offset, std::string_view digits)
{
    // Stops at the end of the report, so digits that do not fit are silently dropped.
    for (std::size_t i = 0; i < digits.size() && offset + i < report.size(); ++i)
        report[offset + i] = static_cast<std::uint8_t>(digits[i] - '0');
}

// ---------------------------------------------------------------------------

Qd33RowStatus decodeQd33RowStatus(std::uint8_t s)
{
    struct CountBits {
        std::uint8_t bits;
        int count;
    };
    // Bits 3 and 4 select the count: 00 is 1, 11 is 2, 01 is 3, 10 is 4. The four patterns cover
    // every case, so drawerCount is always set.
    constexpr CountBits Counts[] = {{0x00, 1}, {0x18, 2}, {0x08, 3}, {0x10, 4}};
    Qd33RowStatus row;
    row.raw = s;
    for (const auto& c : Counts)
        if ((s & 0x18) == c.bits)
            row.drawerCount = c.count;
    // Bit 1 has two meanings: it becomes flagA only with one drawer and flagB only with three, and
    // is ignored otherwise. For example, 0x9a gives count 2, no flags, bits56Code 2 and present.
    const bool bit1 = (s & 0x02) != 0;
    row.flagA = bit1 && row.drawerCount == 1;
    row.bit0 = (s & 0x01) != 0;
    row.flagB = bit1 && row.drawerCount == 3;
    row.bit2 = ((s >> 2) & 1) != 0;
    // Bit 6 wins over bit 5. When neither is set, the code is 2.
    row.bits56Code = (s & 0x40) ? 3 : (s & 0x20) ? 1 : 2;
    row.present = (s & 0x80) != 0;
    return row;
}

// ---------------------------------------------------------------------------

bool isQd33EventCode(std::uint8_t code)
{
    return layoutOf(Qd33Events, code) != nullptr;
}

bool isQd31EventCode(std::uint8_t code)
{
    return layoutOf(Qd31Events, code) != nullptr;
}

Qd33Event decodeQd33Event(std::span<const std::uint8_t> report)
{
    const EventLayout* layout = layoutOf(Qd33Events, byteAt(report, 1, EventWhat));
    if (!layout)
        throw std::invalid_argument("not a QD33 event code");
    Qd33Event event;
    event.code = layout->code;
    if (layout->timestamp != None)
        event.timestamp = decodeBcdTime(report, static_cast<std::size_t>(layout->timestamp));
    if (layout->row != None)
        event.row = byteAt(report, static_cast<std::size_t>(layout->row), EventWhat);
    // ZeroField is checked before None because both are negative markers.
    if (layout->drawer == ZeroField)
        event.drawer = 0;
    else if (layout->drawer != None)
        event.drawer = byteAt(report, static_cast<std::size_t>(layout->drawer), EventWhat);
    if (layout->auth != None)
        event.authStatus = byteAt(report, static_cast<std::size_t>(layout->auth), EventWhat);
    if (layout->pin != None)
        event.pin = decodeDigitBytes(report, static_cast<std::size_t>(layout->pin),
                                     static_cast<std::size_t>(layout->pinDigits));
    if (layout->reasons != None)
        event.faultReasons = byteAt(report, static_cast<std::size_t>(layout->reasons), EventWhat);
    return event;
}

Qd31Event decodeQd31Event(std::span<const std::uint8_t> report, std::size_t codeOffset)
{
    // The layouts count from a code at byte 1.
    if (codeOffset < 1 || codeOffset > report.size())
        throw DrawerError(tooShort(EventWhat, report.size(), codeOffset));
    // The view starts one byte before the code, so view[1] is report[codeOffset]. For a log record
    // with codeOffset 3, the view starts at byte 2 and the table offsets apply unchanged.
    const auto view = report.subspan(codeOffset - 1);
    const EventLayout* layout = layoutOf(Qd31Events, byteAt(view, 1, EventWhat));
    if (!layout)
        throw std::invalid_argument("not a QD31 event code");
    Qd31Event event;
    event.code = layout->code;
    if (layout->timestamp != None)
        event.timestamp = decodeBcdTime(view, static_cast<std::size_t>(layout->timestamp));
    if (layout->row != None)
        event.value = byteAt(view, static_cast<std::size_t>(layout->row), EventWhat);
    if (layout->pin != None)
        event.pin = decodeDigitBytes(view, static_cast<std::size_t>(layout->pin),
                                     static_cast<std::size_t>(layout->pinDigits));
    if (layout->reasons != None)
        event.faultReasons = byteAt(view, static_cast<std::size_t>(layout->reasons), EventWhat);
    if (layout->mask != None) {
        const std::uint8_t byte = byteAt(view, static_cast<std::size_t>(layout->mask), EventWhat);
        // For 0x65, only the low six bits form the mask and bit 7 is the flag. Other mask events
        // keep the whole byte.
        if (layout->code == 0x65) {
            event.mask = byte & 0x3f;
            event.flag = static_cast<std::uint8_t>(byte >> 7);
        } else {
            event.mask = byte;
        }
    }
    return event;
}

std::vector<Qd31Event> expandQd31Event(const Qd31Event& event)
{
    // Any event that is not 0x65 comes back alone and unchanged.
    if (event.code != 0x65)
        return {event};
    std::vector<Qd31Event> events;
    // Mask 0x05 with flag 0 gives two events, value 1 and value 3, both with code 0x6f. A mask of
    // 0 gives an empty vector.
    for (int i = 0; i < 6; ++i) {
        if ((event.mask & (1u << i)) == 0)
            continue;
        Qd31Event copy = event;
        copy.value = i + 1;
        copy.code = event.flag == 1 ? 0x65 : 0x6f;
        events.push_back(copy);
    }
    return events;
}

} // namespace Ald
