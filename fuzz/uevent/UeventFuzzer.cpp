// Fuzzes the readers of what the kernel and udev say about HID and USB
// devices: uevent text, the HID_ID and PRODUCT properties, and the device
// interface name built from what they give. Beyond "never crashes": keys
// are non-empty and hold neither '=' nor a line break, values hold no line
// break; properties written back as "KEY=VALUE\r\n" lines read back the
// same; an id that reads is 16-bit everywhere and reads back from its
// canonical form; the interface name carries the ids in lower case.
#include "platform/hid/DeviceNotification.h"
#include "platform/hid/hidraw/Uevent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace Cartivo::Platform;
using namespace Cartivo::Platform::Hidraw;

void checkId(const std::optional<HidId>& id, bool fromProduct)
{
    if (!id)
        return;
    char text[32];
    if (fromProduct) {
        if (id->bus != 0x0003)
            std::abort();
        std::snprintf(text, sizeof text, "%x/%x/0", id->vendorId, id->productId);
        if (parseUsbProduct(text) != id)
            std::abort();
    } else {
        std::snprintf(text, sizeof text, "%04X:%08X:%04X", id->bus, id->vendorId, id->productId);
        if (parseHidId(text) != id)
            std::abort();
    }
    const std::string name = usbInterfaceName(id->vendorId, id->productId, "1-4");
    std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", id->vendorId, id->productId);
    if (name.find(text) == std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto properties = parseUevent(text);
    std::string written;
    for (const auto& [key, value] : properties) {
        if (key.empty() || key.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos)
            std::abort();
        written += key + "=" + value + "\r\n";
    }
    if (parseUevent(written) != properties)
        std::abort();

    // The whole input as one property value, as udev hands them over.
    checkId(parseHidId(text), false);
    checkId(parseUsbProduct(text), true);
    const auto id = hidIdFromUevent(text);
    checkId(id, false);
    if (id.has_value() != (properties.count("HID_ID") && parseHidId(properties.at("HID_ID"))))
        std::abort();
    if (const auto product = properties.find("PRODUCT"); product != properties.end())
        checkId(parseUsbProduct(product->second), true);
    return 0;
}
