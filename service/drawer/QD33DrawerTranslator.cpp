/*
 * Adapts the QD33 drawer driver to the common DrawerDriverAbstract interface. Most getters and
 * setters forward to the owned DrawerDriverQD33 and fall back to a neutral value (0, "", "unknown"
 * or an empty list) when it is absent. Raw events from the driver's handler reach OnEvent, which
 * passes each through Convert and forwards only those that yield a record. Convert keeps the last
 * PIN authorisation and two latch flags between events, so the order of PIN, latch-unlock,
 * drawer-open and latch-lock events decides the code a drawer opening gets. SetPins reconciles the
 * unit's PIN list with the wanted one by deleting and then appending.
 */
#include "service/drawer/QD33DrawerTranslator.h"

#include "common/log/Log.h"
#include "service/drawer/DrawerTranslators.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

namespace {

constexpr int DrawerTypeQd33 = 2;

struct FaultRow {
    int reasons;
    int fault;
};
// Each row maps a single reason bit to a fault code. A reasons value with several bits set, such
// as 3, matches no row, and Convert then leaves faultCode as the record was built.
constexpr FaultRow Faults[] = {{1, 3}, {2, 4}, {4, 6}, {8, 7}, {16, 1}};
constexpr int LatchFault = 8;

struct AutolockRow {
    int period;
    std::uint8_t code;
};
constexpr AutolockRow Autolocks[] = {{6, 0x06}, {10, 0x10}, {15, 0x15}, {20, 0x20}, {30, 0x30}};
constexpr std::uint8_t OtherAutolock = 0x04;

// Statuses 1, 2 and 4 count as authorised. Any other value, 0 included, gives a record authStatus
// 1 instead of 4.
bool authorised(int status)
{
    return status == 1 || status == 2 || status == 4;
}

} // namespace

// Only exact matches count: a period of 12 or 0 has no row and returns 0x04, like every other
// unlisted value.
std::uint8_t qd33AutolockCode(int period)
{
    for (const auto& row : Autolocks)
        if (row.period == period)
            return row.code;
    return OtherAutolock;
}

QD33DrawerTranslator::QD33DrawerTranslator(DrawerStatus15Callback callback, Cartivo::Platform::HidBus* bus,
                                           Cartivo::Platform::Clock* clock)
    : m_driver(std::make_unique<DrawerDriverQD33>(bus, clock)), m_callback(std::move(callback))
{
    // Every event the driver raises is routed through OnEvent and so through Convert. The lambda
    // holds this, so it is valid only while the translator exists.
    m_driver->SetEventHandler([this](const Ald::Qd33Event& event) { OnEvent(event); });
}

QD33DrawerTranslator::~QD33DrawerTranslator() = default;

int QD33DrawerTranslator::Connect()
{
    return m_driver ? m_driver->Connect() : 0;
}

void QD33DrawerTranslator::Reset()
{
    if (m_driver)
        m_driver->SafeReset();
}

int QD33DrawerTranslator::IsConnected()
{
    return m_driver && m_driver->IsConnected() ? 1 : 0;
}

int QD33DrawerTranslator::ClassifyDeviceChange(std::uint32_t type, const Cartivo::Platform::DeviceBroadcast* broadcast)
{
    if (!m_driver)
        return static_cast<int>(DeviceChangeKind::NotThisDevice);
    return static_cast<int>(m_driver->ClassifyDeviceChange(type, broadcast));
}

std::string QD33DrawerTranslator::GetDrawerType()
{
    return "QD33";
}

std::string QD33DrawerTranslator::GetDrawerConfig()
{
    std::string text;
    // Each row whose drawer count is 1 to 3 adds one digit, and other rows are skipped. Five rows
    // of 3 give "33333"; a row reporting 0 makes the text shorter.
    for (const auto& row : ReadDrawerRows())
        if (row.drawerCount >= 1 && row.drawerCount <= 3)
            text.push_back(static_cast<char>('0' + row.drawerCount));
    return text;
}

int QD33DrawerTranslator::GetDrawerStatus()
{
    throw std::logic_error("QD33DrawerTranslator::GetDrawerStatus() not implemented");
}

std::string QD33DrawerTranslator::GetFirmwareId()
{
    return m_driver ? std::to_string(m_driver->GetFirmwareVersion()) : "unknown";
}

