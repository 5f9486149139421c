#pragma once
// The base of every cart hardware driver: finds, opens, reads and writes one
// USB HID device (a power module or a drawer controller) through the
// process's HidBus, runs the input reader of drivers that need one, reads
// indexed USB strings and classifies device-change notifications. Also the
// exception classes of the hardware layer and the registration for device
// notifications.
//
// Concrete drivers set the vendor and product id they drive and whether they
// want the input reader, then use Connect / EnsureConnected and the report
// operations. The base takes no lock: callers serialise commands to one
// device (the drawer drivers with their mutex, the power drivers with theirs).

#include "platform/clock/Clock.h"
#include "platform/hid/DeviceNotification.h"
#include "platform/hid/HidBus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Hardware exceptions. Each carries only its message text.
class UsbHidError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Drawer controller failures.
class DrawerError : public UsbHidError {
public:
    using UsbHidError::UsbHidError;
};
// A drawer command that was not answered in time.
class DrawerTimeout : public DrawerError {
public:
    using DrawerError::DrawerError;
};
// A feature report that still fails after its retries ("Failed Get Feature Report").
class UsbHidDeviceCommunicationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// For the power monitoring thread, which catches it; no driver throws it.
class UsbHidDeviceNotConnectedException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a device-change notification means for one driver. The values are
// fixed: callers store and compare them.
enum class DeviceChangeKind : int {
    Unknown = 0,
    Arrival = 1,
    QueryRemove = 2,
    QueryRemoveFailed = 3,
    RemoveComplete = 4,
    RemovePending = 5,
    NodesChanged = 6,
    NotThisDevice = 7,
};

class USBHidDriver {
public:
    // bus and clock are borrowed and must outlive the driver; null means the
    // process-wide bus (Cartivo::Platform::hidBus(), looked up on each use)
    // and the system clock.
    USBHidDriver(int vendorId, int productId, bool readerEnabled = false,
                 Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr);
    // Disconnects (joins the reader).
    virtual ~USBHidDriver();
    USBHidDriver(const USBHidDriver&) = delete;
    USBHidDriver& operator=(const USBHidDriver&) = delete;

    // Finds and opens the device: 1 when connected (also when it already
    // was), else 0. Never throws.
    virtual int Connect();
    // Opens path and keeps it when it is this driver's device and its report
    // lengths can be read; starts the input reader when enabled. 1 when
    // connected, else 0 (and everything closed again). Never throws.
    virtual int ConnectVendorDevice(const char* path);
    // Closes the device and stops the reader at once. Returns the connected
    // flag afterwards (0). Never fails; harmless when not connected. Safe to
    // call from the reader thread itself (OnInputReport): the reader then
    // ends after the callback instead of being waited for.
    virtual int Disconnect();
    // Disconnect and forget the device path. Swallows every exception.
    virtual void Reset();
    // Called on the reader thread with each input report (report id in byte
    // 0). The buffer is valid during the call only. Empty in the base.
    // Exceptions are caught and logged by the reader; they never end it.
    virtual void OnInputReport(const std::uint8_t* buffer, std::size_t length);

    // Reset, swallowing every exception.
    void SafeReset();
    // When not connected: warns and tries Connect. Returns the connected flag.
    int EnsureConnected();
    // EnsureConnected, then writes length bytes (report id first) as one
    // output report. False when not connected or the write fails.
    bool WriteOutputReport(const std::uint8_t* buffer, std::size_t length);
    // EnsureConnected, then the output report length (0 when not connected).
    std::uint16_t GetOutputReportLength();
    // EnsureConnected, then a zero-filled buffer of the output report length.
    std::vector<std::uint8_t> NewOutputReport();
    // Reads USB string index into out as length single-byte characters
    // (the low byte of each UTF-16 unit), always zero-terminated within
    // length: at most length - 1 characters, zeros after them. Tries 6 times
    // 500 ms apart (on the driver's clock), then throws std::runtime_error
    // "Failed Get indexed string" (a std::exception). Returns true.
    bool GetStringDescriptor(std::uint8_t index, char* out, unsigned length);

    // Whether the broadcast names this driver's device (see the .cpp).
    bool MatchesBroadcast(const Cartivo::Platform::DeviceBroadcast* broadcast) const;
    // The meaning of a notification for this driver; NotThisDevice when the
    // broadcast is missing or names another device.
    DeviceChangeKind ClassifyDeviceChange(std::uint32_t eventType,
                                          const Cartivo::Platform::DeviceBroadcast* broadcast) const;

    // Feature reports on the open device, for the power drivers: buffer[0]
    // holds the report id; the read fills the buffer (id byte included).
    // They neither reconnect nor retry (the power drivers do what their
    // algorithms say around them). False when not connected or refused.
    bool GetFeatureReport(std::uint8_t* buffer, std::size_t length);
    bool SetFeatureReport(const std::uint8_t* buffer, std::size_t length);

    bool IsConnected() const { return m_connected != 0; }
    // Path of the device that is or was last tried; empty after Reset.
    const std::string& DevicePath() const { return m_devicePath; }
    int VendorId() const { return m_vendorId; }
    int ProductId() const { return m_productId; }
    bool ReaderEnabled() const { return m_readerEnabled; }
    // Lengths of the open device, report id byte included (0 when not connected).
    std::uint16_t GetFeatureReportLength() const { return m_lengths.feature; }
    std::uint16_t GetInputReportLength() const { return m_lengths.input; }
    const Cartivo::Platform::HidAttributes& Attributes() const { return m_attributes; }
    // Whether an input reader thread exists (running or ended, not joined).
    bool HasReaderThread() const { return m_reader != nullptr; }

protected:
    void SetDeviceIds(int vendorId, int productId);
    void SetReaderEnabled(bool enabled) { m_readerEnabled = enabled; }
    Cartivo::Platform::HidBus& Bus() const;
    Cartivo::Platform::Clock& DriverClock() const { return *m_clock; }
    // The open synchronous device, null when closed. Owned by the driver.
    Cartivo::Platform::HidDevice* Device() const { return m_device.get(); }

private:
    struct Reader;
    void StopReader();
    static void InputReaderThread(USBHidDriver* driver, std::shared_ptr<Reader> reader);

    std::string m_devicePath;
    int m_vendorId;
    int m_productId;
    Cartivo::Platform::HidAttributes m_attributes;
    Cartivo::Platform::HidReportLengths m_lengths;
    int m_connected = 0;
    std::unique_ptr<Cartivo::Platform::HidDevice> m_device;
    bool m_readerEnabled;
    std::shared_ptr<Reader> m_reader;
    Cartivo::Platform::HidBus* m_bus;
    Cartivo::Platform::Clock* m_clock;
};

// Device-change notifications for the service: arrival (0x8000) and
// remove-complete (0x8004) of USB devices with their broadcast, delivered to
// handler on a thread of the bus until UnregisterDeviceNotifications. The
// service passes each on to its InterpretDeviceChange, where every driver's
// ClassifyDeviceChange(notification.eventType, broadcast) decides.
using DeviceChangeHandler = std::function<void(const Cartivo::Platform::DeviceNotification& notification)>;

// Replaces any earlier registration. Returns 1 on success; on failure logs
// "Failed to subscribe to the device notifications. Error: " with the error
// number and returns 0. bus null: the process-wide bus.
int RegisterDeviceNotifications(DeviceChangeHandler handler, Cartivo::Platform::HidBus* bus = nullptr);
// Stops the notifications; when it returns the handler is not called again.
// Harmless when nothing is registered. Never call it from the handler.
void UnregisterDeviceNotifications();
