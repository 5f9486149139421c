// Fuzzes what the power drivers make of the bytes a power module sends:
// feature reports (QD32, VX300CV, VX300LX), command answers (VT, CV), USB
// string descriptors (cart id, device text, serial number) and the device
// interface names of device-change notifications. The real drivers run on a
// module played from the input, through the platform's string descriptor
// decoder; nothing touches a device, a file or a socket.
//
// Input: byte 0 picks the family; bytes 1-3 are the declared feature, input
// and output report lengths; the rest is read in order, by the module (one
// length byte then that many bytes per feature report, command answer or
// string descriptor; 0xff refuses, 0xfe is an unplugged device) and by the
// driver operations run on it (one byte each).
//
// Beyond "never crashes": only the drivers' documented exceptions escape
// (std::exception kinds and plain texts); returned texts are bounded and
// terminated within the caller's buffer; HandleResponse says 0 or 1; every
// decoded report value is what its map row says; a string descriptor gives
// exactly the units its length allows; a broadcast with a driver's ids is
// that driver's device.
#include "common/log/Log.h"
#include "platform/clock/FakeClock.h"
#include "platform/hid/DeviceNotification.h"
#include "platform/hid/HidBus.h"
#include "platform/hid/hidraw/StringDescriptor.h"
#include "service/power/CartivoCVDriver.h"
#include "service/power/CartivoQD32Driver.h"
#include "service/power/CartivoVTDriver.h"
#include "service/power/CartivoVX300Driver.h"
#include "service/power/Qd32ReportMap.h"
#include "service/power/Vx300ReportMap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace Cartivo::Platform;

constexpr std::uint8_t Refuse = 0xff;
constexpr std::uint8_t Unplugged = 0xfe;

// The rest of the input, read front to back; zeros once it is used up.
class Script {
public:
    explicit Script(std::span<const std::uint8_t> bytes) : m_rest(bytes) {}
    bool empty() const { return m_rest.empty(); }
    std::uint8_t byte()
    {
        if (m_rest.empty())
            return 0;
        const std::uint8_t b = m_rest.front();
        m_rest = m_rest.subspan(1);
        return b;
    }
    std::span<const std::uint8_t> take(std::size_t n)
    {
        n = std::min(n, m_rest.size());
        const auto part = m_rest.first(n);
        m_rest = m_rest.subspan(n);
        return part;
    }

private:
    std::span<const std::uint8_t> m_rest;
};

struct Module {
    Script& script;
    HidAttributes attributes;
    HidReportLengths lengths;
    std::deque<std::vector<std::uint8_t>> answers; // input reports waiting
    int lastError = 0;
    bool gone = false;
};

class PlayedDevice final : public HidDevice {
public:
    explicit PlayedDevice(Module& module) : m(module) {}

    std::optional<HidAttributes> attributes() override { return m.attributes; }
    std::optional<HidReportLengths> reportLengths() override { return m.lengths; }

    bool getFeatureReport(std::span<std::uint8_t> buffer) override
    {
        const auto reply = next();
        if (!reply)
            return false;
        // Byte 0 keeps the report id the host asked for.
        const std::size_t n = std::min(reply->size(), buffer.size() - 1);
        std::copy_n(reply->begin(), n, buffer.begin() + 1);
        return true;
    }
    bool setFeatureReport(std::span<const std::uint8_t>) override { return !m.gone; }
    bool writeOutputReport(std::span<const std::uint8_t>) override
    {
        const auto reply = next();
        if (!reply)
            return false;
        m.answers.emplace_back(reply->begin(), reply->end());
        return true;
    }
    InputRead readInputReport(std::span<std::uint8_t> buffer, Event*, std::optional<std::chrono::milliseconds>) override
    {
        if (m.gone)
            return {ReadStatus::Failed, 0};
        if (m.answers.empty())
            return {ReadStatus::TimedOut, 0};
        const auto answer = std::move(m.answers.front());
        m.answers.pop_front();
        const std::size_t n = std::min(answer.size(), buffer.size());
        std::copy_n(answer.begin(), n, buffer.begin());
        return {ReadStatus::Report, n};
    }
    std::optional<std::u16string> indexedString(std::uint8_t) override
    {
        const auto reply = next();
        if (!reply)
            return std::nullopt;
        auto text = Hidraw::stringDescriptorText(*reply);
        if (!text)
            m.lastError = EIO;
        return text;
    }
    int lastError() const override { return m.lastError; }

private:
    // The module's next reply: bytes, or nothing when it refuses or is gone.
    std::optional<std::span<const std::uint8_t>> next()
    {
        if (m.gone || m.script.empty()) {
            m.lastError = m.gone ? ENODEV : EIO;
            return std::nullopt;
        }
        const std::uint8_t length = m.script.byte();
        if (length == Refuse || length == Unplugged) {
            m.gone = length == Unplugged;
            m.lastError = m.gone ? ENODEV : EIO;
            return std::nullopt;
        }
        return m.script.take(length);
    }

