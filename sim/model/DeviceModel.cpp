/*
 * Gives DeviceModel its default behaviour, which refuses or ignores whatever a family does not
 * override, and keeps the queue of input reports that the host drains in order. Free helpers pack
 * and unpack little-endian report values, hand out model time in steps, widen ASCII text to USB
 * strings and build HID report descriptors from report tables. FeatureMapModel answers feature
 * reads and writes from a fixed table. A read takes the pinned value if there is one, else the
 * subclass's readReport(), laid out in the row's size. A host write goes through writeReport()
 * and, if that succeeds, drops the pin.
 */
#include "sim/model/DeviceModel.h"

#include <algorithm>
#include <cmath>

namespace Cartivo::Sim {

// Output reports are refused unless a family overrides this, as command devices such as Qd31Model
// do.
bool DeviceModel::writeOutput(std::uint8_t, std::span<const std::uint8_t>)
{
    return false;
}

std::optional<std::u16string> DeviceModel::stringDescriptor(std::uint8_t) const
{
    return std::nullopt;
}

void DeviceModel::advance(std::chrono::milliseconds) {}

// Families pass names they do not handle on to here, so any such name ends in a ModelError that
// names the family kind.
void DeviceModel::setValue(std::string_view name, double)
{
    throw ModelError(std::string(kind()) + " has no value '" + std::string(name) + "'");
}

void DeviceModel::setText(std::string_view name, std::string_view)
{
    throw ModelError(std::string(kind()) + " has no text '" + std::string(name) + "'");
}

std::vector<std::string> DeviceModel::valueNames() const
{
    return {};
}

// Pinning needs a report map, which FeatureMapModel supplies by overriding this; any other model
// refuses every id.
void DeviceModel::pinReport(std::uint8_t id, std::uint64_t)
{
    throw ModelError(std::string(kind()) + " has no feature report " + std::to_string(id));
}

// Nothing can be pinned in the base, so releasing does nothing instead of throwing.
void DeviceModel::releaseReport(std::uint8_t) {}

std::string DeviceModel::act(std::string_view verb, std::span<const std::string>)
{
    throw ModelError(std::string(kind()) + " has no action '" + std::string(verb) + "'");
}

void DeviceModel::queueInputReport(std::vector<std::uint8_t> report)
{
    m_input.push_back(std::move(report));
}

// Moves every queued report out, oldest first, and leaves the queue empty, so each report reaches
// the host once.
std::vector<std::vector<std::uint8_t>> DeviceModel::takeInputReports()
{
    std::vector<std::vector<std::uint8_t>> reports(std::make_move_iterator(m_input.begin()),
                                                   std::make_move_iterator(m_input.end()));
    m_input.clear();
    return reports;
}

// ---------------------------------------------------------------------------

void advanceInSteps(std::chrono::milliseconds elapsed, const std::function<void(double seconds)>& step)
{
    // A step is the remaining time when that is under a minute, else the larger of a minute and a
    // thousandth of what is left. Example: 3600 s gives sixty 60 s steps. 1 000 000 s starts with
    // 1000 s steps that shrink as the rest falls, and they reach 60 s once under 60 000 s remain.
    // Zero or negative time never calls step.
    double left = std::chrono::duration<double>(elapsed).count();
    while (left > 0) {
        const double seconds = std::min(left, std::max(60.0, left / 1000.0));
        step(seconds);
        left -= seconds;
    }
}

std::uint64_t littleEndian(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    // Reads at most eight bytes, byte i going to bits 8i upward: {0x34, 0x12} gives 0x1234, and
    // bytes past the eighth are ignored.
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

std::uint16_t tenthsReport(double value)
{
    // Rounds to the nearest tenth and clamps to the 16-bit range: 12.34 gives 123, -1 gives 0 and
    // 7000 gives 65535.
    return static_cast<std::uint16_t>(std::clamp(std::lround(value * 10.0), 0L, 65535L));
}

std::u16string usbString(std::string_view text)
{
    std::u16string wide;
    // Each byte becomes one UTF-16 unit with the same number and is not decoded, so only ASCII
    // text comes out as the same characters.
    for (const unsigned char c : text)
        wide.push_back(c);
    return wide;
}

std::vector<std::uint8_t> toLittleEndian(std::uint64_t value, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size, 0);
    // Bytes past the eighth stay zero, so 0x1234 in size 3 gives {0x34, 0x12, 0x00}. A size
    // smaller than the value drops its high bytes.
    for (std::size_t i = 0; i < size && i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

std::vector<std::uint8_t> buildReportDescriptor(std::uint16_t usagePage, std::uint8_t usage,
                                                std::span<const FeatureReportSpec> features,
                                                std::span<const FeatureReportSpec> inputs,
                                                std::span<const FeatureReportSpec> outputs)
{
    // Fixed header: the caller's usage page and usage, an application collection, then the vendor
    // page and the 8-bit fields from 0 to 255 that every report below shares.
    std::vector<std::uint8_t> d = {
        0x06, static_cast<std::uint8_t>(usagePage), static_cast<std::uint8_t>(usagePage >> 8), // Usage Page
        0x09, usage,                                                                           // Usage
        0xA1, 0x01,                                                                            // Collection (Application)
        0x06, 0x00, 0xFF,                                                                      // Usage Page (vendor)
        0x15, 0x00,                                                                            // Logical Minimum 0
        0x26, 0xFF, 0x00,                                                                      // Logical Maximum 255
        0x75, 0x08,                                                                            // Report Size 8
    };
    // Report Size is 8 bits, so each report's Report Count is its size in bytes.
    auto add = [&d](std::span<const FeatureReportSpec> reports, std::uint8_t mainItem) {
        for (const auto& report : reports) {
            // Id 0: a device with a single unnumbered report of each kind.
            if (report.id != 0)
                d.insert(d.end(), {0x85, report.id});         // Report ID
            // An unnumbered report gets no Report ID item and uses usage 1; a numbered report uses
            // its own id as its usage.
            d.insert(d.end(), {0x09, static_cast<std::uint8_t>(report.id != 0 ? report.id : 1), // Usage
                               0x95, report.size,             // Report Count
                               mainItem, 0x02});              // Data, Variable, Absolute
        }
    };
    // Features come first, then inputs, then outputs, each in the order of its span.
    add(features, 0xB1);
    add(inputs, 0x81);
    add(outputs, 0x91);
    d.push_back(0xC0); // End Collection
    return d;
}

std::vector<std::uint8_t> buildUnnumberedDescriptor(std::uint16_t usagePage, std::uint8_t usage,
                                                    std::uint8_t inputBytes, std::uint8_t outputBytes)
{
    // There is no Report ID item, so buffers carry id byte 0. The input report takes usage 1 and
    // the output report takes usage 2.
    return {
        0x06, static_cast<std::uint8_t>(usagePage), static_cast<std::uint8_t>(usagePage >> 8), // Usage Page
        0x09, usage,                                                                           // Usage
        0xA1, 0x01,                                                                            // Collection (Application)
        0x15, 0x00,                                                                            // Logical Minimum 0
        0x26, 0xFF, 0x00,                                                                      // Logical Maximum 255
        0x75, 0x08,                                                                            // Report Size 8
        0x95, inputBytes, 0x09, 0x01, 0x81, 0x02,  // Report Count, Usage, Input (Data, Variable, Absolute)
        0x95, outputBytes, 0x09, 0x02, 0x91, 0x02, // Report Count, Usage, Output (Data, Variable, Absolute)
        0xC0,                                                                                  // End Collection
    };
}

// ---------------------------------------------------------------------------

FeatureMapModel::FeatureMapModel(std::span<const FeatureReportSpec> map) : m_map(map) {}

const FeatureReportSpec* FeatureMapModel::row(std::uint8_t id) const
{
    // Linear search; when ids repeat, the first row wins.
    const auto it = std::find_if(m_map.begin(), m_map.end(), [id](const auto& s) { return s.id == id; });
    return it == m_map.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> FeatureMapModel::currentValue(std::uint8_t id) const
{
    // An id outside the map gives nullopt; pinReport refuses such ids, so they can never be
    // pinned.
    if (!row(id))
        return std::nullopt;
    const auto pin = m_pins.find(id);
    return pin != m_pins.end() ? pin->second : readReport(id);
}

std::optional<std::vector<std::uint8_t>> FeatureMapModel::getFeature(std::uint8_t id)
{
    const auto* s = row(id);
    // Refused when the id is not in the map or its access lacks the Read bit; ReadWrite carries
    // both bits.
    if (!s || !(static_cast<std::uint8_t>(s->access) & static_cast<std::uint8_t>(Access::Read)))
        return std::nullopt;
    const auto pin = m_pins.find(id);
    // A pin wins over the model's value, and either one is laid out little-endian in the row's
    // size.
    return toLittleEndian(pin != m_pins.end() ? pin->second : readReport(id), s->size);
}

bool FeatureMapModel::setFeature(std::uint8_t id, std::span<const std::uint8_t> data)
{
    const auto* s = row(id);
    // An empty write is refused, as is an unknown or read-only report.
    if (!s || !(static_cast<std::uint8_t>(s->access) & static_cast<std::uint8_t>(Access::Write)) || data.empty())
        return false;
    // Short data is zero-padded and long data is cut to the row's size, so writeReport always sees
    // exactly size bytes.
    std::vector<std::uint8_t> value(s->size, 0);
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), s->size), value.begin());
    if (!writeReport(id, value))
        return false;
    // The pin is dropped only after the model took the write, so a refused write leaves a pinned
    // value in place.
    m_pins.erase(id);
    return true;
}

void FeatureMapModel::pinReport(std::uint8_t id, std::uint64_t value)
{
    const auto* s = row(id);
    if (!s)
        throw ModelError(std::string(kind()) + " has no feature report " + std::to_string(id));
    // The fit check runs only for sizes under 8, because shifting a 64-bit value by 64 bits is
    // undefined. A 2-byte report takes values up to 0xffff and refuses 0x10000.
    if (s->size < 8 && value >> (8 * s->size) != 0)
        throw ModelError("value " + std::to_string(value) + " does not fit the " + std::to_string(s->size)
                         + " byte(s) of report " + std::to_string(id));
    m_pins[id] = value;
}

void FeatureMapModel::releaseReport(std::uint8_t id)
{
    m_pins.erase(id);
}

// Ids without a pin are skipped without error.
void FeatureMapModel::releaseReports(std::initializer_list<std::uint8_t> ids)
{
    for (const auto id : ids)
        m_pins.erase(id);
}

} // namespace Cartivo::Sim
