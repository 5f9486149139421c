#pragma once
// The device-model framework of the cart simulator.
//
// A DeviceModel is one simulated USB HID device: its ids, its report
// descriptor (the HID parser's lengths are computed from it), what it answers
// to feature reports, what it does with output reports, its USB strings and
// the input reports it sends on its own. Models run on model time: the
// simulator calls advance() with the time that passed, so tests and the
// `advance` command can jump hours at once.
//
// A model is not thread-safe; the simulator serialises every call.
//
// Adding a device family: derive from FeatureMapModel (feature-report
// devices such as the power modules) or DeviceModel (command/event devices
// such as the drawer controllers), write the report table as data, and add
// one row to the table in ModelRegistry.cpp.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Sim {

// A value or command the model cannot take (unknown name, out of range).
class ModelError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Short family name used in scenarios ("qd32").
    virtual std::string_view kind() const = 0;
    virtual std::uint16_t vendorId() const = 0;
    virtual std::uint16_t productId() const = 0;
    virtual std::uint16_t versionNumber() const { return 0x0100; }

    // The HID report descriptor the device gives.
    virtual std::vector<std::uint8_t> reportDescriptor() const = 0;

    // The data of feature report id (the bytes after the id byte), or
    // nullopt when the device refuses it (no such report, write-only).
    virtual std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t id) = 0;
    // Takes a feature report's data (after the id byte). False when refused.
    virtual bool setFeature(std::uint8_t id, std::span<const std::uint8_t> data) = 0;
    // Takes an output report's data (after the id byte). False when refused.
    virtual bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data);
    // USB string descriptor index, or nullopt when the device has none there.
    virtual std::optional<std::u16string> stringDescriptor(std::uint8_t index) const;

    // Model time passes.
    virtual void advance(std::chrono::milliseconds elapsed);

    // Named values of scenarios and the `set` command ("charge", "ac", ...).
    // Throws ModelError for a name the model does not know or a value out of
    // its range.
    virtual void setValue(std::string_view name, double value);
    // Named texts ("cartId", "deviceText"). Throws ModelError likewise.
    virtual void setText(std::string_view name, std::string_view text);
    // The names setValue() and setText() take, for messages and docs.
    virtual std::vector<std::string> valueNames() const;

    // Holds a feature report at a raw value (little-endian in the report's
    // bytes) until released, replaced, or changed by the host or a value the
    // report follows. Throws ModelError for an unknown report or a value
    // that does not fit.
    virtual void pinReport(std::uint8_t id, std::uint64_t value);
    virtual void releaseReport(std::uint8_t id);

    // The main values, one "name: value" per line, for `status`.
    virtual std::string describe() const = 0;

    // What a person does at the device (`keypad`, `open`, `close`, `latch`,
    // `fault`, `leave-open`): args are the words after the slot. Returns the
    // answer text. Throws ModelError when the model has no such action or
    // the arguments do not fit it.
    virtual std::string act(std::string_view verb, std::span<const std::string> args);

    // Input reports (id byte first) waiting to go to the host, oldest first.
    void queueInputReport(std::vector<std::uint8_t> report);
    std::vector<std::vector<std::uint8_t>> takeInputReports();

private:
    std::deque<std::vector<std::uint8_t>> m_input;
};

// ---------------------------------------------------------------------------

enum class Access : std::uint8_t { Read = 1, Write = 2, ReadWrite = 3 };

// One feature report of a family's map: id, data bytes after the id byte.
struct FeatureReportSpec {
    std::uint8_t id;
    std::uint8_t size;
    Access access;
};

// Hands elapsed model time to step (in seconds) in steps of a minute at
// most, so that a jump of hours crosses full charge, an empty battery and
// timers in the right order; jumps of months take longer steps (a thousandth
// of what is left) so they stay quick.
void advanceInSteps(std::chrono::milliseconds elapsed, const std::function<void(double seconds)>& step);

// Little-endian helpers for report bytes.
std::uint64_t littleEndian(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> toLittleEndian(std::uint64_t value, std::size_t size);

// A value in tenths as an unsigned 16-bit report value (rounded, clamped).
std::uint16_t tenthsReport(double value);
// A USB string descriptor of an ASCII text.
std::u16string usbString(std::string_view text);

// Runs a model's integration step over the elapsed time in steps of a
// minute, so that a jump of hours crosses full charge, empty battery and
// timers in the right order; jumps of months take longer steps (a
// thousandth of what is left) so they stay quick.
template <typename Step>
void advanceInSteps(std::chrono::milliseconds elapsed, Step&& step)
{
    double left = std::chrono::duration<double>(elapsed).count();
    while (left > 0) {
        const double seconds = left < 60.0 ? left : (left / 1000.0 > 60.0 ? left / 1000.0 : 60.0);
        step(seconds);
        left -= seconds;
    }
}

// A report descriptor declaring the given feature reports (and input/output
// reports given as {id, size} pairs), all as byte arrays of a vendor page
// inside one application collection of the given usage page and usage.
std::vector<std::uint8_t> buildReportDescriptor(std::uint16_t usagePage, std::uint8_t usage,
                                                std::span<const FeatureReportSpec> features,
                                                std::span<const FeatureReportSpec> inputs = {},
                                                std::span<const FeatureReportSpec> outputs = {});

// A report descriptor of a device that does not number its reports (report
// id byte 0 in the buffers): one input and one output report of the given
// data sizes, in one application collection of the given usage page and usage.
std::vector<std::uint8_t> buildUnnumberedDescriptor(std::uint16_t usagePage, std::uint8_t usage,
                                                    std::uint8_t inputBytes, std::uint8_t outputBytes);

// Base of devices that speak feature reports from a fixed map. Reads return
// a pinned value when there is one, else readReport(); host writes go to
// writeReport() and release a pin on that report.
class FeatureMapModel : public DeviceModel {
public:
    explicit FeatureMapModel(std::span<const FeatureReportSpec> map);

    std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t id) override;
    bool setFeature(std::uint8_t id, std::span<const std::uint8_t> data) override;
    void pinReport(std::uint8_t id, std::uint64_t value) override;
    void releaseReport(std::uint8_t id) override;

    const FeatureReportSpec* row(std::uint8_t id) const;
    // What a read of the report gives now (pin or model value), ignoring access.
    std::optional<std::uint64_t> currentValue(std::uint8_t id) const;
    bool isPinned(std::uint8_t id) const { return m_pins.count(id) != 0; }
    std::span<const FeatureReportSpec> map() const { return m_map; }

protected:
    // The report's current raw value; the base lays it out in the row's size in bytes.
    virtual std::uint64_t readReport(std::uint8_t id) const = 0;
    // The host wrote the report (data already cut or zero-padded to its size).
    virtual bool writeReport(std::uint8_t id, std::span<const std::uint8_t> data) = 0;
    // Releases the pins of reports whose value follows a changed quantity.
    void releaseReports(std::initializer_list<std::uint8_t> ids);

private:
    std::span<const FeatureReportSpec> m_map;
    std::map<std::uint8_t, std::uint64_t> m_pins;
};

} // namespace Cartivo::Sim
