#pragma once
// Access to HID devices: the facility the USB drivers are written against.
//
// A HidBus lists the HID interfaces that are present, opens one by path and
// tells of devices coming and going. An open HidDevice moves reports. Two
// implementations exist: hidraw (platform/hid/hidraw/, the real devices of a
// cart) and sim (sim/bus/, the cart simulator over a local socket). Which one
// a process uses is chosen once, in main (see installHidBus below).
//
// Report buffers always carry the report id in byte 0, also for devices that
// do not number their reports (then byte 0 is 0), and report lengths include
// that byte, as the HID parser reports them.

#include "platform/hid/DeviceNotification.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Cartivo::Platform {

class Event;

// The bus itself cannot be used (enumeration or monitoring impossible, the
// simulator unreachable). Individual device failures are results, not this.
class HidBusError : public std::runtime_error {
public:
    explicit HidBusError(const std::string& what, int code = 0) : std::runtime_error(what), m_code(code) {}
    // errno-style number of the cause, 0 when there is none.
    int code() const { return m_code; }

private:
    int m_code;
};

// One present HID interface.
struct HidDeviceInfo {
    std::string path;          // what open() takes
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool operator==(const HidDeviceInfo&) const = default;
};

// Vendor and product id as the open device reports them.
struct HidAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
};

// Largest report of each kind in bytes, report id byte included; 0 when the
// device has no report of that kind.
struct HidReportLengths {
    std::uint16_t feature = 0;
    std::uint16_t input = 0;
    std::uint16_t output = 0;
    bool operator==(const HidReportLengths&) const = default;
};

enum class ReadStatus {
    Report,   // a report was read; InputRead::size bytes of the buffer hold it
    TimedOut, // nothing arrived within the time-out
    Woken,    // the wake event was set
    Failed,   // the device is gone or refused the read
};

struct InputRead {
    ReadStatus status = ReadStatus::Failed;
    std::size_t size = 0;
};

// An open HID interface. Closed when destroyed. Calls from several threads
// are allowed (one reader plus other callers is the common case); the
// implementation serialises what needs it.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Vendor, product and version id of the open device; nullopt when the
    // device does not answer (HidD_GetAttributes failing).
    virtual std::optional<HidAttributes> attributes() = 0;

    // Report lengths from the device's report descriptor; nullopt when the
    // descriptor cannot be read or parsed (the capabilities query failing).
    virtual std::optional<HidReportLengths> reportLengths() = 0;

    // Reads the feature report whose id is in buffer[0] into buffer (id byte
    // included). Returns false when the device refuses or is gone. Bytes the
    // device did not send are left as they were.
    virtual bool getFeatureReport(std::span<std::uint8_t> buffer) = 0;
    // Sends the feature report in buffer (id in byte 0). False on failure.
    virtual bool setFeatureReport(std::span<const std::uint8_t> buffer) = 0;
    // Sends an output report (id in byte 0) on the interrupt channel. False on failure.
    virtual bool writeOutputReport(std::span<const std::uint8_t> buffer) = 0;

    // Waits for the next input report and copies it (id byte first) into
    // buffer, cut to the buffer's size. Returns at once with Woken when the
    // wake event is set (it is left set; the owner resets it), with TimedOut
    // after the time-out (none: no limit), with Failed when the device is
    // gone. The buffer belongs to the caller and is only written before this
    // returns.
    virtual InputRead readInputReport(std::span<std::uint8_t> buffer, Event* wake,
                                      std::optional<std::chrono::milliseconds> timeout) = 0;

    // USB string descriptor number index in its UTF-16 code units (the
    // device's first language), or nullopt when the device does not give it.
    virtual std::optional<std::u16string> indexedString(std::uint8_t index) = 0;

    // errno-style number of the latest failed call on this device (ENODEV
    // when it is gone, EIO when it refused), 0 before any failure. For log
    // lines; with several threads failing at once it names one of them.
    virtual int lastError() const = 0;
};

// Keeps a notification handler registered; destroying it unregisters. After
// the destructor returns the handler is not called again. Never destroy it
// from inside the handler.
class HidSubscription {
public:
    virtual ~HidSubscription() = default;
};

using DeviceNotificationHandler = std::function<void(const DeviceNotification&)>;

class HidBus {
public:
    virtual ~HidBus() = default;

    // The present HID interfaces. Throws HidBusError when the list cannot be
    // had at all.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;

    // Opens the interface at path for reading and writing. Returns null when
    // it cannot be opened (gone, no permission). The caller owns the device.
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;

    // Delivers device arrival (0x8000) and remove-complete (0x8004)
    // notifications of USB devices to the handler, on a thread of the bus,
    // one at a time, until the subscription is destroyed. Throws HidBusError
    // when notifications cannot be had.
    virtual std::unique_ptr<HidSubscription> subscribe(DeviceNotificationHandler handler) = 0;
};

// The process's bus, chosen once in main() (see sim/select/HidBusSelection.h
// for the function every executable calls). When nothing was installed the
// first call installs the hidraw bus (HidBusError when libudev cannot be
// used). The reference stays valid until the next installHidBus().
HidBus& hidBus();
// Installs the bus every later hidBus() call returns (main, tests).
void installHidBus(std::unique_ptr<HidBus> bus);

} // namespace Cartivo::Platform