    Module& m;
};

class PlayedBus final : public HidBus {
public:
    explicit PlayedBus(Module& module) : m(module) {}
    std::vector<HidDeviceInfo> enumerate() override
    {
        if (m.gone)
            return {};
        return {{"played:power", m.attributes.vendorId, m.attributes.productId}};
    }
    std::unique_ptr<HidDevice> open(const std::string&) override
    {
        return m.gone ? nullptr : std::make_unique<PlayedDevice>(m);
    }
    std::unique_ptr<HidSubscription> subscribe(DeviceNotificationHandler) override
    {
        throw HidBusError("no notifications here");
    }

private:
    Module& m;
};

std::unique_ptr<CartivoNorvDriver> makeDriver(std::uint8_t family, HidBus& bus, Clock& clock)
{
    switch (family % 5) {
    case 0:
        return std::make_unique<CartivoQD32Driver>(&bus, &clock);
    case 1:
        return std::make_unique<CartivoVX300CVDriver>(&bus, &clock);
    case 2:
        return std::make_unique<CartivoVX300LXDriver>(&bus, &clock);
    case 3:
        return std::make_unique<CartivoVTDriver>(&bus, &clock);
    default:
        return std::make_unique<CartivoCVDriver>(&bus, &clock);
    }
}

void checkText(const char* text)
{
    if (!text || std::strlen(text) > 255)
        std::abort();
}

// A buffer of exactly the caller's length: a write past it is caught by
// the address sanitizer in the fuzzing build, the zero is checked here.
void checkCopied(const std::vector<char>& buffer)
{
    if (!buffer.empty() && std::find(buffer.begin(), buffer.end(), '\0') == buffer.end())
        std::abort();
}

// One reading the cart logic or the configuration refresh asks for.
void readOne(CartivoNorvDriver& d, std::uint8_t which)
{
    switch (which % 25) {
    case 0: d.GetChargeCurrent(); break;
    case 1: d.GetPowerSource(); break;
    case 2: d.GetTimeRemaining(); break;
    case 3: d.GetChargeRemaining(); break;
    case 4: d.GetPercentLoad(); break;
    case 5: d.GetBatteryVoltage(); break;
    case 6: d.GetInputVoltage(); break;
    case 7: d.GetBatteryCurrent(); break;
    case 8: d.GetSystemTemperature(1); break;
    case 9: d.GetSystemTemperature(0); break;
    case 10: d.GetBatteryTemperature(); break;
    case 11: d.GetSystemStatus(); break;
    case 12: d.GetVinMin(); break;
    case 13: d.GetVinMax(); break;
    case 14: d.GetUnitId(); break;
    case 15: d.GetBatteryCycles(); break;
    case 16: d.GetOverTemperature(); break;
    case 17: d.IsAcPresent(); break;
    case 18: d.GetChargeLevel(); break;
    case 19: d.GetBatteryHealthPercent(); break;
    case 20: d.GetCycleCount(); break;
    case 21: d.GetLowVoltage(); break;
    case 22: d.GetOverCurrent(); break;
    case 23: d.GetTotalAmpHourCapacity(); break;
    default: d.GetBatteryStateOfHealth(); break;
    }
}

void runOperation(CartivoNorvDriver& d, std::uint8_t op, Script& script)
{
    switch (op % 12) {
    case 0: {
        // A poll: Update, then readings from what it read.
        auto poll = d.OpenPoll();
        d.Update();
        for (int n = script.byte() % 8; n > 0; --n)
            readOne(d, script.byte());
        break;
    }
    case 1:
        checkText(d.GetFirmwareVersion());
        break;
    case 2:
        checkText(d.GetProtocolVersion());
        break;
    case 3:
        checkText(d.GetDeviceText());
        break;
    case 4:
        if (d.GetCartId().size() > 4 * 256)
            std::abort();
        break;
    case 5: {
        std::vector<char> buffer(script.byte());
        d.GetSerialNumber(buffer.data(), buffer.size());
        checkCopied(buffer);
        break;
    }
    case 6: {
        std::vector<char> buffer(script.byte());
        d.GetBatteryModel(buffer.data(), buffer.size());
        checkCopied(buffer);
        break;
    }
    case 7:
        readOne(d, script.byte());
        break;
    case 8: {
        const auto answer = script.take(script.byte());
        const int handled = d.HandleResponse(answer);
        if (handled != 0 && handled != 1)
            std::abort();
        break;
    }
    case 9:
        d.Connect();
        break;
    case 10:
        d.ResetVoltageMinMax();
        d.SendTimedCommand();
        break;
    default: {
        const auto text = script.take(script.byte());
        d.SetCartId(std::string(text.begin(), text.end()));
        break;
    }
    }
}

