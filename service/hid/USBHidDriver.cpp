/*
 * Drives one USB HID device through a HidBus. Connect enumerates the bus and hands each path to
 * ConnectVendorDevice. That method opens the path, keeps it only when the vendor and product ids
 * match and the report lengths can be read, and, when enabled, starts an input reader on a second
 * handle to the same path. The reader thread blocks on input reports and passes each to the
 * virtual OnInputReport until StopReader sets its wake event. Disconnect closes the command handle
 * and then stops the reader; output writes reconnect first through EnsureConnected, while feature
 * reports do not. A single process-wide notification subscription is held under a mutex.
 */
#include "service/hid/USBHidDriver.h"

#include "common/log/Log.h"
#include "platform/sync/Event.h"
#include "platform/text/AsciiText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>

using Cartivo::Platform::DeviceBroadcast;
using Cartivo::Platform::HidBus;
using Cartivo::Platform::HidBusError;

namespace {

// With the delay below, a failing string read sleeps six times, 3 s in all, before
// GetStringDescriptor throws; the last sleep follows the final failure.
constexpr int StringAttempts = 6;
constexpr auto StringRetryDelay = std::chrono::milliseconds(500);
// The broadcast's device name is read up to this many characters.
constexpr std::size_t BroadcastNameLimit = 256;

// Event type to kind, for notifications that name this driver's device.
struct EventKind {
    std::uint32_t eventType;
    DeviceChangeKind kind;
};
// Event types not listed here classify as Unknown, even when the broadcast matches.
constexpr EventKind EventKinds[] = {
    {Cartivo::Platform::DeviceEvent::Arrival, DeviceChangeKind::Arrival},
    {Cartivo::Platform::DeviceEvent::QueryRemove, DeviceChangeKind::QueryRemove},
    {Cartivo::Platform::DeviceEvent::QueryRemoveFailed, DeviceChangeKind::QueryRemoveFailed},
    {Cartivo::Platform::DeviceEvent::RemoveComplete, DeviceChangeKind::RemoveComplete},
    {Cartivo::Platform::DeviceEvent::RemovePending, DeviceChangeKind::RemovePending},
    {Cartivo::Platform::DeviceEvent::NodesChanged, DeviceChangeKind::NodesChanged},
};

// The # flag adds 0x and the width of 6 includes it, so 0x4d8 prints as 0x04d8. Zero prints as
// 000000, because # adds no prefix to 0.
std::string hex06(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#06x", static_cast<unsigned>(value));
    return text;
}

// The 4 characters after marker as a hexadecimal number; 0 when the marker
// is missing; nullopt when the characters are not 4 hexadecimal digits.
std::optional<int> idAfter(const std::string& name, std::string_view marker)
{
    // In a name containing "vid_04d8", the digits 04d8 parse to 0x4d8. Fewer than four characters
    // after the marker give nullopt, and a missing marker gives 0, which is then compared as an
    // id.
    const auto at = name.find(marker);
    if (at == std::string::npos)
        return 0;
    const auto start = at + marker.size();
    if (name.size() < start + 4)
        return std::nullopt;
    int value = 0;
    const char* first = name.data() + start;
    const auto [end, error] = std::from_chars(first, first + 4, value, 16);
    if (error != std::errc{} || end != first + 4)
        return std::nullopt;
    return value;
}

} // namespace

// Shared between the driver and its thread, so the thread keeps its handle and wake event after
// StopReader lets go of them. The manual-reset event stays set once set, so both the loop test and
// the blocking read see it.
struct USBHidDriver::Reader {
    Cartivo::Platform::Event wake{Cartivo::Platform::Event::Reset::Manual};
    std::unique_ptr<Cartivo::Platform::HidDevice> device;
    std::uint16_t inputLength = 0;
    std::thread thread;
};

USBHidDriver::USBHidDriver(int vendorId, int productId, bool readerEnabled, HidBus* bus,
                           Cartivo::Platform::Clock* clock)
    : m_vendorId(vendorId), m_productId(productId), m_readerEnabled(readerEnabled), m_bus(bus),
      m_clock(clock ? clock : &Cartivo::Platform::Clock::system())
{
}

USBHidDriver::~USBHidDriver()
{
    // Not through the virtual slot: the derived part is already gone.
    USBHidDriver::Disconnect();
}

void USBHidDriver::SetDeviceIds(int vendorId, int productId)
{
    m_vendorId = vendorId;
    m_productId = productId;
}

HidBus& USBHidDriver::Bus() const
{
    return m_bus ? *m_bus : Cartivo::Platform::hidBus();
}

