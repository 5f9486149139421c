/*
 * Adapts the six-drawer driver to DrawerDriverAbstract. It forwards each call when a driver exists
 * and returns zero or empty otherwise, clamping ints to the unit's field widths. Connect stores
 * the two row drawer counts in the status provider. Convert later reads them back to place drawer
 * numbers in rows, so events and log records are mapped correctly only after a successful Connect
 * has filled them. Driver events flow through OnEvent into Convert and then the callback.
 */
#include "service/drawer/QD31DrawerTranslator.h"

#include "common/log/Log.h"
#include "common/state/Providers.h"
#include "common/state/StateProvider.h"
#include "service/drawer/DrawerTranslators.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int DrawerTypeQd31 = 1;

// Indexed by the configuration byte minus one: {row 1 count, row 2 count, text}, e.g. byte 4 gives
// 3 drawers in row 1 and 1 in row 2, text "31".
constexpr Qd31Configuration Configurations[] = {
    {1, 0, "1"}, {1, 1, "11"}, {1, 3, "13"}, {3, 1, "31"}, {3, 3, "33"}, {3, 0, "3"},
};

// Raw code to common code; Dropped: no record.
constexpr int Dropped = -1;
// One row per raw event code: the common code it becomes (or Dropped), whether the drawer number
// is placed into row and drawer, and whether the PIN is copied.
struct CodeRow {
    int raw;
    int common;
    bool located; // row and drawer from the drawer number
    bool withPin;
};
constexpr CodeRow Codes[] = {
    {0x50, 30, true, true}, {0x51, 31, true, false}, {0x65, 42, true, false}, {0x6f, 31, true, false},
    {0x60, 41, false, false}, {0x62, 40, false, true}, {0x63, 40, false, false}, {0x66, 144, false, false},
    {0x52, Dropped, false, false}, {0x61, Dropped, false, false},
};

struct FaultRow {
    int reasons;
    int fault;
};
// Maps exact fault-reason values of raw code 0x64 to common fault codes, e.g. reasons 4 give fault
// 5; unmatched reasons leave faultCode 0.
constexpr FaultRow Faults[] = {{1, 2}, {2, 4}, {4, 5}, {0x40, 7}};
constexpr int QuietFaultReasons = 0x10;
constexpr int LatchFault = 8;

// Keeps ints within an unsigned 16-bit field, e.g. -5 gives 0 and 70000 gives 65535.
int clampTo16Bits(int value)
{
    return std::clamp(value, 0, 0xffff);
}

} // namespace

// Bytes outside 1 to 6 give a default-built configuration.
Qd31Configuration qd31Configuration(int configurationByte)
{
    if (configurationByte >= 1 && configurationByte <= 6)
        return Configurations[configurationByte - 1];
    return {};
}

// The handler captures this, and the driver is owned by m_driver, so it cannot outlive the
// translator that receives its events.
QD31DrawerTranslator::QD31DrawerTranslator(DrawerStatus6Callback callback, Cartivo::StateProvider* drawerStatus6,
                                           Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock)
    : m_driver(std::make_unique<DrawerDriverQD31>(bus, clock)), m_callback(std::move(callback)),
      m_status(drawerStatus6)
{
    m_driver->SetEventHandler([this](const Ald::Qd31Event& event) { OnEvent(event); });
}

QD31DrawerTranslator::~QD31DrawerTranslator() = default;

// Uses the injected provider when one was given, else the process-wide six-drawer status provider.
Cartivo::StateProvider& QD31DrawerTranslator::Status()
{
    return m_status ? *m_status : Cartivo::drawerStatus6Provider();
}

// Row counts are written only when the driver reports a connection, and they feed Convert's drawer
// placement.
int QD31DrawerTranslator::Connect()
{
    if (!m_driver)
        return 0;
    const int connected = m_driver->Connect();
    if (connected) {
        const auto configuration = qd31Configuration(m_driver->GetDrawerConfiguration());
        Status().parameter(Cartivo::DrawerStatus6Index::DrawerCountRow1).setLong(configuration.row1);
        Status().parameter(Cartivo::DrawerStatus6Index::DrawerCountRow2).setLong(configuration.row2);
    }
    return connected;
}

void QD31DrawerTranslator::Reset()
{
    if (m_driver)
        m_driver->SafeReset();
}

int QD31DrawerTranslator::IsConnected()
{
    return m_driver && m_driver->IsConnected() ? 1 : 0;
}

int QD31DrawerTranslator::ClassifyDeviceChange(std::uint32_t type, const Cartivo::Platform::DeviceBroadcast* broadcast)
{
    if (!m_driver)
        return static_cast<int>(DeviceChangeKind::NotThisDevice);
    return static_cast<int>(m_driver->ClassifyDeviceChange(type, broadcast));
}

std::string QD31DrawerTranslator::GetDrawerType()
{
    return "QD31";
}

std::string QD31DrawerTranslator::GetDrawerConfig()
{
    return m_driver ? qd31Configuration(m_driver->GetDrawerConfiguration()).text : "";
}

int QD31DrawerTranslator::GetDrawerStatus()
{
    return m_driver ? m_driver->GetDrawerStatus() : 0;
}

std::string QD31DrawerTranslator::GetFirmwareId()
{
    return m_driver ? m_driver->GetFirmwareVersion() : "";
}

std::string QD31DrawerTranslator::GetSerialNumber()
{
    return m_driver ? m_driver->GetSerialNumber() : "";
}

// Setters this family lacks do nothing, as the interface allows.
void QD31DrawerTranslator::SetDrawerAlarmMute(bool) {}
void QD31DrawerTranslator::SetUnlockMode(int) {}
void QD31DrawerTranslator::SetLatchAutolockTimes(int, int, int) {}

