/*
 * Drives the fifteen-drawer unit through AldDriver with one command per method. Each query waits
 * with a per-command timeout, and most setters check the answer byte against Ald::Accepted or
 * Ald::Refused. PIN lists are written in packed batches and read through a unit-side iterator:
 * count, init, then next-packet calls until the last-packet flag. Each event report is decoded
 * into one Qd33Event for the handler, with no expansion.
 */
#include "service/drawer/DrawerDriverQD33.h"

#include "common/log/Log.h"

namespace {

// Answer timeouts for ExecuteCommand: status, unlock-mode and latch commands use StatusWait, and
// PIN-list writes and clears use PinWait.
constexpr int ShortWait = 400;
constexpr int StatusWait = 500;
constexpr int PinWait = 2000;
// A PIN list is read at most this many packets long, so a unit that never
// sets its last-packet flag cannot keep the caller forever.
constexpr int MaxPinPackets = 4096;

std::string answer(const std::string& name)
{
    return "Answer to " + name;
}

} // namespace

DrawerDriverQD33::DrawerDriverQD33(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock)
    : AldDriver(VendorId, ProductId, Ald::Qd33ReportId, "QD33", MinInputLength, MinOutputLength, bus, clock)
{
}

bool DrawerDriverQD33::IsEventCode(std::uint8_t code) const
{
    return Ald::isQd33EventCode(code);
}

// Unlike the six-drawer driver, the event is passed on as decoded, one report to one event.
void DrawerDriverQD33::HandleEvent(std::span<const std::uint8_t> report)
{
    const Ald::Qd33Event event = Ald::decodeQd33Event(report);
    if (m_handler)
        m_handler(event);
}

std::vector<std::uint8_t> DrawerDriverQD33::Query(std::uint8_t code, int timeoutMs, const std::string& name)
{
    return ExecuteCommand(NewCommand(code), timeoutMs, name);
}

// Answer bytes 3 to 7 each hold one row's status, decoded in row order.
std::array<Ald::Qd33RowStatus, 5> DrawerDriverQD33::GetDrawerStatus()
{
    const std::string name = "Get Drawer Status";
    const auto r = Query(0x20, StatusWait, name);
    std::array<Ald::Qd33RowStatus, 5> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = Ald::decodeQd33RowStatus(Ald::byteAt(r, 3 + i, answer(name)));
    return rows;
}

// Bytes 2 to 9 are read big-endian into 64 bits, e.g. bytes 00 00 00 00 00 00 01 02 give 0x0102.
std::uint64_t DrawerDriverQD33::GetSerialNumber()
{
    const std::string name = "Get Serial Number";
    const auto r = Query(0x22, ShortWait, name);
    std::uint64_t value = 0;
    for (std::size_t i = 2; i <= 9; ++i)
        value = value << 8 | Ald::byteAt(r, i, answer(name));
    return value;
}

// Big-endian at byte 2, while GetAllowedTimeOpen below reads little-endian.
std::uint16_t DrawerDriverQD33::GetFirmwareVersion()
{
    const std::string name = "Get Firmware Version";
    return Ald::bigEndian16(Query(0x23, ShortWait, name), 2, answer(name));
}

std::uint16_t DrawerDriverQD33::GetAllowedTimeOpen()
{
    const std::string name = "Get Allowed Time Open";
    return Ald::littleEndian16(Query(0x30, ShortWait, name), 2, answer(name));
}

// Any answer other than Ald::Accepted throws DrawerError.
void DrawerDriverQD33::SetDrawerAlarmTimeout(std::uint8_t value)
{
    const std::string name = "Set Drawer Alarm Timeout";
    auto report = NewCommand(0x31);
    report[2] = value;
    if (Ald::byteAt(ExecuteCommand(report, ShortWait, name), 2, answer(name)) != Ald::Accepted)
        throw DrawerError("Failed to set drawer alarm timeout");
}

// Returns the raw answer byte unchecked and leaves its meaning to the caller.
std::uint8_t DrawerDriverQD33::SetDrawerAlarmMute(bool on)
{
    const std::string name = "Set Drawer Alarm Mute";
    auto report = NewCommand(0x33);
    report[2] = on ? 1 : 0;
    return Ald::byteAt(ExecuteCommand(report, ShortWait, name), 2, answer(name));
}

// Seven digit bytes from byte 2, against five for the six-drawer unit.
std::string DrawerDriverQD33::GetMasterPin()
{
    return Ald::decodeDigitBytes(Query(0x36, ShortWait, "Get Master PIN"), 2, 7);
}

void DrawerDriverQD33::SetMasterPin(const std::string& pin)
{
    Ald::validateMasterPin(pin, Ald::PinFamily::Qd33);
    auto report = NewCommand(0x37);
    Ald::encodeDigitBytes(report, 2, pin);
    SendReport(report);
}

std::int64_t DrawerDriverQD33::GetTime()
{
    return Ald::decodeBcdTime(Query(0x38, ShortWait, "Get Time"), 2);
}