int USBHidDriver::Connect()
{
    LogInfo("Connecting...");
    // An existing connection returns 1 without enumerating again or checking that the device is
    // still present.
    if (m_connected) {
        LogInfo("Already connected.");
        return 1;
    }
    std::vector<Cartivo::Platform::HidDeviceInfo> devices;
    try {
        devices = Bus().enumerate();
    } catch (const std::exception&) {
        return 0;
    }
    try {
        LogInfo("Trying to find device with Vendor ID = " + hex06(m_vendorId) + ", Product ID = " + hex06(m_productId));
        for (const auto& device : devices) {
            // The whole path is kept: a cut path would name another device.
            m_devicePath = device.path;
            // A separate copy is used so the pointer ConnectVendorDevice receives does not point
            // into m_devicePath, which that method compares and may reassign. When no device
            // matches, m_devicePath keeps the last path tried.
            const std::string path = m_devicePath;
            if (ConnectVendorDevice(path.c_str())) {
                LogInfo("Connected.");
                break;
            }
        }
    } catch (...) {
        Reset();
    }
    LogInfo("end Connect()");
    if (!m_connected)
        LogInfo("Connect failed.");
    return m_connected;
}

int USBHidDriver::ConnectVendorDevice(const char* path)
{
    // Closing first means a reconnect never leaves an earlier handle or reader running, and each
    // enumerated device is tried from a closed state.
    Disconnect();
    if (!path)
        return 0;
    if (m_devicePath != path)
        m_devicePath = path;
    int result = 0;
    try {
        m_device = Bus().open(path);
        if (m_device) {
            const auto attributes = m_device->attributes();
            // A device that opens but fails either check is closed again further down.
            if (attributes && attributes->vendorId == m_vendorId && attributes->productId == m_productId) {
                if (const auto lengths = m_device->reportLengths()) {
                    m_attributes = *attributes;
                    m_lengths = *lengths;
                    result = 1;
                }
            }
        }
        if (result && m_readerEnabled) {
            auto reader = std::make_shared<Reader>();
            // The reader gets its own handle, so its blocking reads run apart from m_device, which
            // commands use.
            reader->device = Bus().open(path);
            reader->inputLength = m_lengths.input;
            if (!reader->device) {
                result = 0;
            } else {
                try {
                    reader->thread = std::thread(&USBHidDriver::InputReaderThread, this, reader);
                    m_reader = std::move(reader);
                } catch (const std::system_error&) {
                    result = 0;
                }
            }
        }
    } catch (const std::exception&) {
        result = 0;
    }
    if (!result)
        Disconnect();
    m_connected = result;
    return result;
}

int USBHidDriver::Disconnect()
{
    // The command handle goes first; the reader holds its own handle and is ended by the wake
    // event in StopReader.
    m_device.reset();
    StopReader();
    m_connected = 0;
    // With the lengths zeroed, GetOutputReportLength returns 0 and NewOutputReport an empty buffer
    // until the next connection.
    m_lengths = {};
    return m_connected;
}

void USBHidDriver::StopReader()
{
    if (!m_reader)
        return;
    // Moving m_reader out first makes HasReaderThread false at once and turns a nested StopReader
    // into a no-op.
    auto reader = std::move(m_reader);
    reader->wake.set();
    // Joining from the thread itself would throw std::system_error. The detached thread still
    // holds the Reader through its shared_ptr.
    if (reader->thread.get_id() == std::this_thread::get_id())
        reader->thread.detach(); // called from OnInputReport: it ends after the callback
    else if (reader->thread.joinable())
        reader->thread.join();
}

void USBHidDriver::Reset()
{
    try {
        Disconnect();
    } catch (...) {
    }
    m_devicePath.clear();
}

void USBHidDriver::OnInputReport(const std::uint8_t*, std::size_t) {}

void USBHidDriver::SafeReset()
{
    try {
        Reset();
    } catch (...) {
    }
}

int USBHidDriver::EnsureConnected()
{
    if (m_connected)
        return 1;
    LogWarning("Device is not connected.  Trying to reconnect.");
    // Connect enumerates the bus again; a failure is only logged, and the caller gets 0.
    if (Connect() != 1)
        LogWarning("Failed to reconnect device.");
    return m_connected;
}

bool USBHidDriver::WriteOutputReport(const std::uint8_t* buffer, std::size_t length)
{
    EnsureConnected();
    // m_device is checked after the reconnect attempt, so a failed reconnect returns false instead
    // of writing.
    if (!m_device || !buffer || length == 0)
        return false;
    return m_device->writeOutputReport(std::span(buffer, length));
}

std::uint16_t USBHidDriver::GetOutputReportLength()
{
    EnsureConnected();
    return m_lengths.output;
}

std::vector<std::uint8_t> USBHidDriver::NewOutputReport()
{
    EnsureConnected();
    return std::vector<std::uint8_t>(m_lengths.output, 0);
}

bool USBHidDriver::GetStringDescriptor(std::uint8_t index, char* out, unsigned length)
{
    int attempts = StringAttempts;
    while (attempts > 0) {
        // A closed device counts as a failed read and is retried, logged with ENODEV.
        const auto text = m_device ? m_device->indexedString(index) : std::nullopt;
        if (text) {
            if (out && length > 0) {
                // Each character is narrowed through uint8, and a text of length or more
                // characters is cut to length - 1, so the zero fill always leaves a terminator.
                // With out null or length 0 nothing is written, yet true is still returned.
                const std::size_t count = std::min<std::size_t>(text->size(), length - 1);
                for (std::size_t i = 0; i < count; ++i)
                    out[i] = static_cast<char>(static_cast<std::uint8_t>((*text)[i]));
                std::fill(out + count, out + length, '\0');
            }
            return true;
        }
        --attempts;
        const int error = m_device ? m_device->lastError() : ENODEV;
        LogInfo("GetStringDescriptor() failed, error code " + std::to_string(error) + ".  Retrying up to "
                + std::to_string(attempts) + " more times.");
        m_clock->sleepFor(StringRetryDelay);
    }
    throw std::runtime_error("Failed Get indexed string");
}

