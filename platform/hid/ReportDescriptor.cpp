/*
 * Walks a HID report descriptor item by item, tracking the global Report Size, Report Count and
 * Report ID (saved and restored by Push and Pop) and the collection depth. At each Input, Output
 * or Feature main item it adds size times count bits to that kind's total for the current report
 * id. The totals live in parallel vectors indexed like summary.reports until the end. There they
 * are copied into each entry and turned into the longest byte length per kind, id byte included.
 * Local items and unknown tags are skipped.
 */
#include "platform/hid/ReportDescriptor.h"

#include <algorithm>
#include <string>

namespace Cartivo::Platform {

namespace {

// Item types and tags of the HID 1.11 short item format.
enum : std::uint8_t { TypeMain = 0, TypeGlobal = 1, TypeLocal = 2 };
enum : std::uint8_t { MainInput = 8, MainOutput = 9, MainCollection = 10, MainFeature = 11, MainEndCollection = 12 };
enum : std::uint8_t { GlobalReportSize = 7, GlobalReportId = 8, GlobalReportCount = 9, GlobalPush = 10, GlobalPop = 11 };
constexpr std::uint8_t LongItemPrefix = 0xFE;
// This is 65534 bytes in bits. It is checked after each main item, so no running total passes it.
constexpr std::uint64_t MaxReportBits = 65534ull * 8;

// Only the globals that affect report length are kept; Push and Pop save and restore all three
// together.
struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// Item data is little-endian: bytes {0x34, 0x12} give 0x1234, and empty data gives 0.
std::uint32_t unsignedData(std::span<const std::uint8_t> data)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
}

std::string at(std::size_t offset)
{
    return " at byte " + std::to_string(offset);
}

} // namespace

ReportDescriptorSummary parseReportDescriptor(std::span<const std::uint8_t> descriptor)
{
    ReportDescriptorSummary summary;
    GlobalState global;
    std::vector<GlobalState> stack;
    int depth = 0;
    std::vector<std::uint64_t> input, output, feature; // bits per entry of summary.reports

    // Finds or appends the entry for a report id. It keeps input, output and feature the same
    // length as summary.reports, so one index serves all four.
    auto entryFor = [&](std::uint8_t id) -> std::size_t {
        for (std::size_t i = 0; i < summary.reports.size(); ++i)
            if (summary.reports[i].id == id)
                return i;
        summary.reports.push_back(ReportBits{id, 0, 0, 0});
        input.push_back(0);
        output.push_back(0);
        feature.push_back(0);
        return summary.reports.size() - 1;
    };

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::size_t itemStart = pos;
        const std::uint8_t prefix = descriptor[pos++];
        if (prefix == LongItemPrefix) {
            // A long item's prefix is followed by a data-size byte and a tag byte, hence the
            // two-byte check before the size is read.
            if (descriptor.size() - pos < 2)
                throw ReportDescriptorError("truncated long item" + at(itemStart));
            const std::size_t size = descriptor[pos];
            pos += 2;
            if (descriptor.size() - pos < size)
                throw ReportDescriptorError("truncated long item" + at(itemStart));
            pos += size; // long items carry no report layout
            continue;
        }
        // The low two bits code 0, 1, 2 or 4 data bytes; code 3 means 4.
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        const std::uint8_t type = (prefix >> 2) & 3;
        const std::uint8_t tag = prefix >> 4;
        // pos never exceeds the descriptor size here, so the subtraction cannot wrap.
        if (descriptor.size() - pos < size)
            throw ReportDescriptorError("truncated item" + at(itemStart));
        const std::uint32_t value = unsignedData(descriptor.subspan(pos, size));
        pos += size;

        if (type == TypeGlobal) {
            switch (tag) {
            case GlobalReportSize:
                global.reportSize = value;
                break;
            case GlobalReportCount:
                global.reportCount = value;
                break;
            case GlobalReportId:
                // With 2- or 4-byte data a value above 255 is possible. An id must fit the id
                // byte, and 0 stands for unnumbered reports.
                if (value == 0 || value > 255)
                    throw ReportDescriptorError("invalid report id " + std::to_string(value) + at(itemStart));
                global.reportId = static_cast<std::uint8_t>(value);
                // Any Report ID item marks the whole descriptor numbered, even one whose state is
                // later popped.
                summary.numbered = true;
                break;
            case GlobalPush:
                stack.push_back(global);
                break;
            case GlobalPop:
                if (stack.empty())
                    throw ReportDescriptorError("Pop without Push" + at(itemStart));
                global = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == TypeMain) {
            switch (tag) {
            case MainInput:
            case MainOutput:
            case MainFeature: {
                const std::size_t entry = entryFor(global.reportId);
                auto& bits = tag == MainInput ? input[entry] : tag == MainOutput ? output[entry] : feature[entry];
                // Widening to 64 bits keeps the product of two 32-bit values from wrapping. For
                // example, size 8 times count 63 adds 504 bits.
                bits += static_cast<std::uint64_t>(global.reportSize) * global.reportCount;
                if (bits > MaxReportBits)
                    throw ReportDescriptorError("report " + std::to_string(global.reportId) + " too long" + at(itemStart));
                break;
            }
            case MainCollection:
                // Depth serves only to reject an unmatched End Collection; collections still open
                // at the end are not an error.
                ++depth;
                break;
            case MainEndCollection:
                if (depth == 0)
                    throw ReportDescriptorError("End Collection without Collection" + at(itemStart));
                --depth;
                break;
            default:
                break;
            }
        }
    }

    // Only the first entry is checked. Entries are appended in first-seen order, so it has id 0
    // when a main item came before any Report ID.
    if (summary.numbered && !summary.reports.empty() && summary.reports.front().id == 0) {
        // Main items before the first Report ID belong to no numbered report;
        // the HID parser rejects such a mix.
        throw ReportDescriptorError("main items without a report id in a descriptor that numbers its reports");
    }

    // Rounds up to whole bytes: 12 bits give 2.
    auto bytes = [](std::uint64_t bits) { return static_cast<std::uint16_t>((bits + 7) / 8); };
    for (std::size_t i = 0; i < summary.reports.size(); ++i) {
        auto& report = summary.reports[i];
        report.input = static_cast<std::uint32_t>(input[i]);
        report.output = static_cast<std::uint32_t>(output[i]);
        report.feature = static_cast<std::uint32_t>(feature[i]);
        if (input[i])
            summary.lengths.input = std::max<std::uint16_t>(summary.lengths.input, bytes(input[i]) + 1);
        if (output[i])
            summary.lengths.output = std::max<std::uint16_t>(summary.lengths.output, bytes(output[i]) + 1);
        if (feature[i])
            summary.lengths.feature = std::max<std::uint16_t>(summary.lengths.feature, bytes(feature[i]) + 1);
    }
    return summary;
}

} // namespace Cartivo::Platform
