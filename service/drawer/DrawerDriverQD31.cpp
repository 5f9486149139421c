/*
 * Drives the six-drawer unit by building Ald command reports, running them through AldDriver, and
 * decoding the answers into plain values, strings, PIN lists and log records. Queries wait for an
 * answer with ExecuteCommand, while most setters only send with SendReport. Unsolicited reports
 * the base class accepts through IsEventCode arrive in HandleEvent, where they are decoded,
 * expanded and passed to the installed handler. List reads (PINs, log) walk one-byte indexes until
 * the unit echoes 0xff.
 */
#include "service/drawer/DrawerDriverQD31.h"

#include "common/log/Log.h"

#include <boost/format.hpp>

namespace {

// Answer timeout given to every ExecuteCommand call in this file.
constexpr int Wait = 400;
// Indexes are one byte and 0xff ends a list.
constexpr int MaxIndex = 0xff;

// Label passed with each answer to the Ald byte readers, e.g. "Get Time" gives "Answer to Get
// Time".
std::string answer(const std::string& name)
{
    return "Answer to " + name;
}

// Fills the %1% placeholder with an index, e.g. ("Get PIN %1%", 3) gives "Get PIN 3".
std::string indexed(const char* format, int i)
{
    return (boost::format(format) % i).str();
}

} // namespace

// Identifies the unit to AldDriver by vendor and product id, its report id and the minimum report
// lengths; bus and clock may be null, as the header's defaults allow.
DrawerDriverQD31::DrawerDriverQD31(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock)
    : AldDriver(VendorId, ProductId, Ald::Qd31ReportId, "QD31", MinInputLength, MinOutputLength, bus, clock)
{
}

bool DrawerDriverQD31::IsEventCode(std::uint8_t code) const
{
    return Ald::isQd31EventCode(code);
}

// The decoded event is expanded before the handler check, so one raw 0x65 report can reach the
// handler as several events.
void DrawerDriverQD31::HandleEvent(std::span<const std::uint8_t> report)
{
    const auto events = Ald::expandQd31Event(Ald::decodeQd31Event(report));
    if (!m_handler)
        return;
    for (const auto& event : events)
        m_handler(event);
}

std::vector<std::uint8_t> DrawerDriverQD31::Query(std::uint8_t code, const std::string& name)
{
    return ExecuteCommand(NewCommand(code), Wait, name);
}

// Reads answer bytes from byte 2 onward and stops at the first NUL or after length bytes; for
// example, 14 for the serial number reads bytes 2 to 15 at most.
std::string DrawerDriverQD31::Text(std::uint8_t code, const std::string& name, std::size_t length)
{
    const auto r = Query(code, name);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(Ald::byteAt(r, 2 + i, answer(name)));
        if (c == '\0')
            break;
        text.push_back(c);
    }
    return text;
}

// Stores the value little-endian in bytes 2 and 3, e.g. 0x1234 becomes 0x34 then 0x12.
void DrawerDriverQD31::SendValue16(std::uint8_t code, std::uint16_t value)
{
    auto report = NewCommand(code);
    report[2] = static_cast<std::uint8_t>(value & 0xff);
    report[3] = static_cast<std::uint8_t>(value >> 8);
    SendReport(report);
}

std::uint8_t DrawerDriverQD31::GetDrawerStatus()
{
    const std::string name = "Get Drawer Status";
    return Ald::byteAt(Query(0x20, name), 2, answer(name));
}

std::uint8_t DrawerDriverQD31::GetDrawerConfiguration()
{
    const std::string name = "Get Drawer Configuration";
    return Ald::byteAt(Query(0x21, name), 2, answer(name));
}

std::string DrawerDriverQD31::GetSerialNumber()
{
    return Text(0x22, "Get Serial Number", 14);
}

std::string DrawerDriverQD31::GetFirmwareVersion()
{
    return Text(0x23, "Get Firmware Version", 12);
}

std::uint16_t DrawerDriverQD31::GetAllowedTimeOpen()
{
    const std::string name = "Get Allowed Time Open";
    return Ald::littleEndian16(Query(0x30, name), 2, answer(name));
}

// Setters that use SendReport read no answer, so the unit's acceptance is never checked here.
void DrawerDriverQD31::SetDrawerAlarmTimeout(std::uint16_t value)
{
    SendValue16(0x31, value);
}

std::uint8_t DrawerDriverQD31::GetAllowedPinAttempts()
{
    const std::string name = "Get Allowed PIN Attemtps";
    return Ald::byteAt(Query(0x32, name), 2, answer(name));
}

void DrawerDriverQD31::SetAllowedPinAttempts(std::uint8_t count)
{
    auto report = NewCommand(0x33);
    report[2] = count;
    SendReport(report);
}

