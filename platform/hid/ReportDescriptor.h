#pragma once
// A small HID report descriptor parser: enough to know which reports a
// device has and how long each is, which is what the drivers need (the
// lengths the HID parser reports). Pure: bytes in, summary out.

#include "platform/hid/HidBus.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace Cartivo::Platform {

class ReportDescriptorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Size in bits of one report id's data, per kind (report id byte excluded).
struct ReportBits {
    std::uint8_t id = 0; // 0 when the device does not number its reports
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    std::uint32_t feature = 0;
    bool operator==(const ReportBits&) const = default;
};

struct ReportDescriptorSummary {
    // Whether the descriptor declares report ids; when it does not, reports
    // travel without an id byte on the wire and the id byte of the buffers
    // is 0.
    bool numbered = false;
    // One entry per report id, in the order the ids first appear.
    std::vector<ReportBits> reports;
    // Longest report per kind in bytes plus the id byte; 0 for a kind the
    // descriptor does not have.
    HidReportLengths lengths;
};

// Parses a report descriptor. Throws ReportDescriptorError for a truncated
// item, report id 0, a Pop without a Push, an End Collection without a
// Collection, or a report longer than 65534 bytes. Never reads outside the span.
ReportDescriptorSummary parseReportDescriptor(std::span<const std::uint8_t> descriptor);

} // namespace Cartivo::Platform
