// HID report descriptors from devices: parsed or refused, never read past.
#include "platform/hid/ReportDescriptor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto summary = Cartivo::Platform::parseReportDescriptor({data, size});
        if (summary.reports.size() > 256)
            std::abort();
    } catch (const Cartivo::Platform::ReportDescriptorError&) {
    }
    return 0;
}
