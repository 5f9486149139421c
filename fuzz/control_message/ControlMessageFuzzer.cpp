// Fuzzes the check of one message on the control socket, which every local
// user may write to. Beyond "never crashes": a message gives a code or a
// reason, never both; a code is a user code and is exactly what the digits
// say (an optional "\n" after them); the reason stays short, whatever came;
// and every user code, as the sender writes it, reads back as itself.
#include "platform/servicehost/ControlChannel.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

using namespace Cartivo::Platform;

std::span<const std::uint8_t> bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void check(std::span<const std::uint8_t> message)
{
    const ParsedControl parsed = parseControlMessage(message);
    if (parsed.code.has_value() == !parsed.error.empty())
        std::abort();
    // The reason goes into the log and back to the sender: it never grows
    // with the message.
    if (parsed.error.size() > 96)
        std::abort();
    if (!parsed.code)
        return;
    if (*parsed.code < FirstUserControl || *parsed.code > LastUserControl)
        std::abort();
    std::size_t length = message.size();
    if (length > 0 && message[length - 1] == '\n')
        --length;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (message[i] < '0' || message[i] > '9')
            std::abort();
        value = value * 10 + (message[i] - '0');
    }
    if (value != *parsed.code)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Only ControlMessageMax bytes reach the parser on the socket; longer
    // inputs are still parsed, as a client of another build might send them.
    check(std::span<const std::uint8_t>(data, size));

    // What sendControlCode writes for every code reads back as that code.
    static const bool roundTrips = [] {
        for (std::uint32_t code = FirstUserControl; code <= LastUserControl; ++code) {
            const std::string text = std::to_string(code);
            for (const std::string& message : {text, text + "\n"}) {
                const auto parsed = parseControlMessage(bytes(message));
                if (!parsed.code || *parsed.code != code)
                    std::abort();
            }
        }
        return true;
    }();
    return roundTrips ? 0 : 1;
}