int QD31DrawerTranslator::GetAllowedTimeOpen()
{
    return m_driver ? m_driver->GetAllowedTimeOpen() : 0;
}

void QD31DrawerTranslator::SetAllowedTimeOpen(int value)
{
    if (m_driver)
        m_driver->SetDrawerAlarmTimeout(static_cast<std::uint16_t>(clampTo16Bits(value)));
}

int QD31DrawerTranslator::GetAllowedPinAttempts()
{
    return m_driver ? m_driver->GetAllowedPinAttempts() : 0;
}

// Clamped to one byte, e.g. 300 is sent as 255.
void QD31DrawerTranslator::SetAllowedPinAttempts(int count)
{
    if (m_driver)
        m_driver->SetAllowedPinAttempts(static_cast<std::uint8_t>(std::clamp(count, 0, 0xff)));
}

int QD31DrawerTranslator::GetPinAttemptPeriod()
{
    return m_driver ? m_driver->GetPinAttemptPeriod() : 0;
}

void QD31DrawerTranslator::SetPinAttemptPeriod(int value)
{
    if (m_driver)
        m_driver->SetPinAttemptPeriod(static_cast<std::uint16_t>(clampTo16Bits(value)));
}

std::string QD31DrawerTranslator::GetMasterPin()
{
    return m_driver ? m_driver->GetMasterPin() : "";
}

void QD31DrawerTranslator::SetMasterPin(const std::string& pin)
{
    if (m_driver)
        m_driver->SetMasterPin(pin);
}

std::int64_t QD31DrawerTranslator::GetTime()
{
    return m_driver ? m_driver->GetTime() : 0;
}

void QD31DrawerTranslator::SetTime(std::int64_t t)
{
    if (m_driver)
        m_driver->SetTime(t);
}

std::vector<std::string> QD31DrawerTranslator::GetPins()
{
    return m_driver ? m_driver->GetPins() : std::vector<std::string>{};
}

void QD31DrawerTranslator::SetPins(const std::vector<std::string>& pins)
{
    if (!m_driver)
        return;
    // Checked before the unit's list is cleared, so one bad entry cannot
    // leave the unit without PINs.
    m_driver->SetPins(Ald::validPins(pins, Ald::PinFamily::Qd31));
}

void QD31DrawerTranslator::ClearAllPins()
{
    if (m_driver)
        m_driver->ClearAllPins();
}

// Each stored record is expanded and then converted, and records Convert drops are left out.
std::vector<DrawerEventRecord> QD31DrawerTranslator::GetLogRecords()
{
    std::vector<DrawerEventRecord> records;
    if (!m_driver)
        return records;
    for (const auto& raw : m_driver->GetLogRecords())
        for (const auto& event : Ald::expandQd31Event(raw))
            if (auto record = Convert(event))
                records.push_back(*record);
    return records;
}

// Every record gets the timestamp and drawer type. Unknown codes come back with event code 0,
// while 0x64 with QuietFaultReasons and the Dropped codes give no record.
std::optional<DrawerEventRecord> QD31DrawerTranslator::Convert(const Ald::Qd31Event& event)
{
    DrawerEventRecord record;
    record.eventTime = event.timestamp;
    record.drawerType = DrawerTypeQd31;
    // Fault event: common code 144 with its fault code looked up in Faults.
    if (event.code == 0x64) {
        if (event.faultReasons == QuietFaultReasons)
            return std::nullopt;
        record.eventCode = 144;
        for (const auto& f : Faults)
            if (f.reasons == event.faultReasons)
                record.faultCode = f.fault;
        return record;
    }
    const auto row = std::find_if(std::begin(Codes), std::end(Codes), [&](const auto& c) { return c.raw == event.code; });
    if (row == std::end(Codes))
        return record; // unknown: event code 0
    if (row->common == Dropped)
        return std::nullopt;
    record.eventCode = row->common;
    // Code 0x66 also becomes 144, with the fixed latch fault code.
    if (row->raw == 0x66)
        record.faultCode = LatchFault;
    if (row->withPin)
        record.pin = event.pin;
    if (row->located) {
        // Drawer numbers follow the configuration: a row of one drawer is
        // drawer 0 of its row.
        const int n = event.value;
        const int c1 = Status().parameter(Cartivo::DrawerStatus6Index::DrawerCountRow1).value().asInt32();
        const int c2 = Status().parameter(Cartivo::DrawerStatus6Index::DrawerCountRow2).value().asInt32();
        // Drawer number n is placed by the stored counts, and row 2 starts after row 1's drawers.
        // For counts 3 and 1, n = 4 gives row 2, drawer 0. For counts 1 and 3, n = 3 gives row 2,
        // drawer 2. Any other case, such as zero counts before Connect, leaves row and drawer at
        // 0.
        const int firstRow2 = c1 == 1 ? 2 : c1 == 3 ? 4 : 0;
        if (c1 == 1 && n == 1) {
            record.rowNumber = 1;
        } else if (c1 == 3 && n >= 1 && n <= 3) {
            record.rowNumber = 1;
            record.drawerNumber = n;
        } else if (firstRow2 != 0 && c2 == 1 && n == firstRow2) {
            record.rowNumber = 2;
        } else if (firstRow2 != 0 && c2 == 3 && n >= firstRow2 && n <= firstRow2 + 2) {
            record.rowNumber = 2;
            record.drawerNumber = n - firstRow2 + 1;
        }
    }
    return record;
}

// The status record carries the raw code and raw drawer value, not the mapped row and drawer.
// Nothing is reported when Convert drops the event or no callback is set.
void QD31DrawerTranslator::OnEvent(const Ald::Qd31Event& event)
{
    const auto record = Convert(event);
    if (record && m_callback)
        m_callback(*record, DrawerStatus6Record{event.code, event.value});
}