std::string QD33DrawerTranslator::GetSerialNumber()
{
    if (!m_driver)
        return "unknown";
    char text[24];
    // Lower-case hexadecimal with no prefix or padding. The 24 bytes hold the 16 digits of a
    // 64-bit value plus the terminator.
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(m_driver->GetSerialNumber()));
    return text;
}

void QD33DrawerTranslator::SetDrawerAlarmMute(bool on)
{
    if (m_driver)
        m_driver->SetDrawerAlarmMute(on);
}

void QD33DrawerTranslator::SetUnlockMode(int mode)
{
    if (m_driver)
        m_driver->SetUnlockMode(static_cast<std::uint8_t>(mode));
}

void QD33DrawerTranslator::SetLatchAutolockTimes(int single, int all, int pharmacy)
{
    // Each period is converted on its own, so 10, 45 and 6 are sent as 0x10, 0x04 and 0x06.
    if (m_driver)
        m_driver->SetLatchAutolockTimes(qd33AutolockCode(single), qd33AutolockCode(all), qd33AutolockCode(pharmacy));
}

int QD33DrawerTranslator::GetAllowedTimeOpen()
{
    return m_driver ? m_driver->GetAllowedTimeOpen() : 0;
}

// A negative value is clamped to 0.
void QD33DrawerTranslator::SetAllowedTimeOpen(int value)
{
    // One byte on this unit: a longer time is sent as the longest it takes
    // rather than wrapped round to a short one.
    if (m_driver)
        m_driver->SetDrawerAlarmTimeout(static_cast<std::uint8_t>(std::clamp(value, 0, 0xff)));
}

int QD33DrawerTranslator::GetAllowedPinAttempts()
{
    throw std::logic_error("QD33DrawerTranslator::GetAllowedPinAttempts() not implemented");
}

void QD33DrawerTranslator::SetAllowedPinAttempts(int) {}

int QD33DrawerTranslator::GetPinAttemptPeriod()
{
    throw std::logic_error("QD33DrawerTranslator::GetPinAttemptPeriod() not implemented");
}

void QD33DrawerTranslator::SetPinAttemptPeriod(int) {}

std::string QD33DrawerTranslator::GetMasterPin()
{
    return m_driver ? m_driver->GetMasterPin() : "";
}

void QD33DrawerTranslator::SetMasterPin(const std::string& pin)
{
    if (m_driver)
        m_driver->SetMasterPin(pin);
}

std::int64_t QD33DrawerTranslator::GetTime()
{
    return m_driver ? m_driver->GetTime() : 0;
}

void QD33DrawerTranslator::SetTime(std::int64_t t)
{
    if (m_driver)
        m_driver->SetTime(t);
}

std::vector<std::string> QD33DrawerTranslator::GetPins()
{
    std::vector<std::string> pins;
    if (!m_driver)
        return pins;
    for (const auto& record : m_driver->GetAllPins())
        pins.push_back(record.pin);
    return pins;
}

void QD33DrawerTranslator::SetPins(const std::vector<std::string>& pins)
{
    if (!m_driver)
        return;
    // Only the PINs that Ald::validPins keeps are counted and stored. The limit is checked before
    // the unit is read, so an oversize list changes nothing on the unit.
    const auto valid = Ald::validPins(pins, Ald::PinFamily::Qd33);
    if (valid.size() > MaxPins) {
        const std::string text =
            (boost::format("Maximum of %d PINs can be set (%d PINs received).") % MaxPins % valid.size()).str();
        LogError(text);
        throw DrawerError(text);
    }
    const auto unit = m_driver->GetAllPins();

    // The unit keeps every PIN padded with '0' to seven digits; comparing in
    // that form keeps PINs that contain a 0 apart (1023 and 1045).
    std::set<std::string> wanted;
    for (const auto& pin : valid)
        wanted.insert(Ald::paddedQd33Pin(pin));
    std::set<std::string> onUnit;
    std::vector<Ald::Qd33PinRecord> toDelete;
    // A unit record survives only when it is wanted and is the first of its padded value. With
    // unit PINs 1023, 1023 and 9999 and wanted PINs 1023 and 55, the second 1023 and the 9999 go
    // into toDelete.
    for (const auto& record : unit) {
        if (wanted.count(record.pin) && onUnit.insert(record.pin).second)
            continue;
        toDelete.push_back(record); // not wanted, or a second copy
    }
    std::vector<std::string> toAdd;
    std::set<std::string> adding;
    // Wanted PINs missing from the unit are added once each, in their unpadded form; in the
    // example above only 55 is appended.
    for (const auto& pin : valid) {
        const std::string padded = Ald::paddedQd33Pin(pin);
        if (!onUnit.count(padded) && adding.insert(padded).second)
            toAdd.push_back(pin);
    }

    LogInfo((boost::format("QD33 SetPins: Deleting %d pins") % toDelete.size()).str());
    // Deletions are sent before additions, and both calls run even when their list is empty.
    m_driver->DeletePins(toDelete);
    LogInfo((boost::format("QD33 SetPins: Adding %d pins") % toAdd.size()).str());
    m_driver->AppendPins(toAdd);
}

