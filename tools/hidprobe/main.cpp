// cartivo-hid-probe: looks at the HID devices of this machine (hidraw) or of
// the cart simulator, for developers and operators.
//
//   cartivo-hid-probe [--sim SOCKET] [--vid HEX --pid HEX] [--report ID]...
//                     [--string INDEX]... [--watch [--count N] [--seconds S]]
//
// Lists the present devices; reads the given feature reports and USB strings
// of the first device that matches --vid/--pid; with --watch prints device
// arrival and removal notifications until interrupted, N notifications were
// seen or S seconds passed. The bus is the simulator's with --sim, else the
// one CARTIVO_HID selects (sim:<socket> or hidraw).

#include "platform/hid/HidBus.h"
#include "platform/sync/Event.h"
#include "platform/termsignal/TerminationSignal.h"
#include "sim/select/HidBusSelection.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Cartivo;

constexpr const char* Usage =
    "usage: cartivo-hid-probe [--sim SOCKET] [--vid HEX --pid HEX] [--report ID]... [--string INDEX]...\n"
    "                         [--watch [--count N] [--seconds S]]\n";

struct Options {
    std::optional<std::string> sim;
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::vector<std::uint8_t> reports;
    std::vector<std::uint8_t> strings;
    bool watch = false;
    std::optional<long> count;
    std::optional<long> seconds;
};

long number(const std::string& text, int base, long max)
{
    std::size_t used = 0;
    const long value = std::stol(text, &used, base);
    if (used != text.size() || value < 0 || value > max)
        throw std::invalid_argument(text);
    return value;
}

std::optional<Options> parse(const std::vector<std::string>& args)
{
    Options options;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const auto& arg = args[i];
            const bool hasValue = i + 1 < args.size();
            if (arg == "--sim" && hasValue)
                options.sim = args[++i];
            else if (arg == "--vid" && hasValue)
                options.vendorId = static_cast<std::uint16_t>(number(args[++i], 16, 0xffff));
            else if (arg == "--pid" && hasValue)
                options.productId = static_cast<std::uint16_t>(number(args[++i], 16, 0xffff));
            else if (arg == "--report" && hasValue)
                options.reports.push_back(static_cast<std::uint8_t>(number(args[++i], 0, 255)));
            else if (arg == "--string" && hasValue)
                options.strings.push_back(static_cast<std::uint8_t>(number(args[++i], 0, 255)));
            else if (arg == "--watch")
                options.watch = true;
            else if (arg == "--count" && hasValue)
                options.count = number(args[++i], 10, 1'000'000);
            else if (arg == "--seconds" && hasValue)
                options.seconds = number(args[++i], 10, 1'000'000);
            else
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return options;
}

std::string hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string eventName(std::uint32_t type)
{
    switch (type) {
    case Platform::DeviceEvent::Arrival:
        return "arrival";
    case Platform::DeviceEvent::RemoveComplete:
        return "remove-complete";
    default:
        return "event";
    }
}

int readDevice(Platform::HidBus& bus, const std::vector<Platform::HidDeviceInfo>& devices, const Options& options)
{
    const Platform::HidDeviceInfo* chosen = nullptr;
    for (const auto& device : devices) {
        if ((!options.vendorId || device.vendorId == *options.vendorId)
            && (!options.productId || device.productId == *options.productId)) {
            chosen = &device;
            break;
        }
    }
    if (!chosen) {
        std::cout << "no matching device" << std::endl;
        return 1;
    }
    auto device = bus.open(chosen->path);
    if (!device) {
        std::cout << "cannot open " << chosen->path << std::endl;
        return 1;
    }
    int result = 0;
    const auto lengths = device->reportLengths();
    if (lengths)
        std::cout << "opened " << chosen->path << ": feature " << lengths->feature << ", input " << lengths->input
                  << ", output " << lengths->output << " bytes" << std::endl;
    else
        std::cout << "opened " << chosen->path << ": report lengths unknown" << std::endl;
    for (const auto id : options.reports) {
        std::vector<std::uint8_t> buffer(lengths && lengths->feature > 1 ? lengths->feature : 65, 0);
        buffer[0] = id;
        if (!device->getFeatureReport(buffer)) {
            std::cout << "feature " << int(id) << ": failed (error " << device->lastError() << ")" << std::endl;
            result = 1;
            continue;
        }
        std::uint64_t value = 0;
        std::string bytes;
        for (std::size_t i = 1; i < buffer.size(); ++i) {
            char text[4];
            std::snprintf(text, sizeof text, "%02x", buffer[i]);
            bytes += (i > 1 ? " " : "") + std::string(text);
            if (i <= 8)
                value |= static_cast<std::uint64_t>(buffer[i]) << (8 * (i - 1));
        }
        std::cout << "feature " << int(id) << ": " << bytes << " = " << value << std::endl;
    }
    for (const auto index : options.strings) {
        const auto text = device->indexedString(index);
        if (!text) {
            std::cout << "string " << int(index) << ": failed (error " << device->lastError() << ")" << std::endl;
            result = 1;
            continue;
        }
        std::string narrow;
        for (const char16_t unit : *text)
            narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        std::cout << "string " << int(index) << ": \"" << narrow << "\"" << std::endl;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse({argv + 1, argv + argc});
    if (!options) {
        std::cerr << Usage;
        return 2;
    }
    Platform::TerminationSignal terminate;
    try {
        std::string selection;
        if (options->sim) {
            Platform::installHidBus(makeHidBus("sim:" + *options->sim));
            selection = "sim:" + *options->sim;
        } else {
            selection = installHidBusFromEnvironment();
        }
        auto& bus = Platform::hidBus();
        std::cout << "bus: " << selection << std::endl;

        std::mutex outputMutex;
        std::atomic<long> seen{0};
        Platform::Event enough;
        std::unique_ptr<Platform::HidSubscription> subscription;
        if (options->watch) {
            subscription = bus.subscribe([&](const Platform::DeviceNotification& notification) {
                std::lock_guard lock(outputMutex);
                std::cout << "notification " << hex(notification.eventType, 4) << " " << eventName(notification.eventType)
                          << " " << (notification.broadcast ? notification.broadcast->name : "(no broadcast)")
                          << std::endl;
                if (options->count && ++seen >= *options->count)
                    enough.set();
            });
        }

        const auto devices = bus.enumerate();
        {
            std::lock_guard lock(outputMutex);
            std::cout << devices.size() << " device(s)" << std::endl;
            for (const auto& device : devices)
                std::cout << "device " << device.path << " " << hex(device.vendorId, 4) << "/" << hex(device.productId, 4)
                          << std::endl;
        }
        int result = 0;
        if (!options->reports.empty() || !options->strings.empty()) {
            std::lock_guard lock(outputMutex);
            result = readDevice(bus, devices, *options);
        }
        if (options->watch) {
            {
                std::lock_guard lock(outputMutex);
                std::cout << "watching for device changes" << std::endl;
            }
            std::optional<std::chrono::milliseconds> limit;
            if (options->seconds)
                limit = std::chrono::seconds(*options->seconds);
            terminate.wait(&enough, limit);
            subscription.reset();
        }
        return result;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-hid-probe: " << e.what() << std::endl;
        return 2;
    }
}