// Unlike the six-drawer SetTime, this waits for the answer and throws unless it is Ald::Accepted.
void DrawerDriverQD33::SetTime(std::int64_t t)
{
    const std::string name = "Set Time";
    auto report = NewCommand(0x39);
    const auto bcd = Ald::encodeBcdTime(t);
    std::copy(bcd.begin(), bcd.end(), report.begin() + 2);
    if (Ald::byteAt(ExecuteCommand(report, ShortWait, name), 2, answer(name)) != Ald::Accepted)
        throw DrawerError("Failed to set time");
}

void DrawerDriverQD33::ClearAllPins()
{
    const std::string name = "Clear All PINs";
    if (Ald::byteAt(Query(0x40, PinWait, name), 2, answer(name)) != Ald::Accepted)
        throw DrawerError("Failed to clear PINs");
}

// All PINs are checked before the first packet, so an invalid one throws before anything is sent.
void DrawerDriverQD33::AppendPins(const std::vector<std::string>& pins)
{
    for (const auto& pin : pins)
        Ald::validatePin(pin, Ald::PinFamily::Qd33);
    const std::string name = "Append PIN";
    // Sends at most PinsPerAppend (15) PINs per packet, e.g. 40 PINs go as 15, 15 and 10. The
    // count is in byte 3 and PIN i is packed in 4 bytes at 4 + 4i, so a full packet reaches byte
    // 63.
    for (std::size_t first = 0; first < pins.size(); first += PinsPerAppend) {
        const std::size_t count = std::min(PinsPerAppend, pins.size() - first);
        auto report = NewCommand(0x41);
        report[3] = static_cast<std::uint8_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto packed = Ald::packQd33Pin(pins[first + i]);
            std::copy(packed.begin(), packed.end(), report.begin() + static_cast<std::ptrdiff_t>(4 + 4 * i));
        }
        // Answer 1 or 2 throws. Any other value lets the next packet go, and packets already sent
        // stay stored.
        const std::uint8_t result = Ald::byteAt(ExecuteCommand(report, PinWait, name), 2, answer(name));
        if (result == 1)
            throw DrawerError("Out of memory while adding PIN.");
        if (result == 2)
            throw DrawerError("Failure while adding PIN.");
    }
}

// Up to 30 slot pairs per packet, count in byte 2. Record i puts its slotGroup's low byte at 4 +
// 2i and its slotIndex at 5 + 2i. The answer is not checked.
void DrawerDriverQD33::DeletePins(const std::vector<Ald::Qd33PinRecord>& records)
{
    for (std::size_t first = 0; first < records.size(); first += PinsPerDelete) {
        const std::size_t count = std::min(PinsPerDelete, records.size() - first);
        auto report = NewCommand(0x43);
        report[2] = static_cast<std::uint8_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            report[4 + 2 * i] = static_cast<std::uint8_t>(records[first + i].slotGroup & 0xff);
            report[5 + 2 * i] = records[first + i].slotIndex;
        }
        ExecuteCommand(report, PinWait, "Delete PINs");
    }
}

std::uint16_t DrawerDriverQD33::GetPinCount()
{
    const std::string name = "Get PIN Count";
    return Ald::bigEndian16(Query(0x45, ShortWait, name), 2, answer(name));
}

void DrawerDriverQD33::InitPinIterator()
{
    Query(0x46, ShortWait, "Init PIN Iterator");
}

// Byte 2 is the record count and byte 3 the last-packet flag, and record i is decoded from 4 + 5i.
std::vector<Ald::Qd33PinRecord> DrawerDriverQD33::GetNextPins(bool& last)
{
    const std::string name = "Get Next Pins";
    const auto r = Query(0x47, ShortWait, name);
    const std::size_t count = Ald::byteAt(r, 2, answer(name));
    last = Ald::byteAt(r, 3, answer(name)) != 0;
    std::vector<Ald::Qd33PinRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(Ald::decodeQd33PinRecord(r, 4 + 5 * i));
    return records;
}

// Asks for the count and resets the unit's iterator, then gathers packets in order until one is
// flagged last. After MaxPinPackets packets without that flag it throws instead of returning a
// partial list.
std::vector<Ald::Qd33PinRecord> DrawerDriverQD33::GetAllPins()
{
    GetPinCount();
    InitPinIterator();
    std::vector<Ald::Qd33PinRecord> all;
    for (int packet = 0; packet < MaxPinPackets; ++packet) {
        bool last = false;
        auto records = GetNextPins(last);
        all.insert(all.end(), records.begin(), records.end());
        if (last)
            return all;
    }
    throw DrawerError("Error with Get Next Pins ALD command: the PIN list does not end.");
}

// Any answer other than Ald::Refused counts as success, SetLatchAutolockTimes likewise.
bool DrawerDriverQD33::SetUnlockMode(std::uint8_t mode)
{
    const std::string name = "SetUnlockMode";
    auto report = NewCommand(0x84);
    report[2] = mode;
    return Ald::byteAt(ExecuteCommand(report, StatusWait, name), 2, answer(name)) != Ald::Refused;
}

bool DrawerDriverQD33::SetLatchAutolockTimes(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    const std::string name = "SetLatchAutolockTimes";
    auto report = NewCommand(0x87);
    report[2] = a;
    report[3] = b;
    report[4] = c;
    return Ald::byteAt(ExecuteCommand(report, StatusWait, name), 2, answer(name)) != Ald::Refused;
}
