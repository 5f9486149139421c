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

#include "common/log/ProgramVersion.h"
#include "platform/cli/ToolOptions.h"
#include "platform/hid/HidBus.h"
#include "platform/sync/Event.h"
#include "platform/termsignal/TerminationSignal.h"
#include "sim/select/HidBusSelection.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace Cartivo;

namespace Cli = Platform::Cli;

constexpr std::string_view Synopsis =
    "usage: cartivo-hid-probe [--sim SOCKET] [--vid HEX --pid HEX] [--report ID]... [--string INDEX]...\n"
    "                         [--watch [--count N] [--seconds S]]\n";

constexpr std::string_view Description =
    "Lists the HID devices of the bus (the simulator's with --sim, else the one\n"
    "CARTIVO_HID selects), reads feature reports and string descriptors of the\n"
    "first device that matches --vid/--pid, and with --watch prints device\n"
    "notifications.\n";

// parse reads each of these names back through value, values or has, so an option missing here is
// never seen.
constexpr std::array<Cli::Option, 8> OptionTable{{
    {"sim", "SOCKET", "the simulator's socket"},
    {"vid", "HEX", "vendor id of the device to read"},
    {"pid", "HEX", "product id of the device to read"},
    {"report", "ID", "read this feature report (repeatable)"},
    {"string", "INDEX", "read this string descriptor (repeatable)"},
    {"watch", "", "print device notifications until interrupted"},
    {"count", "N", "with --watch: stop after N notifications"},
    {"seconds", "S", "with --watch: stop after S seconds"},
}};

constexpr Cli::Program Program{"cartivo-hid-probe", Build::kProgramVersion, Synopsis, Description, OptionTable, {}};

// An empty optional means the option was not given; reports and strings keep the order given.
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

// With base 0, "0x10" gives 16 and "010" gives 8. Trailing text such as "12x" is rejected by the
// used test, and values below 0 or above max are rejected too. stol's own throws for text like
// "abc" reach the same catch in parse.
long number(const std::string& text, int base, long max)
{
    std::size_t used = 0;
    const long value = std::stol(text, &used, base);
    if (used != text.size() || value < 0 || value > max)
        throw std::invalid_argument(text);
    return value;
}

// The options, or the exit status when the program ends here.
std::variant<Options, int> parse(int argc, char** argv)
{
    const auto parsed = Cli::parse(Program, argc, argv, std::cout, std::cerr);
    if (!parsed.arguments)
        return parsed.exitCode;
    const Cli::Arguments& given = *parsed.arguments;
    if (!given.operands().empty())
        return Cli::usageError(Program, given.operands().front(), "unexpected argument", std::cerr);
    Options options;
    options.sim = given.value("sim");
    options.watch = given.has("watch");
    // One row per numeric option: base, largest value, where it goes.
    struct NumberOption {
        const char* name;
        int base;
        long max;
        std::function<void(long)> store;
    };
    // Bases 16 also accept a "0x" prefix, so "046d" and "0x046d" give the same id. A repeated
    // --vid, --pid, --count or --seconds keeps its last value, while --report and --string collect
    // every value.
    const NumberOption numbers[] = {
        {"vid", 16, 0xffff, [&](long v) { options.vendorId = static_cast<std::uint16_t>(v); }},
        {"pid", 16, 0xffff, [&](long v) { options.productId = static_cast<std::uint16_t>(v); }},
        {"report", 0, 255, [&](long v) { options.reports.push_back(static_cast<std::uint8_t>(v)); }},
        {"string", 0, 255, [&](long v) { options.strings.push_back(static_cast<std::uint8_t>(v)); }},
        {"count", 10, 1'000'000, [&](long v) { options.count = v; }},
        {"seconds", 10, 1'000'000, [&](long v) { options.seconds = v; }},
    };
    for (const NumberOption& row : numbers) {
        for (const std::string& text : given.values(row.name)) {
            try {
                row.store(number(text, row.base, row.max));
            } catch (const std::exception&) {
                // The first bad value ends parsing; --vid zz reports "takes a number from 0 to
                // 65535 (hexadecimal)".
                return Cli::usageError(Program, std::string("--") + row.name,
                                       "takes a number from 0 to " + std::to_string(row.max)
                                           + (row.base == 16 ? " (hexadecimal)" : ""),
                                       std::cerr);
            }
        }
    }
    return options;
}

