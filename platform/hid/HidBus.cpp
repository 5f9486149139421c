/*
 * Keeps the process-wide HidBus in a function-local slot guarded by one mutex, creating the hidraw
 * bus lazily on first use. Also builds the USB interface names carried by device notifications.
 */
#include "platform/hid/HidBus.h"

#include "platform/hid/hidraw/HidrawBus.h"

#include <cstdio>
#include <mutex>

namespace Cartivo::Platform {

namespace {

std::mutex& busMutex()
{
    static std::mutex m;
    return m;
}

std::unique_ptr<HidBus>& busSlot()
{
    static std::unique_ptr<HidBus> bus;
    return bus;
}

} // namespace

HidBus& hidBus()
{
    std::lock_guard lock(busMutex());
    auto& bus = busSlot();
    // Creation happens under the lock, so concurrent first calls build one bus. If the constructor
    // throws, the slot stays empty and a later call tries again.
    if (!bus)
        bus = std::make_unique<Hidraw::HidrawBus>();
    return *bus;
}

void installHidBus(std::unique_ptr<HidBus> bus)
{
    std::lock_guard lock(busMutex());
    busSlot() = std::move(bus);
}

std::string usbInterfaceName(std::uint16_t vendorId, std::uint16_t productId, const std::string& instance)
{
    char ids[32];
    // %04x pads each id to four lowercase hexadecimal digits, so 0x9AE becomes 09ae.
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", vendorId, productId);
    return std::string("\\\\?\\usb#") + ids + "#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

} // namespace Cartivo::Platform
