#pragma once
// The real HID bus: hidraw device nodes found through libudev, reports moved
// with the hidraw ioctls and read()/write() under poll(), report lengths from
// the device's own report descriptor, USB strings through libusb on the
// parent USB device (a control transfer on endpoint 0; no interface is
// claimed, so the kernel's HID driver keeps the device), and a udev monitor
// for hot-plug.
//
// Needs read/write access to /dev/hidraw* of the cart's devices and, for the
// indexed strings, to their /dev/bus/usb nodes (a udev rule grants them to
// the service's user; see docs/simulator.md).

#include "platform/hid/HidBus.h"

#include <memory>

namespace Cartivo::Platform::Hidraw {

class HidrawBus final : public HidBus {
public:
    // Throws HidBusError when libudev cannot be used.
    HidrawBus();
    ~HidrawBus() override;

    // Every hidraw node with the vendor and product id of its HID device.
    std::vector<HidDeviceInfo> enumerate() override;
    // path is a device node such as /dev/hidraw0.
    std::unique_ptr<HidDevice> open(const std::string& path) override;
    // Arrival and remove-complete of hidraw nodes (a HID interface of a USB
    // device coming or going), with the USB device's ids in the broadcast.
    std::unique_ptr<HidSubscription> subscribe(DeviceNotificationHandler handler) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Cartivo::Platform::Hidraw