// hex(0x46d, 4) gives "0x046d"; 16 chars hold "0x", eight digits and the terminator.
std::string hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// Any other type is printed as "event"; main prints its hex code next to it.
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
    // Takes the first match in enumeration order; with neither --vid nor --pid given, that is the
    // first device listed.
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
        // Uses the device's feature length when it is known and above 1, else 65 bytes. Byte 0
        // carries the report id that getFeatureReport is asked for.
        std::vector<std::uint8_t> buffer(lengths && lengths->feature > 1 ? lengths->feature : 65, 0);
        buffer[0] = id;
        if (!device->getFeatureReport(buffer)) {
            // A failed report sets exit status 1, but the remaining reports and strings are still
            // read.
            std::cout << "feature " << int(id) << ": failed (error " << device->lastError() << ")" << std::endl;
            result = 1;
            continue;
        }
        std::uint64_t value = 0;
        std::string bytes;
        // Byte 0 (the id) is skipped. Bytes 1 to 8 form a little-endian number, so "01 02" prints
        // 513; later bytes are only shown as hex.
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
    const auto parsed = parse(argc, argv);
    // parse returned an exit status: a usage error or a help/version answer ends here.
    if (const int* exitCode = std::get_if<int>(&parsed))
        return *exitCode;
    const Options* options = &std::get<Options>(parsed);
    Platform::TerminationSignal terminate;
    try {
        std::string selection;
        if (options->sim) {
            // --sim overrides CARTIVO_HID; either way the chosen bus is printed.
            Platform::installHidBus(makeHidBus("sim:" + *options->sim));
            selection = "sim:" + *options->sim;
        } else {
            selection = installHidBusFromEnvironment();
        }
        auto& bus = Platform::hidBus();
        std::cout << "bus: " << selection << std::endl;

        // Guards stdout between the subscription callback and the main thread's output, so lines
        // are not interleaved.
        std::mutex outputMutex;
        std::atomic<long> seen{0};
        Platform::Event enough;
        std::unique_ptr<Platform::HidSubscription> subscription;
        if (options->watch) {
            // The subscription is in place before enumerate runs.
            subscription = bus.subscribe([&](const Platform::DeviceNotification& notification) {
                std::lock_guard lock(outputMutex);
                std::cout << "notification " << hex(notification.eventType, 4) << " " << eventName(notification.eventType)
                          << " " << (notification.broadcast ? notification.broadcast->name : "(no broadcast)")
                          << std::endl;
                // --count is read only inside this callback, so it has effect only with --watch.
                // With --count 3, the third notification makes seen 3 and sets enough; with
                // --count 0, the first one does.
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
            // Held for all of readDevice, so notifications print only after the reads are done.
            std::lock_guard lock(outputMutex);
            result = readDevice(bus, devices, *options);
        }
        if (options->watch) {
            {
                std::lock_guard lock(outputMutex);
                std::cout << "watching for device changes" << std::endl;
            }
            // Without --seconds the limit stays empty, and the wait ends only on a signal or when
            // enough is set.
            std::optional<std::chrono::milliseconds> limit;
            if (options->seconds)
                limit = std::chrono::seconds(*options->seconds);
            terminate.wait(&enough, limit);
            // Ends the subscription before the mutex, counter and event it uses by reference go
            // out of scope.
            subscription.reset();
        }
        return result;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-hid-probe: " << e.what() << std::endl;
        // Exit 2 keeps failures of the bus itself apart from readDevice's status 1.
        return 2;
    }
}