bool USBHidDriver::MatchesBroadcast(const DeviceBroadcast* broadcast) const
{
    try {
        if (!broadcast || broadcast->deviceType != Cartivo::Platform::DeviceTypeInterface
            || broadcast->classGuid != Cartivo::Platform::UsbDeviceInterfaceClass)
            return false;
        // The name is cut to 256 characters and then lower-cased, so "VID_" and "PID_" are found
        // too.
        const std::string name = Cartivo::Platform::Ascii::lowered(broadcast->name.substr(0, BroadcastNameLimit));
        int vendorId = 0;
        int productId = 0;
        // A name without vid_ leaves both ids at 0, so it matches only a driver set to vendor 0
        // and product 0.
        if (name.find("vid_") != std::string::npos) {
            const auto vendor = idAfter(name, "vid_");
            const auto product = idAfter(name, "pid_");
            if (!vendor || !product)
                return false; // unreadable digits: no match
            vendorId = *vendor;
            productId = *product;
        }
        return vendorId == m_vendorId && productId == m_productId;
    } catch (...) {
        return false;
    }
}

DeviceChangeKind USBHidDriver::ClassifyDeviceChange(std::uint32_t eventType, const DeviceBroadcast* broadcast) const
{
    // The broadcast is checked first, so a known event type for another device still gives
    // NotThisDevice.
    if (!MatchesBroadcast(broadcast))
        return DeviceChangeKind::NotThisDevice;
    for (const auto& entry : EventKinds)
        if (entry.eventType == eventType)
            return entry.kind;
    return DeviceChangeKind::Unknown;
}

bool USBHidDriver::GetFeatureReport(std::uint8_t* buffer, std::size_t length)
{
    if (!m_device || !buffer || length == 0)
        return false;
    return m_device->getFeatureReport(std::span(buffer, length));
}

bool USBHidDriver::SetFeatureReport(const std::uint8_t* buffer, std::size_t length)
{
    if (!m_device || !buffer || length == 0)
        return false;
    return m_device->setFeatureReport(std::span(buffer, length));
}

void USBHidDriver::InputReaderThread(USBHidDriver* driver, std::shared_ptr<Reader> reader)
{
    Cartivo::Logger::setThreadComponent("hid");
    // The buffer belongs to this thread alone, so a report that comes in
    // while the driver stops is written into live memory and then dropped.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(reader->inputLength, 1));
    // The wake event is checked again after each read, so a report that arrives together with a
    // stop is not handled.
    while (!reader->wake.isSet()) {
        const auto read = reader->device->readInputReport(buffer, &reader->wake, std::nullopt);
        if (read.status == Cartivo::Platform::ReadStatus::Woken || reader->wake.isSet())
            break;
        // A failed read ends the thread for good. m_reader keeps it until the next StopReader, and
        // nothing here tries to reconnect.
        if (read.status == Cartivo::Platform::ReadStatus::Failed) {
            LogWarning("Input report read failed; the input reader stops.");
            break;
        }
        if (read.status != Cartivo::Platform::ReadStatus::Report)
            continue;
        // Handler exceptions are logged and reading goes on.
        try {
            driver->OnInputReport(buffer.data(), read.size);
        } catch (const std::exception& e) {
            LogError(std::string("Input report handling failed: ") + e.what());
        } catch (...) {
            LogError("Input report handling failed.");
        }
    }
}

// ---------------------------------------------------------------------------

namespace {

std::mutex& notificationMutex()
{
    // Function-local statics are built on first use, and C++ serialises that first use across
    // threads.
    static std::mutex m;
    return m;
}

std::unique_ptr<Cartivo::Platform::HidSubscription>& notificationSlot()
{
    static std::unique_ptr<Cartivo::Platform::HidSubscription> subscription;
    return subscription;
}

} // namespace

int RegisterDeviceNotifications(DeviceChangeHandler handler, HidBus* bus)
{
    std::lock_guard lock(notificationMutex());
    // The old subscription is dropped before the new one is made, so after a failure none remains.
    notificationSlot().reset();
    try {
        HidBus& target = bus ? *bus : Cartivo::Platform::hidBus();
        notificationSlot() = target.subscribe(std::move(handler));
        return 1;
    } catch (const HidBusError& e) {
        LogErrorCode("Failed to subscribe to the device notifications. Error: ", e.code());
    } catch (const std::exception&) {
        LogErrorCode("Failed to subscribe to the device notifications. Error: ", 0);
    }
    return 0;
}

void UnregisterDeviceNotifications()
{
    std::lock_guard lock(notificationMutex());
    notificationSlot().reset();
}
