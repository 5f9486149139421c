#pragma once
// The command channel of the power modules that talk in command frames (the
// VT and CV families): a host-to-device report written on the device and a
// device-to-host report read back from the driver's command handle.

#include "platform/hid/HidBus.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Cartivo::Platform {
class Event;
}

// A report the host sends to the device.
class CartivoHostReport {
public:
    virtual ~CartivoHostReport() = default;
    // Sends length bytes (report id first) on handle; whether it was sent.
    virtual bool Send(Cartivo::Platform::HidDevice* handle, const std::uint8_t* bytes, std::size_t length) = 0;
};

// One output report, written synchronously.
class CartivoOutputReport final : public CartivoHostReport {
public:
    // False when handle is null, the write fails or anything throws.
    bool Send(Cartivo::Platform::HidDevice* handle, const std::uint8_t* bytes, std::size_t length) override;
};

// A report the device sends to the host.
class CartivoDeviceReport {
public:
    virtual ~CartivoDeviceReport() = default;
    // Reads one report into buffer (at most length bytes); ok tells whether
    // one arrived, and so does the result.
    virtual bool Receive(Cartivo::Platform::HidDevice* handle, bool& ok, std::uint8_t* buffer, std::size_t length) = 0;
};

// One input report, waited for at most the response time-out.
class CartivoInputReport final : public CartivoDeviceReport {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{5000};

    // wake, when given, cuts the wait short (the read then fails); it is
    // borrowed for the object's lifetime.
    explicit CartivoInputReport(std::chrono::milliseconds timeout = DefaultTimeout,
                                Cartivo::Platform::Event* wake = nullptr)
        : m_timeout(timeout), m_wake(wake)
    {
    }

    // True (and ok) when a report arrived within the time-out; false (ok
    // false) on time-out, wake-up, a lost device or a null handle.
    bool Receive(Cartivo::Platform::HidDevice* handle, bool& ok, std::uint8_t* buffer, std::size_t length) override;
    // How many bytes (report id included) the last report that arrived
    // holds; 0 before one arrived.
    std::size_t ReceivedLength() const { return m_received; }

private:
    std::chrono::milliseconds m_timeout;
    Cartivo::Platform::Event* m_wake;
    std::size_t m_received = 0;
};