std::uint16_t DrawerDriverQD31::GetPinAttemptPeriod()
{
    const std::string name = "Get PIN Attempt Period";
    return Ald::littleEndian16(Query(0x34, name), 2, answer(name));
}

void DrawerDriverQD31::SetPinAttemptPeriod(std::uint16_t value)
{
    SendValue16(0x35, value);
}

// The master PIN is held as five digit bytes from byte 2.
std::string DrawerDriverQD31::GetMasterPin()
{
    return Ald::decodeDigitBytes(Query(0x36, "Get Master PIN"), 2, 5);
}

void DrawerDriverQD31::SetMasterPin(const std::string& pin)
{
    Ald::validateMasterPin(pin, Ald::PinFamily::Qd31);
    auto report = NewCommand(0x37);
    Ald::encodeDigitBytes(report, 2, pin);
    SendReport(report);
}

std::int64_t DrawerDriverQD31::GetTime()
{
    return Ald::decodeBcdTime(Query(0x38, "Get Time"), 2);
}

// The BCD time bytes are copied into the command from byte 2.
void DrawerDriverQD31::SetTime(std::int64_t t)
{
    auto report = NewCommand(0x39);
    const auto bcd = Ald::encodeBcdTime(t);
    std::copy(bcd.begin(), bcd.end(), report.begin() + 2);
    SendReport(report);
}

void DrawerDriverQD31::ClearAllPins()
{
    auto report = NewCommand(0x40);
    report[2] = 0;
    SendReport(report);
}

// More than MaxPins (100) PINs throw before anything is sent; otherwise the unit's list is cleared
// first, so the call replaces the list rather than adding to it. Each PIN is checked just before
// its own command.
void DrawerDriverQD31::SetPins(const std::vector<std::string>& pins)
{
    if (pins.size() > MaxPins) {
        const std::string text =
            (boost::format("Maximum of %d PINs can be set (%d PINs received).") % MaxPins % pins.size()).str();
        LogError(text);
        throw DrawerError(text);
    }
    ClearAllPins();
    for (std::size_t i = 0; i < pins.size(); ++i) {
        Ald::validatePin(pins[i], Ald::PinFamily::Qd31);
        const std::string name = indexed("Set PIN %1%", static_cast<int>(i));
        auto report = NewCommand(0x41);
        Ald::encodeDigitBytes(report, 2, pins[i]);
        // Byte 2 of the answer is the unit's PIN count: 0 and 0xff are errors, and any other value
        // must equal i + 1, e.g. the third PIN (i = 2) must answer 3.
        const std::uint8_t count = Ald::byteAt(ExecuteCommand(report, Wait, name), 2, answer(name));
        if (count == 0)
            throw DrawerError("Out of memory while adding PINs.");
        if (count == 0xff)
            throw DrawerError("Failure while adding PINs.");
        if (count != i + 1)
            throw DrawerError("PIN count mismatch while adding PINs.");
    }
}

// Asks for indexes 0 to 254 in turn. An echo of 0xff ends the list early, a different echo throws,
// and each PIN's five digit bytes start at byte 3.
std::vector<std::string> DrawerDriverQD31::GetPins()
{
    std::vector<std::string> pins;
    for (int i = 0; i < MaxIndex; ++i) {
        const std::string name = indexed("Get PIN %1%", i);
        auto report = NewCommand(0x42);
        report[2] = static_cast<std::uint8_t>(i);
        const auto r = ExecuteCommand(report, Wait, name);
        const std::uint8_t echo = Ald::byteAt(r, 2, answer(name));
        if (echo == 0xff)
            return pins;
        if (echo != i)
            throw DrawerError("PIN index mismatch from ALD.");
        pins.push_back(Ald::decodeDigitBytes(r, 3, 5));
    }
    return pins;
}

// Walks the log the same way as GetPins, but keeps each record undecoded by expansion so the
// translator can expand it.
std::vector<Ald::Qd31Event> DrawerDriverQD31::GetLogRecords()
{
    std::vector<Ald::Qd31Event> records;
    for (int i = 0; i < MaxIndex; ++i) {
        const std::string name = indexed("Get Log Record %1%", i);
        auto report = NewCommand(0x70);
        report[2] = static_cast<std::uint8_t>(i);
        const auto r = ExecuteCommand(report, Wait, name);
        const std::uint8_t echo = Ald::byteAt(r, 2, answer(name));
        if (echo == 0xff)
            return records;
        if (echo != i)
            throw DrawerError("Log record mismatch on retrieval.");
        // A code that decodeQd31Event rejects still gives a record, holding only the code byte at
        // 3.
        try {
            records.push_back(Ald::decodeQd31Event(r, 3));
        } catch (const std::invalid_argument&) {
            // Not an event code: kept as an unknown event, as its code says.
            Ald::Qd31Event unknown;
            unknown.code = Ald::byteAt(r, 3, answer(name));
            records.push_back(unknown);
        }
    }
    return records;
}