void QD33DrawerTranslator::ClearAllPins()
{
    if (m_driver)
        m_driver->ClearAllPins();
}

std::vector<DrawerEventRecord> QD33DrawerTranslator::GetLogRecords()
{
    return {};
}

std::vector<Ald::Qd33RowStatus> QD33DrawerTranslator::ReadDrawerRows()
{
    if (!m_driver)
        return {};
    const auto rows = m_driver->GetDrawerStatus();
    return {rows.begin(), rows.end()};
}

std::optional<DrawerEventRecord> QD33DrawerTranslator::Convert(const Ald::Qd33Event& event)
{
    DrawerEventRecord record;
    record.eventTime = event.timestamp;
    record.drawerType = DrawerTypeQd33;
    // The default authStatus comes from the PIN state left by earlier events; only case 0x62 sets
    // it from the event itself.
    record.authStatus = authorised(m_lastAuthorisation) ? 4 : 1;
    switch (event.code) {
    case 0x50:
        // Code 30 needs three things: a last authorisation of 1 or 2, a latch unlock (0x67) since
        // that PIN, and no latch lock (0x68) since. Status 4 counts as authorised for authStatus
        // but not here. The sequence 0x62 with status 1, then 0x67, then 0x50 gives 30 with the
        // PIN; a 0x68 before the 0x50 gives 42.
        if ((m_lastAuthorisation == 1 || m_lastAuthorisation == 2) && m_latchUnlocked && !m_latchLocked) {
            record.eventCode = 30;
            record.pin = m_lastPin;
        } else {
            record.eventCode = 42;
        }
        record.rowNumber = event.row;
        record.drawerNumber = event.drawer;
        return record;
    case 0x51:
    case 0x60:
        // Both keep the row and drawer but carry no PIN: 0x51 becomes 31 and 0x60 becomes 41.
        record.eventCode = event.code == 0x51 ? 31 : 41;
        record.rowNumber = event.row;
        record.drawerNumber = event.drawer;
        return record;
    case 0x62:
        record.pin = Ald::displayQd33Pin(event.pin);
        // A non-zero status starts a new authorisation and clears both latch flags. Status 3 still
        // records code 10, but because it is not authorised, later openings get 42. Status 0 gives
        // code 40 and leaves the earlier state untouched.
        if (event.authStatus != 0) {
            record.eventCode = 10;
            record.authStatus = authorised(event.authStatus) ? 4 : 1;
            m_lastAuthorisation = event.authStatus;
            m_lastPin = record.pin;
            m_latchUnlocked = false;
            m_latchLocked = false;
        } else {
            record.eventCode = 40;
            record.authStatus = 1;
        }
        return record;
    case 0x64:
        record.eventCode = 144;
        for (const auto& f : Faults)
            if (f.reasons == event.faultReasons)
                record.faultCode = f.fault;
        return record;
    case 0x66:
        record.eventCode = 144;
        record.faultCode = LatchFault;
        return record;
    // 0x67 and 0x68 only change the state that the next 0x50 reads; they produce no record.
    case 0x67:
        m_latchUnlocked = true;
        return std::nullopt;
    case 0x68:
        m_lastAuthorisation = 0;
        m_lastPin.clear();
        m_latchLocked = true;
        return std::nullopt;
    // Every code not listed above is dropped, not only 0x55.
    default: // 0x55 startup
        return std::nullopt;
    }
}

void QD33DrawerTranslator::OnEvent(const Ald::Qd33Event& event)
{
    const auto record = Convert(event);
    // The callback also receives the raw code, row and drawer. Events without a record, or
    // arriving with no callback set, reach no one.
    if (record && m_callback)
        m_callback(*record, DrawerStatus15Record{event.code, event.row, event.drawer});
}