void runDriver(std::span<const std::uint8_t> input)
{
    if (input.size() < 4)
        return;
    Script script(input.subspan(4));
    Module module{script, {}, {input[1], input[2], input[3]}, {}, 0, false};
    FakeClock clock;
    PlayedBus bus(module);
    auto driver = makeDriver(input[0], bus, clock);
    module.attributes = {static_cast<std::uint16_t>(driver->VendorId()),
                         static_cast<std::uint16_t>(driver->ProductId()), 0x0100};
    driver->SetCommandResponseTimeout(std::chrono::milliseconds(0));
    driver->Connect();
    for (int ops = 0; ops < 64 && !script.empty(); ++ops) {
        try {
            runOperation(*driver, script.byte(), script);
        } catch (const std::exception&) {
        } catch (const char* text) {
            if (!text)
                std::abort();
        }
    }
}

// The report maps' decoder on the input as one report, row by row.
void checkDecoder(std::span<const std::uint8_t> report)
{
    auto check = [&](const Qd32ReportField& row) {
        const auto decoded = decodeQd32Field(row, report);
        if (decoded.has_value() != (static_cast<std::size_t>(row.offset) + row.size <= report.size()))
            std::abort();
        if (!decoded)
            return;
        if (row.size < 4 && decoded->raw >> (8 * row.size) != 0)
            std::abort();
        const double raw = decoded->raw;
        double expected = decoded->value;
        switch (row.encoding) {
        case Qd32Encoding::Unsigned:
        case Qd32Encoding::Raw:
            expected = raw;
            break;
        case Qd32Encoding::Signed16:
            expected = static_cast<std::int16_t>(decoded->raw & 0xffffu);
            break;
        case Qd32Encoding::Signed32:
            expected = static_cast<std::int32_t>(decoded->raw);
            break;
        case Qd32Encoding::Tenths:
            expected = raw / 10.0;
            break;
        case Qd32Encoding::Kelvin:
            expected = raw - 273.15;
            break;
        case Qd32Encoding::Minutes:
            expected = std::trunc(raw / 60.0);
            break;
        }
        if (!std::isfinite(decoded->value) || decoded->value != expected)
            std::abort();
    };
    for (const auto& row : Qd32ReportMap)
        check(row);
    for (int id = 0; id < 256; ++id)
        for (const auto family : {Vx300Family::CV, Vx300Family::LX})
            if (const auto* row = vx300Field(family, static_cast<std::uint8_t>(id)))
                check(*row);
    if (report.size() >= 4) {
        const std::uint32_t raw = report[0] | report[1] << 8 | report[2] << 16 | static_cast<std::uint32_t>(report[3]) << 24;
        if (std::strlen(qd32ProtocolVersionText(raw).data()) != 4 || std::strlen(qd32FirmwareVersionText(raw).data()) > 8)
            std::abort();
    }
}

void checkStringDescriptor(std::span<const std::uint8_t> received)
{
    const auto text = Hidraw::stringDescriptorText(received);
    const bool isString = received.size() >= 2 && received[1] == Hidraw::UsbStringDescriptorType;
    if (text.has_value() != isString)
        std::abort();
    if (text) {
        const std::size_t bytes = std::min<std::size_t>(received.size(), received[0]);
        const std::size_t units = bytes >= 2 ? (bytes - 2) / 2 : 0;
        if (text->size() != units || units > 126)
            std::abort();
        for (std::size_t i = 0; i < units; ++i)
            if ((*text)[i] != (received[2 + 2 * i] | received[3 + 2 * i] << 8))
                std::abort();
    }
    if (Hidraw::firstStringLanguage(received).has_value() != (isString && received.size() >= 4))
        std::abort();
}

void checkBroadcast(std::span<const std::uint8_t> input)
{
    const std::string name(input.begin(), input.end());
    const CartivoQD32Driver qd32(nullptr, nullptr);
    DeviceBroadcast broadcast{DeviceTypeInterface, UsbDeviceInterfaceClass, name};
    const auto kind = qd32.ClassifyDeviceChange(DeviceEvent::Arrival, &broadcast);
    if (kind != DeviceChangeKind::Arrival && kind != DeviceChangeKind::NotThisDevice)
        std::abort();
    // The name the bus builds for a QD32 is the QD32's, whatever its instance.
    broadcast.name = usbInterfaceName(CartivoQD32Driver::VendorId, CartivoQD32Driver::ProductId, name);
    if (qd32.ClassifyDeviceChange(DeviceEvent::RemoveComplete, &broadcast) != DeviceChangeKind::RemoveComplete)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The drivers log what they read; none of it is wanted here.
    const Cartivo::Logger::QuietScope quiet(true);
    const std::span<const std::uint8_t> input(data, size);
    checkDecoder(input);
    checkStringDescriptor(input);
    checkBroadcast(input);
    runDriver(input);
    return 0;
}
